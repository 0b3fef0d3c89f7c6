// The bytes of a flex file: the code-page tables its text is read through and the one-window
// buffered stream its lines are read and written through.
#include "exchange/FlexFileInternal.h"

#include "core/base/Formats.h"
#include "core/base/Translate.h"
#include "exchange/NlFlexFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velto {

// ---- code pages ---------------------------------------------------------------------------------

namespace {

// The UTF-8 text of the control character U+0080..U+009F with that number.
std::string ControlCharacter(int b) { return {static_cast<char>(0xC2), static_cast<char>(b)}; }

}  // namespace

TCodePageTable::TCodePageTable(const char* codePage) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // The view has an explicit length of one, so byte 0 is converted like the others and does
        // not end the string.
        Text[b] = CodePageToUtf8(std::string_view(&c, 1), codePage);
        // A byte the code page leaves without a character (0x81, 0x8D, 0x8F, 0x90 and 0x9D of
        // Windows-1252) stands for the control character of its number, as Windows reads it:
        // a file's bytes then come back unchanged when its lines are written again.
        if (b >= 0x80 && b <= 0x9F && Text[b] == "?") Text[b] = ControlCharacter(b);
    }
}

const char* FlexCodePageName(bool oem) { return oem ? "CP850" : "WINDOWS-1252"; }

// Each table is built at its first use and kept for the life of the program; with one static per
// branch, a program that reads only one code page builds only that table.
const TCodePageTable& FlexCodePageTable(bool oem) {
    if (oem) {
        static const TCodePageTable table(FlexCodePageName(true));
        return table;
    }
    static const TCodePageTable table(FlexCodePageName(false));
    return table;
}

// The reverse of the table. Control characters that the table gave to bytes without a character go
// back to those bytes, and the text between them is converted as usual: in Windows-1252 "a", C2
// 81, "b" becomes the bytes 61 81 62.
std::string FlexEncode(std::string_view text, bool oem) {
    const TCodePageTable& table = FlexCodePageTable(oem);
    std::string bytes;
    size_t from = 0;  // start of the text not converted yet
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const auto next = static_cast<uint8_t>(text[i + 1]);
        // 0xC2 is never a continuation byte in UTF-8, so a match cannot begin in the middle of a
        // character. The table decides whether the pair stands for a byte at all.
        if (lead != 0xC2 || next < 0x80 || next > 0x9F || table.Text[next] != ControlCharacter(next)) continue;
        bytes += Utf8ToCodePage(text.substr(from, i - from), FlexCodePageName(oem));
        bytes += static_cast<char>(next);
        from = i + 2;
        // With the loop's own step this passes both bytes of the pair.
        ++i;
    }
    return bytes + Utf8ToCodePage(text.substr(from), FlexCodePageName(oem));
}

bool IsAscii(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] >= 0x80) return false;
    return true;
}

// ---- the file stream ----------------------------------------------------------------------------

bool TFlexStream::Open(const std::string& path, bool readOnly) {
    fd_.Reset(::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC));
    if (!fd_.Valid()) return false;
    struct stat st {};
    // Only a writer takes the lock, and it fails at once instead of waiting if another holds it.
    // The size is read after locking, so another writer that honours the lock cannot change it in
    // between.
    if ((!readOnly && ::flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0) || ::fstat(fd_.Get(), &st) != 0) {
        fd_.Reset();
        return false;
    }
    size_ = st.st_size;
    start_ = 0;
    length_ = 0;
    return true;
}

// Cannot throw, so a failed write goes unreported here; SetActive flushes beforehand to have the
// error raised.
void TFlexStream::Close() noexcept {
    if (!fd_.Valid()) return;
    WriteDirty();
    fd_.Reset();
}

size_t TFlexStream::Read(int64_t offset, uint8_t* target, size_t count) {
    if (offset < 0 || offset >= size_) return 0;
    // Cuts the request at the end of the file: 50 bytes asked for at offset 90 of 100 give 10. The
    // short count is how ReadRecord notices the end.
    const size_t total = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - offset));
    size_t done = 0;
    while (done < total) {
        const int64_t at = offset + static_cast<int64_t>(done);
        if (!InWindow(at)) Load(at, false);
        const size_t n = std::min(static_cast<size_t>(start_ + static_cast<int64_t>(length_) - at), total - done);
        std::memcpy(target + done, window_.data() + (at - start_), n);
        done += n;
    }
    return total;
}

void TFlexStream::Write(int64_t offset, const uint8_t* source, size_t count) {
    const int64_t end = offset + static_cast<int64_t>(count);
    // An empty window with nothing pending can simply be moved to the new place.
    if (length_ == 0 && dirtyFrom_ < 0) start_ = offset;
    // The new bytes must touch or overlap those held and fit the capacity. A gap would put bytes
    // into the window that came neither from the file nor from a caller.
    if (!(offset >= start_ && offset <= start_ + static_cast<int64_t>(length_) &&
          end <= start_ + static_cast<int64_t>(kCapacity))) {
        // Must come before start_ changes, because the pending bytes are located relative to it.
        Flush();
        length_ = 0;
        start_ = offset;
        if (count > kCapacity) {
            if (!WriteAt(offset, source, count)) RaiseWriteError();
            size_ = std::max(size_, end);
            return;
        }
    }
    Reserve(static_cast<size_t>(end - start_));
    std::memcpy(window_.data() + (offset - start_), source, count);
    length_ = std::max(length_, static_cast<size_t>(end - start_));
    // One range covers all pending writes. Bytes between two of them are written again as the
    // window holds them.
    dirtyFrom_ = dirtyFrom_ < 0 ? offset : std::min(dirtyFrom_, offset);
    dirtyTo_ = std::max(dirtyTo_, end);
    size_ = std::max(size_, end);
}

void TFlexStream::Flush() {
    if (!WriteDirty()) RaiseWriteError();
}

// Relies on writeError_, so it is meant to follow a failed WriteAt. Both ways out throw.
void TFlexStream::RaiseWriteError() const {
    if (writeError_ == ENOSPC || writeError_ == EDQUOT)
        throw EDatabaseError(Format(TranslateText(SFlexDiskFull), owner_.FileName));
    owner_.RaiseFlexError("Stream write error");
}

// Returns the offset of the CR, or -1 if no complete CR LF follows: "ab", CR, LF gives 2 from
// offset 0, and the next line starts at 2 + 2. A CR without LF is passed over as content.
int64_t TFlexStream::FindLineEnd(int64_t offset) {
    int64_t at = std::max<int64_t>(offset, 0);
    while (at < size_) {
        if (!InWindow(at)) Load(at, false);
        const uint8_t* base = window_.data() + (at - start_);
        const size_t available = static_cast<size_t>(start_ + static_cast<int64_t>(length_) - at);
        const void* cr = std::memchr(base, '\r', available);
        if (!cr) {
            at += static_cast<int64_t>(available);
            continue;
        }
        const int64_t i = at + (static_cast<const uint8_t*>(cr) - base);
        if (i + 1 >= size_) return -1;
        // ByteAt may load another window, which makes base stale; the loop therefore computes it
        // afresh on each round.
        if (ByteAt(i + 1) == '\n') return i;
        at = i + 1;
    }
    return -1;
}

// Looks for an LF at or before last and returns the offset of the CR in front of it, or -1. Offset
// 0 is not searched, as an LF there has no CR before it.
int64_t TFlexStream::FindLineEndBefore(int64_t last) {
    int64_t at = std::min(last, size_ - 1);
    while (at >= 1) {
        // Loading backward puts this offset at the window's end, so the bytes searched next arrive
        // in the same read.
        if (!InWindow(at)) Load(at, true);
        const uint8_t* base = window_.data();
        const void* lf = memrchr(base, '\n', static_cast<size_t>(at - start_ + 1));
        if (!lf) {
            at = start_ - 1;
            continue;
        }
        const int64_t k = start_ + (static_cast<const uint8_t*>(lf) - base);
        if (k >= 1 && ByteAt(k - 1) == '\r') return k - 1;
        at = k - 1;
    }
    return -1;
}

bool TFlexStream::EndsWithLineEnd() { return size_ >= 2 && ByteAt(size_ - 2) == '\r' && ByteAt(size_ - 1) == '\n'; }

// The window grows with what it has to hold, up to its capacity: a small file costs little.
void TFlexStream::Reserve(size_t bytes) {
    if (window_.size() < bytes) window_.resize(std::min(kCapacity, std::max(bytes, 2 * window_.size())));
}

// The offset must lie inside the file, which the callers check first. The call may replace the
// window, so pointers into it do not survive.
uint8_t TFlexStream::ByteAt(int64_t offset) {
    if (!InWindow(offset)) Load(offset, false);
    return window_[static_cast<size_t>(offset - start_)];
}

// Makes the window hold offset: starting there when walking forward, ending there when walking
// back.
void TFlexStream::Load(int64_t offset, bool backward) {
    // Pending bytes exist only in the window, so they must reach the file before the window is
    // refilled.
    Flush();
    start_ = backward ? std::max<int64_t>(0, offset + 1 - static_cast<int64_t>(kCapacity)) : offset;
    length_ = 0;
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kCapacity), size_ - start_));
    Reserve(want);
    // pread may deliver less than was asked for, so reading goes on until the window is full, the
    // file ends or an error occurs.
    while (length_ < want) {
        const ssize_t n = ::pread(fd_.Get(), window_.data() + length_, want - length_,
                                  static_cast<off_t>(start_ + static_cast<int64_t>(length_)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length_ += static_cast<size_t>(n);
    }
    // The file shrank behind our back or cannot be read: stop rather than loop.
    if (!InWindow(offset)) owner_.RaiseFlexError("Stream read error");
}

bool TFlexStream::WriteAt(int64_t offset, const uint8_t* source, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd_.Get(), source + done, count - done,
                                   static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes no bytes sets no errno, so it is reported as a full disk.
            writeError_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool TFlexStream::WriteDirty() noexcept {
    if (dirtyFrom_ < 0) return true;
    const bool ok = WriteAt(dirtyFrom_, window_.data() + (dirtyFrom_ - start_),
                            static_cast<size_t>(dirtyTo_ - dirtyFrom_));
    // The range is cleared after a failure too, so the next flush or close does not try the same
    // bytes again.
    dirtyFrom_ = dirtyTo_ = -1;
    return ok;
}

}  // namespace velto
