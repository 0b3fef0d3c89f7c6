// `veltotool calc` on the shipped model: the built program is run for a table of command lines
// and its standard output, standard error and exit status are compared exactly. The figures are
// those of SCORE (2003), which the regions no longer calculate, chosen with --model. The
// endpoint group case is the published formula worked by hand: a man of 60, smoker, systolic
// pressure 160, cholesterol 7, coronary deaths of the low-risk model over 5 years.
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

namespace {

using velto::test::TProgramOutcome;

std::string Result(const char* calculated, int group, int years, const char* exam, const char* treat, int nnt) {
    return std::string("Calculated=") + calculated + "\nGroup=" + std::to_string(group) + "\nYears=" +
           std::to_string(years) + "\nExamRisk=" + exam + "\nTreatRisk=" + treat + "\nNNT=" + std::to_string(nnt) +
           "\n";
}

// A risk not calculated: no figures, the reason.
std::string NotCalculated(const std::string& reason) { return "Calculated=no\nReason=" + reason + "\n"; }

const std::string kAgeReason = "Unable to calculate the risk. The age must be between 40 and 89 years!";

}  // namespace

TEST(VeltotoolCalc, TableOfCommandLines) {
    velto::test::TTempDir home("calc");
    const std::vector<std::pair<std::string, std::string>> env = {
        {"XDG_CONFIG_HOME", (home.path() / "config").string()}, {"XDG_DATA_HOME", (home.path() / "data").string()}};
    const std::string model = VELTO_SHARE_DIR "/VeltoCalc.db";
    const std::vector<std::string> smoker60 = {"--age", "60", "Smoking=Smoker", "SBP=160", "Cholesterol=7"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } cases[] = {
        // 100 (1 - (S(65)/S(60))^exp(0.24 (7-6) + 0.018 (160-120) + 0.71)), S(a) = exp(-e^-22.1 (a-20)^4.71);
        // the goals leave only the pressure's term: 0.018 (120-120).
        {"endpoint group by hand",
         with({"--region", "en/gb", "--model", "1", "--group", "2", "--years", "5"},
              with(smoker60, {"SBP:goal=120", "Cholesterol:goal=7", "Smoking:goal=Smoker"})),
         Result("yes", 2, 5, "3.432624", "1.685816", 57), "", 0},
        {"default group and goals", with({"--region", "en/gb", "--model", "1"}, smoker60),
         Result("yes", 0, 10, "11.708404", "2.888088", 11), "", 0},
        {"the same cholesterol typed in the region's display unit",
         {"--region", "de/de", "--model", "1", "--age", "60", "Smoking=Smoker", "SBP=160", "Cholesterol=270,69 mg/dl"},
         Result("yes", 0, 10, "11.708404", "2.888088", 11), "", 0},
        {"the same cholesterol as a stored value",
         {"--region", "en/gb", "--model", "1", "--age", "60", "Smoking=Smoker", "SBP=160", "Cholesterol:stored=7"},
         Result("yes", 0, 10, "11.708404", "2.888088", 11), "", 0},
        {"the high-risk model", with({"--region", "pl/pl", "--model", "2"}, smoker60),
         Result("yes", 0, 10, "21.406021", "5.246149", 6), "", 0},
        // Women's total group: 100 (1 - (B(70)/B(60))^exp(0.136234651688 (5-6))) with the shipped
        // rows, every value at its default (so the goals equal the values).
        {"the first group button follows the sex", {"--region", "da/dk", "--model", "1", "--age", "60", "Sex=Kvinde"},
         Result("yes", 1, 10, "0.888709", "0.888709", 0), "", 0},
        // Diabetes switches to the diabetic model: its term ln 3 for men joins the sum, and its
        // goals are 130 mmHg and 4.5 mmol/l (the smoker a former smoker, no term):
        // 100 (1 - (S(70)/S(60))^exp(0.24 (7-6) + 0.018 (160-120) + 0.71 + ln 3)) and
        // 100 (1 - (S(70)/S(60))^exp(0.24 (4.5-6) + 0.018 (130-120) + ln 3)).
        {"a diabetic patient", with({"--region", "en/gb", "--model", "1", "--group", "2"}, with(smoker60, {"Diabetes=Yes"})),
         Result("yes", 2, 10, "23.119663", "4.049793", 5), "", 0},
        {"diabetes given first", {"--region", "en/gb", "--model", "1", "--group", "2", "Diabetes=Yes", "--age", "60",
                                  "Smoking=Smoker", "SBP=160", "Cholesterol=7"},
         Result("yes", 2, 10, "23.119663", "4.049793", 5), "", 0},
        {"an age the baseline does not cover", {"--region", "en/gb", "--age", "30", "SBP=120"},
         NotCalculated(kAgeReason), "", 0},
        // Horizons and ages the model cannot reach are not calculated, and show no risk.
        {"the largest horizon", {"--region", "en/gb", "--age", "60", "--years", "2147483647", "SBP=140"},
         NotCalculated("Unable to calculate the risk. The model has no prediction for 2147483647 years."), "", 0},
        {"the largest age", {"--region", "en/gb", "--age", "2147483647", "SBP=140"}, NotCalculated(kAgeReason), "", 0},
        {"earlier heart disease", {"--region", "en/gb", "--age", "60", "HeartDisease=Yes", "SBP=140"},
         NotCalculated("Unable to calculate the risk. The model is for people without earlier heart disease."), "", 0},
        {"unknown region", {"--region", "xx/yy"}, "", "Unknown region: xx/yy\n", 1},
        {"unknown risk", {"--region", "en/gb", "Pulse=60"}, "", "Unknown risk: Pulse\n", 1},
        // Typed values are refused as the work window refuses them, naming the factor.
        {"not a number", {"--region", "en/gb", "SBP=abc"}, "",
         "Systolic blood pressure: 'abc' is not a number (the decimal separator is '.').\n", 1},
        {"a number with an exponent", {"--region", "en/gb", "SBP=1e22"}, "",
         "Systolic blood pressure: '1e22' is not a number (the decimal separator is '.').\n", 1},
        {"another region's decimal separator", {"--region", "en/gb", "Cholesterol=5,5"}, "",
         "Total cholesterol: '5,5' is not a number (the decimal separator is '.').\n", 1},
        {"a goal of no pressure", {"--region", "da/dk", "SBP:goal=0"}, "",
         "Systolisk blodtryk: '0' is not a possible value; it must be above 0.\n", 1},
        {"a pressure no one has", {"--region", "en/gb", "SBP=999999"}, "",
         "Systolic blood pressure: '999999' is not a possible value; it must be below 400.\n", 1},
        {"an unknown unit", {"--region", "en/gb", "Cholesterol=5 abc"}, "",
         "Total cholesterol: Cannot convert between abc and mmol/l.\n", 1},
        {"a pick text of another language", {"--region", "da/dk", "Smoking=Smoker"}, "",
         "'Smoker' is not a value of Smoking\n", 1},
        {"a base value has no goal", {"--region", "en/gb", "Sex:goal=Man"}, "", "Sex has no treatment goal\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TProgramOutcome o = velto::test::RunProgram(VELTOTOOL_PATH, with({"calc", "--model-db", model}, c.args), env);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.status, c.status);
    }
    const TProgramOutcome usage = velto::test::RunProgram(VELTOTOOL_PATH, {"calc", "SBP=120"}, env);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err.rfind("veltotool calc: --region is required\n", 0), 0u);
}

// The regions calculate SCORE2 and SCORE2-OP calibrated to their risk level. The figures are
// the published equations (SCORE2, Eur Heart J 2021;42:2439-2454; SCORE2-OP, Eur Heart J
// 2021;42:2455-2467) worked out for these people: the 50-year-old smoker of the SCORE2 abstract
// (SBP 140, cholesterol 5.5, HDL 1.3; 5.9 % in the low-risk region) with goals that keep every
// value, and a woman of 75 with diabetes in the high-risk region (SBP 150, cholesterol 6, HDL
// 1.4), whose goals are 140 mmHg and HDL + 2.6 mmol/l.
TEST(VeltotoolCalc, TheRegionsCalculateScore2) {
    velto::test::TTempDir home("calc");
    const std::vector<std::pair<std::string, std::string>> env = {
        {"XDG_CONFIG_HOME", (home.path() / "config").string()}, {"XDG_DATA_HOME", (home.path() / "data").string()}};
    const std::string model = VELTO_SHARE_DIR "/VeltoCalc.db";
    const std::vector<std::string> smoker50 = {"--age", "50", "Smoking=Smoker", "SBP=140", "SBP:goal=140",
                                               "Smoking:goal=Smoker"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } cases[] = {
        {"low risk", {"--region", "da/dk", "--age", "50", "Smoking=Ryger", "SBP=140", "Cholesterol=5,5", "HDL=1,3",
                      "SBP:goal=140", "Cholesterol:goal=5,5", "Smoking:goal=Ryger"},
         Result("yes", 0, 10, "5.913255", "5.913255", 0), "", 0},
        {"low risk, English", with({"--region", "en/gb", "Cholesterol=5.5", "HDL=1.3", "Cholesterol:goal=5.5"}, smoker50),
         Result("yes", 0, 10, "5.913255", "5.913255", 0), "", 0},
        {"moderate risk, cholesterol in mg/dl",
         with({"--region", "de/de", "Cholesterol=212,685 mg/dl", "HDL=50,271 mg/dl", "Cholesterol:goal=212,685 mg/dl"},
              smoker50),
         Result("yes", 0, 10, "7.561251", "7.561251", 0), "", 0},
        {"high risk", with({"--region", "pl/pl", "Cholesterol=5,5", "HDL=1,3", "Cholesterol:goal=5,5"}, smoker50),
         Result("yes", 0, 10, "8.122612", "8.122612", 0), "", 0},
        {"SCORE2-OP with diabetes and its goals",
         {"--region", "pl/pl", "--age", "75", "Sex=Woman", "Diabetes=Yes", "SBP=150", "Cholesterol=6", "HDL=1,4"},
         Result("yes", 1, 10, "37.601917", "32.015657", 18), "", 0},
        // SCORE2-Diabetes below 70 (Eur Heart J 2023;44:2544-2556): a man of 60 with diabetes
        // diagnosed at 52, HbA1c 58 mmol/mol (goal 53) and eGFR 85, the other values at their
        // defaults (SBP 120, cholesterol 5, HDL 1.3, non-smoker); HbA1c typed in % is converted
        // by the master equation, 7.5 % = (7.5 - 2.152) / 0.09148 = 58.46 mmol/mol.
        {"SCORE2-Diabetes", {"--region", "en/gb", "--age", "60", "Diabetes=Yes", "AgeDiabetes=52", "HbA1c=58", "eGFR=85"},
         Result("yes", 0, 10, "8.870880", "8.552887", 314), "", 0},
        {"SCORE2-Diabetes, HbA1c in %",
         {"--region", "en/gb", "--age", "60", "Diabetes=Yes", "AgeDiabetes=52", "HbA1c=7.5 %", "eGFR=85"},
         Result("yes", 0, 10, "8.900750", "8.552887", 287), "", 0},
        {"SCORE2-Diabetes without HbA1c", {"--region", "en/gb", "--age", "60", "Diabetes=Yes", "AgeDiabetes=52", "eGFR=85"},
         NotCalculated("Unable to calculate the risk. The model needs a value for HbA1c."), "", 0},
        {"SCORE2-Diabetes without the age at diagnosis, the region's name",
         {"--region", "da/dk", "--age", "60", "Diabetes=Ja", "HbA1c=58", "eGFR=85"},
         NotCalculated("Unable to calculate the risk. The model needs a value for Alder ved diabetesdiagnose."), "", 0},
        {"ten years only", {"--region", "en/gb", "--age", "60", "--years", "5", "SBP=140"},
         NotCalculated("Unable to calculate the risk. The model has no prediction for 5 years."), "", 0},
        {"beyond the ages of the models", {"--region", "en/gb", "--age", "90", "SBP=140"}, NotCalculated(kAgeReason),
         "", 0},
        {"SCORE (2003) by its name", {"--region", "en/gb", "--model", "score, HIGH-risk regions", "--age", "60",
                                      "Smoking=Smoker", "SBP=160", "Cholesterol=7"},
         Result("yes", 0, 10, "21.406021", "5.246149", 6), "", 0},
        {"unknown model", {"--region", "en/gb", "--model", "SCORE3"}, "", "Unknown model: SCORE3\n", 1},
        {"unknown model id", {"--region", "en/gb", "--model", "9"}, "", "Unknown model: 9\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TProgramOutcome o = velto::test::RunProgram(VELTOTOOL_PATH, with({"calc", "--model-db", model}, c.args), env);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.status, c.status);
    }
    const TProgramOutcome usage =
        velto::test::RunProgram(VELTOTOOL_PATH, {"calc", "--model-db", model, "--region", "en/gb", "--model"}, env);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err.rfind("veltotool calc: --model needs a value\n", 0), 0u);
}

TEST(VeltotoolCalc, ThePatientValuesStayInMemory) {
    // The values typed are patient data: no file may hold them unencrypted, not even for the
    // run. The temporary folder named here is a plain file, so nothing could be kept there, and
    // the run leaves no file in the private folders but its settings.
    velto::test::TTempDir home("calc");
    const std::filesystem::path notAFolder = home.path() / "tmp";
    velto::test::WriteFile(notAFolder, "");
    const std::vector<std::pair<std::string, std::string>> env = {
        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
        {"XDG_DATA_HOME", (home.path() / "data").string()},
        {"TMPDIR", notAFolder.string()}};
    const TProgramOutcome o = velto::test::RunProgram(
        VELTOTOOL_PATH,
        {"calc", "--model-db", VELTO_SHARE_DIR "/VeltoCalc.db", "--region", "en/gb", "--age", "60", "SBP=160"}, env);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind("Calculated=yes\n", 0), 0u) << o.out;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
        if (const std::string file = entry.path().lexically_relative(home.path()).string();
            entry.is_regular_file() && file.rfind("config/", 0) != 0)
            left.push_back(file);
    EXPECT_EQ(left, std::vector<std::string>{"tmp"});
}
