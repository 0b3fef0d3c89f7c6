// The SCORE risk model as the build puts it into the model template: the endpoint groups hold
// SCORE's own baseline curves and coefficients, the total groups the product of the endpoint
// baselines with coefficients close to SCORE's summed risk, and every active risk of both
// diabetes variants has its coefficient rows in every group.
#include "core/data/Fields.h"
#include "core/db/Database.h"
#include "core/db/Query.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace velto;
using namespace velto::test;

namespace {

constexpr int kLow = 1, kHigh = 2;  // CalcID of the low- and high-risk regions
constexpr int kSbp = 1, kCholesterol = 2, kSmoking = 3, kDiabetes = 7;
constexpr int kBeta = 1, kConst = 2;
const char* const kVariants[] = {"_P", "_D"};

// Weibull baseline S0(age) = exp(-exp(alpha) * (age - 20)^p) per region and endpoint group
// (2/3 men/women coronary, 4/5 men/women non-coronary), as Conroy et al. publish them.
struct TEndpoint {
    int calcId, group;
    double alpha, p;
};
const TEndpoint kEndpoints[] = {
    {kLow, 2, -22.1, 4.71},  {kLow, 3, -29.8, 6.36},  {kLow, 4, -26.7, 5.64},  {kLow, 5, -31.0, 6.62},
    {kHigh, 2, -21.0, 4.62}, {kHigh, 3, -28.7, 6.23}, {kHigh, 4, -25.7, 5.47}, {kHigh, 5, -30.0, 6.42},
};

class TScoreTemplate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Read only, so that the built template stays a plain file other tests can copy.
        db_ = std::make_unique<TDatabase>();
        db_->SetDatabaseName("ApplicationAlias");
        db_->FileName = VELTO_SHARE_DIR "/VeltoCalc.db";
        db_->SetParamValue("READONLY", "TRUE");
        db_->Open();
    }
    static void TearDownTestSuite() { db_.reset(); }

    // The rows of a statement, every column read as a number.
    static std::vector<std::vector<double>> Rows(const std::string& sql) {
        TQuery q;
        q.DatabaseName = "ApplicationAlias";
        q.SetSQL(sql);
        q.Open();
        std::vector<std::vector<double>> rows;
        for (q.First(); !q.Eof(); q.Next()) {
            std::vector<double> row;
            for (int i = 0; i < q.FieldDefs().Count(); ++i) row.push_back(q.FieldByName(q.FieldDefs()[i].Name).AsFloat());
            rows.push_back(row);
        }
        return rows;
    }

    // (CalcID, group, age) -> baseline value of a variant, SCORE's two models.
    static std::map<std::tuple<int, int, int>, double> Baselines(const std::string& variant) {
        std::map<std::tuple<int, int, int>, double> b;
        for (const auto& r : Rows("SELECT \"CalcID\", \"Group\", \"Age\", \"Value\" FROM \"Baseline" + variant +
                                  "\" WHERE \"CalcID\" IN (1, 2)"))
            b[{static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[2])}] = r[3];
        return b;
    }

    // The coefficients of one model, risk and type in "Value id" order: one per group.
    static std::vector<double> Coefficients(const std::string& variant, int calcId, int risk, int type) {
        std::vector<double> values;
        for (const auto& r : Rows("SELECT \"Value\" FROM \"Values" + variant + "\" WHERE \"CalcID\" = " +
                                  std::to_string(calcId) + " AND \"Risk id\" = " + std::to_string(risk) +
                                  " AND \"Type\" = " + std::to_string(type) + " ORDER BY \"Value id\""))
            values.push_back(r[0]);
        return values;
    }

    static std::unique_ptr<TDatabase> db_;
};

std::unique_ptr<TDatabase> TScoreTemplate::db_;

TEST_F(TScoreTemplate, BaselinesAreScoreCurvesAndTheirProducts) {
    for (const std::string variant : kVariants) {
        SCOPED_TRACE(variant);
        const auto b = Baselines(variant);
        EXPECT_EQ(b.size(), 2u * 6u * 36u) << "two models, six groups, whole ages 40..75";
        for (const TEndpoint& e : kEndpoints) {
            for (int age = 40; age <= 75; ++age) {
                SCOPED_TRACE(testing::Message() << "model " << e.calcId << " group " << e.group << " age " << age);
                const double expected = std::exp(-std::exp(e.alpha) * std::pow(age - 20.0, e.p));
                auto row = b.find({e.calcId, e.group, age});
                ASSERT_NE(row, b.end());
                EXPECT_LE(std::fabs(row->second / expected - 1), 1e-10) << row->second << " vs " << expected;
            }
        }
        for (int calcId : {kLow, kHigh}) {
            for (int age = 40; age <= 75; ++age) {
                SCOPED_TRACE(testing::Message() << "model " << calcId << " age " << age);
                // Men total = men coronary x men non-coronary; women likewise.
                for (const auto& [total, coronary, other] : {std::tuple{0, 2, 4}, std::tuple{1, 3, 5}}) {
                    auto row = b.find({calcId, total, age});
                    ASSERT_NE(row, b.end());
                    const double product = b.at({calcId, coronary, age}) * b.at({calcId, other, age});
                    EXPECT_LE(std::fabs(row->second / product - 1), 1e-10) << "group " << total;
                }
            }
        }
    }
}

TEST_F(TScoreTemplate, EveryActiveRiskHasItsCoefficientRowsInEveryGroup) {
    const std::map<std::string, std::set<int>> expectedActive = {{"_P", {1, 2, 3, 4, 33}},
                                                                  {"_D", {1, 2, 3, 4, 7, 33}}};
    for (const std::string variant : kVariants) {
        SCOPED_TRACE(variant);
        const size_t groups = Rows("SELECT \"Group\" FROM \"Group" + variant + "\"").size();
        EXPECT_EQ(groups, 6u);
        for (int calcId : {kLow, kHigh}) {
            std::set<int> active;
            for (const auto& r : Rows("SELECT \"Risk id\" FROM \"Risks" + variant + "\" WHERE \"Active\" = 1 AND \"CalcID\" = " +
                                      std::to_string(calcId)))
                active.insert(static_cast<int>(r[0]));
            EXPECT_EQ(active, expectedActive.at(variant)) << "model " << calcId;
            for (int risk : active)
                for (int type = 1; type <= 3; ++type)
                    EXPECT_EQ(Coefficients(variant, calcId, risk, type).size(), groups)
                        << "model " << calcId << " risk " << risk << " type " << type;
        }
    }
}

TEST_F(TScoreTemplate, EndpointGroupsUseScoreCoefficients) {
    // Groups 2..5: men coronary, women coronary, men non-coronary, women non-coronary.
    struct TCase {
        int risk, type;
        double coronary, other;
    };
    const TCase cases[] = {
        {kSbp, kBeta, 0.018, 0.022},       {kCholesterol, kBeta, 0.24, 0.02}, {kSmoking, kBeta, 0.71, 0.63},
        {kSbp, kConst, 120, 120},          {kCholesterol, kConst, 6, 6},
    };
    for (const std::string variant : kVariants) {
        for (int calcId : {kLow, kHigh}) {
            for (const TCase& c : cases) {
                SCOPED_TRACE(testing::Message() << variant << " model " << calcId << " risk " << c.risk << " type " << c.type);
                const auto v = Coefficients(variant, calcId, c.risk, c.type);
                ASSERT_EQ(v.size(), 6u);
                EXPECT_EQ(v[2], c.coronary);
                EXPECT_EQ(v[3], c.coronary);
                EXPECT_EQ(v[4], c.other);
                EXPECT_EQ(v[5], c.other);
            }
            // Patients with diabetes: a hazard ratio of 3 for men and 5 for women in every group.
            const auto diabetes = Coefficients("_D", calcId, kDiabetes, kBeta);
            ASSERT_EQ(diabetes.size(), 6u);
            for (int group = 0; group < 6; ++group)
                EXPECT_NEAR(diabetes[static_cast<size_t>(group)], std::log(group % 2 == 0 ? 3.0 : 5.0), 1e-12) << "group " << group;
        }
    }
}

TEST_F(TScoreTemplate, TotalGroupsFollowScoresSummedRiskOverTheChart) {
    // 10-year risk in per cent of one group from the template's own rows.
    const auto b = Baselines("_P");
    std::map<std::pair<int, int>, std::vector<double>> beta;  // (CalcID, risk) -> per group
    for (int calcId : {kLow, kHigh})
        for (int r : {kSmoking, kCholesterol, kSbp}) beta[{calcId, r}] = Coefficients("_P", calcId, r, kBeta);
    auto risk = [&](int calcId, int group, int age, int smoker, double chol, double sbp) {
        const double w = beta.at({calcId, kSmoking}).at(static_cast<size_t>(group)) * smoker +
                         beta.at({calcId, kCholesterol}).at(static_cast<size_t>(group)) * (chol - 6) +
                         beta.at({calcId, kSbp}).at(static_cast<size_t>(group)) * (sbp - 120);
        return 100 * (1 - std::pow(b.at({calcId, group, age + 10}) / b.at({calcId, group, age}), std::exp(w)));
    };
    double worst = 0;
    for (int calcId : {kLow, kHigh})
        for (int sex = 0; sex < 2; ++sex)
            for (int age : {40, 50, 55, 60, 65})
                for (int smoker : {0, 1})
                    for (double chol : {4, 5, 6, 7, 8})
                        for (double sbp : {120, 140, 160, 180}) {
                            const double sum = risk(calcId, 2 + sex, age, smoker, chol, sbp) +
                                               risk(calcId, 4 + sex, age, smoker, chol, sbp);
                            worst = std::max(worst, std::fabs(risk(calcId, sex, age, smoker, chol, sbp) - sum));
                        }
    // The fit's worst cell (high-risk men, 65, smoker, 8 mmol/l, 180 mmHg) is 1.58 points off.
    EXPECT_LT(worst, 1.6);
}

}  // namespace
