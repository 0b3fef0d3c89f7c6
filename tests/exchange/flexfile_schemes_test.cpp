// Schemes of flex files: the two sources (scheme rows and scheme strings), the objects built from
// them, the field definitions of a file, the errors of opening and creating a file, and creating
// the class by its name.
#include "FlexTestSupport.h"

#include "core/data/ClientDataSet.h"
#include "exchange/ClassRegistry.h"
#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>

namespace velto::test {
namespace {

using FlexSchemesTest = FlexFileTest;

// Scheme rows as the exchange formats keep them, in the order of kFixtureSchemes.
std::unique_ptr<TClientDataSet> SchemeRows() {
    auto rows = std::make_unique<TClientDataSet>();
    rows->FieldDefs().Add("Record type", TFieldType::ftString, 5);
    rows->FieldDefs().Add("Field number", TFieldType::ftInteger);
    rows->FieldDefs().Add("Field name", TFieldType::ftString, 30);
    rows->FieldDefs().Add("Field type", TFieldType::ftString, 5);
    rows->FieldDefs().Add("Position", TFieldType::ftInteger);
    rows->FieldDefs().Add("Length", TFieldType::ftInteger);
    rows->FieldDefs().Add("Decimals", TFieldType::ftInteger);
    rows->CreateDataSet();
    int number = 0;
    std::string previous;
    for (const std::string& line : kFixtureSchemes) {
        const std::string type = line.substr(0, line.find(';'));
        number = type == previous ? number + 1 : 1;
        previous = type;
        std::vector<std::string> t;
        size_t at = 0;
        for (int i = 0; i < 6; ++i) {
            const size_t end = line.find(';', at);
            t.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        rows->AppendRecord({t[0], number, t[1], t[2] + "x", std::stoi(t[3]), std::stoi(t[4]), std::stoi(t[5])});
    }
    return rows;
}

std::vector<std::string> DefinitionsOf(const TNlFlexFile& file) {
    std::vector<std::string> out;
    for (const TFieldDef& d : file.FieldDefs())
        out.push_back(std::to_string(d.FieldNo) + " " + d.Name + " " + FieldTypeName(d.DataType) + " " +
                      std::to_string(d.Size));
    return out;
}

TEST_F(FlexSchemesTest, SchemeStringsAndSchemeRowsBuildTheSameFile) {
    WriteFile(Path("data.txt"), ReadFile(FixturePath("mixed_lines.txt")));
    auto fromList = MakeFile("data.txt");
    fromList->Open();
    const std::vector<std::string> defs = DefinitionsOf(*fromList);
    ASSERT_EQ(defs.size(), 11u);
    EXPECT_EQ(defs[0], "1 0.Record type String 1");
    EXPECT_EQ(defs[2], "3 0.Created Date 0");
    EXPECT_EQ(defs[7], "8 P.Smoker Boolean 0");
    EXPECT_EQ(defs[8], "9 P.Weight Float 0");
    EXPECT_EQ(defs[10], "11 J.Note String 10");
    for (const auto& f : fromList->Fields()) EXPECT_FALSE(f->Required) << f->FieldName;

    const TFlexSchemes& schemes = *fromList->Schemes();
    ASSERT_EQ(schemes.Count(), 3);
    EXPECT_EQ(schemes.MaxLength(), 37);
    EXPECT_EQ(schemes[0].RecordLength(), 23);
    EXPECT_EQ(schemes[2].RecordLength(), 11);
    EXPECT_EQ(schemes.FindScheme("J"), &schemes[2]);
    EXPECT_EQ(schemes.FindScheme("j"), nullptr);
    EXPECT_EQ(schemes[1].FindField("Weight")->Decimals, 2);
    EXPECT_EQ(schemes[1].FindField("weight"), nullptr);
    EXPECT_EQ(schemes[1].FindField("Weight")->FieldNumber, 0);
    EXPECT_EQ(schemes.SchemeFieldOf(fromList->FieldByName("P.Smoker")), schemes[1].FindField("Smoker"));
    EXPECT_EQ(schemes.SchemeFieldOf(fromList->FieldByName("J.Note"))->RecordType(), "J");

    // Scheme rows, read from the first row; the rows' own cursor comes back where it was.
    auto rows = SchemeRows();
    rows->First();
    rows->MoveBy(4);
    auto fromRows = MakeFile("data.txt");
    fromRows->SetSchemeData(rows.get());
    EXPECT_TRUE(fromRows->SchemeList().empty());
    fromRows->ReadOnly = true;
    fromRows->Open();
    EXPECT_EQ(DefinitionsOf(*fromRows), defs);
    EXPECT_EQ(rows->RecNo(), 5);
    EXPECT_EQ(fromRows->Schemes()->Items(1).FindField("Weight")->FieldNumber, 5);
    fromRows->Next();
    EXPECT_EQ(fromRows->FieldByName("P.Weight").AsFloat(), 123.45);

    // Setting one source discards the other.
    fromRows->Close();
    fromRows->SetSchemeList({"X;Record type;A;1;1;0"});
    EXPECT_EQ(fromRows->SchemeData(), nullptr);
    fromRows->SetSchemeData(rows.get());
    EXPECT_TRUE(fromRows->SchemeList().empty());
}

// A scheme starts wherever the record type changes and takes every line of its type in the list.
TEST_F(FlexSchemesTest, EachSchemeTakesEveryLineOfItsRecordType) {
    WriteFile(Path("data.txt"), "");
    auto file = MakeFile("data.txt", {"A;Record type;A;1;1;0", "B;Record type;A;1;1;0", "A;Text;A;2;5;0;ignored"});
    file->Open();
    const TFlexSchemes& schemes = *file->Schemes();
    ASSERT_EQ(schemes.Count(), 3);
    EXPECT_EQ(schemes[0].RecordType(), "A");
    EXPECT_EQ(schemes[0].Count(), 2);
    EXPECT_EQ(schemes[0].RecordLength(), 6);
    EXPECT_EQ(schemes[2].RecordType(), "A");
    EXPECT_EQ(schemes[2].Count(), 2);
    EXPECT_EQ(file->RecordSize(), 8);
}

TEST_F(FlexSchemesTest, SchemeObjectsLeaveTheirOwnersWhenDestroyed) {
    TFlexSchemes schemes(nullptr);
    auto* first = new TFlexScheme(&schemes, "A");
    new TFlexScheme(&schemes, "B");
    TFlexSchemeField& a = first->AddField(std::make_unique<TFlexSchemeField>("One", 'A', 1, 1, 4, 0));
    first->AddField(std::make_unique<TFlexSchemeField>("Two", 'N', 2, 5, 6, 1));
    EXPECT_EQ(first->RecordLength(), 10);
    EXPECT_EQ(a.Scheme(), first);
    delete &a;
    EXPECT_EQ(first->Count(), 1);
    EXPECT_EQ(first->RecordLength(), 6);
    EXPECT_EQ(first->FindField("One"), nullptr);
    delete first;
    ASSERT_EQ(schemes.Count(), 1);
    EXPECT_EQ(schemes[0].RecordType(), "B");
    EXPECT_EQ(schemes.MaxLength(), 0);
}

TEST_F(FlexSchemesTest, OpeningErrors) {
    WriteFile(Path("data.txt"), ReadFile(FixturePath("header_only.txt")));
    auto emptyRows = SchemeRows();
    emptyRows->EmptyDataSet();
    struct Case {
        std::string name;
        std::string fileName;  // "" stays empty; otherwise a file in the private folder
        std::vector<std::string> schemes;
        TDataSet* rows;
        TRaised raised;  // class and whole text; the messages of flex errors are completed below
        bool flexError;
    };
    const Case cases[] = {
        {"no file name", "", kFixtureSchemes, nullptr, Raise<EDatabaseError>("FileName missing"), true},
        {"no scheme strings", "data.txt", {}, nullptr, Raise<EDatabaseError>("No items in SchemeList"), true},
        // The schemes are built before the file is looked for.
        {"no scheme strings and no file name", "", {}, nullptr, Raise<EDatabaseError>("No items in SchemeList"), true},
        {"no scheme strings for a missing file", "missing.txt", {}, nullptr,
         Raise<EDatabaseError>("No items in SchemeList"), true},
        {"no scheme rows for a missing file", "missing.txt", {}, emptyRows.get(),
         Raise<EDatabaseError>("No records in SchemeData"), true},
        {"no scheme rows", "data.txt", {}, emptyRows.get(), Raise<EDatabaseError>("No records in SchemeData"),
         true},
        {"a field name twice", "data.txt", {"P;Record type;A;1;1;0", "P;Name;A;2;5;0", "P;Name;A;7;5;0"}, nullptr,
         Raise<EDatabaseError>("Duplicate field name: P.Name"), true},
        {"a position that is no integer", "data.txt", {"P;Record type;A;1;x;0"}, nullptr,
         Raise<EConvertError>("'x' is not a valid integer value"), false},
        {"an empty length", "data.txt", {"P;Record type;A;1;;0"}, nullptr,
         Raise<EConvertError>("'' is not a valid integer value"), false},
        {"a type letter without data type", "data.txt", {"P;Record type;A;1;1;0", "P;Kind;X;2;1;0"}, nullptr,
         Raise<EDatabaseError>("Field 'P.Kind' is of an unknown type"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TNlFlexFile file;
        file.Name = "Flex";
        file.FileName = c.fileName.empty() ? "" : Path(c.fileName);
        if (c.rows)
            file.SetSchemeData(c.rows);
        else
            file.SetSchemeList(c.schemes);
        TRaised expected = c.raised;
        if (c.flexError) expected.Message = FlexError(expected.Message, file.FileName);
        EXPECT_EQ(RaisedBy([&] { file.Open(); }), expected);
        EXPECT_FALSE(file.Active());
        EXPECT_EQ(file.FieldCount(), 0);
        EXPECT_EQ(file.Schemes(), nullptr);
    }

    // A file that does not exist aborts the open silently.
    auto missing = MakeFile("missing.txt");
    EXPECT_EQ(RaisedBy([&] { missing->Open(); }), Raise<EAbort>("Operation aborted"));
    EXPECT_FALSE(missing->Active());
    // Creating a file where no folder is fails with the system's reason.
    missing->FileName = Path("no/such/folder.txt");
    EXPECT_EQ(RaisedBy([&] { missing->CreateEmptyFile(); }),
              Raise<EDatabaseError>(FlexError(
                  "Cannot create file \"" + missing->FileName + "\". No such file or directory", missing->FileName)));
    // Creating truncates an existing file.
    missing->FileName = Path("data.txt");
    missing->CreateEmptyFile();
    EXPECT_EQ(Bytes("data.txt"), "");
}

TEST_F(FlexSchemesTest, RecordTypeFieldOfAnyDataSet) {
    WriteFile(Path("data.txt"), "");
    auto withHeader = MakeFile("data.txt");
    withHeader->Open();
    EXPECT_EQ(TNlFlexFile::FindRecordTypeField(*withHeader)->FieldName, "0.Record type");
    auto withoutHeader = MakeFile("data.txt", {"P;Name;A;1;5;0", "P;Record type;A;6;1;0", "J;Record type;A;6;1;0"});
    withoutHeader->ReadOnly = true;
    withoutHeader->Open();
    EXPECT_EQ(TNlFlexFile::FindRecordTypeField(*withoutHeader)->FieldName, "P.Record type");
    TClientDataSet other;
    other.FieldDefs().Add("Name", TFieldType::ftString, 5);
    other.CreateDataSet();
    EXPECT_EQ(TNlFlexFile::FindRecordTypeField(other), nullptr);
    other.Append();
    TNlFlexFile::SetRecordType(other, "P");  // nothing to write: no error either
    other.Cancel();
}

TEST_F(FlexSchemesTest, ClassRegistryCreatesTheFlexFileByName) {
    TComponent owner;
    std::unique_ptr<TComponent> made = CreateComponentByClassName("TNlFlexFile", &owner);
    auto* file = dynamic_cast<TNlFlexFile*>(made.get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->ClassName(), "TNlFlexFile");
    EXPECT_EQ(file->Owner(), &owner);
    EXPECT_TRUE(IsComponentClassRegistered("tnlflexfile"));
    EXPECT_EQ(RaisedBy([&] { CreateComponentByClassName("TNoSuchFile"); }),
              Raise<Exception>("Unknown class: TNoSuchFile"));
    RegisterComponentClass("TOtherFile", [](TComponent* o) { return std::make_unique<TNlFlexFile>(o); });
    EXPECT_NE(CreateComponentByClassName("TOtherFile"), nullptr);
    EXPECT_EQ(RegisteredComponentClasses(), (std::vector<std::string>{"TNlFlexFile", "TNlScrambledFlexFile", "TOtherFile"}));
}

}  // namespace
}  // namespace velto::test
