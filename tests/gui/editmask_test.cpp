// Field edit masks turned into Qt input masks: a table of masks, and a masked box that takes
// exactly what the mask allows.
#include "GuiTestSupport.h"
#include "ui/controls/EditMask.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using velto::ui::ConvertEditMask;

TEST(EditMask, ConversionTable) {
    struct Case {
        const char* edit;
        const char* qt;
        bool saveLiterals;
    };
    const std::vector<Case> cases = {
        {"!99-99-99;1;_", "00-00-00;_", true},          // the birth-date box's mask (country dd-mm-yy)
        {"!99-99-9999;0;_", "00-00-0000;_", false},
        {"00/00/0000;1; ", "99-99-9999; ", true},        // "/" is the date separator in force
        {"00:00;1;_", "99:99;_", true},
        {">LLL<lll;1;*", ">AAA<aaa;*", true},
        {"AaCc#;1;_", "NnXx#;_", true},
        {"<>Cl;0", "!Xa;_", false},
        {"\\A\\;99;1;_", "\\A\\;00;_", true},              // escaped literals, also Qt's own
        {"(999) 999;1;_", "(000) 000;_", true},
        {"", "", true},
    };
    for (const Case& c : cases) {
        const auto mask = ConvertEditMask(c.edit);
        EXPECT_EQ(mask.QtMask, c.qt) << c.edit;
        EXPECT_EQ(mask.SaveLiterals, c.saveLiterals) << c.edit;
    }
}

TEST(EditMask, AMaskedBoxTakesDigitsOnly) {
    velto::test::EnsureApplication();
    QLineEdit box;
    box.setInputMask(QString::fromStdString(ConvertEditMask("!99-99-99;1;_").QtMask));
    box.show();
    box.setFocus();
    box.setCursorPosition(0);
    QTest::keyClicks(&box, "1x502a60");
    EXPECT_EQ(box.text().toStdString(), "15-02-60");
}
