// The record-access contract proven on a storage that is not an in-memory table: records are
// fixed-position lines of a text held like a file, read one at a time by walking forward and
// back, bookmarks are byte offsets, posts append or rewrite a line, deletes do nothing.
#include "core/base/Formats.h"
#include "core/data/DataSet.h"
#include "core/data/DataSource.h"
#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velto;
using velto::test::Raise;
using velto::test::RaisedBy;

namespace {

// Lines of "Id(5) Name(10)" followed by "\r\n"; the "file" is a string.
class TLineDataSet : public TDataSet {
public:
    std::string file;
    bool readOnly = false;
    ~TLineDataSet() override { CloseForDestroy(); }

protected:
    static constexpr size_t kLine = 17;
    void InternalOpen() override {
        FieldDefs().Clear();
        FieldDefs().Add("Id", TFieldType::ftInteger);
        FieldDefs().Add("Name", TFieldType::ftString, 10);
        line_ = -1;
    }
    void InternalClose() override { line_ = -1; }
    void InternalFirst() override { line_ = -1; }
    void InternalLast() override { line_ = static_cast<int64_t>(file.size()); }
    TGetResult GetRecord(TGetMode mode) override {
        int64_t at = line_;
        if (mode == TGetMode::gmNext) {
            at = line_ < 0 ? 0 : NextLine(line_);
            if (at >= static_cast<int64_t>(file.size())) return TGetResult::grEOF;
        } else if (mode == TGetMode::gmPrior) {
            if (line_ <= 0) return TGetResult::grBOF;
            at = PriorLine(line_);
        } else if (line_ < 0 || line_ >= static_cast<int64_t>(file.size())) {
            return line_ < 0 ? TGetResult::grBOF : TGetResult::grEOF;
        }
        line_ = at;
        buffer_ = file.substr(static_cast<size_t>(line_), kLine - 2);
        return TGetResult::grOK;
    }
    void InternalInitRecord(bool) override { buffer_.assign(kLine - 2, ' '); }
    void InternalPost() override { file.replace(static_cast<size_t>(line_), kLine - 2, buffer_); }
    void InternalAddRecord(bool) override {  // always at the end of the file
        line_ = static_cast<int64_t>(file.size());
        file += buffer_ + "\r\n";
    }
    void InternalDelete() override {}
    TBookmark InternalGetBookmark() const override { return TBookmark{line_, 0, line_ >= 0}; }
    void InternalGotoBookmark(const TBookmark& b) override { line_ = b.Position; }
    bool GetFieldData(const TField& f, Variant& v) const override {
        std::string text = f.FieldNo() == 1 ? buffer_.substr(0, 5) : buffer_.substr(5, 10);
        text = TrimRight(text);
        if (text.empty()) return (v = Variant(), false);
        v = f.FieldNo() == 1 ? Variant(StrToInt64(Trim(text))) : Variant(text);
        return true;
    }
    void SetFieldData(TField& f, const Variant& v) override {
        std::string text = v.IsNull() ? "" : v.AsString();
        size_t width = f.FieldNo() == 1 ? 5 : 10;
        if (f.FieldNo() == 1) text = std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
        text.resize(width, ' ');
        buffer_.replace(f.FieldNo() == 1 ? 0 : 5, width, text);
    }
    int GetRecordCount() const override { return static_cast<int>(file.size() / kLine); }  // an estimate
    bool GetCanModify() const override { return !readOnly; }

private:
    // Walks to the next / previous line start by searching the line ends, as a file reader does.
    int64_t NextLine(int64_t from) const {
        size_t p = file.find("\r\n", static_cast<size_t>(from));
        return p == std::string::npos ? static_cast<int64_t>(file.size()) : static_cast<int64_t>(p + 2);
    }
    int64_t PriorLine(int64_t from) const {
        if (from < 3) return 0;
        size_t p = file.rfind("\r\n", static_cast<size_t>(from - 3));
        return p == std::string::npos ? 0 : static_cast<int64_t>(p + 2);
    }
    int64_t line_ = -1;
    std::string buffer_;
};

std::string Ids(TDataSet& ds) {
    std::string s;
    for (ds.First(); !ds.Eof(); ds.Next()) s += ds.FieldByName("Id").AsString() + ",";
    return s;
}

}  // namespace

TEST(DataSetContract, AFileLikeStorageWorksThroughTheBaseClass) {
    TLineDataSet ds;
    ds.Open();
    EXPECT_TRUE(ds.IsEmpty());
    for (int i = 1; i <= 3; ++i) ds.AppendRecord({i, "name" + std::to_string(i)});
    EXPECT_EQ(ds.file, "    1name1     \r\n    2name2     \r\n    3name3     \r\n");
    EXPECT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(Ids(ds), "1,2,3,");
    ds.Last();
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 3);
    ds.Prior();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "name2");
    TBookmark second = ds.GetBookmark();
    EXPECT_EQ(second.Position, 17);  // the byte offset of the line
    ds.Edit();
    ds.FieldByName("Name").SetAsString("second");
    ds.Post();
    EXPECT_EQ(ds.file.substr(17, 17), "    2second    \r\n");  // rewritten in place
    ds.First();
    ds.GotoBookmark(second);
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "second");
    EXPECT_TRUE(ds.Locate("Name", Variant("NAME3"), loCaseInsensitive));
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 3);
    EXPECT_EQ(ds.Lookup("Id", {1}, "Name").AsString(), "name1");
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 3);  // Lookup left the cursor
    ds.Delete();  // this storage never removes lines
    EXPECT_EQ(ds.RecordCount(), 3);
    ds.Close();
    EXPECT_EQ(ds.FieldCount(), 0);  // fields are made at open and go at close
}

TEST(DataSetContract, FiltersCalculatedFieldsAndReadOnlyWorkForAnyStorage) {
    TLineDataSet ds;
    ds.CreateField<TStringField>("Label", TFieldKind::fkCalculated, 20);
    ds.OnCalcFields = [](TDataSet& d) {
        d.FieldByName("Label").SetAsString("#" + d.FieldByName("Id").AsString());
    };
    ds.Open();
    for (int i = 1; i <= 5; ++i) ds.AppendRecord({i, i % 2 ? "odd" : "even"});
    ds.SetFilter("Name = 'odd'");
    ds.SetFiltered(true);
    EXPECT_EQ(Ids(ds), "1,3,5,");
    ds.Last();
    EXPECT_EQ(ds.FieldByName("Label").AsString(), "#5");
    ds.Next();  // no accepted record after it: the cursor stays on the last accepted one
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 5);
    ds.Prior();
    EXPECT_EQ(ds.FieldByName("Label").AsString(), "#3");
    ds.SetFiltered(false);
    ds.readOnly = true;
    EXPECT_EQ(RaisedBy([&] { ds.Append(); }), Raise<EDatabaseError>("Cannot modify a read-only dataset"));
}
