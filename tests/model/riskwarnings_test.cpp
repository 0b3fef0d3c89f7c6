// Present base factors that the model leaves out: only present ones (value 1) count, every one of
// them takes part, only the current model and diabetes variant decide.
#include "core/db/Query.h"
#include "model/journal/RiskWarnings.h"
#include "tests/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace velto;

TEST(RiskWarnings, PresentFactorsTheModelLeavesOut) {
    auto fixture = velto::test::TModelFixture::Shipped(R"sql(
        UPDATE "Risks_P" SET "NotUsedInCalc" = 0;
        UPDATE "Risks_D" SET "NotUsedInCalc" = 0;
        INSERT INTO "Risks_P" ("Risk id", "CalcID", "Active", "Visible", "Enabled", "NotUsedInCalc")
        VALUES (120, 77, 1, 1, 1, 1), (6, 77, 1, 1, 1, 0);)sql");
    fixture->ExecPatients(R"sql(
        INSERT INTO "Patient" ("Patient id", "Last name", "Export", "Test") VALUES (1, 'Many', 0, 0), (2, 'None', 0, 0);
        WITH RECURSIVE n(i) AS (SELECT 101 UNION ALL SELECT i + 1 FROM n WHERE i < 120)
        INSERT INTO "Base" ("Patient id", "Risk id", "Examination") SELECT 1, i, 1 FROM n;
        INSERT INTO "Base" ("Patient id", "Risk id", "Examination") VALUES (1, 6, 1), (2, 120, 0);)sql");
    struct Case {
        int patient, calcId;
        const char* suffix;
        bool shown;
    };
    for (const Case& c : {Case{1, 77, "_P", true},    // the twentieth present factor counts
                          Case{1, 78, "_P", false},   // another model's mark does not
                          Case{1, 77, "_D", false},   // nor the other variant's
                          Case{2, 77, "_P", false},   // a factor that is absent
                          Case{3, 77, "_P", false},   // a patient without factors
                          Case{1, 77, "x; DROP TABLE Base", false}})
        EXPECT_EQ(PresentRiskNotUsed(Variant(c.patient), c.calcId, c.suffix), c.shown)
            << c.patient << " " << c.calcId << " " << c.suffix;
    EXPECT_FALSE(PresentRiskNotUsed(Variant(), 77, "_P"));
    EXPECT_EQ(PresentRisksNotUsed(Variant(1), 77, "_P"), std::vector<int>{120});  // named, not only counted
}
