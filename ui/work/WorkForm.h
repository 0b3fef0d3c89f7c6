// The program's main window: a menu shown as tool buttons, the tool bar, the pages on the left
// (the archive with its patient list and search, the journal, the debug page), and the status
// bar with the long part of the current hint. It owns the window's actions and their enabling,
// restores and saves its placement, follows the user's language and the country, and decides
// whether it may close.
#pragma once

#include "core/base/Signal.h"
#include "core/base/Variant.h"
#include "model/journal/DrugList.h"
#include "model/archive/PatientArchive.h"
#include "ui/controls/BuildForm.h"

#include <QJsonObject>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QAbstractButton;
class QBarSet;
class QCategoryAxis;
class QChart;
class QLineSeries;
class QListWidget;
class QPieSeries;
class QRadioButton;
class QTableWidget;
class QValueAxis;
class QPlainTextEdit;
class QTimer;
class QLineEdit;
class QLabel;
class QMenu;
class QStackedWidget;
class QTabWidget;
class QToolButton;

namespace velto {
class TChartWrap;
class TDataSource;
class TField;
class TQuery;
class TVTWorkMaterialDataModule;
class TVTWorkCountryDataModule;
class TVTWorkJournalDataModule;
class TVTWorkCalculateDataModule;
}  // namespace velto

namespace velto::ui {

class TDBEdit;
class TDBMemo;
class TFieldLink;
class TNlAdjustGrid;
class TNlArranger;
class TQtBarLabels;
class TQtBarSeries;
class TQtLineChart;
class TQtPieSeries;
class TQtStringGrid;
class TValueGrid;
class TNlDBGrid;
class TNlMenuBar;

class TVTWorkForm : public QMainWindow, public TBuildForm {
    Q_OBJECT
public:
    explicit TVTWorkForm(TVTWorkMaterialDataModule& material, QWidget* parent = nullptr);
    ~TVTWorkForm() override;

    // 0 the patient list, 1 the search, 2 the journal (the debug page counts as 2).
    int GetPageIndex() const;
    // Selects the page of the index; other values change nothing.
    void SetPageIndex(int index);
    // Binds the New and Delete tool buttons and menus to the current page's actions.
    void UpdateActions();
    // The user's language (falling back to "en/gb", then to the first region), its country and
    // the country's date format, then ApplyCountry.
    void ApplySettings();
    // The current country's separator, date format, help file, expressions and texts.
    void ApplyCountry();

    // The placement and page are restored and saved through the settings store unless Shift is
    // held while the window is made or closed.
    void LoadSettings() override;
    void SaveSettings() override;

    // The help page of the country, opened through OpenHelpFile; a missing file raises
    // Exception "The help file %s does not exist.", one that no program would open raises
    // Exception "The help file %s could not be opened.".
    void ShowHelp();
    // Opens a help file with the desktop's handler: false when it could not. Replaceable (a
    // test watches what would be opened).
    std::function<bool(const std::string& path)> OpenHelpFile;
    // The settings dialog; on OK the settings, the language and the country are applied.
    void ShowSettings();

    // The search of the query page: the typed inputs as conditions with bound values; without
    // any condition the results stay empty. The current patient follows the results' row.
    void RunSearch();
    void ClearSearch();
    // The country's birth-date format on the date inputs (their masks), then ClearSearch.
    void ApplyDateFormat();
    void LocateSearchPatient();

    // New patient: the journal page with the birth-date box focused, test-patient mode off,
    // diabetes off, a new record, and the information page until the patient can be calculated.
    void NewPatient();
    // Deletes the current patient with everything that belongs to it, after the question.
    void DeletePatient();
    // The age box from the birth date: the override is dropped and the patient recalculated
    // (not while a patient is being inserted).
    void UpdateAge();
    // The current patient's age in the age box, empty without a birth date.
    void ShowAge();
    // Birth date, sequence id and identity read-only for the test patient, with its caption.
    void SetTestPatientMode(bool on);
    // After the patient moved: the age, and whether the patient may be deleted.
    void PatientChanged();
    // The information page with a text (the reason no risk is shown).
    void ShowInfo(const std::string& text);
    // Shows or hides the journal panel with the examination grid (only when it changes).
    void SetJournalVisible(bool visible);
    // The diabetes box as stored for the current patient: the model's name of the factor, shown
    // when the model shows the factor, usable for a stored patient only.
    void ShowDiabetes();
    // Stores the current patient's diabetes value (the model's variant follows and the risk is
    // calculated again); the box shows what is stored afterwards, also after an error.
    void SetPatientDiabetes(bool diabetic);
    // Stores the examination value whose box was left, when its deferred post is still to come,
    // with the goals rule of that box (raising the value's errors).
    void PostLeftValue();
    // The current patient's latest examination becomes the current one.
    void ShowLatestExamination();
    // The current patient, the number of patients and the text typed into the patient list, for
    // the support snapshot.
    void DescribeArchive(QJsonObject& state);
    // The current examination and the risk figures as the journal page shows them, for the
    // support snapshot.
    void DescribeJournal(QJsonObject& state);

    // New examination of the current patient (dated today or the next free day, values copied
    // from the last one); a patient not yet saved is told to be filled out first.
    void NewExamination();
    // Deletes the current examination with its values and medication, after the question.
    void DeleteExamination();
    // The horizon in the combo and the calculation, then the figures when they could be made.
    void SetPredictionYears(int years);
    // The horizons the model has, in the prediction box, the one in force chosen.
    void FillPredictionBox();
    // The desktop session ends or the program was asked to quit: the window closes through its
    // close path without asking anybody. What passes the patient's checks is posted; a patient
    // that would need a question is kept in a file of the user's data folder (KeptPatients) and
    // dropped from the record, and every failure is written to standard error.
    void EndSession();
    // What EndSession saves, without closing: the desktop session asks for it before it ends
    // the program (or goes on after all).
    void CommitSession();
    // The files EndSession kept patients in during this run.
    const std::vector<std::string>& KeptPatients() const { return keptPatients_; }
    // The patient exchange dialogs: pending edits posted first; after an import the archive's
    // tables are read again.
    void ShowPatientImport();
    void ShowPatientExport();
    // Posts the data set when it is being edited and puts it back into edit state, with the
    // posting guard raised.
    void PostAndEdit(TDataSet& dataSet);
    // "Risk not used in calculation: %s." with the names of the patient's factors the model
    // leaves out, while there are such (and the user wants to be told).
    void UpdateNotUsedWarning();
    // The warning that the absolute risk lies outside the model's range.
    void UpdateRangeWarning();
    // The chart page in view filled from the last calculation (bars, pie, numbers, progress,
    // or the advice of the last button pressed).
    void RefreshCharts();
    // Shows the chart kind of the tag (0 bars, 1 pie, 2 numbers) and fills it.
    void ChoseChart(int kind);
    // The bar chart's scale: "0-10%" below 10, "0-50%" below 50, else "0-100%".
    void SelectScale(double largest);
    // The button panels from the country's compose texts and risk list.
    void BuildGroupButtons();
    void BuildProgressButtons();
    void BuildInterventionButtons();
    void BuildGuidelineButtons();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreatePages();
    void CreateSearchPanel(QWidget* sheet);
    void CreateJournalPage();
    // Posts every table of the archive that is being edited (the patient through the checks of
    // LeavePatientPanel); what became of the patient, nothing when the user is to stay.
    std::optional<TPatientSaveOutcome> PostArchive();
    // Every way out of the patient panel (another page, a new patient, the exchange dialogs,
    // closing) runs the checks that Tab runs on leaving the identity boxes: what is typed goes
    // into the record, the century, a birth date (without one the question whether to drop the
    // patient or the changes), the automatic number or the country's identity rule, and the save
    // with the duplicate question. A new patient nothing was typed for is dropped. Nothing when
    // the user is to stay (the box to correct has the focus); errors are raised with the box to
    // correct focused, the record kept as typed.
    std::optional<TPatientSaveOutcome> LeavePatientPanel();
    // The patient part of EndSession: posted when the checks pass, else kept in a file.
    void SavePatientAtSessionEnd();
    void CreatePatientPanel(QWidget* parent);
    void ShowStatusHint(const QString& hint);
    bool CanClose();
    // The identity boxes' exits: century, numbering, identity check and save, as the Parts of the
    // identity are entered.
    void BirthDateEditExit(QWidget* next);
    void SequenceIdEditExit(QWidget* next);
    void AgeEditDone();
    // Reads the birth-date box for its century (only when it was typed in).
    void FixBirthCentury();
    // Saves the patient through the archive; the identity boxes count as not typed in afterwards.
    TPatientSaveOutcome SavePatient();
    void PatientSourceDataChange(TField* field);
    void CalculationDone();
    void CalculationImpossible();
    void CreateJournalColumn(QWidget* parent);
    void CreateRiskSide(QWidget* parent);
    // A value chosen from a box's list, stored through the country's pick texts and range
    // question; an empty text is ignored.
    void PickValue(QComboBox& box, TDataSet& table, const std::string& fieldName, int riskId);
    void JournalSourceDataChange();
    void DateEditExit();
    void FillDoctors();
    // The doctor box: what is typed or chosen goes into the examination's "Doctor" (pending
    // until the box is left or the examination is posted, then stored).
    void DoctorTyped();
    void StoreDoctor();
    // The journal page's grids anew (patient, diabetes variant or model changed).
    void RebuildValueGrids();
    void CreateChartPages(QWidget* parent);
    QWidget* CreateChartSheet();
    QWidget* CreateProgressSheet();
    void ScaleClick(int maximum);
    // A button in an arranger, one of its group; flat when the user wants flat buttons.
    QAbstractButton* AddArrangeButton(TNlArranger& arranger, const QString& caption);
    // One button per compose row of the type, in table order; the handler gets the row's id.
    void AddComposeButtons(int type, TNlArranger& arranger, const std::function<void(QAbstractButton&, int)>& handler);
    // The buttons of an advice panel (compose texts of the type): each shows its text's result in
    // the memo and is remembered as the one to press again when the page is refreshed.
    void BuildAdviceButtons(int type, TNlArranger& arranger, QPlainTextEdit& memo, QAbstractButton*& last);
    // Fits each button panel's height to its rows of buttons.
    void ArrangePanels();
    // Moves the examinations to the one whose progress point was clicked with the right button.
    void ProgressPointChosen(int index);
    // The treatment list of the chosen drug group for the current examination, and its checks
    // written back as the examination's medication.
    void LoadDrugList();
    void SaveDrugList();

    TVTWorkMaterialDataModule& material_;
    TVTWorkCountryDataModule& country_;
    TVTWorkJournalDataModule& journal_;
    TVTWorkCalculateDataModule& calculate_;
    TPatientArchive archive_;
    std::unique_ptr<TDataSource> patientSource_;
    std::string helpFile_;
    bool journalVisible_ = false;
    bool applyingSettings_ = false;
    bool sessionEnding_ = false;
    std::vector<std::string> keptPatients_;

    QAction* newPatientAction_ = nullptr;
    QAction* newExaminationAction_ = nullptr;
    QAction* deletePatientAction_ = nullptr;
    QAction* deleteExaminationAction_ = nullptr;
    QAction* printAction_ = nullptr;
    QAction* patientImportAction_ = nullptr;
    QAction* patientExportAction_ = nullptr;
    QAction* completeExportAction_ = nullptr;
    QAction* updateMedicalSystemAction_ = nullptr;
    QAction* exitAction_ = nullptr;
    QAction* settingsAction_ = nullptr;
    QAction* helpContentsAction_ = nullptr;
    QAction* aboutAction_ = nullptr;
    QMenu* newMenu_ = nullptr;
    QMenu* deleteMenu_ = nullptr;
    TNlMenuBar* menuBar_ = nullptr;
    QToolButton* newButton_ = nullptr;
    QToolButton* deleteButton_ = nullptr;
    QTabWidget* mainPageControl_ = nullptr;
    QTabWidget* gridPageControl_ = nullptr;
    QWidget* archiveSheet_ = nullptr;
    QWidget* journalSheet_ = nullptr;
    QWidget* debugSheet_ = nullptr;
    TNlDBGrid* patientGrid_ = nullptr;
    std::unique_ptr<TQuery> query_;
    TNlDBGrid* queryGrid_ = nullptr;
    QLineEdit* queryLastName_ = nullptr;
    QLineEdit* queryFirstName_ = nullptr;
    QLineEdit* queryBirthDate_ = nullptr;
    QCheckBox* queryExport_ = nullptr;
    QLabel* statusLabel_ = nullptr;

    TDBEdit* birthDateEdit_ = nullptr;
    TDBEdit* sequenceIdEdit_ = nullptr;
    TDBEdit* firstNameEdit_ = nullptr;
    TDBEdit* lastNameEdit_ = nullptr;
    QLineEdit* ageEdit_ = nullptr;
    bool ageModified_ = false;
    QWidget* journalPanel_ = nullptr;
    QStackedWidget* mainNotebook_ = nullptr;
    QWidget* dataPage_ = nullptr;
    QWidget* infoPage_ = nullptr;
    QWidget* rememberedPage_ = nullptr;
    QLabel* infoLabel_ = nullptr;
    QLabel* testPatientLabel_ = nullptr;
    QLabel* warningLabel_ = nullptr;
    QLabel* notUsedWarningLabel_ = nullptr;

    TNlAdjustGrid* baseGrid_ = nullptr;
    TNlAdjustGrid* examGrid_ = nullptr;
    TValueGrid* baseValues_ = nullptr;
    TValueGrid* examValues_ = nullptr;
    QLabel* recordIndicator_ = nullptr;
    TDBEdit* dateEdit_ = nullptr;
    QString dateOnEntry_;
    QComboBox* doctorCombo_ = nullptr;
    std::unique_ptr<TFieldLink> doctorLink_;
    QCheckBox* diabetesCheck_ = nullptr;
    QComboBox* predictionCombo_ = nullptr;
    QTimer* comboTimer_ = nullptr;
    std::unique_ptr<TDataSource> journalSource_;
    bool posting_ = false;
    bool deferredGoals_ = false;

    QTabWidget* chartPageControl_ = nullptr;
    TDBMemo* memoEdit_ = nullptr;
    QPlainTextEdit* interventionMemo_ = nullptr;
    QComboBox* groupCombo_ = nullptr;
    QListWidget* drugsList_ = nullptr;
    std::vector<TDrugLine> drugLines_;
    Variant drugJournal_;  // the examination whose medication the list shows
    bool loadingDrugs_ = false;

    std::unique_ptr<TChartWrap> chartWrap_;
    QStackedWidget* chartNotebook_ = nullptr;
    QChart* barChart_ = nullptr;
    QBarSet* barExamSet_ = nullptr;
    QBarSet* barTreatSet_ = nullptr;
    QValueAxis* barAxis_ = nullptr;
    QPieSeries* pieSeries_ = nullptr;
    QLabel* pieLegend_ = nullptr;
    QTableWidget* numberGrid_ = nullptr;
    QChart* progressChart_ = nullptr;
    QLineSeries* progressExam_ = nullptr;
    QLineSeries* progressTreat_ = nullptr;
    std::unique_ptr<TQtBarSeries> barExam_, barTreat_;
    std::unique_ptr<TQtBarLabels> barLabels_;
    // The scale the country starts the bars on, the least the automatic choice takes, and
    // whether the user chose the scale in force (it stays while every bar fits in it).
    int countryScale_ = 100;
    bool scaleByUser_ = false;
    std::unique_ptr<TQtPieSeries> pie_;
    std::unique_ptr<TQtLineChart> progress_;
    std::unique_ptr<TQtStringGrid> numbers_;
    std::vector<QAbstractButton*> chartKindButtons_;
    std::vector<QRadioButton*> scaleButtons_;
    QLabel* nntLabel_ = nullptr;
    TNlArranger* barArranger_ = nullptr;
    TNlArranger* progressArranger_ = nullptr;
    TNlArranger* interventionArranger_ = nullptr;
    TNlArranger* guidelineArranger_ = nullptr;
    QPlainTextEdit* guidelineMemo_ = nullptr;
    QAbstractButton* lastIntervention_ = nullptr;
    QAbstractButton* lastGuideline_ = nullptr;
    int chartKind_ = 0;
    bool scaleClicking_ = false;
    int buttonWidth_ = 120;
    // The window's listeners to the modules, last so that they end first: no notification
    // reaches a window being taken down.
    TSignalConnection countryChanged_, languageChanged_, patientScrolled_, journalChanged_, calculated_, notCalculated_,
        diabetesChanged_;
};

// The designed size at 96 pixels per inch in this screen's logical pixels. Qt already scales
// logical pixels by the device pixel ratio, so only the logical dots per inch above 96 count.
int ScaledPixels(int designed, const QWidget* widget = nullptr);

}  // namespace velto::ui
