// Writing flex files: appends at the end numbered 1 2 3, edits in place, the byte layout of every
// field type (half-to-even numbers, dates by DateFormat, code pages), long texts, scrambled
// records, and the writes the format refuses.
#include "FlexTestSupport.h"

#include "core/base/Formats.h"

#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>

namespace velto::test {
namespace {

using FlexWriteTest = FlexFileTest;

void AppendHeader(TNlFlexFile& file) {
    file.Append();
    TNlFlexFile::SetRecordType(file, "0");
    file.FieldByName("0.Format").SetAsString("VELTO");
    file.FieldByName("0.Created").SetAsDateTime(EncodeDate(2024, 1, 31));
    file.FieldByName("0.Count").SetAsFloat(3);
    file.Post();
}

void AppendPatient(TNlFlexFile& file) {
    file.Append();
    TNlFlexFile::SetRecordType(file, "P");
    file.FieldByName("P.Name").SetAsString("Anne Hansen");
    file.FieldByName("P.Birth date").SetAsDateTime(EncodeDate(1950, 12, 31));
    file.FieldByName("P.Smoker").SetAsBoolean(true);
    file.FieldByName("P.Weight").SetAsFloat(123.45);
    file.Post();
}

void AppendNote(TNlFlexFile& file) {
    file.Append();
    TNlFlexFile::SetRecordType(file, "J");
    file.FieldByName("J.Note").SetAsString("Note one");
    file.Post();
}

// The first three lines of mixed_lines.txt.
std::string FirstThreeLines() { return ReadFile(FixturePath("mixed_lines.txt")).substr(0, 77); }

TEST_F(FlexWriteTest, ThreeAppendsAreNumberedOneTwoThreeAndAnEditRewritesInPlace) {
    auto file = MakeFile("out.txt");
    file->CreateEmptyFile();
    file->Open();
    EXPECT_TRUE(file->IsEmpty());
    file->Append();
    EXPECT_EQ(file->RecNo(), -1);  // a new record has no number until it is in the file
    file->Cancel();
    AppendHeader(*file);
    EXPECT_EQ(file->RecNo(), 1);
    AppendPatient(*file);
    EXPECT_EQ(file->RecNo(), 2);
    AppendNote(*file);
    EXPECT_EQ(file->RecNo(), 3);
    EXPECT_EQ(file->RecordType(), "J");
    file->Close();
    EXPECT_EQ(Bytes("out.txt"), FirstThreeLines());

    file->Open();
    file->Edit();
    file->FieldByName("0.Format").SetAsString("NEW");
    file->FieldByName("0.Count").Clear();  // a null value writes spaces
    file->Post();
    EXPECT_EQ(file->RecNo(), 1);
    EXPECT_EQ(file->FieldByName("0.Format").AsString(), "NEW");
    file->Close();
    std::string expected = FirstThreeLines();
    expected.replace(0, 23, "0NEW     20240131      ");
    EXPECT_EQ(Bytes("out.txt"), expected);

    // Insert and append both add the line at the end, whatever the cursor's place.
    file->Open();
    file->Insert();
    TNlFlexFile::SetRecordType(*file, "J");
    file->FieldByName("J.Note").SetAsString("Inserted");
    file->Post();
    file->First();
    AppendNote(*file);
    file->Close();
    EXPECT_EQ(Bytes("out.txt"), expected + "JInserted  \r\nJNote one  \r\n");
}

TEST_F(FlexWriteTest, NumbersAreWrittenHalfToEvenRightAligned) {
    struct Case {
        double value;
        int length, decimals;
        std::string text;
    };
    const Case cases[] = {
        {123.45, 7, 2, "  12345"}, {7, 3, 0, "  7"},      {0.125, 5, 2, "   12"}, {0.135, 5, 2, "   14"},
        {2.5, 2, 0, " 2"},         {3.5, 2, 0, " 4"},      {-2.5, 3, 0, " -2"},   {-0.45, 7, 2, "    -45"},
        {-0.001, 4, 2, "   0"},    {999999999999999, 15, 0, "999999999999999"}, {1e15, 4, 0, "1E15"},
    };
    for (const Case& c : cases) {
        TFlexSchemeField field("N", 'N', 0, 1, c.length, c.decimals);
        EXPECT_EQ(field.FormatNumber(c.value), c.text) << c.value;
    }

    auto file = MakeFile("out.txt");
    file->CreateEmptyFile();
    file->Open();
    file->Append();
    TNlFlexFile::SetRecordType(*file, "P");
    file->FieldByName("P.Weight").SetAsFloat(0.125);
    file->Post();
    EXPECT_EQ(file->FieldByName("P.Weight").AsFloat(), 0.12);
    // Cutting digits would write another number.
    file->Edit();
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { file->FieldByName("P.Weight").SetAsFloat(123456.78); }),
              FlexError("Value 123456.78 does not fit in field P.Weight", file->FileName));
    // A number too large for digits would go out as a short text with an exponent.
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { file->FieldByName("P.Weight").SetAsFloat(1e16); }),
              FlexError("Value 1E16 does not fit in field P.Weight", file->FileName));
    file->Cancel();
    file->Close();
    EXPECT_EQ(Bytes("out.txt"), "P" + std::string(29, ' ') + "     12\r\n");
}

TEST_F(FlexWriteTest, TextsDatesAndLogicalsInTheFileBytes) {
    struct Case {
        std::string name;
        bool oem;
        std::string dateFormat;
        std::string text;
        bool smoker;
        std::string nameBytes, dateBytes;  // as the file holds them
    };
    const Case cases[] = {
        {"plain", false, "yyyymmdd", "Bo", false, "Bo", "19991231"},
        {"cut at the field length", false, "yyyymmdd", "Abcdefghijklmnopqrstuvwxyz", true, "Abcdefghijklmnopqrst",
         "19991231"},
        {"ANSI code page", false, "ddmmyy", "Ærø åsa", true, "\xc6r\xf8 \xe5sa", "311299"},
        {"OEM code page", true, "ddmmyy", "Ærø åsa", true, "\x92r\x9b \x86sa", "311299"},
        {"characters the code page lacks", false, "dd.mm.yyyy", "Ω≈€", true, "??\x80", "31.12.19"},
    };
    auto padded = [](std::string text, size_t width) { return text + std::string(width - text.size(), ' '); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = MakeFile("out.txt");
        file->OEM = c.oem;
        file->DateFormat = c.dateFormat;
        file->CreateEmptyFile();
        file->Open();
        file->Append();
        TNlFlexFile::SetRecordType(*file, "P");
        file->FieldByName("P.Name").SetAsString(c.text);
        file->FieldByName("P.Birth date").SetAsDateTime(EncodeDate(1999, 12, 31));
        file->FieldByName("P.Smoker").SetAsBoolean(c.smoker);
        file->Post();
        file->Close();
        EXPECT_EQ(Bytes("out.txt"),
                  "P" + padded(c.nameBytes, 20) + padded(c.dateBytes, 8) + (c.smoker ? "T" : "F") + "       \r\n");
    }
}

TEST_F(FlexWriteTest, BytesWithoutAnAnsiCharacterKeepTheirValue) {
    // Five bytes name no character of the ANSI code page; they stand for the control characters
    // of the same number, so that reading and writing back leaves them exactly as they were.
    const std::string name = "A\x81\x8D\x8F\x90\x9DZ";
    const std::string line = "P" + name + std::string(13, ' ') + "19601231T  12345\r\n";
    auto file = OpenBytes(line);
    EXPECT_EQ(file->FieldByName("P.Name").AsString(), "A\u0081\u008D\u008F\u0090\u009DZ");
    file->Edit();
    file->FieldByName("P.Weight").SetAsFloat(80);
    file->Post();
    file->Close();
    std::string expected = line;
    expected.replace(30, 7, "   8000");
    EXPECT_EQ(Bytes("data1.txt"), expected);

    // Written from the text, the control characters become their bytes again.
    file->Open();
    file->Edit();
    file->FieldByName("P.Name").SetAsString("\u0090\u00C6\u0081");
    file->Post();
    file->Close();
    expected.replace(1, 20, "\x90\xC6\x81" + std::string(17, ' '));
    EXPECT_EQ(Bytes("data1.txt"), expected);
}

TEST_F(FlexWriteTest, LongTextTravelsOverLinesEndingInABackslash) {
    const std::string note = "Diet\r\nWalk more\r\nNo smoking";
    auto file = MakeFile("out.txt");
    file->CreateEmptyFile();
    file->Open();
    file->WriteLongText("J", "Note", note);
    file->WriteLongText("J", "Note", "");  // writes no line
    EXPECT_EQ(file->RecNo(), 3);
    file->Append();
    TNlFlexFile::SetRecordType(*file, "P");
    file->FieldByName("P.Name").SetAsString("Carl");
    file->Post();
    file->Close();
    EXPECT_EQ(Bytes("out.txt"), ReadFile(FixturePath("journal_note.txt")));

    auto read = OpenFixture("journal_note.txt");
    EXPECT_EQ(read->ReadLongText("Note"), note);
    EXPECT_EQ(read->RecordType(), "P");  // left on the first line after the text

    // A text that ends in blanks keeps them; a field of one character cannot carry any text.
    auto blanks = MakeFile("blanks.txt", {"K;Record type;A;1;1;0", "K;Text;A;2;4;0", "K;Tiny;A;6;1;0"});
    blanks->CreateEmptyFile();
    blanks->Open();
    blanks->WriteLongText("K", "Text", "ab  \ncd ");
    blanks->First();
    EXPECT_EQ(blanks->ReadLongText("Text"), "ab  \ncd ");
    EXPECT_TRUE(blanks->Eof());
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { blanks->WriteLongText("K", "Tiny", "x"); }),
              FlexError("Field K.Tiny is too short for long texts", blanks->FileName));
}

TEST_F(FlexWriteTest, ScrambledRecordsHoldNoLineEndsAndReadBack) {
    auto file = MakeFile("out.txt");
    file->EncryptionKey = "Secret";
    file->CreateEmptyFile();
    file->Open();
    AppendHeader(*file);
    AppendPatient(*file);
    AppendNote(*file);
    file->Close();
    const std::string bytes = Bytes("out.txt");
    EXPECT_EQ(bytes, ReadFile(FixturePath("scrambled_secret.txt")));
    EXPECT_NE(bytes, FirstThreeLines());
    // Only the line ends are CR and LF.
    size_t lineEnds = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            ASSERT_EQ(bytes[i + 1], '\n') << i;
            ++lineEnds;
        } else if (bytes[i] == '\n') {
            ASSERT_EQ(bytes[i - 1], '\r') << i;
        }
    }
    EXPECT_EQ(lineEnds, 3u);

    file->Open();
    file->Next();
    EXPECT_EQ(file->FieldByName("P.Name").AsString(), "Anne Hansen");
    EXPECT_EQ(file->FieldByName("P.Birth date").AsDateTime(), EncodeDate(1950, 12, 31));
    // An edit scrambles the line again from its first byte.
    file->Edit();
    file->FieldByName("P.Name").SetAsString("Bo");
    file->Post();
    file->Close();
    file->EncryptionKey.clear();
    file->Open();
    file->Next();
    EXPECT_NE(file->FieldByName("P.Name").AsString(), "Bo");
    file->Close();
    file->EncryptionKey = "Secret";
    file->Open();
    file->Next();
    EXPECT_EQ(file->FieldByName("P.Name").AsString(), "Bo");
    EXPECT_EQ(file->FieldByName("P.Weight").AsFloat(), 123.45);
}

TEST_F(FlexWriteTest, WritesTheFormatRefuses) {
    WriteFile(Path("data.txt"), FirstThreeLines());
    auto file = MakeFile("data.txt");
    file->ReadOnly = true;
    file->Open();
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { file->Append(); }), "Cannot modify a read-only dataset");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { file->Edit(); }), "Cannot modify a read-only dataset");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { file->FieldByName("0.Format").SetAsString("X"); }),
              FlexError("Not in edit mode", file->FileName));
    file->Close();

    file->ReadOnly = false;
    file->Open();
    // Delete leaves every line where it is.
    file->Delete();
    EXPECT_EQ(file->RecordType(), "0");
    // A new line needs a record type with a scheme.
    file->Append();
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { file->Post(); }), FlexError("No scheme for record type ''", file->FileName));
    file->Cancel();
    // An edit may not change the line's length.
    file->Edit();
    TNlFlexFile::SetRecordType(*file, "J");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { file->Post(); }),
              FlexError("Record type 'J' does not fit the line being edited", file->FileName));
    file->Cancel();
    // A second writer is shut out; readers are not.
    auto second = MakeFile("data.txt");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { second->Open(); }), FlexError("Unable to open file", second->FileName));
    EXPECT_FALSE(second->Active());
    EXPECT_EQ(second->FieldCount(), 0);
    second->ReadOnly = true;
    second->Open();
    EXPECT_EQ(second->RecordType(), "0");
    file->Close();
    EXPECT_EQ(Bytes("data.txt"), FirstThreeLines());

    // A line shorter than its record type is not rewritten over the next line.
    WriteFile(Path("short.txt"), "PShort\r\nJNote one  \r\n");
    auto ragged = MakeFile("short.txt");
    ragged->Open();
    ragged->Edit();
    ragged->FieldByName("P.Name").SetAsString("Longer name");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { ragged->Post(); }),
              FlexError("Record type 'P' does not fit the line being edited", ragged->FileName));
    ragged->Cancel();
    ragged->Close();
    EXPECT_EQ(Bytes("short.txt"), "PShort\r\nJNote one  \r\n");
}

TEST_F(FlexWriteTest, AppendAfterALastLineWithoutLineEndStartsANewLine) {
    WriteFile(Path("data.txt"), FirstThreeLines().substr(0, 23));
    auto file = MakeFile("data.txt");
    file->Open();
    AppendNote(*file);
    file->Close();
    EXPECT_EQ(Bytes("data.txt"), FirstThreeLines().substr(0, 25) + FirstThreeLines().substr(64));
}

}  // namespace
}  // namespace velto::test
