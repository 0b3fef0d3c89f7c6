// Values typed into an examination on the shipped model, as the work window and `veltotool calc`
// post them: read in the region's number format only, refused with the factor's name when they
// do not read or cannot be a measurement, and confirmed when outside the factor's limits. A
// refused value leaves the stored one as it was.
#include "core/base/Formats.h"
#include "core/base/Prompt.h"
#include "model/risk/CalculationModule.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"
#include "model/central/ModuleAssembly.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/ScriptedPrompt.h"

#include <gtest/gtest.h>

#include <string>

using namespace velto;
using namespace velto::test;

namespace {

class TypedValueTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = TModelFixture::Shipped();
        material = CreateDataModule<TModuleAssembly>();
        journal().Patient().Append();
        journal().Patient().Post();
        journal().Journal().Append();
    }

    TCountryModule& country() { return *material->CountryData(); }
    TJournalModule& journal() { return *material->JournalData(); }

    // The region made current with its decimal separator in force, as the window does.
    void Region(const char* code) {
        ASSERT_TRUE(country().LocateLanguage(code));
        FormatSettings().DecimalSeparator = country().CountrySeparator();
    }

    // Types the text into the examination value of the risk and posts it; what it raised.
    TRaised Type(int riskId, const std::string& text, const char* column = "Examination") {
        TSVTable& exam = journal().Exam();
        EXPECT_TRUE(exam.Locate("Risk id", Variant(riskId)));
        exam.Edit();
        TRaised raised = RaisedBy([&] {
            exam.FieldByName(column).SetText(text);
            if (exam.State() == TDataSetState::dsEdit) exam.Post();
        });
        if (exam.State() == TDataSetState::dsEdit) exam.Cancel();
        return raised;
    }

    void Reset(int riskId, double value) {
        TSVTable& exam = journal().Exam();
        ASSERT_TRUE(exam.Locate("Risk id", Variant(riskId)));
        exam.Edit();
        exam.FieldByName("Examination").SetAsFloat(value);
        exam.Post();
    }

    double Stored(int riskId, const char* column = "Examination") {
        EXPECT_TRUE(journal().Exam().Locate("Risk id", Variant(riskId)));
        return journal().Exam().FieldByName(column).AsFloat();
    }

    std::unique_ptr<TModelFixture> fixture;
    std::unique_ptr<TModuleAssembly> material;
    TDecimalSeparatorGuard keepSeparator{'.'};
};

constexpr int kSBP = 1, kCholesterol = 2, kSmoking = 3;

}  // namespace

TEST_F(TypedValueTest, TextsAreReadInTheRegionsFormatOnly) {
    struct Case {
        const char* region;
        int riskId;
        std::string text;
        TRaised raised;
        double stored;  // afterwards, in the store unit; each case starts from the defaults
    };
    const std::string chol = "Total cholesterol: ", sbp = "Systolic blood pressure: ";
    const std::string kolesterol = "Total kolesterol: ", blodtryk = "Systolisk blodtryk: ";
    const std::string nines(400, '9');
    auto notNumber = [](const std::string& factor, const std::string& text, char separator) {
        return Raise<EConvertError>(factor + "'" + text + "' is not a number (the decimal separator is '" + separator + "').");
    };
    auto impossible = [](const std::string& factor, const std::string& text, const char* limit) {
        return Raise<EValueError>(factor + "'" + text + "' is not a possible value; it must be " + limit + ".");
    };
    const Case cases[] = {
        {"en/gb", kCholesterol, "5.5", {}, 5.5},
        {"en/gb", kCholesterol, " 6.25 ", {}, 6.25},
        {"en/gb", kCholesterol, "5,5", notNumber(chol, "5,5", '.'), 5},
        {"en/gb", kCholesterol, "1,000", notNumber(chol, "1,000", '.'), 5},
        {"en/gb", kCholesterol, "5.5.1", notNumber(chol, "5.5.1", '.'), 5},
        {"en/gb", kCholesterol, "abc", notNumber(chol, "abc", '.'), 5},
        {"en/gb", kCholesterol, "5.5x", Raise<EUnitConvertError>(chol + "Cannot convert between x and mmol/l."), 5},
        {"en/gb", kCholesterol, "", Raise<EConvertError>(chol + "a value must be typed."), 5},
        {"en/gb", kCholesterol, "-5", impossible(chol, "-5", "above 0"), 5},
        {"en/gb", kCholesterol, "0", impossible(chol, "0", "above 0"), 5},
        {"en/gb", kCholesterol, "50", impossible(chol, "50", "below 50"), 5},
        {"en/gb", kSBP, "-5", impossible(sbp, "-5", "above 0"), 120},
        {"en/gb", kSBP, "0", impossible(sbp, "0", "above 0"), 120},
        {"en/gb", kSBP, "999999", impossible(sbp, "999999", "below 400"), 120},
        {"en/gb", kSBP, "1e22", notNumber(sbp, "1e22", '.'), 120},
        {"en/gb", kSBP, nines, notNumber(sbp, nines, '.'), 120},
        {"en/gb", kSBP, "150 mmHg", {}, 150},
        {"da/dk", kCholesterol, "5,5", {}, 5.5},
        {"da/dk", kCholesterol, "5.5", notNumber(kolesterol, "5.5", ','), 5},
        {"da/dk", kCholesterol, "", Raise<EConvertError>(kolesterol + "a value must be typed."), 5},
        {"da/dk", kCholesterol, "abc", notNumber(kolesterol, "abc", ','), 5},
        {"da/dk", kCholesterol, "5,5x", Raise<EUnitConvertError>(kolesterol + "Cannot convert between x and mmol/l."), 5},
        {"da/dk", kSBP, "-5", impossible(blodtryk, "-5", "above 0"), 120},
        {"da/dk", kSBP, "0", impossible(blodtryk, "0", "above 0"), 120},
        {"da/dk", kSBP, "999999", impossible(blodtryk, "999999", "below 400"), 120},
        {"da/dk", kSBP, "1e22", notNumber(blodtryk, "1e22", ','), 120},
        // An enumerated value is one of its texts, not 0 for any other text.
        {"en/gb", kSmoking, "Smokr", Raise<EValueError>("Smoking: 'Smokr' is not one of the values to choose from."), 0},
        {"en/gb", kSmoking, "smoker", {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.region) + " " + c.text.substr(0, 20));
        Region(c.region);
        ScriptedPrompt prompt;  // none of these asks the range question
        EXPECT_EQ(Type(c.riskId, c.text), c.raised);
        EXPECT_DOUBLE_EQ(Stored(c.riskId), c.stored);
        Reset(c.riskId, c.riskId == kSBP ? 120 : c.riskId == kCholesterol ? 5 : 0);
    }
}

TEST_F(TypedValueTest, AValueOutsideTheLimitsIsConfirmedAndAGoalIsCheckedAlike) {
    Region("en/gb");
    {
        ScriptedPrompt prompt;
        prompt.ExpectWarning("Systolic blood pressure must be below 260. Change risk value anyway?", mrYes);
        EXPECT_EQ(Type(kSBP, "300"), TRaised{});
        EXPECT_EQ(Stored(kSBP), 300);
    }
    {
        ScriptedPrompt prompt;
        prompt.ExpectWarning("Systolic blood pressure must be above 70. Change risk value anyway?", mrNo);
        EXPECT_EQ(Type(kSBP, "50"), TRaised{});
        EXPECT_EQ(Stored(kSBP), 300);
        EXPECT_EQ(journal().Exam().State(), TDataSetState::dsBrowse);
    }
    ScriptedPrompt prompt;
    EXPECT_EQ(Type(kSBP, "0", "Treatment"),
              Raise<EValueError>("Systolic blood pressure: '0' is not a possible value; it must be above 0."));
    EXPECT_EQ(Type(kSBP, "135", "Treatment"), TRaised{});
    EXPECT_EQ(Stored(kSBP, "Treatment"), 135);
}
