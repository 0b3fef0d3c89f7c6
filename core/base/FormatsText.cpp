// Text rules: case folding and comparison that know the letters of the Latin, Greek and Cyrillic
// alphabets, trimming, code-page conversion through iconv, and tokens and padding.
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

// The small letter of a capital, for the letters whose two forms take the same number of bytes
// in UTF-8 (so folding keeps byte lengths, and positions in a folded text are positions in the
// original): ASCII, Latin-1, Latin Extended-A and the regular parts of Extended-B and Extended
// Additional (æøå, äöü, łść, ő, ...), Greek, Cyrillic, Armenian and the full-width Latin letters.
// Every other code point is its own small form.
char32_t FoldCodePoint(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    if (c < 0x100) return c >= 0xC0 && c <= 0xDE && c != 0xD7 ? c + 0x20 : c;
    auto evenUpper = [c](char32_t first, char32_t last) { return c >= first && c <= last && (c - first) % 2 == 0; };
    if (c < 0x250) {
        if (c == 0x130 || c == 0x131) return c;  // dotted and dotless i have no pair of equal length
        if (evenUpper(0x100, 0x137) || evenUpper(0x139, 0x148) || evenUpper(0x14A, 0x177) ||
            evenUpper(0x179, 0x17E) || evenUpper(0x1CD, 0x1DC) || evenUpper(0x1DE, 0x1EF) ||
            evenUpper(0x1F8, 0x21F) || evenUpper(0x222, 0x233) || evenUpper(0x246, 0x24F))
            return c + 1;
        return c == 0x178 ? 0xFF : c;  // Y with diaeresis
    }
    if (c >= 0x370 && c < 0x400) {
        if (c == 0x386) return 0x3AC;
        if (c >= 0x388 && c <= 0x38A) return c + 37;
        if (c == 0x38C) return 0x3CC;
        if (c == 0x38E || c == 0x38F) return c + 63;
        if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 32;
        return c == 0x3C2 ? 0x3C3 : c;  // the final sigma is a sigma
    }
    if (c >= 0x400 && c < 0x530) {
        if (c < 0x410) return c + 80;
        if (c < 0x430) return c + 32;
        if (evenUpper(0x460, 0x481) || evenUpper(0x48A, 0x4BF) || evenUpper(0x4D0, 0x52F)) return c + 1;
        if (c >= 0x4C1 && c <= 0x4CE && (c - 0x4C1) % 2 == 0) return c + 1;
        return c == 0x4C0 ? 0x4CF : c;
    }
    if (c >= 0x531 && c <= 0x556) return c + 48;
    if (evenUpper(0x1E00, 0x1E95) || evenUpper(0x1EA0, 0x1EFF)) return c + 1;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
    return c;
}

// The code point of the UTF-8 sequence at s[i] and its length. A byte that does not begin a
// valid sequence stands for itself, after every code point, so that any text still has one
// place in an order.
char32_t DecodeAt(std::string_view s, size_t i, size_t& length);

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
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

char32_t DecodeAt(std::string_view s, size_t i, size_t& length) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        length = 1;
        return c;
    }
    length = Utf8SequenceLength(s, i);
    if (length == 0) {
        length = 1;
        return 0x110000 + c;
    }
    char32_t cp = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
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
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0, n = 0; i < text.size(); i += n) {
        const char32_t c = DecodeAt(text, i, n);
        const char32_t folded = FoldCodePoint(c);
        if (folded == c) out.append(text.substr(i, n));
        else AppendUtf8(out, folded);
    }
    return out;
}

namespace {

// The bytes AnsiLowerCase writes for a text, one at a time, without the copy: comparing two texts
// this way orders them exactly as their folded copies would be ordered.
class TFoldedBytes {
public:
    explicit TFoldedBytes(std::string_view text) : text_(text) {}
    // The next byte, -1 at the end.
    int Next() {
        if (pos_ < len_) return static_cast<unsigned char>(buffer_[pos_++]);
        if (at_ >= text_.size()) return -1;
        const unsigned char c = static_cast<unsigned char>(text_[at_]);
        if (c < 0x80) {
            ++at_;
            return c >= 'A' && c <= 'Z' ? c + 32 : c;
        }
        size_t n = 0;
        const char32_t code = DecodeAt(text_, at_, n);
        const char32_t folded = FoldCodePoint(code);
        std::string bytes;
        if (folded == code) bytes.assign(text_.substr(at_, n));
        else AppendUtf8(bytes, folded);
        at_ += n;
        len_ = bytes.size();
        std::copy(bytes.begin(), bytes.end(), buffer_);
        pos_ = 1;
        return static_cast<unsigned char>(buffer_[0]);
    }

private:
    std::string_view text_;
    size_t at_ = 0;
    char buffer_[4] = {};
    size_t len_ = 0, pos_ = 0;
};

}  // namespace

// Letter by letter without a copy; an index that compares a key many times folds it once itself.
int AnsiCompareText(std::string_view a, std::string_view b) {
    TFoldedBytes x(a), y(b);
    for (;;) {
        const int p = x.Next(), q = y.Next();
        if (p != q) return p < q ? -1 : 1;
        if (p < 0) return 0;
    }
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
