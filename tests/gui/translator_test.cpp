// Translation at run time and the support snapshot: English -> Danish -> English gives back
// exactly the native texts everywhere a text can sit, and the snapshot describes the named
// widgets and the open dialog and is written when a dialog opens.
#include "GuiTestSupport.h"
#include "core/base/Dictionary.h"
#include "gui/FormTranslator.h"
#include "gui/ModalDialogs.h"
#include "gui/StateSnapshot.h"
#include "gui/WarningForm.h"
#include "tests/support/TestFiles.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTimer>
#include <QTableView>
#include <QVBoxLayout>

#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include <map>

using namespace velto;
using namespace velto::gui;
using velto::test::EnsureApplication;

namespace {

const char* const kDictionary = R"(@language 0 en/gb English
@language 1 da/dk Dansk

en/gb: &File
da/dk: &Filer

en/gb: Patients
da/dk: Patienter

en/gb: Search
da/dk: Søg

en/gb: Find a patient
da/dk: Find en patient

en/gb: Delete the patient
da/dk: Slet patienten

en/gb: Name
da/dk: Navn

en/gb: OK
da/dk: OK

en/gb: Cancel
da/dk: Annuller

en/gb: Risk
da/dk: Risiko

en/gb: Smoker
da/dk: Ryger

en/gb: In the future, do not show this warning
da/dk: Vis ikke denne advarsel fremover

en/gb: Warning
da/dk: Advarsel

en/gb: Yes
da/dk: Ja

en/gb: No
da/dk: Nej
)";

// A small window with a text in every place the translator looks.
struct TWindow {
    QMainWindow window;
    QMenu* menu;
    QAction* action;
    QTabWidget* tabs;
    QLabel* label;
    QPushButton* button;
    QGroupBox* group;
    QComboBox* combo;
    QDialogButtonBox* buttons;

    TWindow() {
        window.setObjectName("WorkForm");
        window.setWindowTitle("Patients");
        menu = window.menuBar()->addMenu("&File");
        action = menu->addAction("Delete the patient");
        action->setStatusTip("Delete the patient");
        tabs = new QTabWidget(&window);
        tabs->setObjectName("MainPageControl");
        auto* page = new QWidget;
        page->setObjectName("PatientPage");
        tabs->addTab(page, "Patients");
        tabs->setTabToolTip(0, "Find a patient");
        label = new QLabel("Name", page);
        label->setObjectName("NameLabel");
        button = new QPushButton("Search", page);
        button->setObjectName("SearchButton");
        button->setToolTip("Find a patient");
        group = new QGroupBox("Risk", page);
        group->setObjectName("RiskGroup");
        combo = new QComboBox(page);
        combo->setObjectName("SmokingCombo");
        combo->setProperty("translateItems", true);
        combo->addItems({"Smoker", "Name"});
        buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, page);
        auto* layout = new QVBoxLayout(page);
        for (QWidget* w : std::initializer_list<QWidget*>{label, button, group, combo, buttons}) layout->addWidget(w);
        window.setCentralWidget(tabs);
    }

    std::map<std::string, std::string> Texts() const {
        return {{"title", window.windowTitle().toStdString()},
                {"menu", menu->title().toStdString()},
                {"action", action->text().toStdString()},
                {"status", action->statusTip().toStdString()},
                {"tab", tabs->tabText(0).toStdString()},
                {"tabTip", tabs->tabToolTip(0).toStdString()},
                {"label", label->text().toStdString()},
                {"button", button->text().toStdString()},
                {"tip", button->toolTip().toStdString()},
                {"group", group->title().toStdString()},
                {"item", combo->itemText(0).toStdString()},
                {"cancel", buttons->button(QDialogButtonBox::Cancel)->text().toStdString()}};
    }
};

}  // namespace

TEST(Translator, SwitchingLanguagesGivesBackTheNativeTexts) {
    EnsureApplication();
    TNlDictionary dictionary;
    dictionary.LoadFromText(kDictionary, "test.mld");
    dictionary.InstallAsTranslator();
    TWindow w;
    const auto english = w.Texts();

    dictionary.SetCurrentLanguage(1);
    TranslateWidgetTree(&w.window);
    const std::map<std::string, std::string> danish = {
        {"title", "Patienter"}, {"menu", "&Filer"},         {"action", "Slet patienten"},
        {"status", "Slet patienten"}, {"tab", "Patienter"}, {"tabTip", "Find en patient"},
        {"label", "Navn"},      {"button", "Søg"},          {"tip", "Find en patient"},
        {"group", "Risiko"},    {"item", "Ryger"},          {"cancel", "Annuller"}};
    EXPECT_EQ(w.Texts(), danish);

    // A text computed at run time keeps its native form too.
    SetNativeText(w.label, "Smoker");
    EXPECT_EQ(w.label->text().toStdString(), "Ryger");

    dictionary.SetCurrentLanguage(0);
    TranslateWidgetTree(&w.window);
    auto back = w.Texts();
    EXPECT_EQ(back["label"], "Smoker");
    back["label"] = english.at("label");
    EXPECT_EQ(back, english);
    dictionary.UninstallTranslator();
}

TEST(Snapshot, DescribesNamedWidgetsAndTheDialogWhenItOpens) {
    EnsureApplication();
    const velto::test::TTempDir temp("snapshot");
    const QString path = QString::fromStdString((temp.path() / "state.json").string());
    {
        // An earlier snapshot readable by everyone does not pass its mode on.
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                               QFileDevice::ReadOther);
    }
    qputenv("VELTO_STATE_FILE", path.toLocal8Bit());
    InstallStateSnapshot("velto", [](QJsonObject& state) { state["patient"] = "Hansen"; });

    TWindow w;
    auto* model = new QStandardItemModel(2, 2, &w.window);
    model->setItem(0, 0, new QStandardItem("Hansen"));
    model->setItem(1, 1, new QStandardItem("42"));
    auto* grid = new QTableView(w.tabs->widget(0));
    grid->setObjectName("PatientGrid");
    grid->setModel(model);
    w.window.show();

    TWarningForm form(&w.window);
    form.SetWarningText("The value is high.");
    velto::test::WhenModal([](QWidget& dialog) {
        // The snapshot is written from the dialog's own event loop, right after it shows.
        QTimer::singleShot(50, &dialog, [&dialog] { qobject_cast<QDialog*>(&dialog)->reject(); });
    });
    form.Run();
    qunsetenv("VELTO_STATE_FILE");

    QFile file(path);
    // Patient data: the user's alone.
    EXPECT_EQ(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(state["program"].toString().toStdString(), "velto");
    EXPECT_EQ(state["window"].toString().toStdString(), "Patients");
    EXPECT_EQ(state["page"].toString().toStdString(), "PatientPage");
    EXPECT_EQ(state["patient"].toString().toStdString(), "Hansen");
    const QJsonObject dialog = state["dialog"].toObject();
    EXPECT_EQ(dialog["title"].toString().toStdString(), "Warning");
    EXPECT_EQ(dialog["text"].toString().toStdString(), "The value is high.");
    EXPECT_EQ(dialog["buttons"].toArray(), QJsonArray({"Yes", "No"}));
    EXPECT_EQ(dialog["checkbox"].toString().toStdString(), "In the future, do not show this warning");
    std::map<std::string, QJsonObject> widgets;
    for (const QJsonValue& v : state["widgets"].toArray()) widgets[v["name"].toString().toStdString()] = v.toObject();
    EXPECT_EQ(widgets["PatientPage"]["text"].toString().toStdString(), "Patients");
    EXPECT_EQ(widgets["SearchButton"]["class"].toString().toStdString(), "QPushButton");
    EXPECT_TRUE(widgets["SearchButton"]["visible"].toBool());
    EXPECT_EQ(widgets["SmokingCombo"]["text"].toString().toStdString(), "Smoker");
    EXPECT_EQ(widgets["DoNotShowCheck"]["text"].toString().toStdString(), "unchecked");
    EXPECT_EQ(widgets["PatientGrid"]["text"].toArray(),
              QJsonArray({QJsonArray({"Hansen", ""}), QJsonArray({"", "42"})}));

    // SIGUSR1 asks for a snapshot at any time; with no dialog open, "dialog" is null.
    ASSERT_TRUE(QFile::remove(path));
    std::raise(SIGUSR1);
    for (int i = 0; i < 200 && !QFile::exists(path); ++i) QTest::qWait(10);
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject later = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_TRUE(later["dialog"].isNull());
    EXPECT_EQ(later["patient"].toString().toStdString(), "Hansen");
}
