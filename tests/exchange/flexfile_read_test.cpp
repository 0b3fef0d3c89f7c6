// Reading flex files: walking lines of different lengths both ways, record numbers, counts and
// bookmarks, the field encodings (A, N, D, L), fields that belong to other record types, code
// pages, scrambled records and the bad input other machines send.
#include "FlexTestSupport.h"

#include "core/base/Formats.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/ScriptedPrompt.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace velto::test {
namespace {

using FlexReadTest = FlexFileTest;

// Line starts of mixed_lines.txt: header, P, J, P, an unknown "Q" line, P.
const std::vector<int64_t> kMixedStarts = {0, 25, 64, 77, 116, 122};
const std::vector<std::string> kMixedTypes = {"0", "P", "J", "P", "Q", "P"};

TEST_F(FlexReadTest, HeaderOnlyFileIsOneRecordAndEmptyFileIsAtItsEnd) {
    auto file = OpenFixture("header_only.txt");
    EXPECT_FALSE(file->Eof());
    EXPECT_EQ(file->RecordType(), "0");
    EXPECT_EQ(file->FieldByName("0.Format").AsString(), "VELTO");
    EXPECT_EQ(file->FieldByName("0.Created").AsDateTime(), EncodeDate(2024, 1, 31));
    EXPECT_EQ(file->FieldByName("0.Count").AsFloat(), 3);
    EXPECT_EQ(file->RecNo(), 1);
    EXPECT_EQ(file->RecordCount(), 0);  // 25 bytes / record size 39
    file->Next();
    EXPECT_TRUE(file->Eof());
    EXPECT_EQ(file->RecordType(), "0");

    auto empty = OpenBytes("");
    EXPECT_TRUE(empty->Eof());
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_EQ(empty->RecordCount(), 0);
}

TEST_F(FlexReadTest, LinesOfDifferentLengthsWalkBothWaysOnLineStarts) {
    auto file = OpenFixture("mixed_lines.txt");
    EXPECT_EQ(file->RecordSize(), 39);
    EXPECT_EQ(file->RecordCount(), 161 / 39);

    std::vector<std::string> types;
    std::vector<int64_t> starts;
    std::vector<int> numbers;
    for (file->First(); !file->Eof(); file->Next()) {
        types.push_back(file->RecordType());
        starts.push_back(file->GetBookmark().Position);
        numbers.push_back(file->RecNo());
    }
    EXPECT_EQ(types, kMixedTypes);
    EXPECT_EQ(starts, kMixedStarts);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6}));

    std::vector<std::string> backTypes;
    std::vector<int64_t> backStarts;
    for (file->Last(); !file->Bof(); file->Prior()) {
        backTypes.push_back(file->RecordType());
        backStarts.push_back(file->GetBookmark().Position);
    }
    EXPECT_EQ(backTypes, std::vector<std::string>(kMixedTypes.rbegin(), kMixedTypes.rend()));
    EXPECT_EQ(backStarts, std::vector<int64_t>(kMixedStarts.rbegin(), kMixedStarts.rend()));
    // Last numbers the lines from the estimated count: 161 / 39 = 4 lines before the end.
    file->Last();
    EXPECT_EQ(file->RecNo(), 4);
}

TEST_F(FlexReadTest, BookmarksAreLineOffsetsAndKeepTheirRecordNumbers) {
    auto file = OpenFixture("mixed_lines.txt");
    file->Next();
    file->Next();
    const TBookmark journal = file->GetBookmark();
    EXPECT_EQ(journal.Position, 64);
    file->Last();
    file->GotoBookmark(journal);
    EXPECT_EQ(file->RecordType(), "J");
    EXPECT_EQ(file->RecNo(), 3);
    file->Next();
    EXPECT_EQ(file->FieldByName("P.Name").AsString(), "Bo");
    EXPECT_EQ(file->RecNo(), 4);

    TBookmark pastEnd = journal;
    pastEnd.Position = 161;
    EXPECT_EQ(RaisedBy([&] { file->GotoBookmark(pastEnd); }), Raise<EDatabaseError>("Record not found"));
}

TEST_F(FlexReadTest, FieldsReadByTypeAndOnlyOnTheirOwnLines) {
    auto file = OpenFixture("mixed_lines.txt");
    struct Row {
        std::string name, smoker, weight, birth;
    };
    // Field values as text on each line (null reads as ""), P fields on every line.
    std::vector<Row> rows;
    for (file->First(); !file->Eof(); file->Next()) {
        auto text = [&](const char* field) {
            const Variant v = file->FieldByName(field).Value();
            if (v.IsNull()) return std::string("null");
            if (v.Type() == TVarType::DateTime) return FormatDateTime("yyyy-mm-dd", v.FloatRef());
            if (v.Type() == TVarType::Float) return FloatToStr(v.FloatRef());
            return v.AsString();
        };
        rows.push_back({text("P.Name"), text("P.Smoker"), text("P.Weight"), text("P.Birth date")});
    }
    ASSERT_EQ(rows.size(), 6u);
    const std::vector<std::vector<std::string>> expected = {
        {"null", "null", "null", "null"},
        {"Anne Hansen", "True", "123.45", "1950-12-31"},
        {"null", "null", "null", "null"},
        {"Bo", "False", "-0.45", "1899-12-30"},  // eight zeros: the zero date
        {"null", "null", "null", "null"},
        {"Carl", "null", "null", "null"},  // blank fields are null
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((std::vector<std::string>{rows[i].name, rows[i].smoker, rows[i].weight, rows[i].birth}), expected[i]);
    }
    // The record-type fields of every scheme read the line's own type; the type fields of the
    // current line are reached through it.
    file->First();
    file->Next();
    EXPECT_EQ(file->FieldByName("J.Record type").AsString(), "P");
    EXPECT_EQ(file->TypeFieldByName("Name").AsString(), "Anne Hansen");
    EXPECT_EQ(file->FindTypeField("Note"), nullptr);
    EXPECT_EQ(file->CurrentScheme()->RecordType(), "P");
    EXPECT_EQ(RaisedBy([&] { file->TypeFieldByName("Note"); }), Raise<EDatabaseError>("Field 'P.Note' not found"));
    file->MoveBy(3);
    EXPECT_EQ(file->RecordType(), "Q");
    EXPECT_EQ(file->CurrentScheme(), nullptr);
}

TEST_F(FlexReadTest, NumberTextsTable) {
    TFlexSchemeField field("Weight", 'N', 0, 1, 7, 2);
    struct Case {
        std::string text;
        int decimals;
        double value;
    };
    const Case cases[] = {
        {"  12345", 2, 123.45}, {"-45", 2, -0.45},  {"   -5", 2, -0.05}, {"-123", 2, -1.23}, {"7", 0, 7},
        {"  700", 0, 700},      {"5", 2, 0.05},     {"12a45", 2, 0.45},  {"1234x", 2, 123},   {"xyz", 0, 0},
        {"  +12", 1, 1.2},      {"-", 0, 0},
    };
    for (const Case& c : cases) {
        field.Decimals = c.decimals;
        EXPECT_DOUBLE_EQ(field.ParseNumber(c.text), c.value) << "'" << c.text << "' with " << c.decimals;
    }
}

TEST_F(FlexReadTest, DateTextsTable) {
    int year, month, day;
    DecodeDate(Date(), year, month, day);
    const int century = year / 100 * 100;
    auto file = OpenFixture("ddmmyy.txt", {"E;Record type;A;1;1;0", "E;Date;D;2;6;0"});
    file->Close();
    file->DateFormat = "ddmmyy";
    file->Open();
    std::vector<std::string> dates;
    for (; !file->Eof(); file->Next()) {
        const Variant v = file->FieldByName("E.Date").Value();
        dates.push_back(v.IsNull() ? "null" : FormatDateTime("yyyy-mm-dd", v.FloatRef()));
    }
    const std::string yy = std::to_string(century / 100);
    EXPECT_EQ(dates, (std::vector<std::string>{yy + "99-12-31", yy + "00-01-01", "1899-12-30", "1899-12-30",
                                               "1899-12-30", "null"}));
    // yyyymmdd texts through the scheme field itself.
    TFlexSchemeField field("Date", 'D', 0, 1, 8, 0);
    EXPECT_EQ(field.ParseDate("20240229"), EncodeDate(2024, 2, 29));
    EXPECT_EQ(field.ParseDate("20230229"), 0);
    EXPECT_EQ(field.ParseDate("2024"), 0);
    EXPECT_EQ(field.ParseDate("2024xx01"), 0);
}

TEST_F(FlexReadTest, LogicalFieldsTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"T", "True"}, {"t", "True"}, {"Y", "True"}, {"y", "True"}, {"N", "False"},
        {"F", "False"}, {"x", "False"}, {"0", "False"}, {" ", "null"},
    };
    std::string bytes;
    for (const auto& c : cases) bytes += "P" + std::string(28, ' ') + c.first + "       \r\n";
    auto file = OpenBytes(bytes);
    size_t i = 0;
    for (; !file->Eof(); file->Next(), ++i) {
        ASSERT_LT(i, cases.size());
        const Variant v = file->FieldByName("P.Smoker").Value();
        EXPECT_EQ(v.IsNull() ? "null" : v.AsString(), cases[i].second) << cases[i].first;
    }
    EXPECT_EQ(i, cases.size());
}

TEST_F(FlexReadTest, RecordTypeIsZeroWithoutARecordTypeFieldInTheFirstScheme) {
    auto file = OpenBytes("ABC\r\n", {"X;Text;A;1;3;0"});
    EXPECT_EQ(file->RecordType(), "0");
    EXPECT_EQ(file->CurrentScheme(), nullptr);
    // The field's record type "X" does not begin with "0": not this line's.
    EXPECT_TRUE(file->FieldByName("X.Text").IsNull());
}

TEST_F(FlexReadTest, CodePagesOfTheFile) {
    auto ansi = OpenFixture("name_ansi.txt");
    EXPECT_EQ(ansi->FieldByName("P.Name").AsString(), "Ærø åsa");
    ansi->Close();
    ansi->OEM = true;
    ansi->Open();
    EXPECT_NE(ansi->FieldByName("P.Name").AsString(), "Ærø åsa");

    auto oem = OpenFixture("name_oem.txt");
    oem->Close();
    oem->OEM = true;
    oem->Open();
    EXPECT_EQ(oem->FieldByName("P.Name").AsString(), "Ærø åsa");
}

TEST_F(FlexReadTest, ScrambledRecordsReadWithTheirKey) {
    auto file = MakeFile("scrambled.txt");
    WriteFile(Path("scrambled.txt"), ReadFile(FixturePath("scrambled_secret.txt")));
    file->EncryptionKey = "Secret";
    file->Open();
    std::vector<std::string> types;
    for (; !file->Eof(); file->Next()) types.push_back(file->RecordType());
    EXPECT_EQ(types, (std::vector<std::string>{"0", "P", "J"}));
    file->First();
    file->Next();
    EXPECT_EQ(file->FieldByName("P.Name").AsString(), "Anne Hansen");
    EXPECT_EQ(file->FieldByName("P.Weight").AsFloat(), 123.45);
    file->Last();
    EXPECT_EQ(file->FieldByName("J.Note").AsString(), "Note one");

    // A wrong key reads other bytes but keeps the lines.
    file->Close();
    file->EncryptionKey = "Wrong!";
    file->Open();
    int lines = 0;
    for (; !file->Eof(); file->Next()) ++lines;
    EXPECT_EQ(lines, 3);
    file->First();
    EXPECT_NE(file->RecordType(), "0");

    file->Close();
    file->EncryptionKey = "S";
    EXPECT_EQ(RaisedBy([&] { file->Open(); }),
              Raise<EDatabaseError>(FlexError("The scramble key must have at least two characters.", file->FileName)));
    EXPECT_FALSE(file->Active());
}

// Bad input from other machines: every case walks forward and back to the same lines.
TEST_F(FlexReadTest, RaggedFilesWalkTheSameLinesBothWays) {
    struct Case {
        std::string name, bytes;
        std::vector<std::string> types;
    };
    const std::string header = "0VELTO   20240131     3";
    const Case cases[] = {
        {"final line without CR LF", header + "\r\nJLast", {"0", "J"}},
        {"final fragment of two bytes", header + "\r\nJx", {"0"}},
        {"trailing empty line", header + "\r\n\r\n", {"0"}},
        {"short line and empty line inside", header + "\r\nPShort\r\n\r\nJNote\r\n", {"0", "P", "", "J"}},
        {"line longer than any record", header + "\r\n" + "J" + std::string(100, 'x') + "\r\nJEnd\r\n", {"0", "J", "J"}},
        {"garbage bytes", std::string("\xff\x01\r\r\n\n\x00zz", 9) + std::string(90, '\xee'), {"\xff", ""}},
        {"lone CR and LF", "J\rx\nyz\r\nJok\r\n", {"J", "J"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = OpenBytes(c.bytes);
        std::vector<std::string> forward, backward;
        for (file->First(); !file->Eof() && forward.size() < 20; file->Next()) {
            forward.push_back(file->RecordType());
            for (const auto& f : file->Fields()) (void)f->AsString();
        }
        for (file->Last(); !file->Bof() && backward.size() < 20; file->Prior()) backward.push_back(file->RecordType());
        // Record types are text: a byte the code page lacks is decoded, not kept raw.
        std::vector<std::string> expected;
        for (const std::string& t : c.types) expected.push_back(CodePageToUtf8(t, "WINDOWS-1252"));
        EXPECT_EQ(forward, expected);
        EXPECT_EQ(backward, std::vector<std::string>(expected.rbegin(), expected.rend()));
    }
}

// A file that shrinks behind the reader's back (a network share going away) is reported in the
// error box instead of being read past its end.
TEST_F(FlexReadTest, ReadFailureIsShownInTheErrorBox) {
    std::string bytes;
    for (int i = 0; i < 30000; ++i) bytes += "JNote " + std::to_string(10000 + i) + "\r\n";
    auto file = OpenBytes(bytes);
    ASSERT_EQ(::truncate(file->FileName.c_str(), 0), 0);
    ScriptedPrompt prompt;
    prompt.ExpectDialog(FlexError("Stream read error", file->FileName), mrOk);
    file->Last();
    EXPECT_TRUE(file->IsEmpty());
}

}  // namespace
}  // namespace velto::test
