// The patient exchange dialogs over the Qt-free exchange runs.
#include "ui/dialogs/ExchangeForms.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/ScopeGuard.h"
#include "core/base/Translate.h"
#include "gui/GuiTexts.h"
#include "gui/Guarded.h"
#include "exchange/run/PatientExchange.h"
#include "model/central/MediatorDM.h"
#include "model/journal/JournalModule.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace velto::ui {

using gui::Q;
using gui::S;
using gui::Tr;

namespace {

// What the export's format protects, under the file name: the earlier scrambling is named for
// what it is, no encryption.
const char* const SSealedNote = "Format \"%s\": encrypted with the database password the installations share.";
const char* const SScrambledNote = "Format \"%s\": the earlier scrambling, which is not encryption: anyone who "
                                   "knows the program can read the file without the password.";
const char* const SPlainNote = "Format \"%s\": plain text, which anyone who gets hold of the file can read.";

}  // namespace

// ---- the common dialog ----

TStandardExchangeForm::TStandardExchangeForm(std::unique_ptr<TStandardExchange> run, const char* caption,
                                             QWidget* parent)
    : QDialog(parent), TBuildForm(static_cast<QWidget&>(*this)), run_(std::move(run)) {
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->setObjectName("PageControl");
    auto* sheet = new QWidget;
    sheet->setObjectName("GeneralSheet");
    general_ = new QVBoxLayout(sheet);
    auto* fileRow = new QHBoxLayout;
    auto* fileLabel = new QLabel("File", sheet);
    fileLabel->setObjectName("FileLabel");
    fileBox_ = new QComboBox(sheet);
    fileBox_->setObjectName("FileNameCombo");
    fileBox_->setEditable(true);
    fileBox_->setAccessibleName("File");
    fileBox_->lineEdit()->setAccessibleName("File");
    fileBox_->setProperty("noTranslate", true);
    fileBox_->setMinimumWidth(260);
    fileLabel->setBuddy(fileBox_);
    auto* browse = new QToolButton(sheet);
    browse->setObjectName("FileButton");
    browse->setText("...");
    browse->setProperty("noTranslate", true);
    browse->setToolTip("Select files via the file explore");
    browse->setAccessibleName("Select files via the file explore");
    fileRow->addWidget(fileLabel);
    fileRow->addWidget(fileBox_, 1);
    fileRow->addWidget(browse);
    general_->addLayout(fileRow);
    pages_->addTab(sheet, "General");
    layout->addWidget(pages_, 1);
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    ok_->setObjectName("OKButton");
    ok_->setEnabled(false);
    ok_->setDefault(true);
    cancel_ = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    cancel_->setObjectName("CancelButton");
    layout->addWidget(buttons);
    connect(ok_, &QPushButton::clicked, this, [this] { gui::Guarded([this] { Run(); }); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(fileBox_, &QComboBox::editTextChanged, this,
            [this](const QString& text) { gui::Guarded([this, text] { SetFileName(text); }); });
    connect(browse, &QToolButton::clicked, this, [this] {
        gui::Guarded([this] {
            const QString chosen = ChooseFile();
            if (chosen.isEmpty()) return;
            RememberFolder(chosen);
            fileBox_->setEditText(chosen);
        });
    });
}

TStandardExchangeForm::~TStandardExchangeForm() = default;

QString TStandardExchangeForm::QtFilter(const std::string& filter) {
    const QStringList parts = Q(filter).split('|');
    QStringList entries;
    for (int i = 0; i + 1 < parts.size(); i += 2) entries << parts[i];
    return entries.join(";;");
}

void TStandardExchangeForm::SetFileName(const QString& name) {
    if (fileBox_->currentText() != name) {
        const QSignalBlocker quiet(fileBox_);
        fileBox_->setEditText(name);
    }
    run_->SetFileName(S(name));
    Checked();
}

QString TStandardExchangeForm::FileName() const { return fileBox_->currentText(); }

namespace {
constexpr const char* kFolderSection = "Exchange";
constexpr const char* kFolderName = "LastFolder";
}  // namespace

QString TStandardExchangeForm::StartPath() const {
    const QFileInfo named(FileName());
    if (!FileName().isEmpty() && named.isAbsolute() && named.dir().exists()) return named.absoluteFilePath();
    const QString last = Q(Settings().ReadString(kFolderSection, kFolderName, std::string(), true));
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    return QDir::homePath();
}

void TStandardExchangeForm::RememberFolder(const QString& fileName) {
    const QFileInfo file(fileName);
    if (fileName.isEmpty() || !file.dir().exists()) return;
    Settings().WriteString(kFolderSection, kFolderName, S(file.absolutePath()), true);
}

void TStandardExchangeForm::Checked() {
    ok_->setEnabled(run_->CheckPassed());
    // Why a file is refused, where the run can tell.
    ok_->setToolTip(run_->CheckPassed() || run_->Refusal().empty() ? QString() : Q(run_->Refusal()));
    ShowCheck();
}

void TStandardExchangeForm::Run() {
    ApplyOptions();
    // Whatever happens, the dialog stays for another run or for closing; the error is shown.
    TScopeExit after([this] {
        ok_->setDefault(false);
        cancel_->setText(Tr("&Close"));
        cancel_->setToolTip(Tr("Close"));
        cancel_->setDefault(true);
        disconnect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
        connect(cancel_, &QPushButton::clicked, this, &QDialog::accept, Qt::UniqueConnection);
    });
    run_->Execute();
    RememberFolder(fileBox_->currentText());
    run_->SetFileName(S(fileBox_->currentText()));
    Checked();
}

// ---- import ----

TPatientImportForm::TPatientImportForm(TJournalModule& journal, QWidget* parent)
    : TStandardExchangeForm(std::make_unique<TPatientImport>(), "Patient import", parent),
      import_(static_cast<TPatientImport*>(&Exchange())) {
    setObjectName("PatientImportForm");
    ok_->setText("Import");
    ok_->setStatusTip("Reads the stated file");
    cancel_->setToolTip("Close without importing");
    auto* countRow = new QHBoxLayout;
    auto* countLabel = new QLabel("Number of records:", this);
    countLabel->setObjectName("RecordCountLabel");
    count_ = new QLabel("0", this);
    count_->setObjectName("RecordCount");
    count_->setProperty("noTranslate", true);
    countRow->addWidget(countLabel);
    countRow->addWidget(count_);
    countRow->addStretch(1);
    GeneralLayout()->addLayout(countRow);
    GeneralLayout()->addStretch(1);

    auto* condition = new QWidget;
    condition->setObjectName("ConditionSheet");
    auto* conditionLayout = new QVBoxLayout(condition);
    auto* subjects = new QGroupBox("Subjects", condition);
    subjects->setObjectName("SubjectsGroup");
    auto* subjectsLayout = new QVBoxLayout(subjects);
    auto box = [](QWidget* group, QVBoxLayout* into, const char* name, const char* caption, const char* hint, bool on) {
        auto* check = new QCheckBox(caption, group);
        check->setObjectName(name);
        check->setToolTip(hint);
        check->setChecked(on);
        into->addWidget(check);
        return check;
    };
    createNew_ = box(subjects, subjectsLayout, "CreateNewCheck", "Create new", "Creates new subjects", true);
    changeExisting_ = box(subjects, subjectsLayout, "ChangeExistingCheck", "Change existing",
                          "Make changes on existing subjects", true);
    QCheckBox* deleteFolder = box(subjects, subjectsLayout, "DeleteFolderCheck", "Delete folder",
                                  "Deletes existing subjects which can not be found in the import file", false);
    deleteFolder->setEnabled(false);
    auto* converting = new QGroupBox("Converting", condition);
    converting->setObjectName("ConvertingGroup");
    auto* convertingLayout = new QVBoxLayout(converting);
    adjustSpaces_ = box(converting, convertingLayout, "AdjustSpacesCheck", "Adjust spaces",
                        "Removes needless spaces from the texts", true);
    conditionLayout->addWidget(subjects);
    conditionLayout->addWidget(converting);
    conditionLayout->addStretch(1);
    Pages()->addTab(condition, "Condition");

    import_->Visible = true;
    import_->InitBase = [&journal](TDataSet& base, bool diabetic) { journal.InitBase(base, diabetic); };
    import_->DoCreate();
    FormCreate();
    SetFileName(Q(import_->GetFileName()));
}

TPatientImportForm::~TPatientImportForm() { FormDestroy(); }

void TPatientImportForm::ApplyOptions() {
    import_->CreateNew = createNew_->isChecked();
    import_->ChangeExisting = changeExisting_->isChecked();
    import_->AdjustSpaces = adjustSpaces_->isChecked();
}

void TPatientImportForm::ShowCheck() { count_->setText(QString::number(import_->RecordCountShown)); }

QString TPatientImportForm::ChooseFile() {
    return QFileDialog::getOpenFileName(this, Tr("Patient import"), StartPath(),
                                        QtFilter(TranslateText(SPatientImportFileFilter)), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

// ---- export ----

TPatientExportForm::TPatientExportForm(const TPatientExportSources& sources, QWidget* parent)
    : TStandardExchangeForm(std::make_unique<TPatientExport>(), "Patient export", parent),
      export_(static_cast<TPatientExport*>(&Exchange())) {
    setObjectName("PatientExportForm");
    ok_->setText("Export");
    ok_->setStatusTip("Serves out data to the current path");
    cancel_->setToolTip("Close without exporting");
    formatNote_ = new QLabel(this);
    formatNote_->setObjectName("FormatNote");
    formatNote_->setWordWrap(true);
    formatNote_->setProperty("noTranslate", true);
    GeneralLayout()->addWidget(formatNote_);
    GeneralLayout()->addStretch(1);

    auto* volume = new QWidget;
    volume->setObjectName("VolumeSheet");
    auto* volumeLayout = new QVBoxLayout(volume);
    auto* group = new QGroupBox("Source", volume);
    group->setObjectName("SourceGroup");
    auto* groupLayout = new QVBoxLayout(group);
    source_ = new QButtonGroup(group);
    int index = 0;
    for (const auto& [name, caption] : {std::pair{"AllPatientsRadio", "All patients"},
                                        std::pair{"MarkedPatientsRadio", "All marked patients"},
                                        std::pair{"QueryPatientsRadio", "All patients from query"},
                                        std::pair{"SelectedPatientsRadio", "All selected patients from query"},
                                        std::pair{"CurrentPatientRadio", "Current patient"}}) {
        auto* radio = new QRadioButton(caption, group);
        radio->setObjectName(name);
        source_->addButton(radio, index++);
        groupLayout->addWidget(radio);
    }
    volumeLayout->addWidget(group);
    auto* countRow = new QHBoxLayout;
    auto* countLabel = new QLabel("Total patients to export:", volume);
    countLabel->setObjectName("ExportCountLabel");
    count_ = new QLabel(volume);
    count_->setObjectName("ExportCount");
    count_->setProperty("noTranslate", true);
    countRow->addWidget(countLabel);
    countRow->addWidget(count_);
    countRow->addStretch(1);
    volumeLayout->addLayout(countRow);
    volumeLayout->addStretch(1);
    Pages()->addTab(volume, "Volume");

    export_->Visible = true;
    export_->QueryPatients = sources.QueryPatients;
    export_->SelectedPatients = sources.SelectedPatients;
    export_->CurrentPatientId = sources.CurrentPatientId;
    export_->DoCreate();
    for (int i = 0; i < 5; ++i)
        source_->button(i)->setEnabled(export_->ChoiceEnabled(static_cast<TPatientExportChoice>(i)));
    connect(source_, &QButtonGroup::idClicked, this, [this](int id) { gui::Guarded([this, id] { Choose(id); }); });
    FormCreate();
    Choose(sources.PresetCurrent && source_->button(4)->isEnabled() ? 4 : 0);
}

TPatientExportForm::~TPatientExportForm() { FormDestroy(); }

void TPatientExportForm::Choose(int choice) {
    source_->button(choice)->setChecked(true);
    export_->SetChoice(static_cast<TPatientExportChoice>(choice));
    SetFileName(Q(export_->GetFileName()));
}

void TPatientExportForm::ShowCheck() {
    count_->setText(Q(export_->CountText()));
    const char* note = !export_->FormatEncrypted() ? SPlainNote : export_->FormatScrambled() ? SScrambledNote : SSealedNote;
    formatNote_->setText(Q(Format(TranslateText(note), export_->CurrentFormat())));
}

QString TPatientExportForm::ChooseFile() {
    return QFileDialog::getSaveFileName(this, Tr("Patient export"), StartPath(), QtFilter(export_->GetFileFilter()),
                                        nullptr, QFileDialog::DontConfirmOverwrite);
}

}  // namespace velto::ui
