// The patient exchange dialogs on the shipped model: the export of the current patient (preset
// when the window shows one) into a file of the user's choice, the dialog staying open with a
// Close button, and the import of that file after the patient was deleted, with the file's count
// shown before OK and a refused file keeping OK disabled; the file chooser starts in the folder
// of the last exchange file. Every text of both dialogs has its Danish entry.
#include "GuiTestSupport.h"
#include "core/base/Dictionary.h"
#include "core/data/BuildDataModule.h"
#include "core/db/Password.h"
#include "core/db/Query.h"
#include "model/central/MediatorDM.h"
#include "model/journal/JournalModule.h"
#include "model/central/ModuleAssembly.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/ScriptedPrompt.h"
#include "exchange/run/PatientExchange.h"
#include "ui/dialogs/ExchangeForms.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>

using namespace velto;
using namespace velto::ui;
using velto::test::ScriptedPrompt;

namespace {

// The chooser's start, which the dialogs keep to themselves.
struct ChooserStart : TPatientImportForm {
    using TPatientImportForm::TPatientImportForm;
    using TStandardExchangeForm::StartPath;
};

int Patients() {
    TQuery q;
    q.DatabaseName = "PatientAlias";
    q.SetSQL("SELECT COUNT(*) FROM \"Patient\"");
    q.Open();
    return static_cast<int>(q.Fields()[0].AsInteger());
}

class ExchangeDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        velto::test::EnsureApplication();
        fixture_ = velto::test::TModelFixture::Shipped();
        fixture_->ExecPatients(R"sql(
            INSERT INTO "Patient" ("Patient id", "Last name", "First name", "Birth date", "Sequence id", "Export", "Test")
            VALUES (1, 'Hansen', 'Ib', '1960-03-01 00:00:00', '0001', 0, 0),
                   (2, 'Berg', 'Anna', '1955-07-02 00:00:00', '0001', 1, 0);)sql");
        // The scrambled formats take the installation's database password.
        CreateDatabasePassword();
        fixture_->Mediator().MainDictionary().SetFileName(VELTO_SHARE_DIR "/Velto.mld");
        fixture_->Mediator().OpenSharedTables(true);
        material_ = CreateDataModule<TModuleAssembly>();
    }
    void TearDown() override { material_.reset(); }

    ScriptedPrompt prompt_;
    std::unique_ptr<velto::test::TModelFixture> fixture_;
    std::unique_ptr<TModuleAssembly> material_;
};

}  // namespace

TEST_F(ExchangeDialogTest, ExportTheCurrentPatientAndImportItBack) {
    const std::string file = (fixture_->Dir() / "ib.svx").string();
    {
        TPatientExportSources sources;
        sources.CurrentPatientId = 1;
        sources.PresetCurrent = true;
        TPatientExportForm dialog(sources);
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("CurrentPatientRadio")->isChecked());
        EXPECT_FALSE(dialog.findChild<QRadioButton*>("QueryPatientsRadio")->isEnabled()) << "no search";
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("MarkedPatientsRadio")->isEnabled()) << "Berg is marked";
        EXPECT_EQ(dialog.findChild<QLabel*>("ExportCount")->text(), "Ib Hansen");
        dialog.SetFileName(QString::fromStdString(file));
        ASSERT_TRUE(dialog.findChild<QPushButton*>("OKButton")->isEnabled())
            << dialog.findChild<QPushButton*>("OKButton")->toolTip().toStdString() << " " << dialog.FileName().toStdString();
        prompt_.ExpectDialog("1 subject copied", mrOk);
        dialog.Run();
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(dialog.findChild<QPushButton*>("CancelButton")->text(), "&Close");
    }
    {
        ChooserStart fresh(*material_->JournalData());
        fresh.SetFileName("");
        EXPECT_EQ(fresh.StartPath().toStdString(), fixture_->Dir().string()) << "not the working folder";
    }
    fixture_->ExecPatients("DELETE FROM \"Base\" WHERE \"Patient id\" = 1; DELETE FROM \"Patient\" WHERE \"Patient id\" = 1;");
    ASSERT_EQ(Patients(), 1);
    {
        TPatientImportForm dialog(*material_->JournalData());
        // A file that is no exchange file keeps OK disabled.
        const std::string junk = (fixture_->Dir() / "junk.svx").string();
        std::ofstream(junk) << "hello\r\n";
        dialog.SetFileName(QString::fromStdString(junk));
        EXPECT_FALSE(dialog.findChild<QPushButton*>("OKButton")->isEnabled());
        dialog.SetFileName(QString::fromStdString(file));
        ASSERT_TRUE(dialog.findChild<QPushButton*>("OKButton")->isEnabled());
        EXPECT_EQ(dialog.findChild<QLabel*>("RecordCount")->text(), "1");
        prompt_.ExpectDialog("1 subject read", mrOk);
        dialog.Run();
    }
    EXPECT_EQ(Patients(), 2);
}

// The export dialog says what the format protects: the earlier scrambling is named as no
// encryption, plain text as readable by anyone.
TEST_F(ExchangeDialogTest, TheExportSaysWhatItsFormatProtects) {
    TPatientExportForm dialog(TPatientExportSources{});
    auto* note = dialog.findChild<QLabel*>("FormatNote");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text().toStdString(),
              "Format \"Velto patients\": encrypted with the database password the installations share.");
    const struct {
        const char* format;
        const char* note;
    } cases[] = {
        {"Velto patients, scrambled",
         "Format \"Velto patients, scrambled\": the earlier scrambling, which is not encryption: anyone who knows the "
         "program can read the file without the password."},
        {"Velto patients, unencrypted",
         "Format \"Velto patients, unencrypted\": plain text, which anyone who gets hold of the file can read."},
        {"Velto patients", "Format \"Velto patients\": encrypted with the database password the installations share."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_TRUE(dialog.Export().SelectFormat(c.format));
        dialog.SetFileName(QString::fromStdString((fixture_->Dir() / ("f" + std::to_string(++n) + ".svx")).string()));
        EXPECT_EQ(note->text().toStdString(), c.note);
    }
}

TEST_F(ExchangeDialogTest, EveryTextHasItsDanishEntry) {
    TPatientExportForm exportDialog(TPatientExportSources{});
    TPatientImportForm importDialog(*material_->JournalData());
    TNlDictionary& dictionary = fixture_->Mediator().MainDictionary();
    const int danish = dictionary.IndexOfLanguageCode("da/dk");
    ASSERT_GT(danish, 0);
    std::set<std::string> missing;
    std::function<void(QObject*)> walk = [&](QObject* o) {
        for (const QByteArray& name : o->dynamicPropertyNames())
            if (name.startsWith("native_")) {
                const std::string text = o->property(name.constData()).toString().toStdString();
                if (!text.empty() && !dictionary.Translation(text, danish)) missing.insert(text);
            }
        for (QObject* child : o->children()) walk(child);
    };
    walk(&exportDialog);
    walk(&importDialog);
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}
