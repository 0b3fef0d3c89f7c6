// A file-system layer for the database engine that hands every call to the default layer and
// fails one chosen write, sync or lock (of the file, or of the write-ahead log's index) on purpose, the way the engine tests itself: a test arms
// it for the Nth call of a kind, runs an operation, and sees what a failing disk at exactly that
// point does to it. Connections choose it by name (the "VFS" connection parameter); made the
// default, it also serves connections that name no layer, such as those installation opens.
// Syncs that pass are not handed on (nothing a test does needs the disk to be durable).
#pragma once

#include <memory>
#include <string>

namespace velto::test {

enum class TFaultCall { fcWrite, fcSync, fcLock };
enum class TFaultError { feIoError, feDiskFull };

// "write: I/O error", "sync: disk full, persistent" ...: how test traces name a fault.
std::string FaultName(TFaultCall call, TFaultError error, bool persistent = false);

class TFaultVfs {
public:
    // Registers the layer under `name` over the current default layer; with asDefault it becomes
    // the default itself until it goes. Raises std::runtime_error when the engine refuses it.
    explicit TFaultVfs(const std::string& name = "velto-fault", bool asDefault = false);
    // Unregisters the layer (the earlier default is the default again). Every connection opened
    // through it must be closed first.
    ~TFaultVfs();
    TFaultVfs(const TFaultVfs&) = delete;
    TFaultVfs& operator=(const TFaultVfs&) = delete;

    const std::string& Name() const;
    // From now on counts the calls of that kind in every file opened through the layer and fails
    // the nth of them (1: the next one) with the error, and with `persistent` every one after it
    // too (a disk that stays full); all other calls pass. Arming again starts a new count.
    void Arm(TFaultCall call, int n, TFaultError error, bool persistent = false);
    // Stops failing and counting; returns whether the armed fault fired.
    bool Disarm();
    bool Fired() const;
    // Calls of the armed kind counted since Arm.
    int Calls() const;

    struct TState;

private:
    std::unique_ptr<TState> state_;
};

}  // namespace velto::test
