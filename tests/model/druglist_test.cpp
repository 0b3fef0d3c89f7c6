// The treatment list on the shipped catalogue: a group's items unchecked for a new examination,
// checks stored as the examination's links (and read back from the database), the group "Other
// medication" listing what the examination has, unchecking there removing the link, and a new
// examination taking the medication over.
#include "core/db/Query.h"
#include "model/journal/DrugList.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"
#include "tests/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velto;

namespace {

std::string Texts(const std::vector<TDrugLine>& lines, bool checkedOnly) {
    std::string s;
    for (const TDrugLine& l : lines)
        if (!checkedOnly || l.Checked) s += (s.empty() ? "" : "|") + l.Text + (l.Checked ? "+" : "");
    return s;
}

int Links(const std::string& journalCondition) {
    TQuery q;
    q.DatabaseName = "ApplicationAlias";
    q.SetSQL("SELECT COUNT(*) FROM ItemLink WHERE " + journalCondition);
    q.Open();
    return static_cast<int>(q.Fields()[0].AsInteger());
}

}  // namespace

TEST(DrugList, ChecksBecomeTheExaminationsMedication) {
    auto fixture = velto::test::TModelFixture::Shipped();
    auto country = CreateDataModule<TCountryModule>();
    auto journal = CreateDataModule<TJournalModule>();
    journal->SetCountryModule(country.get());
    TSVTable& p = journal->Patient();
    p.Append();
    p.FieldByName("Last name").SetAsString("Hansen");
    p.FieldByName("Birth date").SetAsDateTime(EncodeDate(1960, 1, 1));
    p.FieldByName("Sequence id").SetAsString("0001");
    p.Post();
    EXPECT_TRUE(LoadDrugLines(*journal, 8).empty()) << "no examination, no list";
    journal->Journal().Append();
    const std::string first = "JournalID = " + journal->Journal().FieldByName("Journal id").AsString();

    std::vector<TDrugLine> statins = LoadDrugLines(*journal, 8);
    ASSERT_GE(statins.size(), 2u);
    EXPECT_EQ(Texts(statins, true), "") << "nothing checked yet";
    EXPECT_NE(statins[0].Text.find(" mg)"), std::string::npos);
    statins[0].Checked = true;
    statins[1].Checked = true;
    SaveDrugLines(*journal, statins);
    EXPECT_EQ(Links(first), 2);
    const std::string both = statins[0].Text + "+|" + statins[1].Text + "+";
    EXPECT_EQ(Texts(LoadDrugLines(*journal, 8), true), both);
    EXPECT_EQ(Texts(LoadDrugLines(*journal, 2), false), both) << "the examination's medication";

    // A new examination takes the medication over; unchecking it there leaves the first alone.
    journal->Journal().Append();
    const std::string second = "JournalID = " + journal->Journal().FieldByName("Journal id").AsString();
    std::vector<TDrugLine> other = LoadDrugLines(*journal, 2);
    EXPECT_EQ(Texts(other, false), both);
    other[0].Checked = false;
    SaveDrugLines(*journal, other);
    EXPECT_EQ(Links(second), 1);
    EXPECT_EQ(Links(first), 2);
}
