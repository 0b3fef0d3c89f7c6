// The work window's frame: actions, menus, tool bar, pages, status bar, placement, language and
// country, what reaches across pages, and closing.
#include "ui/work/WorkWindow.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/base/ScopeGuard.h"
#include "core/base/Translate.h"
#include "core/data/DataSetUtils.h"
#include "gui/GuiTexts.h"
#include "gui/Guarded.h"
#include "gui/ModalDialogs.h"
#include "model/central/MediatorDM.h"
#include "model/central/ModuleAssembly.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"
#include "model/risk/CalculationModule.h"
#include "ui/controls/LayoutArithmetic.h"
#include "ui/controls/NlMenuBar.h"
#include "ui/dialogs/AboutForm.h"
#include "ui/dialogs/CompleteExportForm.h"
#include "ui/dialogs/ExchangeForms.h"
#include "ui/dialogs/ImportOldDataForm.h"
#include "ui/dialogs/PatientUpdateForm.h"
#include "ui/dialogs/WorkSettingsForm.h"
#include "ui/work/ArchivePage.h"
#include "ui/work/DebugPage.h"
#include "ui/work/JournalPage.h"
#include "ui/work/PatientPanel.h"
#include "ui/work/PredictionPanel.h"
#include "ui/work/RiskPanel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace velto::ui {

using gui::Q;
using gui::Tr;

// The actions only the menus and the tool bar hold.
struct TWorkWindow::TMenuActions {
    QAction* patientImportAction = nullptr;
    QAction* patientExportAction = nullptr;
    QAction* completeExportAction = nullptr;
    QAction* updateMedicalSystemAction = nullptr;
    QAction* exitAction = nullptr;
    QAction* settingsAction = nullptr;
    QAction* helpContentsAction = nullptr;
};

namespace {

// The window's placement as the settings store reads and writes it.
class TWindowGeometry : public IFormGeometry {
public:
    explicit TWindowGeometry(QMainWindow& window) : window_(window), rect_(window.normalGeometry()) {}
    int Left() const override { return rect_.left(); }
    void SetLeft(int value) override { rect_.moveLeft(value); }
    int Top() const override { return rect_.top(); }
    void SetTop(int value) override { rect_.moveTop(value); }
    int Width() const override { return rect_.width(); }
    void SetWidth(int value) override { rect_.setWidth(value); }
    int Height() const override { return rect_.height(); }
    void SetHeight(int value) override { rect_.setHeight(value); }
    // 0 normal, 1 minimised, 2 maximised, as the stored value counts.
    int WindowState() const override {
        if (window_.isMinimized()) return 1;
        return window_.isMaximized() ? 2 : 0;
    }
    void SetWindowState(int value) override { state_ = value; }
    bool ShiftHeld() const override { return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier; }

    // Puts the restored placement on the window, kept on a screen: a window stored on a monitor
    // that is gone would otherwise open out of reach.
    void Apply() {
        QRect rect = rect_;
        const QScreen* screen = QGuiApplication::screenAt(rect.center());
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            rect.setWidth(std::min(rect.width(), area.width()));
            rect.setHeight(std::min(rect.height(), area.height()));
            rect.moveLeft(std::clamp(rect.left(), area.left(), area.right() - rect.width() + 1));
            rect.moveTop(std::clamp(rect.top(), area.top(), area.bottom() - rect.height() + 1));
        }
        window_.setGeometry(rect);
        if (state_ == 2) window_.setWindowState(Qt::WindowMaximized);
        else if (state_ == 1) window_.setWindowState(Qt::WindowMinimized);
    }

private:
    QMainWindow& window_;
    QRect rect_;
    int state_ = 0;
};

QAction* NewAction(QObject* owner, const char* name, const char* caption, const char* shortHint,
                   const char* longHint, const QKeySequence& shortcut = {}) {
    auto* action = new QAction(caption, owner);
    action->setObjectName(name);
    if (shortHint) action->setToolTip(shortHint);
    if (longHint) action->setStatusTip(longHint);
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    return action;
}

}  // namespace

TWorkWindow::TWorkWindow(TModuleAssembly& material, QWidget* parent)
    : QMainWindow(parent),
      TBuildForm(static_cast<QWidget&>(*this)),
      material_(material),
      country_(*material.CountryData()),
      journal_(*material.JournalData()),
      calculate_(*material.CalculateData()),
      archive_(journal_) {
    setObjectName("VTWorkForm");
    setProperty("untranslated", QStringList{"windowTitle"});  // the application's title
    OpenHelpFile = [](const std::string& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path))); };
    // Data of an older version is offered first; what an import wrote is read again by the
    // tables the modules opened before.
    if (OfferOldData(this)) RereadArchive();
    CreateMenus(CreateActions());
    CreatePages();

    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName("StatusBar");
    statusBar()->addWidget(statusLabel_, 1);
    statusBar()->setSizeGripEnabled(true);

    // The window's listeners to the modules, all connected here; each connection ends with the
    // window. While the settings are applied the country follows once, at their end.
    listeners_.push_back(material_.ConnectCountryChanged([this](TComponent&) {
        if (!applyingSettings_) gui::Guarded([this] { ApplyCountry(); });
    }));
    listeners_.push_back(Mediator().OnLanguageChange.Connect([this](TComponent&) {
        if (!applyingSettings_) gui::Guarded([this] { country_.LocateLanguage(Settings().GetDefaultLanguage()); });
    }));
    listeners_.push_back(
        journal_.OnPatientScroll.Connect([this](TDataSet&) { gui::Guarded([this] { PatientChanged(); }); }));
    listeners_.push_back(journal_.OnChanged.Connect(
        [this](TDataSet&) { gui::Guarded([this] { journalPage_->Risk().RefreshCharts(); }); }));
    journalPage_->Risk().Start();
    listeners_.push_back(calculate_.OnCalculated.Connect(
        [this](TComponent&) { gui::Guarded([this] { journalPage_->Prediction().CalculationDone(); }); }));
    listeners_.push_back(calculate_.OnNotCalculated.Connect(
        [this](TComponent&) { gui::Guarded([this] { journalPage_->Prediction().CalculationImpossible(); }); }));

    ApplySettings();
    journal_.Changed(journal_.Patient());
    journalPage_->Patient().UpdateAge();
    // The country's default horizon and the horizons the model allows (nothing is calculated
    // yet: the calculation waits until the window is made).
    journalPage_->Prediction().StartPrediction();
    UpdateActions();
    calculate_.AutoCalc = true;
    PatientChanged();
    // After the assembly's own listener has compiled the model's other variant.
    listeners_.push_back(
        journal_.OnDiabetesChanged.Connect([this](TComponent&) { gui::Guarded([this] { ApplyCountry(); }); }));
    journal_.Patient().First();
    PatientShown();
    journalPage_->JournalShown();
    archivePage_->SortByFirstColumn();

    setMinimumSize(ScaledPixels(620, this), ScaledPixels(492, this));
    // The first start opens at a size that fits the screen, centred on it; from the second start
    // on the stored placement (restored below) decides.
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        // The frame (title bar on top, thin borders elsewhere) lies outside the window's rectangle.
        const int border = ScaledPixels(4, this), title = ScaledPixels(28, this);
        const QRect area = screen->availableGeometry().adjusted(border, title + border, -border, -border);
        const TWindowSize size = FirstStartSize(area.width(), area.height(), minimumWidth(), minimumHeight());
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, QSize(size.Width, size.Height), area));
    }
    // Shift held while the window is made opens it with its designed layout.
    FormCreate(&country_);
}

TWorkWindow::~TWorkWindow() {
    // The pages let go of their widgets' signals and hooks as they go, and so does the window
    // (connections_, listeners_); the patient being typed is the patient panel's to keep.
    FormDestroy();
}

TWorkWindow::TMenuActions TWorkWindow::CreateActions() {
    TMenuActions more;
    newPatientAction_ = NewAction(this, "NewPatientAction", "New patient", "New patient", "Create a new patient",
                                  QKeySequence("Ctrl+Shift+P"));
    newExaminationAction_ = NewAction(this, "NewExaminationAction", "New examination", "New examination",
                                      "Create a new examination", QKeySequence("Ctrl+Shift+E"));
    deletePatientAction_ = NewAction(this, "DeletePatientAction", "Delete patient", "Delete patient",
                                     "Delete current patient", QKeySequence("Ctrl+Alt+P"));
    deleteExaminationAction_ = NewAction(this, "DeleteExaminationAction", "Delete examination", "Delete examination",
                                         "Delete current examination", QKeySequence("Ctrl+Alt+E"));
    printAction_ = NewAction(this, "PrintAction", "Print...", "Print", "Print current examination", QKeySequence("Ctrl+P"));
    more.patientImportAction = NewAction(this, "PatientImportAction", "Patient import...", "Import patient(s)",
                                     "Import one or more patients");
    more.patientExportAction = NewAction(this, "PatientExportAction", "Patient export...", "Export patient(s)",
                                     "Export one or more patients");
    more.completeExportAction = NewAction(this, "CompleteExportAction", "Complete export...", nullptr, nullptr);
    more.updateMedicalSystemAction = NewAction(this, "UpdateMedicalSystemAction", "Update medical system", nullptr, nullptr);
    connect(newPatientAction_, &QAction::triggered, &connections_, [this] { gui::Guarded([this] { NewPatient(); }); });
    connect(deletePatientAction_, &QAction::triggered, &connections_, [this] { gui::Guarded([this] { DeletePatient(); }); });
    connect(newExaminationAction_, &QAction::triggered, &connections_, [this] { gui::Guarded([this] { NewExamination(); }); });
    connect(deleteExaminationAction_, &QAction::triggered, &connections_,
            [this] { gui::Guarded([this] { DeleteExamination(); }); });
    connect(more.patientImportAction, &QAction::triggered, &connections_, [this] { gui::Guarded([this] { ShowPatientImport(); }); });
    connect(more.patientExportAction, &QAction::triggered, &connections_, [this] { gui::Guarded([this] { ShowPatientExport(); }); });
    connect(more.completeExportAction, &QAction::triggered, &connections_,
            [this] { gui::Guarded([this] { ShowCompleteExport(); }); });
    connect(more.updateMedicalSystemAction, &QAction::triggered, &connections_,
            [this] { gui::Guarded([this] { ShowMedicalUpdate(); }); });
    // The printing window brings this action to life; until it is there the action stays
    // disabled rather than pretend to work.
    printAction_->setEnabled(false);

    more.exitAction = NewAction(this, "FilesCloseMenu", "Exit", nullptr, nullptr, QKeySequence("Alt+F4"));
    connect(more.exitAction, &QAction::triggered, this, &QWidget::close);
    more.settingsAction = NewAction(this, "FunctionsSettingsMenu", "Settings...", nullptr, nullptr);
    connect(more.settingsAction, &QAction::triggered, &connections_, [this] { gui::Guarded([this] { ShowSettings(); }); });
    more.helpContentsAction = NewAction(this, "HelpContentsMenu", "Contents", nullptr, nullptr, QKeySequence(Qt::Key_F1));
    connect(more.helpContentsAction, &QAction::triggered, &connections_, [this] { gui::Guarded([this] { ShowHelp(); }); });
    aboutAction_ = NewAction(this, "HelpAboutMenu", "About %s...", nullptr, nullptr);
    aboutAction_->setProperty("untranslated", QStringList{"text"});  // formatted in ApplyCountry
    connect(aboutAction_, &QAction::triggered, &connections_, [this] {
        gui::Guarded([this] {
            TVTAboutForm about(this);
            gui::ExecModal(about);
        });
    });
    for (QAction* a : {newPatientAction_, newExaminationAction_, deletePatientAction_, deleteExaminationAction_,
                       printAction_, more.exitAction, more.helpContentsAction})
        addAction(a);  // shortcuts work wherever the focus is in the window
    return more;
}

void TWorkWindow::CreateMenus(const TMenuActions& more) {
    // The menu itself is never shown as a classic menu bar: the menu bar control shows it as
    // tool buttons.
    auto* menu = new QMenuBar(this);
    menu->setObjectName("MainMenu");
    menu->setNativeMenuBar(false);
    menu->hide();
    // The captions' accelerators open the menus with Alt and the letter; F10 opens the first.
    QMenu* files = menu->addMenu("&Files");
    files->setObjectName("FilesMenu");
    newMenu_ = files->addMenu("New");
    newMenu_->setObjectName("FilesNewMenu");
    newMenu_->addActions({newPatientAction_, newExaminationAction_});
    deleteMenu_ = files->addMenu("Delete");
    deleteMenu_->setObjectName("FilesDeleteMenu");
    deleteMenu_->addActions({deletePatientAction_, deleteExaminationAction_});
    files->addSeparator();
    files->addAction(printAction_);
    files->addSeparator();
    files->addActions({more.patientImportAction, more.patientExportAction, more.completeExportAction});
    files->addSeparator();
    files->addAction(more.updateMedicalSystemAction);
    files->addSeparator();
    files->addAction(more.exitAction);
    QMenu* functions = menu->addMenu("F&unctions");
    functions->setObjectName("FunctionsMenu");
    functions->addAction(more.settingsAction);
    QMenu* help = menu->addMenu("&Help");
    help->setObjectName("HelpMenu");
    help->addActions({more.helpContentsAction, aboutAction_});

    auto* bar = addToolBar("Menu bar");
    bar->setObjectName("ControlBar");
    bar->setMovable(false);
    auto* menuBar = new TNlMenuBar(bar);
    menuBar->setObjectName("MenuBar");
    menuBar->SetMenu(menu);
    bar->addWidget(menuBar);
    auto* firstMenu = new QShortcut(QKeySequence(Qt::Key_F10), this);
    firstMenu->setObjectName("FirstMenuShortcut");
    connect(firstMenu, &QShortcut::activated, menuBar, [menuBar] { menuBar->Popup(0); });

    auto* tools = addToolBar("Toolbar");
    tools->setObjectName("ToolBar1");
    tools->setMovable(false);
    tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    newButton_ = new QToolButton(tools);
    newButton_->setObjectName("NewButton");
    auto* newDrop = new QMenu(newButton_);
    newDrop->addActions({newPatientAction_, newExaminationAction_});
    newButton_->setMenu(newDrop);
    newButton_->setPopupMode(QToolButton::MenuButtonPopup);
    tools->addWidget(newButton_);
    tools->addSeparator();
    deleteButton_ = new QToolButton(tools);
    deleteButton_->setObjectName("DeleteButton");
    auto* deleteDrop = new QMenu(deleteButton_);
    deleteDrop->addActions({deletePatientAction_, deleteExaminationAction_});
    deleteButton_->setMenu(deleteDrop);
    deleteButton_->setPopupMode(QToolButton::MenuButtonPopup);
    tools->addWidget(deleteButton_);
    tools->addSeparator();
    tools->addAction(printAction_);
    tools->addSeparator();
    tools->addActions({more.patientImportAction, more.patientExportAction});
    tools->addSeparator();
    tools->addAction(more.updateMedicalSystemAction);
}


void TWorkWindow::CreatePages() {
    mainPageControl_ = new QTabWidget(this);
    mainPageControl_->setObjectName("MainPageControl");
    mainPageControl_->setTabPosition(QTabWidget::West);
    mainPageControl_->setAccessibleName("Pages");

    archivePage_ = std::make_unique<TArchivePage>(*this, journal_, country_);
    journalPage_ = std::make_unique<TJournalPage>(*this, country_, journal_, calculate_, archive_);
    debugPage_ = std::make_unique<TDebugPage>(*this, journal_);

    mainPageControl_->addTab(&archivePage_->Sheet(), "Archive");
    mainPageControl_->addTab(&journalPage_->Sheet(), "Journal");
    QWidget* debugSheet = &debugPage_->Sheet();
    if (Settings().GetCanDebug()) mainPageControl_->addTab(debugSheet, "Debug");
    else debugSheet->setParent(this), debugSheet->hide();
    setCentralWidget(mainPageControl_);

    connect(mainPageControl_, &QTabWidget::currentChanged, &connections_, [this] {
        // Every page not shown is left: when one may not be left (the journal page, where the
        // patient is to be corrected), it is shown again.
        const TWorkPage& shown = CurrentPage();
        for (TWorkPage* page : Pages())
            if (page != &shown && !page->Leave()) {
                mainPageControl_->setCurrentWidget(&page->Sheet());
                return;
            }
        gui::Guarded([this] {
            UpdateActions();
            PostIfEditing(journal_.Journal());
        });
    });
}

std::vector<TWorkPage*> TWorkWindow::Pages() const {
    std::vector<TWorkPage*> pages;
    for (TWorkPage* page : {static_cast<TWorkPage*>(archivePage_.get()), static_cast<TWorkPage*>(journalPage_.get()),
                            static_cast<TWorkPage*>(debugPage_.get())})
        if (page) pages.push_back(page);  // all of them once the window is made
    return pages;
}

TWorkPage& TWorkWindow::CurrentPage() const {
    const QWidget* current = mainPageControl_->currentWidget();
    for (TWorkPage* page : Pages())
        if (&page->Sheet() == current) return *page;
    return *archivePage_;
}

int TWorkWindow::GetPageIndex() const {
    if (mainPageControl_->currentWidget() != &archivePage_->Sheet()) return 2;
    return archivePage_->TabIndex();
}

void TWorkWindow::SetPageIndex(int index) {
    if (index == 0 || index == 1) {
        mainPageControl_->setCurrentWidget(&archivePage_->Sheet());
        archivePage_->SetTabIndex(index);
    } else if (index == 2) {
        mainPageControl_->setCurrentWidget(&journalPage_->Sheet());
    }
}

void TWorkWindow::ShowPage(TWorkPage& page) {
    mainPageControl_->setCurrentWidget(&page.Sheet());
    UpdateActions();
}

void TWorkWindow::UpdateActions() {
    newMenu_->setEnabled(true);
    deleteMenu_->setEnabled(true);
    QAction* newAction = nullptr;
    QAction* deleteAction = nullptr;
    switch (CurrentPage().Subject()) {
    case TPageSubject::Patient:
        newAction = newPatientAction_;
        deleteAction = deletePatientAction_;
        break;
    case TPageSubject::Examination:
        newAction = newExaminationAction_;
        deleteAction = deleteExaminationAction_;
        break;
    case TPageSubject::Disabled:
        newMenu_->setEnabled(false);
        deleteMenu_->setEnabled(false);
        break;
    case TPageSubject::None:
        break;
    }
    // A button without an action is disabled; with one it takes the action's caption and hints.
    auto bind = [](QToolButton* button, QAction* action, const QString& fallback) {
        button->setDefaultAction(action);
        if (!action) {
            button->setText(fallback);
            button->setEnabled(false);
        }
        button->setAccessibleName(button->text().remove('&'));
    };
    bind(newButton_, newAction, Tr("New"));
    bind(deleteButton_, deleteAction, Tr("Delete"));
}

void TWorkWindow::PatientChanged() {
    journalPage_->PatientChanged();
    deletePatientAction_->setEnabled(!archive_.IsTestPatient() && archive_.Count() > 0);
}

void TWorkWindow::PatientShown() { journalPage_->PatientShown(); }

void TWorkWindow::SetPrintable(bool printable) { printAction_->setEnabled(printable); }

void TWorkWindow::ApplySettings() {
    // The language and its country are found first with their events held back; the country
    // then follows once (the language may also have changed within the same country).
    {
        TScopeFlag quiet(applyingSettings_);
        const std::string language = Mediator().ApplyDefaultRegion();
        country_.LocateLanguage(language);
        FormatSettings().ShortDateFormat = country_.BirthDateFormat();
        FormatSettings().DateSeparator = '-';
        journal_.Patient().Refresh();
        journal_.Journal().Refresh();
    }
    ApplyCountry();
}

void TWorkWindow::ApplyCountry() {
    if (const char separator = country_.CountrySeparator()) FormatSettings().DecimalSeparator = separator;
    if (!country_.BirthDateFormat().empty()) FormatSettings().ShortDateFormat = country_.BirthDateFormat();
    ApplyDateFormat();
    journalPage_->Patient().ApplyCountry();
    helpFile_ = country_.HelpFile();
    material_.ReloadExpressions();
    // Another model may have other horizons.
    journalPage_->Prediction().FillPredictionBox();
    journalPage_->RebuildValueGrids();
    TRiskPanel& risk = journalPage_->Risk();
    risk.ApplyCountry();
    Translate();
    risk.BuildButtons();
    risk.RefreshCharts();
    journalPage_->FillDoctors();
    journalPage_->Prediction().UpdateNotUsedWarning();
    for (QToolBar* bar : findChildren<QToolBar*>())
        for (QToolButton* button : bar->findChildren<QToolButton*>()) button->setAutoRaise(Settings().GetUseFlatButtons());
    setWindowTitle(QApplication::applicationDisplayName());
    aboutAction_->setText(Tr("About %s...").replace("%s", windowTitle()));
    archivePage_->Redraw();
    UpdateActions();
}

void TWorkWindow::ShowSettings() {
    // Applying the settings reads the patients again, which would store a patient being typed
    // past its checks.
    if (!journalPage_->Patient().Leave()) return;
    PostIfEditing(journal_.Exam());
    PostIfEditing(journal_.Base());
    {
        TVTWorkSettingsForm dialog(this);
        if (gui::ExecModal(dialog) == QDialog::Accepted) ApplySettings();
    }
    // The dialog stores the doctors it edits whichever way it closes.
    journalPage_->FillDoctors();
    journalPage_->Prediction().UpdateNotUsedWarning();
}

void TWorkWindow::ApplyDateFormat() {
    // The date boxes take the digits of the country's format: every d, m and y a digit, the
    // separators as they are.
    std::string mask;
    for (const char c : country_.BirthDateFormat())
        mask += (c == 'd' || c == 'm' || c == 'y' || c == 'D' || c == 'M' || c == 'Y') ? '9' : c;
    if (!mask.empty()) {
        const int width = 7 * static_cast<int>(country_.BirthDateFormat().size()) + 12;
        archivePage_->SetDateMask(mask, width);
        journal_.Patient().FieldByName("Birth date").EditMask = mask + ";1;_";
        journal_.Journal().FieldByName("Date").EditMask = mask + ";1;_";
        // The date boxes take the new mask, and show their dates in it.
        journalPage_->Patient().SetDateWidth(width);
        journalPage_->SetDateWidth(width);
    }
    archivePage_->ClearSearch();
}

void TWorkWindow::LoadSettings() {
    SetPageIndex(Settings().GetLastActivePage());
    // The patient worked on last, when it is still there.
    if (const int last = Settings().GetLastPatient(); last > 0) journal_.Patient().Locate("Patient id", Variant(last));
    TWindowGeometry geometry(*this);
    Settings().RestoreFormPosition("Forms\\Work", geometry);
    geometry.Apply();
}

void TWorkWindow::SaveSettings() {
    Settings().SetLastActivePage(GetPageIndex());
    const TSVTable& patient = journal_.Patient();
    if (patient.Active() && !patient.IsEmpty() && patient.State() == TDataSetState::dsBrowse &&
        !patient.FieldByName("Patient id").IsNull())
        Settings().SetLastPatient(static_cast<int>(patient.FieldByName("Patient id").AsInteger()));
    TWindowGeometry geometry(*this);
    Settings().SaveFormPosition("Forms\\Work", geometry);
}

void TWorkWindow::ShowHelp() {
    const std::string path = InstallationDataPath(helpFile_);
    if (helpFile_.empty() || !QFileInfo(Q(path)).isFile())
        throw Exception(Format(TranslateText("The help file %s does not exist."), path));
    if (!OpenHelpFile || !OpenHelpFile(path))
        throw Exception(Format(TranslateText("The help file %s could not be opened."), path));
}

void TWorkWindow::RunSearch() { archivePage_->RunSearch(); }

void TWorkWindow::NewPatient() { journalPage_->NewPatient(); }

void TWorkWindow::DeletePatient() {
    if (archive_.DeletePatient()) PatientChanged();
}

void TWorkWindow::NewExamination() { journalPage_->NewExamination(); }

void TWorkWindow::DeleteExamination() { journalPage_->DeleteExamination(); }

void TWorkWindow::SetPredictionYears(int years) { journalPage_->Prediction().SetPredictionYears(years); }

void TWorkWindow::ChoseChart(int kind) { journalPage_->Risk().ChoseChart(kind); }

void TWorkWindow::UpdateNotUsedWarning() { journalPage_->Prediction().UpdateNotUsedWarning(); }

const std::vector<std::string>& TWorkWindow::KeptPatients() const { return journalPage_->Patient().KeptPatients(); }

void TWorkWindow::DescribeArchive(QJsonObject& state) {
    state["archive"] = archive_.Count();
    // What is typed into the patient list to find a name, as the list shows it.
    archivePage_->Describe(state);
    journalPage_->Patient().Describe(state);
}

void TWorkWindow::DescribeJournal(QJsonObject& state) { journalPage_->Describe(state); }

bool TWorkWindow::CanClose() {
    journalPage_->StopDeferredPost();  // the deferred post of a value happens below with the others
    if (sessionEnding_) {
        CommitSession();
        return true;
    }
    // A value that could not be written is told again, not refused in silence.
    journalPage_->RetellErrors();
    // The patient's checks, then the close rule for a stored patient without a birth date. A
    // post that fails keeps the window open with the error shown: nothing typed is lost; nor
    // does the window close on the existing patient the user chose to go to.
    std::optional<TPatientSaveOutcome> outcome;
    if (!gui::Guarded([&] { outcome = PostArchive(); }) || !outcome) return false;
    if (*outcome == TPatientSaveOutcome::WentToExisting) return false;
    return archive_.CheckClose() == TArchiveCloseCheck::MayClose;
}

void TWorkWindow::EndSession() {
    sessionEnding_ = true;
    const TScopeExit over([this] { sessionEnding_ = false; });
    close();
}

void TWorkWindow::CommitSession() {
    journalPage_->StopDeferredPost();
    // Nobody answers now: everything that can be posted is, the rest is kept or told.
    journalPage_->Patient().SaveAtSessionEnd();
    for (TDataSet* table : {static_cast<TDataSet*>(&journal_.Journal()), static_cast<TDataSet*>(&journal_.Exam()),
                            static_cast<TDataSet*>(&journal_.Base())}) {
        try {
            PostIfEditing(*table);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "velto: %s could not be saved: %s\n", table->Name.c_str(), e.what());
            table->Cancel();
        }
    }
}

void TWorkWindow::closeEvent(QCloseEvent* event) {
    bool allowed = false;
    gui::Guarded([&] { allowed = CanClose(); });
    if (!allowed) {
        event->ignore();
        return;
    }
    event->accept();
}

void TWorkWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The warning labels sit in a layout: only the button panels need fitting.
    if (journalPage_) gui::Guarded([this] { journalPage_->Risk().ArrangePanels(); });
}

std::optional<TPatientSaveOutcome> TWorkWindow::PostArchive() {
    const std::optional<TPatientSaveOutcome> outcome = journalPage_->Patient().Leave();
    if (!outcome) return outcome;
    for (TDataSet* table : {static_cast<TDataSet*>(&journal_.Journal()), static_cast<TDataSet*>(&journal_.Exam()),
                            static_cast<TDataSet*>(&journal_.Base())})
        PostIfEditing(*table);
    return outcome;
}

void TWorkWindow::RereadArchive() {
    const Variant current = journal_.Patient().Active() && !journal_.Patient().IsEmpty()
                                ? journal_.Patient().FieldByName("Patient id").Value()
                                : Variant();
    for (TSVTable* table : {&journal_.Patient(), &journal_.Journal(), &journal_.Base(), &journal_.Exam()})
        if (table->Active()) table->Refresh();
    if (!current.IsNull()) journal_.Patient().Locate("Patient id", current);
}

void TWorkWindow::ShowPatientImport() {
    if (!PostArchive()) return;
    {
        TPatientImportForm dialog(journal_, this);
        gui::ExecModal(dialog);
    }
    // What the import wrote is read again, the current patient kept where it still is.
    RereadArchive();
    PatientChanged();
}

void TWorkWindow::ShowCompleteExport() {
    if (!PostArchive()) return;
    {
        TCompleteExportForm dialog(this);
        gui::ExecModal(dialog);
    }
    RereadArchive();
    PatientChanged();
}

void TWorkWindow::ShowMedicalUpdate() {
    if (!PostArchive()) return;
    TSVTable& patient = journal_.Patient();
    const int id = patient.Active() && !patient.IsEmpty() && !patient.FieldByName("Patient id").IsNull()
                       ? static_cast<int>(patient.FieldByName("Patient id").AsInteger())
                       : 0;
    TPatientUpdateForm dialog(id, this);
    gui::ExecModal(dialog);
}

void TWorkWindow::ShowPatientExport() {
    if (!PostArchive()) return;
    TPatientExportSources sources;
    TSVTable& patient = journal_.Patient();
    if (patient.Active() && !patient.IsEmpty() && !patient.FieldByName("Patient id").IsNull())
        sources.CurrentPatientId = static_cast<int>(patient.FieldByName("Patient id").AsInteger());
    archivePage_->CollectExport(sources);
    sources.PresetCurrent = GetPageIndex() != 1;
    TPatientExportForm dialog(sources, this);
    gui::ExecModal(dialog);
    // The export cleared marks in the database.
    if (patient.Active() && patient.State() == TDataSetState::dsBrowse) patient.Refresh();
}

void TWorkWindow::ShowStatusHint(const QString& hint) { statusLabel_->setText(hint); }

bool TWorkWindow::event(QEvent* e) {
    // The long part of the current hint goes to the status bar.
    if (e->type() == QEvent::StatusTip) {
        ShowStatusHint(static_cast<QStatusTipEvent*>(e)->tip());
        return true;
    }
    return QMainWindow::event(e);
}

}  // namespace velto::ui
