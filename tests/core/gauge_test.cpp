// The nested progress gauge: the overall percentage across levels (with empty levels and
// half-to-even rounding), the text of the open levels, and its window or display callback.
#include "core/base/NlGauge.h"
#include "tests/support/ScriptedPrompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velto;
using velto::test::ScriptedPrompt;

TEST(Gauge, PercentAcrossNestedLevels) {
    struct Case {
        std::vector<std::pair<int, int>> levels;  // (count, step) from the outermost level in
        int percent;
    };
    const std::vector<Case> cases = {
        {{}, 0},
        {{{5, 1}}, 0},                   // step 1 of 5: nothing complete yet
        {{{5, 5}}, 80},                  // the bar shows completed steps
        {{{0, 1}}, 100},                 // a level without steps is complete
        {{{4, 3}, {5, 3}}, 60},          // 2/4 + 1/4 * 2/5
        {{{4, 2}, {0, 1}}, 50},          // an empty inner level fills its whole outer step
        {{{0, 1}, {2, 2}}, 100},         // an empty outer level is complete already: never past 100
        {{{4, 0}}, 0},                   // step 0 would be below the start
        {{{4, 7}}, 100},                 // a step beyond the count
        {{{8, 6}}, 62},                  // 62.5 rounds to the even neighbour
        {{{8, 2}}, 12},                  // 12.5 too
        {{{8, 4}}, 38},                  // 37.5 goes up to 38
    };
    for (const Case& c : cases) {
        TNlGauge gauge("Export", [](TNlGauge&, void*) {});
        for (const auto& [count, step] : c.levels) {
            gauge.BeginLevel("", count);
            gauge.Step(step, "");
        }
        EXPECT_EQ(gauge.GaugePercent(), c.percent) << c.levels.size() << " levels, first count "
                                                   << (c.levels.empty() ? -1 : c.levels[0].first);
    }
}

TEST(Gauge, TextAndWindowFollowTheOpenLevels) {
    ScriptedPrompt prompt;
    {
        TNlGauge gauge("Patient export");
        EXPECT_EQ(gauge.GaugeText(), "");
        gauge.BeginLevel("Export", 2);
        gauge.Step(1);
        gauge.BeginLevel("Patients", 4);
        gauge.Step(3, "Smith");
        EXPECT_EQ(gauge.GaugeText(), "Export\nPatients\nSmith");
        gauge.EndLevel();
        gauge.Step(2, "done");
        gauge.EndLevel();
        gauge.EndLevel();  // none open: nothing happens
        gauge.Step(9, "ignored");
        EXPECT_FALSE(gauge.Stopped());
        prompt.PressGaugeStop();
        EXPECT_TRUE(gauge.Stopped());
    }
    EXPECT_EQ(prompt.Log(), (std::vector<std::string>{"gauge: Patient export"}));
    // The window starts empty at 0; each change that updates shows the text and percentage.
    EXPECT_EQ(prompt.GaugeTexts(),
              (std::vector<std::string>{" [0%]", "Export [0%]", "Export [0%]", "Export\nPatients [0%]",
                                        "Export\nPatients\nSmith [25%]", "Export\ndone [50%]"}));
}

TEST(Gauge, DisplayCallbackReplacesTheWindow) {
    ScriptedPrompt prompt;
    std::vector<int> seen;
    int marker = 7;
    {
        TNlGauge gauge("Import", [&seen, &marker](TNlGauge& g, void* data) {
            EXPECT_EQ(data, &marker);
            seen.push_back(g.GaugePercent());
        }, &marker);
        gauge.BeginLevel("Import", 2);
        gauge.Step(2);
        prompt.PressGaugeStop();
        EXPECT_FALSE(gauge.Stopped());  // no window, no Stop button
    }
    EXPECT_TRUE(prompt.Log().empty());
    EXPECT_EQ(seen, (std::vector<int>{0, 50}));
}
