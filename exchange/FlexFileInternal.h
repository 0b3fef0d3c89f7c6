// What the parts of the flex file share among themselves and nobody else: the name of the
// record-type field, the code-page tables its text goes through, and the buffered file stream it
// reads and writes. Only the flex file's own sources include this header.
#pragma once

#include "core/base/Platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

class TNlFlexFile;

// The field every scheme may have that tells a line's record type.
inline constexpr char kFlexRecordTypeName[] = "Record type";

// ---- code pages ---------------------------------------------------------------------------------

// What a file byte is inside the program: the UTF-8 text of each of the 256 bytes of a code page;
// a byte the code page has no character for is the control character U+0080..U+009F of its number.
struct TCodePageTable {
    std::string Text[256];
    explicit TCodePageTable(const char* codePage);
};

// The iconv name of the file's code page: CP850 with OEM, else WINDOWS-1252.
const char* FlexCodePageName(bool oem);
// The table of that code page, built once on first use; a code page iconv does not know raises
// EConvertError "Code page '%s' is not supported".
const TCodePageTable& FlexCodePageTable(bool oem);
// The bytes of a text in the file's code page (OEM or ANSI) as the table reads them back: a
// character the code page cannot hold becomes "?", a control character that stands for a byte
// without a character of its own (see TCodePageTable) becomes that byte.
std::string FlexEncode(std::string_view text, bool oem);
// True when no byte has the high bit set (such bytes are the same text in every code page).
bool IsAscii(const uint8_t* bytes, size_t count);

// ---- the file stream ----------------------------------------------------------------------------

// The open file with one window of its bytes in memory. Reads are served from the window and
// writes go into it, so that walking and appending lines costs no kernel call per line; the
// window's changed bytes go to the file before another part of the file is loaded, on Flush and
// on Close. The window always holds exactly what the file holds (or will hold) at its place.
// Failures raise the owner's flex errors "Stream read error" and "Stream write error" (a full
// disk says so instead, naming the file).
class TFlexStream {
public:
    explicit TFlexStream(const TNlFlexFile& owner) : owner_(owner) {}
    // Closes the file as Close does.
    ~TFlexStream() { Close(); }
    TFlexStream(const TFlexStream&) = delete;
    TFlexStream& operator=(const TFlexStream&) = delete;

    // Read-only opens share the file with everyone; a writer keeps other writers out (an
    // exclusive flock, not waited for). False when the file cannot be opened, locked or sized.
    bool Open(const std::string& path, bool readOnly);
    // Closes the file; changed bytes that cannot be written are lost (the caller flushed first
    // when it could still report the failure).
    void Close() noexcept;

    // The file's size including bytes written into the window and not yet flushed.
    int64_t Size() const { return size_; }
    // Copies up to count bytes from offset; fewer at the end of the file (0 outside it).
    size_t Read(int64_t offset, uint8_t* target, size_t count);
    // Writes count bytes at offset (at most the end of the file), into the window where it can.
    void Write(int64_t offset, const uint8_t* source, size_t count);
    // Writes the window's changed bytes to the file. A full disk raises EDatabaseError "The disk
    // is full: <file> could not be written."; other failures the flex error "Stream write error".
    void Flush();

    // The offset of the CR of the first CR LF at or after offset; -1 when there is none.
    int64_t FindLineEnd(int64_t offset);
    // The offset of the CR of the last CR LF whose LF lies at or before last; -1 when none.
    int64_t FindLineEndBefore(int64_t last);
    // The file's last two bytes are CR LF.
    bool EndsWithLineEnd();

private:
    static constexpr size_t kCapacity = 256 * 1024;

    void Reserve(size_t bytes);
    bool InWindow(int64_t offset) const {
        return offset >= start_ && offset < start_ + static_cast<int64_t>(length_);
    }
    uint8_t ByteAt(int64_t offset);
    void Load(int64_t offset, bool backward);
    bool WriteAt(int64_t offset, const uint8_t* source, size_t count);
    [[noreturn]] void RaiseWriteError() const;
    int writeError_ = 0;  // errno of the last failed write
    bool WriteDirty() noexcept;

    const TNlFlexFile& owner_;
    TFileDescriptor fd_;
    int64_t size_ = 0;
    std::vector<uint8_t> window_;
    int64_t start_ = 0;
    size_t length_ = 0;
    int64_t dirtyFrom_ = -1, dirtyTo_ = -1;
};

}  // namespace velto
