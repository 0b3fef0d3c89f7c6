// The work window on the shipped model: its pages and their order, the page memory, the New and
// Delete buttons bound to the page's actions, the English -> Danish -> English round trip of
// every text in it and its dialogs (each native text has its Danish entry in the shipped
// dictionary), accessible names on every control, and the close check.
#include "GuiTestSupport.h"
#include "core/base/Dictionary.h"
#include "core/data/BuildDataModule.h"
#include "gui/FormTranslator.h"
#include "model/journal/JournalModule.h"
#include "model/central/ModuleAssembly.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/ErrorOf.h"
#include "ui/dialogs/AboutForm.h"
#include "ui/controls/LayoutArithmetic.h"
#include "ui/controls/NlDBGrid.h"
#include "ui/dialogs/SplashForm.h"
#include "ui/work/WorkWindow.h"
#include "ui/dialogs/WorkSettingsForm.h"

#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace velto;
using namespace velto::ui;
using velto::test::Raise;
using velto::test::RaisedBy;

namespace {

class WorkFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        velto::test::EnsureApplication();
        fixture_ = velto::test::TModelFixture::Shipped();
        fixture_->ExecPatients(
            "INSERT INTO \"Patient\" (\"Last name\", \"First name\", \"Birth date\", \"Sequence id\", \"Export\", "
            "\"Test\") VALUES ('Hansen', 'Ib', '1950-03-01', '0001', 0, 0)");
        fixture_->Mediator().MainDictionary().SetFileName(VELTO_SHARE_DIR "/Velto.mld");
        fixture_->Mediator().OpenSharedTables(true);
        material_ = CreateDataModule<TModuleAssembly>();
        form_ = std::make_unique<TWorkWindow>(*material_);
    }
    void TearDown() override {
        form_.reset();
        material_.reset();
    }

    // Every text the translator keeps a native form of, in the window and the given widgets.
    static std::set<std::string> NativeTexts(const std::vector<QObject*>& roots) {
        std::set<std::string> texts;
        std::function<void(QObject*)> walk = [&](QObject* o) {
            for (const QByteArray& name : o->dynamicPropertyNames())
                if (name.startsWith("native_")) {
                    const std::string text = o->property(name.constData()).toString().toStdString();
                    if (!text.empty()) texts.insert(text);
                }
            for (QObject* child : o->children()) walk(child);
        };
        for (QObject* root : roots) walk(root);
        return texts;
    }

    velto::test::ScriptedPrompt prompt_;
    std::unique_ptr<velto::test::TModelFixture> fixture_;
    std::unique_ptr<TModuleAssembly> material_;
    std::unique_ptr<TWorkWindow> form_;
};

}  // namespace

TEST_F(WorkFormTest, PagesPageMemoryAndTheToolButtonsOfEachPage) {
    auto* pages = form_->findChild<QTabWidget*>("MainPageControl");
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->tabText(0).toStdString(), "Archive");
    EXPECT_EQ(pages->tabText(1).toStdString(), "Journal");
    struct Case {
        int index, back;
        const char* page;
        const char* newButton;
    };
    for (const Case& c : std::vector<Case>{{0, 0, "ArchiveSheet", "New patient"},
                                           {1, 1, "ArchiveSheet", "New"},
                                           {2, 2, "JournalSheet", "New examination"},
                                           {7, 2, "JournalSheet", "New examination"}}) {  // 7 changes nothing
        form_->SetPageIndex(c.index);
        EXPECT_EQ(form_->GetPageIndex(), c.back) << c.index;
        EXPECT_EQ(pages->currentWidget()->objectName().toStdString(), c.page) << c.index;
        EXPECT_EQ(form_->findChild<QToolButton*>("NewButton")->text().toStdString(), c.newButton) << c.index;
    }
    form_->SetPageIndex(1);  // the search page has no New or Delete
    EXPECT_FALSE(form_->findChild<QToolButton*>("NewButton")->isEnabled());
}

TEST_F(WorkFormTest, EveryTextHasItsDanishEntryAndComesBackInEnglish) {
    TNlDictionary& dictionary = fixture_->Mediator().MainDictionary();
    TVTWorkSettingsForm settings(form_.get());
    TVTAboutForm about(form_.get());
    const std::vector<QObject*> roots = {form_.get(), &settings, &about};
    velto::gui::TranslateWidgetTree(&settings);
    velto::gui::TranslateWidgetTree(&about);
    std::map<QAction*, std::string> english;
    for (QAction* a : form_->findChildren<QAction*>()) english[a] = a->text().toStdString();

    const int danish = dictionary.IndexOfLanguageCode("da/dk");
    ASSERT_GT(danish, 0);
    // A text of the English window that is the Danish of another text is Danish left standing
    // ("Behandling" where "Treatment" belongs).
    std::map<std::string, std::string> englishOf;
    for (const std::string& key : dictionary.Keys())
        if (const auto text = dictionary.Translation(key, danish); text && *text != key) englishOf[*text] = key;
    std::vector<std::string> missing, danishInEnglish;
    for (const std::string& text : NativeTexts(roots)) {
        if (!dictionary.Translation(text, danish)) missing.push_back(text);
        if (englishOf.count(text)) danishInEnglish.push_back(text + " (" + englishOf[text] + ")");
    }
    EXPECT_TRUE(missing.empty()) << "without a Danish entry: " << ::testing::PrintToString(missing);
    EXPECT_TRUE(danishInEnglish.empty()) << "Danish in the English window: " << ::testing::PrintToString(danishInEnglish);
    EXPECT_EQ(form_->findChild<QTabWidget*>("ChartPageControl")->tabText(4).toStdString(), "Treatment");

    dictionary.SetCurrentLanguage(danish);
    form_->ApplyCountry();
    EXPECT_EQ(form_->findChild<QTabWidget*>("MainPageControl")->tabText(0).toStdString(), "Arkiv");
    dictionary.SetCurrentLanguage(0);
    form_->ApplyCountry();
    for (QAction* a : form_->findChildren<QAction*>()) EXPECT_EQ(a->text().toStdString(), english[a]);
}

TEST_F(WorkFormTest, TheDanishRegionSpeaksDanishFromTheSplashToTheQuestionsAndErrors) {
    Settings().SetDefaultLanguage("da/dk");
    // As at start: the region is made current before the splash shows.
    EXPECT_EQ(fixture_->Mediator().ApplyDefaultRegion(), "da/dk");
    {
        TVTSplashForm splash;
        EXPECT_EQ(splash.findChild<QLabel*>("TitleLabel")->text().toStdString(),
                  "Evidensbaseret forebyggelse af hjerte-kar-sygdom");
        EXPECT_EQ(splash.findChild<QLabel*>("IncludingLabel")->text().toStdString(), "Inklusive Meridan");
    }
    form_->ApplySettings();
    EXPECT_EQ(form_->findChild<QTabWidget*>("ChartPageControl")->tabText(4).toStdString(), "Behandling");
    prompt_.ExpectWarning("Vil du ændre undersøgelsens dato?", mrNo);
    EXPECT_EQ(Settings().ConfirmDateChange(), mrNo);
    const TUnitCategory* cholesterol = fixture_->Mediator().UnitConverter().FindCategory("Cholesterol");
    ASSERT_NE(cholesterol, nullptr);
    EXPECT_EQ(RaisedBy([&] { cholesterol->Convert("abc", "mmol/l", 5); }),
              Raise<EUnitConvertError>("Kan ikke omregne mellem abc og mmol/l."));
}

TEST_F(WorkFormTest, EveryControlHasAnAccessibleName) {
    form_->show();
    std::vector<std::string> unnamed;
    for (QWidget* w : form_->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->focusPolicy() == Qt::NoFocus || w->objectName().startsWith("qt_")) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (a && a->text(QAccessible::Name).isEmpty())
            unnamed.push_back(w->metaObject()->className() + std::string(" ") + w->objectName().toStdString());
    }
    EXPECT_TRUE(unnamed.empty()) << ::testing::PrintToString(unnamed);
}

TEST_F(WorkFormTest, ClosingIsRefusedForAPatientWithoutABirthDate) {
    form_->show();
    TSVTable& patient = material_->JournalData()->Patient();
    patient.First();
    EXPECT_TRUE(form_->close());  // a patient with a birth date: it may close
    form_->show();
    fixture_->ExecPatients("INSERT INTO \"Patient\" (\"Last name\", \"Export\", \"Test\") VALUES ('Nodate', 0, 0)");
    patient.Refresh();
    ASSERT_TRUE(patient.Locate("Last name", Variant("Nodate")));
    prompt_.ExpectDialog("Date of birth missing.", mrOk);
    EXPECT_FALSE(form_->close());
    EXPECT_TRUE(form_->isVisible());
}

TEST_F(WorkFormTest, PlacementAndPageComeBackAndStayOnTheScreen) {
    Settings().SetSavePosition(true);
    form_->SetPageIndex(1);
    form_->show();
    form_->setGeometry(5000, 4000, 700, 500);  // on a monitor that is gone by the next start
    form_->SaveSettings();
    form_.reset();
    form_ = std::make_unique<TWorkWindow>(*material_);
    form_->LoadSettings();
    EXPECT_EQ(form_->GetPageIndex(), 1);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(form_->geometry())) << form_->geometry().x() << "," << form_->geometry().y();
    EXPECT_EQ(form_->geometry().width(), std::min(700, screen.width()));
}

TEST_F(WorkFormTest, TheArchiveColumnsFillTheGridAndFollowTheWindow) {
    form_->SetPageIndex(0);
    form_->resize(1300, 700);
    form_->show();
    auto* grid = form_->findChild<TNlDBGrid*>("PatientGrid");
    auto filled = [grid] {
        int used = 0;
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            if (!grid->isColumnHidden(c)) used += grid->columnWidth(c);
        return used;
    };
    QTest::qWait(20);
    EXPECT_EQ(filled(), grid->viewport()->width());
    EXPECT_GT(grid->columnWidth(0), 255) << "wider than designed";
    form_->resize(1500, 700);
    QTest::qWait(20);
    EXPECT_EQ(filled(), grid->viewport()->width());
}

TEST_F(WorkFormTest, TheFirstStartSizeOfA1366x768ScreenShowsEverything) {
    // The free area of a 1366 x 768 screen with a panel of 32 and the window's frame.
    const TWindowSize size = FirstStartSize(1366 - 8, 768 - 32 - 32, form_->minimumWidth(), form_->minimumHeight());
    form_->resize(size.Width, size.Height);
    form_->show();
    form_->NewExamination();  // the journal with all its parts shown
    QTest::qWait(20);
    ASSERT_EQ(form_->GetPageIndex(), 2);
    EXPECT_EQ(form_->size(), QSize(size.Width, size.Height));
    const QSize needed = form_->minimumSizeHint().expandedTo(form_->minimumSize());
    EXPECT_LE(needed.width(), size.Width);
    EXPECT_LE(needed.height(), size.Height);
    for (const char* name : {"ExamGrid", "BaseGrid", "ChartPageControl", "ValueHeadings"}) {
        QWidget* w = form_->findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_TRUE(w->isVisible()) << name;
        EXPECT_GE(w->height(), w->minimumSizeHint().height()) << name;
    }
}

TEST_F(WorkFormTest, TheDebugPageComesWithTheSettingAndCountsAsTheJournal) {
    EXPECT_EQ(form_->findChild<QTabWidget*>("MainPageControl")->count(), 2);
    Settings().SetCanDebug(true);
    form_ = std::make_unique<TWorkWindow>(*material_);
    auto* pages = form_->findChild<QTabWidget*>("MainPageControl");
    ASSERT_EQ(pages->count(), 3);
    EXPECT_EQ(pages->tabText(2).toStdString(), "Debug");
    pages->setCurrentIndex(2);
    EXPECT_EQ(form_->GetPageIndex(), 2);
    EXPECT_FALSE(form_->findChild<QToolButton*>("NewButton")->isEnabled());
    EXPECT_NE(form_->findChild<QWidget*>("DebugGrid"), nullptr);
}

TEST_F(WorkFormTest, SearchListsMatchesAndMovesThePatient) {
    form_->SetPageIndex(1);
    form_->show();
    auto* lastName = form_->findChild<QLineEdit*>("QueryLastNameEdit");
    auto* grid = form_->findChild<TNlDBGrid*>("QueryGrid");
    ASSERT_NE(lastName, nullptr);
    form_->RunSearch();  // nothing typed: no search
    EXPECT_EQ(grid->model()->rowCount(), 0);
    lastName->setText("Han..");
    QTest::mouseClick(form_->findChild<QPushButton*>("SearchButton"), Qt::LeftButton);
    ASSERT_EQ(grid->model()->rowCount(), 1);
    EXPECT_EQ(grid->model()->index(0, 0).data().toString().toStdString(), "Hansen");
    EXPECT_EQ(material_->JournalData()->Patient().FieldByName("Last name").AsString(), "Hansen");
    lastName->setText("x' OR 1=1 --");
    form_->RunSearch();
    EXPECT_EQ(grid->model()->rowCount(), 0);
    QTest::mouseClick(form_->findChild<QPushButton*>("NewSearchButton"), Qt::LeftButton);
    EXPECT_TRUE(lastName->text().isEmpty());
    // The birth date in the country's format (dd-mm-yyyy), typed as digits into its masked box.
    auto* birth = form_->findChild<QLineEdit*>("QueryBirthDateEdit");
    birth->setFocus();
    birth->setCursorPosition(0);
    QTest::keyClicks(birth, "01x031950");
    EXPECT_EQ(birth->text().toStdString(), "01-03-1950");
    form_->RunSearch();
    ASSERT_EQ(grid->model()->rowCount(), 1);
    EXPECT_EQ(grid->model()->index(0, 1).data().toString().toStdString(), "Ib");
}
