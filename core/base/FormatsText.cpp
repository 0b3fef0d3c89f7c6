// Text rules: case mapping and comparison that know the Latin-1 letters, trimming, code-page
// conversion through iconv, and tokens and padding.
#include "core/base/Formats.h"

#include "core/base/Exceptions.h"
#include "core/base/FormatsImpl.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <string>
#include <unordered_map>

namespace velto {

using detail::IsBlank;
using detail::TrimView;

namespace {

// ---- Case ---------------------------------------------------------------------------------

// The byte at i of s with Latin-1 letters and ASCII folded to lower case. Latin-1 capitals are
// the two-byte sequences C3 80..C3 9E (without C3 97, the multiplication sign); their small
// letters differ by 0x20 in the second byte, so folding keeps byte lengths and the byte order
// stays the order of code points.
unsigned char FoldedByte(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    if (c >= 0x80 && c <= 0x9E && c != 0x97 && i > 0 && static_cast<unsigned char>(s[i - 1]) == 0xC3)
        return static_cast<unsigned char>(c + 0x20);
    return c;
}

// ---- Code pages ---------------------------------------------------------------------------

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not start one.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return len;
}

// One conversion descriptor per direction and code page, per thread (a descriptor keeps state
// and must not be shared between threads).
class TIconvCache {
public:
    ~TIconvCache() {
        for (auto& entry : handles_) iconv_close(entry.second);
    }
    iconv_t Get(const char* to, const char* from) {
        std::string key = std::string(to) + '\n' + from;
        auto it = handles_.find(key);
        if (it != handles_.end()) return it->second;
        iconv_t cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1))
            throw EConvertError("Code page '" + std::string(to == std::string_view("UTF-8") ? from : to) +
                                "' is not supported");
        handles_.emplace(std::move(key), cd);
        return cd;
    }

private:
    std::unordered_map<std::string, iconv_t> handles_;
};

TIconvCache& IconvCache() {
    thread_local TIconvCache cache;
    return cache;
}

// Converts with iconv; at a position iconv refuses, `skip` tells how many input bytes to
// replace by one "?" and the conversion goes on behind them.
template <typename Skip>
std::string Convert(iconv_t cd, std::string_view input, size_t outPerIn, Skip skip) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out(input.size() * outPerIn + 16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            size_t used = static_cast<size_t>(outPtr - out.data());
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        // EILSEQ or EINVAL: a character the code page cannot hold, or bytes that are no
        // character at all; both become "?" in the output.
        if (outLeft == 0) {
            size_t used = static_cast<size_t>(outPtr - out.data());
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
        }
        *outPtr++ = '?';
        --outLeft;
        size_t n = std::min(inLeft, std::max<size_t>(1, skip(std::string_view(in, inLeft))));
        in += n;
        inLeft -= n;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(static_cast<size_t>(outPtr - out.data()));
    return out;
}

}  // namespace

// ---- Text ---------------------------------------------------------------------------------

std::string AnsiUpperCase(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 'a' && c <= 'z') {
            out[i] = static_cast<char>(c - 32);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            unsigned char n = static_cast<unsigned char>(out[i + 1]);
            if (n >= 0xA0 && n <= 0xBE && n != 0xB7) out[++i] = static_cast<char>(n - 0x20);
        }
    }
    return out;
}

std::string AnsiLowerCase(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(FoldedByte(text, i));
    return out;
}

int AnsiCompareText(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = FoldedByte(a, i), cb = FoldedByte(b, i);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int AnsiCompareStr(std::string_view a, std::string_view b) {
    int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool AnsiSameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

bool AnsiStartsText(std::string_view prefix, std::string_view text) {
    return text.size() >= prefix.size() && AnsiCompareText(prefix, text.substr(0, prefix.size())) == 0;
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

std::string TrimLeft(std::string_view text) {
    size_t b = 0;
    while (b < text.size() && IsBlank(text[b])) ++b;
    return std::string(text.substr(b));
}

std::string TrimRight(std::string_view text) {
    size_t e = text.size();
    while (e > 0 && IsBlank(text[e - 1])) --e;
    return std::string(text.substr(0, e));
}

// ---- Code pages ---------------------------------------------------------------------------

std::string Utf8ToCodePage(std::string_view utf8, const char* codePage) {
    if (codePage == nullptr) throw EConvertError("Code page '' is not supported");
    iconv_t cd = IconvCache().Get(codePage, "UTF-8");
    // A valid character the code page has no place for is skipped whole and written as "?";
    // a byte that does not begin valid UTF-8 is skipped alone and written as "?".
    return Convert(cd, utf8, 1, [](std::string_view rest) { return Utf8SequenceLength(rest, 0); });
}

std::string CodePageToUtf8(std::string_view bytes, const char* codePage) {
    if (codePage == nullptr) throw EConvertError("Code page '' is not supported");
    iconv_t cd = IconvCache().Get("UTF-8", codePage);
    // A byte with no character in the code page (five of WINDOWS-1252) is written as "?".
    return Convert(cd, bytes, 4, [](std::string_view) { return size_t{1}; });
}

// ---- Tokens and padding ----------------------------------------------------------------

std::string GetToken(const std::string& text, int index, char separator) {
    if (index < 1) index = 1;
    size_t start = 0;
    for (int part = 1; part < index; ++part) {
        const size_t sep = text.find(separator, start);
        if (sep == std::string::npos) return {};
        start = sep + 1;
    }
    const size_t end = text.find(separator, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool HasToken(const std::string& list, const std::string& token, char separator) {
    return list == token || list.find(token + separator) != std::string::npos ||
           list.find(separator + token) != std::string::npos;
}

int CountChar(const std::string& text, char ch) {
    return static_cast<int>(std::count(text.begin(), text.end(), ch));
}

std::string PadLeft(const std::string& text, int length, char fill) {
    // Characters, not bytes: UTF-8 continuation bytes do not count.
    const int chars = static_cast<int>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
    if (chars >= length) return text;
    return std::string(static_cast<size_t>(length - chars), fill) + text;
}

}  // namespace velto
