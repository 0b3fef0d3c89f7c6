// The built-in functions every expression source offers: number and text conversion, output,
// minimum and maximum, date and time, and text handling. Text is UTF-8; positions and lengths
// count characters, not bytes, so that texts with Danish letters behave as they read.
#include "expr/NlExpr.h"

#include "core/base/Formats.h"
#include "core/base/Prompt.h"
#include "expr/NlExprValues.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace velto {

using namespace expr_detail;

namespace {

// Byte offsets where each character starts, plus the text's size at the end. A byte that
// begins no valid UTF-8 sequence counts as one character.
std::vector<size_t> CharStarts(std::string_view text) {
    std::vector<size_t> starts;
    size_t i = 0;
    while (i < text.size()) {
        starts.push_back(i);
        const auto lead = static_cast<uint8_t>(text[i]);
        size_t extra = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 && lead <= 0xEF ? 2 : lead >= 0xC2 && lead <= 0xDF ? 1 : 0;
        if (i + extra >= text.size() && extra != 0) extra = 0;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) extra = 0;
        i += 1 + extra;
    }
    starts.push_back(text.size());
    return starts;
}

// The code point of the character at `start` (a lone byte gives its own value).
uint32_t CodePointAt(std::string_view text, size_t start, size_t end) {
    const auto lead = static_cast<uint8_t>(text[start]);
    const size_t size = end - start;
    if (size == 1) return lead;
    uint32_t cp = lead & (size == 2 ? 0x1F : size == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < size; ++k) cp = (cp << 6) | (static_cast<uint8_t>(text[start + k]) & 0x3F);
    return cp;
}

// Text of an argument of any kind; an argument without value raises like GetNode.
std::string ArgText(const TVarItem& arg) {
    TDataNode node;
    arg.GetNode(node);
    return NodeToText(node);
}

// A position or count argument, kept within what a text can hold.
int64_t ArgInt(const TVarItem& arg) {
    return std::clamp<int64_t>(arg.AsInteger(), -(int64_t(1) << 32), int64_t(1) << 32);
}

void SetText(TVarItem& result, std::string text) { result.SetString(std::move(text)); }

}  // namespace

void RegisterBuiltInFunctions(TFuncList& list) {
    list.AddFunction("NumToStr", 1, [](TVarList& a, TVarItem& r) {
        double x = a[0].AsNumber() * 100;
        // Beyond 2^53 every double is already an integer.
        if (std::fabs(x) < 9007199254740992.0) x = static_cast<double>(RoundToEven(x));
        SetText(r, NumberToText(x / 100));
    });
    list.AddFunction("StrToNum", 1, [](TVarList& a, TVarItem& r) { r.SetNumber(StrToFloat(a[0].AsString())); });
    list.AddFunction("WriteLn", 1, [](TVarList& a, TVarItem&) { std::cout << ArgText(a[0]) << '\n'; });
    list.AddFunction("Debug", 1, [](TVarList& a, TVarItem&) { Prompt().ShowMessage(ArgText(a[0])); });
    list.AddFunction("Min", 2, [](TVarList& a, TVarItem& r) {
        const double x = a[0].AsNumber(), y = a[1].AsNumber();
        r.SetNumber(x >= y ? y : x);
    });
    list.AddFunction("Max", 2, [](TVarList& a, TVarItem& r) {
        const double x = a[0].AsNumber(), y = a[1].AsNumber();
        r.SetNumber(x > y ? x : y);
    });
    list.AddFunction("Time", 0, [](TVarList&, TVarItem& r) { SetText(r, TimeToStr(Now())); });
    list.AddFunction("Date", 0, [](TVarList&, TVarItem& r) { SetText(r, DateToStr(velto::Date())); });
    list.AddFunction("DecToStr", 2, [](TVarList& a, TVarItem& r) {
        const double x = a[0].AsNumber();
        const int64_t decimals = std::clamp<int64_t>(a[1].AsInteger(), 0, 18);
        SetText(r, FloatToStrNumber(x, static_cast<int>(decimals)));
    });
    list.AddFunction("StrLength", 1, [](TVarList& a, TVarItem& r) {
        r.SetNumber(static_cast<double>(CharStarts(a[0].AsString()).size() - 1));
    });
    list.AddFunction("StrCopy", 3, [](TVarList& a, TVarItem& r) {
        const std::string& s = a[0].AsString();
        int64_t index = ArgInt(a[1]), count = ArgInt(a[2]);
        const auto starts = CharStarts(s);
        const int64_t length = static_cast<int64_t>(starts.size()) - 1;
        if (index < 1) index = 1;
        if (index > length || count <= 0) return SetText(r, "");
        const int64_t last = std::min(length, index - 1 + count);
        SetText(r, s.substr(starts[size_t(index - 1)], starts[size_t(last)] - starts[size_t(index - 1)]));
    });
    list.AddFunction("StrDelete", 3, [](TVarList& a, TVarItem& r) {
        std::string s = a[0].AsString();
        const int64_t index = ArgInt(a[1]), count = ArgInt(a[2]);
        const auto starts = CharStarts(s);
        const int64_t length = static_cast<int64_t>(starts.size()) - 1;
        if (index >= 1 && index <= length && count > 0) {
            const int64_t last = std::min(length, index - 1 + count);
            s.erase(starts[size_t(index - 1)], starts[size_t(last)] - starts[size_t(index - 1)]);
        }
        SetText(r, std::move(s));
    });
    list.AddFunction("StrUpper", 1, [](TVarList& a, TVarItem& r) { SetText(r, AnsiUpperCase(a[0].AsString())); });
    list.AddFunction("StrLower", 1, [](TVarList& a, TVarItem& r) { SetText(r, AnsiLowerCase(a[0].AsString())); });
    list.AddFunction("StrInsert", 3, [](TVarList& a, TVarItem& r) {
        const std::string& t = a[0].AsString();
        std::string s = a[1].AsString();
        int64_t index = ArgInt(a[2]);
        const auto starts = CharStarts(s);
        const int64_t length = static_cast<int64_t>(starts.size()) - 1;
        index = std::clamp<int64_t>(index, 1, length + 1);
        s.insert(starts[size_t(index - 1)], t);
        SetText(r, std::move(s));
    });
    list.AddFunction("StrCompare", 2, [](TVarList& a, TVarItem& r) {
        r.SetBoolean(AnsiCompareText(a[0].AsString(), a[1].AsString()) == 0);
    });
    list.AddFunction("IndexChar", 1, [](TVarList& a, TVarItem& r) {
        const int64_t n = a[0].AsInteger();
        const int64_t code = n <= 9 ? 48 + n : 55 + n;
        SetText(r, CodePageChar(static_cast<uint8_t>(code & 0xFF)));
    });
    list.AddFunction("IsLetters", 1, [](TVarList& a, TVarItem& r) {
        const std::string& s = a[0].AsString();
        const auto starts = CharStarts(s);
        bool letters = true;
        for (size_t i = 0; letters && i + 1 < starts.size(); ++i) {
            const uint32_t c = CodePointAt(s, starts[i], starts[i + 1]);
            letters = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xC5 || c == 0xC6 ||
                      c == 0xD8 || c == 0xE5 || c == 0xE6 || c == 0xF8;
            // A lone byte of the code page is not the letter its value names.
            if (starts[i + 1] - starts[i] == 1 && c >= 0x80) letters = false;
        }
        r.SetBoolean(letters);
    });
    list.AddFunction("IsNum", 1, [](TVarList& a, TVarItem& r) {
        const std::string& s = a[0].AsString();
        r.SetBoolean(std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }));
    });
}

}  // namespace velto
