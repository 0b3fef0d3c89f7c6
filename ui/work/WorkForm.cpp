// The work window's frame: actions, menus, tool bar, pages, status bar, placement, language and
// country, and closing.
#include "ui/work/WorkForm.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/base/Prompt.h"
#include "core/base/ScopeGuard.h"
#include "core/base/Translate.h"
#include "core/data/DataSetGuards.h"
#include "core/data/DataSetUtils.h"
#include "gui/FormTranslator.h"
#include "gui/GuiTexts.h"
#include "gui/Guarded.h"
#include "gui/ModalDialogs.h"
#include "model/risk/ChartWrap.h"
#include "model/central/MediatorDM.h"
#include "model/risk/VTWorkCalculateDM.h"
#include "model/country/VTWorkCountryDM.h"
#include "model/journal/VTWorkJournalDM.h"
#include "model/central/VTWorkMaterialDM.h"
#include "ui/dialogs/AboutForm.h"
#include "ui/controls/DBEdit.h"
#include "ui/dialogs/ExchangeForms.h"
#include "ui/controls/EditMask.h"
#include "ui/controls/LayoutArithmetic.h"
#include "ui/controls/FieldLink.h"
#include "ui/controls/NlDBGrid.h"
#include "model/archive/PatientSearch.h"
#include "core/db/Query.h"
#include "ui/controls/NlArranger.h"
#include "ui/controls/NlMenuBar.h"
#include "ui/controls/QtCharts.h"
#include "ui/controls/NlAdjustGrid.h"
#include "ui/controls/ValueGrid.h"
#include "ui/dialogs/WorkSettingsForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QBarSet>
#include <QChart>
#include <QComboBox>
#include <QTimer>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QValueAxis>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace velto::ui {

using gui::Q;
using gui::S;
using gui::Tr;

int ScaledPixels(int designed, const QWidget* widget) {
    const QScreen* screen = widget && widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return static_cast<int>(std::lround(designed * dpi / 96.0));
}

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

TVTWorkForm::TVTWorkForm(TVTWorkMaterialDataModule& material, QWidget* parent)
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
    CreateActions();
    CreateMenus();
    CreatePages();

    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName("StatusBar");
    statusBar()->addWidget(statusLabel_, 1);
    statusBar()->setSizeGripEnabled(true);

    // While the settings are applied the country follows once, at their end.
    countryChanged_ = material_.ConnectCountryChanged([this](TComponent&) {
        if (!applyingSettings_) gui::Guarded([this] { ApplyCountry(); });
    });
    languageChanged_ = Mediator().OnLanguageChange.Connect([this](TComponent&) {
        if (!applyingSettings_) gui::Guarded([this] { country_.LocateLanguage(Settings().GetDefaultLanguage()); });
    });
    patientScrolled_ =
        journal_.OnPatientScroll.Connect([this](TDataSet&) { gui::Guarded([this] { PatientChanged(); }); });
    journalChanged_ = journal_.OnChanged.Connect([this](TDataSet&) { gui::Guarded([this] { RefreshCharts(); }); });
    buttonWidth_ = ScaledPixels(120, this);
    chartWrap_ = std::make_unique<TChartWrap>(calculate_);
    // The button panels lay their buttons out in cells of the window's button width.
    for (TNlArranger* arranger : {barArranger_, progressArranger_, interventionArranger_, guidelineArranger_}) {
        arranger->Data().SetWidth(buttonWidth_);
        arranger->Data().SetHeight(25);
        arranger->Data().SetFixed(false);
    }
    calculated_ = calculate_.OnCalculated.Connect([this](TComponent&) { gui::Guarded([this] { CalculationDone(); }); });
    notCalculated_ =
        calculate_.OnNotCalculated.Connect([this](TComponent&) { gui::Guarded([this] { CalculationImpossible(); }); });

    ApplySettings();
    journal_.Changed(journal_.Patient());
    UpdateAge();
    // The country's default horizon and the horizons the model allows (nothing is calculated
    // yet: the calculation waits until the window is made).
    calculate_.UpdatePredictionYears();
    FillPredictionBox();
    SetPredictionYears(calculate_.PredictionYears());
    UpdateActions();
    calculate_.AutoCalc = true;
    PatientChanged();
    // After the assembly's own listener has compiled the model's other variant.
    diabetesChanged_ =
        journal_.OnDiabetesChanged.Connect([this](TComponent&) { gui::Guarded([this] { ApplyCountry(); }); });
    journal_.Patient().First();
    PatientSourceDataChange(nullptr);
    JournalSourceDataChange();
    patientGrid_->SetSortColumn(0);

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

TVTWorkForm::~TVTWorkForm() {
    // The widgets outlive this part of the window while Qt takes them down (hiding them moves
    // focus and resizes headers): none of their signals may reach the window's handlers then.
    for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
    // Nor may the value grids' and the grids' own hooks (a box that loses the focus while it is
    // hidden reports its text as chosen).
    for (TValueGrid* values : {baseValues_, examValues_})
        values->OnEnter = values->OnPick = values->OnExit = values->OnReturn = nullptr;
    for (TNlAdjustGrid* grid : {baseGrid_, examGrid_}) grid->OnChildKey = nullptr;
    comboTimer_->stop();
    gui::Guarded([this] { SaveDrugList(); });
    FormDestroy();
    // The results grid lets go of its query before the query goes (members go before widgets).
    queryGrid_->SetDataSet(nullptr, {});
}

void TVTWorkForm::CreateActions() {
    newPatientAction_ = NewAction(this, "NewPatientAction", "New patient", "New patient", "Create a new patient",
                                  QKeySequence("Ctrl+Shift+P"));
    newExaminationAction_ = NewAction(this, "NewExaminationAction", "New examination", "New examination",
                                      "Create a new examination", QKeySequence("Ctrl+Shift+E"));
    deletePatientAction_ = NewAction(this, "DeletePatientAction", "Delete patient", "Delete patient",
                                     "Delete current patient", QKeySequence("Ctrl+Alt+P"));
    deleteExaminationAction_ = NewAction(this, "DeleteExaminationAction", "Delete examination", "Delete examination",
                                         "Delete current examination", QKeySequence("Ctrl+Alt+E"));
    printAction_ = NewAction(this, "PrintAction", "Print...", "Print", "Print current examination", QKeySequence("Ctrl+P"));
    patientImportAction_ = NewAction(this, "PatientImportAction", "Patient import...", "Import patient(s)",
                                     "Import one or more patients");
    patientExportAction_ = NewAction(this, "PatientExportAction", "Patient export...", "Export patient(s)",
                                     "Export one or more patients");
    completeExportAction_ = NewAction(this, "CompleteExportAction", "Complete export...", nullptr, nullptr);
    updateMedicalSystemAction_ = NewAction(this, "UpdateMedicalSystemAction", "Update medical system", nullptr, nullptr);
    connect(newPatientAction_, &QAction::triggered, this, [this] { gui::Guarded([this] { NewPatient(); }); });
    connect(deletePatientAction_, &QAction::triggered, this, [this] { gui::Guarded([this] { DeletePatient(); }); });
    connect(newExaminationAction_, &QAction::triggered, this, [this] { gui::Guarded([this] { NewExamination(); }); });
    connect(deleteExaminationAction_, &QAction::triggered, this,
            [this] { gui::Guarded([this] { DeleteExamination(); }); });
    connect(patientImportAction_, &QAction::triggered, this, [this] { gui::Guarded([this] { ShowPatientImport(); }); });
    connect(patientExportAction_, &QAction::triggered, this, [this] { gui::Guarded([this] { ShowPatientExport(); }); });
    // The printing, complete export and medical-system windows bring these actions to life;
    // until they are there the actions stay disabled rather than pretend to work.
    for (QAction* a : {printAction_, completeExportAction_, updateMedicalSystemAction_})
        a->setEnabled(false);

    exitAction_ = NewAction(this, "FilesCloseMenu", "Exit", nullptr, nullptr, QKeySequence("Alt+F4"));
    connect(exitAction_, &QAction::triggered, this, &QWidget::close);
    settingsAction_ = NewAction(this, "FunctionsSettingsMenu", "Settings...", nullptr, nullptr);
    connect(settingsAction_, &QAction::triggered, this, [this] { gui::Guarded([this] { ShowSettings(); }); });
    helpContentsAction_ = NewAction(this, "HelpContentsMenu", "Contents", nullptr, nullptr, QKeySequence(Qt::Key_F1));
    connect(helpContentsAction_, &QAction::triggered, this, [this] { gui::Guarded([this] { ShowHelp(); }); });
    aboutAction_ = NewAction(this, "HelpAboutMenu", "About %s...", nullptr, nullptr);
    aboutAction_->setProperty("untranslated", QStringList{"text"});  // formatted in ApplyCountry
    connect(aboutAction_, &QAction::triggered, this, [this] {
        gui::Guarded([this] {
            TVTAboutForm about(this);
            gui::ExecModal(about);
        });
    });
    for (QAction* a : {newPatientAction_, newExaminationAction_, deletePatientAction_, deleteExaminationAction_,
                       printAction_, exitAction_, helpContentsAction_})
        addAction(a);  // shortcuts work wherever the focus is in the window
}

void TVTWorkForm::CreateMenus() {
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
    files->addActions({patientImportAction_, patientExportAction_, completeExportAction_});
    files->addSeparator();
    files->addAction(updateMedicalSystemAction_);
    files->addSeparator();
    files->addAction(exitAction_);
    QMenu* functions = menu->addMenu("F&unctions");
    functions->setObjectName("FunctionsMenu");
    functions->addAction(settingsAction_);
    QMenu* help = menu->addMenu("&Help");
    help->setObjectName("HelpMenu");
    help->addActions({helpContentsAction_, aboutAction_});

    auto* bar = addToolBar("Menu bar");
    bar->setObjectName("ControlBar");
    bar->setMovable(false);
    menuBar_ = new TNlMenuBar(bar);
    menuBar_->setObjectName("MenuBar");
    menuBar_->SetMenu(menu);
    bar->addWidget(menuBar_);
    auto* firstMenu = new QShortcut(QKeySequence(Qt::Key_F10), this);
    firstMenu->setObjectName("FirstMenuShortcut");
    connect(firstMenu, &QShortcut::activated, menuBar_, [this] { menuBar_->Popup(0); });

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
    tools->addActions({patientImportAction_, patientExportAction_});
    tools->addSeparator();
    tools->addAction(updateMedicalSystemAction_);
}

void TVTWorkForm::CreatePages() {
    mainPageControl_ = new QTabWidget(this);
    mainPageControl_->setObjectName("MainPageControl");
    mainPageControl_->setTabPosition(QTabWidget::West);
    mainPageControl_->setAccessibleName("Pages");

    archiveSheet_ = new QWidget;
    archiveSheet_->setObjectName("ArchiveSheet");
    gridPageControl_ = new QTabWidget(archiveSheet_);
    gridPageControl_->setObjectName("GridPageControl");
    gridPageControl_->setDocumentMode(true);
    auto* patientSheet = new QWidget;
    patientSheet->setObjectName("PatientSheet");
    patientGrid_ = new TNlDBGrid(patientSheet);
    patientGrid_->setObjectName("PatientGrid");
    patientGrid_->setAccessibleName(Tr("Patients"));
    // The list's columns sort by themselves, the patient id last so that equal names keep one
    // order; the patient list starts sorted by its first column. Names sort and are found by
    // typing without regard to case ("hansen" before "Sørensen", "j" finds Jones).
    patientGrid_->AllowSort = true;
    patientGrid_->AllowSearch = true;
    patientGrid_->KeyFields = "Patient id";
    for (const auto& [name, fields] : {std::pair{"PatientByLastName", "Last name;First name;Patient id"},
                                       std::pair{"PatientByFirstName", "First name;Last name;Patient id"}}) {
        const std::vector<TIndexDef>& defs = journal_.Patient().IndexDefs();
        if (std::none_of(defs.begin(), defs.end(), [&](const TIndexDef& d) { return d.Name == name; }))
            journal_.Patient().AddIndex(name, fields, ixCaseInsensitive);
    }
    patientGrid_->SetDataSet(
        &journal_.Patient(),
        {TGridColumn::Of("Last name", "Last name", 255).FollowingWidth().SortingByIndex("PatientByLastName"),
         TGridColumn::Of("First name", "First name", 253).FollowingWidth().SortingByIndex("PatientByFirstName"),
         TGridColumn::Of("Birth date", "Birth date", 90).Sorting("Birth date;Patient id")});
    // Delete and Enter in the list neither delete nor edit a patient.
    patientGrid_->BeforeDelete = [](TNlDBGrid&) { throw EAbort(); };
    patientGrid_->BeforeChoose = [](TNlDBGrid&) { throw EAbort(); };
    auto* patientLayout = new QVBoxLayout(patientSheet);
    patientLayout->setContentsMargins(0, 0, 0, 0);
    patientLayout->addWidget(patientGrid_);
    auto* querySheet = new QWidget;
    querySheet->setObjectName("QuerySheet");
    CreateSearchPanel(querySheet);
    gridPageControl_->addTab(patientSheet, "Patient");
    gridPageControl_->addTab(querySheet, "Query");
    auto* archiveLayout = new QVBoxLayout(archiveSheet_);
    archiveLayout->setContentsMargins(0, 0, 0, 0);
    archiveLayout->addWidget(gridPageControl_);

    CreateJournalPage();

    debugSheet_ = new QWidget;
    debugSheet_->setObjectName("DebugSheet");
    auto* ignoreTest = new QCheckBox("Ignore test patient", debugSheet_);
    ignoreTest->setObjectName("IgnoreTestPatientCheck");
    ignoreTest->setChecked(Settings().GetIgnoreTestPatient());
    connect(ignoreTest, &QCheckBox::toggled, this, [this](bool on) {
        gui::Guarded([this, on] {
            Settings().SetIgnoreTestPatient(on);
            PatientSourceDataChange(nullptr);
            PatientChanged();
        });
    });
    auto* canExchange = new QCheckBox("Can exchange", debugSheet_);
    canExchange->setObjectName("CanExchangeCheck");
    canExchange->setChecked(Settings().GetCanExchange());
    connect(canExchange, &QCheckBox::toggled, this, [this](bool on) { gui::Guarded([on] { Settings().SetCanExchange(on); }); });
    // The examination values as stored, for whoever looks into a calculation.
    auto* debugGrid = new TNlDBGrid(debugSheet_);
    debugGrid->setObjectName("DebugGrid");
    debugGrid->setAccessibleName("Examination values");
    debugGrid->SetDataSet(&journal_.Exam(), {TGridColumn::Of("Journal id", "Journal id", 70),
                                             TGridColumn::Of("Risk id", "Risk id", 60),
                                             TGridColumn::Of("Examination", "Examination", 100),
                                             TGridColumn::Of("Treatment", "Treatment", 100)});
    auto* debugLayout = new QVBoxLayout(debugSheet_);
    debugLayout->addWidget(ignoreTest);
    debugLayout->addWidget(canExchange);
    debugLayout->addWidget(debugGrid, 1);

    mainPageControl_->addTab(archiveSheet_, "Archive");
    mainPageControl_->addTab(journalSheet_, "Journal");
    if (Settings().GetCanDebug()) mainPageControl_->addTab(debugSheet_, "Debug");
    else debugSheet_->setParent(this), debugSheet_->hide();
    setCentralWidget(mainPageControl_);

    connect(mainPageControl_, &QTabWidget::currentChanged, this, [this] {
        // Leaving the journal page leaves the patient panel: its checks decide, and when they
        // fail the page stays where the patient is to be corrected.
        if (mainPageControl_->currentWidget() != journalSheet_) {
            bool left = false;
            gui::Guarded([this, &left] { left = LeavePatientPanel().has_value(); });
            // So do the value boxes: a text they refuse keeps the page, else the box would keep
            // a value not stored (and an examination box the keys typed on a page not shown).
            if (left) left = gui::Guarded([this] {
                PostLeftValue();
                PostIfEditing(journal_.Base());
            });
            if (!left) {
                mainPageControl_->setCurrentWidget(journalSheet_);
                return;
            }
        }
        gui::Guarded([this] {
            UpdateActions();
            PostIfEditing(journal_.Journal());
        });
    });
    connect(gridPageControl_, &QTabWidget::currentChanged, this, [this](int index) {
        gui::Guarded([this, index] {
            UpdateActions();
            if (index == 0) LocateSearchPatient();
        });
    });
}

void TVTWorkForm::CreateSearchPanel(QWidget* sheet) {
    query_ = std::make_unique<TQuery>();
    query_->DatabaseName = "PatientAlias";
    auto* panel = new QWidget(sheet);
    panel->setObjectName("QueryPanel");
    auto* grid = new QGridLayout(panel);
    auto addInput = [&](int column, const char* name, const char* label) {
        auto* caption = new QLabel(label, panel);
        caption->setObjectName(QString(name) + "Label");
        auto* edit = new QLineEdit(panel);
        edit->setObjectName(QString(name) + "Edit");
        edit->setAccessibleName(label);
        caption->setBuddy(edit);
        grid->addWidget(caption, 0, column);
        grid->addWidget(edit, 1, column);
        return edit;
    };
    queryLastName_ = addInput(0, "QueryLastName", "Last name");
    queryFirstName_ = addInput(1, "QueryFirstName", "First name");
    queryBirthDate_ = addInput(2, "QueryBirthDate", "Birth date");
    // Digits only, in the country's date format (ApplyCountry sets the mask).
    queryExport_ = new QCheckBox("Export", panel);
    queryExport_->setObjectName("QueryExportCheck");
    queryExport_->hide();
    auto* search = new QPushButton("Search", panel);
    search->setObjectName("SearchButton");
    search->setDefault(true);
    search->setAutoDefault(true);
    auto* newSearch = new QPushButton("New search", panel);
    newSearch->setObjectName("NewSearchButton");
    grid->addWidget(search, 1, 4);
    grid->addWidget(newSearch, 1, 5);
    grid->setColumnStretch(3, 1);
    for (QLineEdit* edit : {queryLastName_, queryFirstName_, queryBirthDate_})
        connect(edit, &QLineEdit::returnPressed, this, [this] { gui::Guarded([this] { RunSearch(); }); });
    connect(search, &QPushButton::clicked, this, [this] { gui::Guarded([this] { RunSearch(); }); });
    connect(newSearch, &QPushButton::clicked, this, [this] {
        ClearSearch();
        queryLastName_->setFocus();
    });

    queryGrid_ = new TNlDBGrid(sheet);
    queryGrid_->setObjectName("QueryGrid");
    queryGrid_->setAccessibleName("Search results");
    queryGrid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    queryGrid_->KeyFields = "Patient ID";
    queryGrid_->SetDataSet(query_.get(), {TGridColumn::Of("Last name", "Last name", 216).FollowingWidth(),
                                          TGridColumn::Of("First name", "First name", 220).FollowingWidth(),
                                          TGridColumn::Of("Birth date", "Birth date", 90)});
    queryGrid_->horizontalHeader()->hide();  // the inputs above are its titles
    // Each input stands over its column, as wide as the column: they are its titles.
    auto align = [this, grid] {
        const int left = queryGrid_->frameWidth() + queryGrid_->verticalHeader()->width();
        grid->setContentsMargins(left, grid->contentsMargins().top(), grid->contentsMargins().right(),
                                 grid->contentsMargins().bottom());
        grid->setHorizontalSpacing(1);
        int column = 0;
        for (QLineEdit* edit : {queryLastName_, queryFirstName_, queryBirthDate_}) {
            edit->setFixedWidth(std::max(queryGrid_->columnWidth(column) - 1, 20));
            ++column;
        }
    };
    connect(queryGrid_->horizontalHeader(), &QHeaderView::sectionResized, this, align);
    connect(queryGrid_->verticalHeader(), &QHeaderView::geometriesChanged, this, align);
    align();
    query_->AfterScroll = [this](TDataSet&) { gui::Guarded([this] { LocateSearchPatient(); }); };
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    layout->addWidget(queryGrid_, 1);
}

void TVTWorkForm::RunSearch() {
    query_->Close();
    TPatientSearchInput input;
    input.LastName = S(queryLastName_->text().trimmed());
    input.FirstName = S(queryFirstName_->text().trimmed());
    for (const QChar c : queryBirthDate_->text())
        if (c.isDigit()) input.BirthDigits += static_cast<char>(c.toLatin1());
    input.ExportOnly = queryExport_->isChecked();
    const TPatientSearchStatement statement = BuildPatientSearch(input, country_.BirthDateFormat());
    if (statement.Sql.empty()) return;  // no condition: the results stay empty
    query_->SetSQL(statement.Sql);
    for (const auto& [name, value] : statement.Params) query_->ParamByName(name).SetValue(value);
    query_->Open();
    LocateSearchPatient();
}

void TVTWorkForm::ClearSearch() {
    queryLastName_->clear();
    queryFirstName_->clear();
    queryBirthDate_->clear();
    queryExport_->setChecked(false);
}

void TVTWorkForm::LocateSearchPatient() {
    if (!query_->Active() || query_->IsEmpty()) return;
    journal_.Patient().Locate("Patient id", query_->FieldByName("Patient ID").Value());
}

int TVTWorkForm::GetPageIndex() const {
    if (mainPageControl_->currentWidget() != archiveSheet_) return 2;
    return gridPageControl_->currentIndex() == 1 ? 1 : 0;
}

void TVTWorkForm::SetPageIndex(int index) {
    if (index == 0 || index == 1) {
        mainPageControl_->setCurrentWidget(archiveSheet_);
        gridPageControl_->setCurrentIndex(index);
    } else if (index == 2) {
        mainPageControl_->setCurrentWidget(journalSheet_);
    }
}

void TVTWorkForm::UpdateActions() {
    newMenu_->setEnabled(true);
    deleteMenu_->setEnabled(true);
    QAction* newAction = nullptr;
    QAction* deleteAction = nullptr;
    const int page = GetPageIndex();
    if (mainPageControl_->currentWidget() == journalSheet_) {
        newAction = newExaminationAction_;
        deleteAction = deleteExaminationAction_;
    } else if (page == 0) {
        newAction = newPatientAction_;
        deleteAction = deletePatientAction_;
    } else if (page == 1) {
        newMenu_->setEnabled(false);
        deleteMenu_->setEnabled(false);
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

void TVTWorkForm::ApplySettings() {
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

void TVTWorkForm::ApplyCountry() {
    if (const char separator = country_.CountrySeparator()) FormatSettings().DecimalSeparator = separator;
    if (!country_.BirthDateFormat().empty()) FormatSettings().ShortDateFormat = country_.BirthDateFormat();
    ApplyDateFormat();
    // Numbers the program assigns are not typed: read-only, no tab stop, drawn as a button face.
    const bool autoNumber = country_.PatientIdAutoNumber();
    sequenceIdEdit_->SetAlwaysReadOnly(autoNumber);
    sequenceIdEdit_->setFocusPolicy(autoNumber ? Qt::ClickFocus : Qt::StrongFocus);
    // A line edit fills itself with the palette's base colour, whatever its background role.
    QPalette idPalette = QApplication::palette(sequenceIdEdit_);
    if (autoNumber) idPalette.setColor(QPalette::Base, idPalette.color(QPalette::Button));
    sequenceIdEdit_->setPalette(idPalette);
    helpFile_ = country_.HelpFile();
    material_.ReloadExpressions();
    // Another model may have other horizons.
    FillPredictionBox();
    RebuildValueGrids();
    // The bar chart's captions and scale follow the country.
    barChart_->setTitle(QString());
    barChart_->setProperty("titleText", Q(country_.PredictionText()));
    barExamSet_->setLabel(Q(country_.ExaminationText()));
    barTreatSet_->setLabel(Q(country_.TreatmentGoalText()));
    SelectScale(country_.ScaleFactor() - 1);
    countryScale_ = static_cast<int>(barAxis_->max());
    scaleByUser_ = false;
    Translate();
    BuildGroupButtons();
    BuildProgressButtons();
    // A broken advice text is told, and the rest of the window still follows the country.
    gui::Guarded([this] { BuildInterventionButtons(); });
    gui::Guarded([this] { BuildGuidelineButtons(); });
    ArrangePanels();
    RefreshCharts();
    FillDoctors();
    UpdateNotUsedWarning();
    for (QToolBar* bar : findChildren<QToolBar*>())
        for (QToolButton* button : bar->findChildren<QToolButton*>()) button->setAutoRaise(Settings().GetUseFlatButtons());
    setWindowTitle(QApplication::applicationDisplayName());
    aboutAction_->setText(Tr("About %s...").replace("%s", windowTitle()));
    if (patientGrid_->model()) patientGrid_->viewport()->update();
    UpdateActions();
}

void TVTWorkForm::ShowSettings() {
    // Applying the settings reads the patients again, which would store a patient being typed
    // past its checks.
    if (!LeavePatientPanel()) return;
    PostIfEditing(journal_.Exam());
    PostIfEditing(journal_.Base());
    {
        TVTWorkSettingsForm dialog(this);
        if (gui::ExecModal(dialog) == QDialog::Accepted) ApplySettings();
    }
    // The dialog stores the doctors it edits whichever way it closes.
    FillDoctors();
    UpdateNotUsedWarning();
}

void TVTWorkForm::ApplyDateFormat() {
    // The search's birth-date box takes the digits of the country's format: every d, m and y
    // a digit, the separators as they are.
    std::string mask;
    for (const char c : country_.BirthDateFormat())
        mask += (c == 'd' || c == 'm' || c == 'y' || c == 'D' || c == 'M' || c == 'Y') ? '9' : c;
    if (!mask.empty()) {
        queryBirthDate_->setInputMask(Q(ConvertEditMask("!" + mask + ";0;_").QtMask));
        journal_.Patient().FieldByName("Birth date").EditMask = mask + ";1;_";
        journal_.Journal().FieldByName("Date").EditMask = mask + ";1;_";
        const int width = 7 * static_cast<int>(country_.BirthDateFormat().size()) + 12;
        birthDateEdit_->setMinimumWidth(width);
        dateEdit_->setMinimumWidth(width);
        queryGrid_->setColumnWidth(2, width);
        // The date boxes take the new mask, and show their dates in it.
        for (TDBEdit* box : {birthDateEdit_, dateEdit_}) box->RefreshState();
    }
    ClearSearch();
}

void TVTWorkForm::LoadSettings() {
    SetPageIndex(Settings().GetLastActivePage());
    // The patient worked on last, when it is still there.
    if (const int last = Settings().GetLastPatient(); last > 0) journal_.Patient().Locate("Patient id", Variant(last));
    TWindowGeometry geometry(*this);
    Settings().RestoreFormPosition("Forms\\Work", geometry);
    geometry.Apply();
}

void TVTWorkForm::SaveSettings() {
    Settings().SetLastActivePage(GetPageIndex());
    const TSVTable& patient = journal_.Patient();
    if (patient.Active() && !patient.IsEmpty() && patient.State() == TDataSetState::dsBrowse &&
        !patient.FieldByName("Patient id").IsNull())
        Settings().SetLastPatient(static_cast<int>(patient.FieldByName("Patient id").AsInteger()));
    TWindowGeometry geometry(*this);
    Settings().SaveFormPosition("Forms\\Work", geometry);
}

void TVTWorkForm::ShowHelp() {
    const std::string path = InstallationDataPath(helpFile_);
    if (helpFile_.empty() || !QFileInfo(Q(path)).isFile())
        throw Exception(Format(TranslateText("The help file %s does not exist."), path));
    if (!OpenHelpFile || !OpenHelpFile(path))
        throw Exception(Format(TranslateText("The help file %s could not be opened."), path));
}

bool TVTWorkForm::CanClose() {
    comboTimer_->stop();  // the deferred post of a value happens below with the others
    if (sessionEnding_) {
        CommitSession();
        return true;
    }
    // A value that could not be written is told again, not refused in silence.
    baseValues_->RetellErrors();
    examValues_->RetellErrors();
    // The patient's checks, then the close rule for a stored patient without a birth date. A
    // post that fails keeps the window open with the error shown: nothing typed is lost; nor
    // does the window close on the existing patient the user chose to go to.
    std::optional<TPatientSaveOutcome> outcome;
    if (!gui::Guarded([&] { outcome = PostArchive(); }) || !outcome) return false;
    if (*outcome == TPatientSaveOutcome::WentToExisting) return false;
    return archive_.CheckClose() == TArchiveCloseCheck::MayClose;
}

void TVTWorkForm::CommitSession() {
    comboTimer_->stop();
    // Nobody answers now: everything that can be posted is, the rest is kept or told.
    SavePatientAtSessionEnd();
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

void TVTWorkForm::closeEvent(QCloseEvent* event) {
    bool allowed = false;
    gui::Guarded([&] { allowed = CanClose(); });
    if (!allowed) {
        event->ignore();
        return;
    }
    event->accept();
}

void TVTWorkForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The warning labels sit in a layout: only the button panels need fitting.
    gui::Guarded([this] { ArrangePanels(); });
}

std::optional<TPatientSaveOutcome> TVTWorkForm::PostArchive() {
    const std::optional<TPatientSaveOutcome> outcome = LeavePatientPanel();
    if (!outcome) return outcome;
    for (TDataSet* table : {static_cast<TDataSet*>(&journal_.Journal()), static_cast<TDataSet*>(&journal_.Exam()),
                            static_cast<TDataSet*>(&journal_.Base())})
        PostIfEditing(*table);
    return outcome;
}

void TVTWorkForm::ShowPatientImport() {
    if (!PostArchive()) return;
    {
        TPatientImportForm dialog(journal_, this);
        gui::ExecModal(dialog);
    }
    // What the import wrote is read again, the current patient kept where it still is.
    const Variant current = journal_.Patient().IsEmpty() ? Variant() : journal_.Patient().FieldByName("Patient id").Value();
    for (TSVTable* table : {&journal_.Patient(), &journal_.Journal(), &journal_.Base(), &journal_.Exam()})
        if (table->Active()) table->Refresh();
    if (!current.IsNull()) journal_.Patient().Locate("Patient id", current);
    PatientChanged();
}

void TVTWorkForm::ShowPatientExport() {
    if (!PostArchive()) return;
    TPatientExportSources sources;
    TSVTable& patient = journal_.Patient();
    if (patient.Active() && !patient.IsEmpty() && !patient.FieldByName("Patient id").IsNull())
        sources.CurrentPatientId = static_cast<int>(patient.FieldByName("Patient id").AsInteger());
    if (query_->Active()) {
        // Reading the results must not make each of them the current patient on the way (the
        // export would then write the search's patient instead of the one chosen in the list).
        auto afterScroll = std::move(query_->AfterScroll);
        query_->AfterScroll = nullptr;
        TScopeExit reattach([&] { query_->AfterScroll = std::move(afterScroll); });
        TKeepPosition keep(*query_);
        TControlsDisabled off(*query_);
        for (query_->First(); !query_->Eof(); query_->Next())
            sources.QueryPatients.push_back(static_cast<int>(query_->FieldByName("Patient ID").AsInteger()));
    }
    for (const TVariants& key : queryGrid_->SelectedKeys())
        if (!key.empty() && !key[0].IsNull()) sources.SelectedPatients.push_back(static_cast<int>(key[0].AsInteger()));
    sources.PresetCurrent = GetPageIndex() != 1;
    TPatientExportForm dialog(sources, this);
    gui::ExecModal(dialog);
    // The export cleared marks in the database.
    if (patient.Active() && patient.State() == TDataSetState::dsBrowse) patient.Refresh();
}

void TVTWorkForm::ShowStatusHint(const QString& hint) { statusLabel_->setText(hint); }

bool TVTWorkForm::event(QEvent* e) {
    // The long part of the current hint goes to the status bar.
    if (e->type() == QEvent::StatusTip) {
        ShowStatusHint(static_cast<QStatusTipEvent*>(e)->tip());
        return true;
    }
    return QMainWindow::event(e);
}

}  // namespace velto::ui
