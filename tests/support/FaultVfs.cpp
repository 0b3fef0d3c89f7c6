// The fault-injecting file-system layer: every file it opens is the default layer's file with a
// thin wrapper in front, whose write, sync and lock count the calls and fail the armed one. The
// engine allocates the wrapper and the real file in one block (szOsFile covers both).
#include "tests/support/FaultVfs.h"

#include <sqlite3.h>

#include <stdexcept>

namespace velto::test {

struct TFaultVfs::TState {
    std::string Name;
    sqlite3_vfs Vfs{};
    sqlite3_vfs* Base = nullptr;
    sqlite3_vfs* PreviousDefault = nullptr;
    bool AsDefault = false;

    bool Armed = false;
    TFaultCall Call = TFaultCall::fcWrite;
    TFaultError Error = TFaultError::feIoError;
    int Target = 0;
    bool Persistent = false;
    int Count = 0;
    bool HasFired = false;

    // SQLITE_OK, or the error the armed fault gives this call.
    int Check(TFaultCall call, int ioError) {
        if (!Armed || call != Call) return SQLITE_OK;
        ++Count;
        if (Count < Target || (Count > Target && !Persistent)) return SQLITE_OK;
        HasFired = true;
        return Error == TFaultError::feDiskFull ? SQLITE_FULL : ioError;
    }
};

namespace {

using TState = TFaultVfs::TState;

struct TFaultFile {
    sqlite3_file Base;  // first: the engine sees a TFaultFile as an sqlite3_file
    TState* State;
    sqlite3_file* Real;  // the default layer's file, right behind this struct
};

TFaultFile* Wrapper(sqlite3_file* file) { return reinterpret_cast<TFaultFile*>(file); }
sqlite3_file* Real(sqlite3_file* file) { return Wrapper(file)->Real; }
const sqlite3_io_methods* RealMethods(sqlite3_file* file) { return Real(file)->pMethods; }
TState* StateOf(sqlite3_vfs* vfs) { return static_cast<TState*>(vfs->pAppData); }

int Close(sqlite3_file* f) { return RealMethods(f)->xClose(Real(f)); }
int Read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    return RealMethods(f)->xRead(Real(f), buffer, amount, offset);
}
int Write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    if (const int rc = Wrapper(f)->State->Check(TFaultCall::fcWrite, SQLITE_IOERR_WRITE)) return rc;
    return RealMethods(f)->xWrite(Real(f), buffer, amount, offset);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return RealMethods(f)->xTruncate(Real(f), size); }
int Sync(sqlite3_file* f, int flags) {
    if (const int rc = Wrapper(f)->State->Check(TFaultCall::fcSync, SQLITE_IOERR_FSYNC)) return rc;
    // A sync that passes is not handed on: tests need no durability from the disk, and hundreds
    // of runs each waiting for it would take minutes. The engine cannot tell the difference.
    (void)flags;
    return SQLITE_OK;
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return RealMethods(f)->xFileSize(Real(f), size); }
int Lock(sqlite3_file* f, int level) {
    if (const int rc = Wrapper(f)->State->Check(TFaultCall::fcLock, SQLITE_IOERR_LOCK)) return rc;
    return RealMethods(f)->xLock(Real(f), level);
}
int Unlock(sqlite3_file* f, int level) { return RealMethods(f)->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return RealMethods(f)->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return RealMethods(f)->xFileControl(Real(f), op, arg); }
int SectorSize(sqlite3_file* f) { return RealMethods(f)->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return RealMethods(f)->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return RealMethods(f)->iVersion >= 2 ? RealMethods(f)->xShmMap(Real(f), region, size, extend, out) : SQLITE_IOERR;
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    // The write-ahead log's locks live in its index: a lock there is a lock too (never a release).
    if (flags & SQLITE_SHM_LOCK)
        if (const int rc = Wrapper(f)->State->Check(TFaultCall::fcLock, SQLITE_IOERR_SHMLOCK)) return rc;
    return RealMethods(f)->iVersion >= 2 ? RealMethods(f)->xShmLock(Real(f), offset, n, flags) : SQLITE_IOERR;
}
void ShmBarrier(sqlite3_file* f) {
    if (RealMethods(f)->iVersion >= 2) RealMethods(f)->xShmBarrier(Real(f));
}
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
    return RealMethods(f)->iVersion >= 2 ? RealMethods(f)->xShmUnmap(Real(f), deleteFlag) : SQLITE_OK;
}
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    if (RealMethods(f)->iVersion >= 3) return RealMethods(f)->xFetch(Real(f), offset, amount, out);
    *out = nullptr;
    return SQLITE_OK;
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
    return RealMethods(f)->iVersion >= 3 ? RealMethods(f)->xUnfetch(Real(f), offset, page) : SQLITE_OK;
}

const sqlite3_io_methods kMethods = {
    3,      Close,       Read,       Write,      Truncate, Sync,  FileSize,
    Lock,   Unlock,      CheckReservedLock,      FileControl,     SectorSize,
    DeviceCharacteristics, ShmMap,  ShmLock,    ShmBarrier, ShmUnmap, Fetch, Unfetch,
};

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    TState* state = StateOf(vfs);
    TFaultFile* wrapper = Wrapper(file);
    wrapper->Base.pMethods = nullptr;
    wrapper->State = state;
    wrapper->Real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
    const int rc = state->Base->xOpen(state->Base, name, wrapper->Real, flags, outFlags);
    // Without methods the engine never closes the file: the wrapper must have none either.
    if (wrapper->Real->pMethods) wrapper->Base.pMethods = &kMethods;
    return rc;
}

sqlite3_vfs* BaseOf(sqlite3_vfs* vfs) { return StateOf(vfs)->Base; }

int Delete(sqlite3_vfs* v, const char* name, int syncDir) { return BaseOf(v)->xDelete(BaseOf(v), name, syncDir); }
int Access(sqlite3_vfs* v, const char* name, int flags, int* out) {
    return BaseOf(v)->xAccess(BaseOf(v), name, flags, out);
}
int FullPathname(sqlite3_vfs* v, const char* name, int size, char* out) {
    return BaseOf(v)->xFullPathname(BaseOf(v), name, size, out);
}
void* DlOpen(sqlite3_vfs* v, const char* name) { return BaseOf(v)->xDlOpen(BaseOf(v), name); }
void DlError(sqlite3_vfs* v, int size, char* out) { BaseOf(v)->xDlError(BaseOf(v), size, out); }
void (*DlSym(sqlite3_vfs* v, void* handle, const char* symbol))(void) {
    return BaseOf(v)->xDlSym(BaseOf(v), handle, symbol);
}
void DlClose(sqlite3_vfs* v, void* handle) { BaseOf(v)->xDlClose(BaseOf(v), handle); }
int Randomness(sqlite3_vfs* v, int size, char* out) { return BaseOf(v)->xRandomness(BaseOf(v), size, out); }
int Sleep(sqlite3_vfs* v, int micro) { return BaseOf(v)->xSleep(BaseOf(v), micro); }
int CurrentTime(sqlite3_vfs* v, double* out) { return BaseOf(v)->xCurrentTime(BaseOf(v), out); }
int GetLastError(sqlite3_vfs* v, int size, char* out) { return BaseOf(v)->xGetLastError(BaseOf(v), size, out); }
int CurrentTimeInt64(sqlite3_vfs* v, sqlite3_int64* out) { return BaseOf(v)->xCurrentTimeInt64(BaseOf(v), out); }
int SetSystemCall(sqlite3_vfs* v, const char* name, sqlite3_syscall_ptr call) {
    return BaseOf(v)->xSetSystemCall(BaseOf(v), name, call);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs* v, const char* name) {
    return BaseOf(v)->xGetSystemCall(BaseOf(v), name);
}
const char* NextSystemCall(sqlite3_vfs* v, const char* name) { return BaseOf(v)->xNextSystemCall(BaseOf(v), name); }

}  // namespace

std::string FaultName(TFaultCall call, TFaultError error, bool persistent) {
    const char* const calls[] = {"write", "sync", "lock"};
    return std::string(calls[static_cast<int>(call)]) + (error == TFaultError::feDiskFull ? ": disk full" : ": I/O error") +
           (persistent ? ", persistent" : "");
}

TFaultVfs::TFaultVfs(const std::string& name, bool asDefault) : state_(std::make_unique<TState>()) {
    TState& s = *state_;
    s.Name = name;
    s.AsDefault = asDefault;
    s.Base = sqlite3_vfs_find(nullptr);
    s.PreviousDefault = s.Base;
    if (!s.Base) throw std::runtime_error("the engine has no default file-system layer");
    // The base layer's version decides which of the later methods exist to hand on.
    sqlite3_vfs& v = s.Vfs;
    v.iVersion = s.Base->iVersion < 3 ? s.Base->iVersion : 3;
    v.szOsFile = static_cast<int>(sizeof(TFaultFile)) + s.Base->szOsFile;
    v.mxPathname = s.Base->mxPathname;
    v.zName = s.Name.c_str();
    v.pAppData = &s;
    v.xOpen = Open;
    v.xDelete = Delete;
    v.xAccess = Access;
    v.xFullPathname = FullPathname;
    v.xDlOpen = DlOpen;
    v.xDlError = DlError;
    v.xDlSym = DlSym;
    v.xDlClose = DlClose;
    v.xRandomness = Randomness;
    v.xSleep = Sleep;
    v.xCurrentTime = CurrentTime;
    v.xGetLastError = GetLastError;
    if (v.iVersion >= 2) v.xCurrentTimeInt64 = CurrentTimeInt64;
    if (v.iVersion >= 3) {
        v.xSetSystemCall = SetSystemCall;
        v.xGetSystemCall = GetSystemCall;
        v.xNextSystemCall = NextSystemCall;
    }
    if (sqlite3_vfs_register(&v, asDefault ? 1 : 0) != SQLITE_OK)
        throw std::runtime_error("cannot register the file-system layer " + name);
}

TFaultVfs::~TFaultVfs() {
    if (state_->AsDefault) sqlite3_vfs_register(state_->PreviousDefault, 1);
    sqlite3_vfs_unregister(&state_->Vfs);
}

const std::string& TFaultVfs::Name() const { return state_->Name; }

void TFaultVfs::Arm(TFaultCall call, int n, TFaultError error, bool persistent) {
    TState& s = *state_;
    s.Armed = true;
    s.Call = call;
    s.Error = error;
    s.Target = n;
    s.Persistent = persistent;
    s.Count = 0;
    s.HasFired = false;
}

bool TFaultVfs::Disarm() {
    state_->Armed = false;
    return state_->HasFired;
}

bool TFaultVfs::Fired() const { return state_->HasFired; }
int TFaultVfs::Calls() const { return state_->Count; }

}  // namespace velto::test
