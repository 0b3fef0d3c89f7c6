// The program's main window: a menu shown as tool buttons, the tool bar, the pages on the left
// (the archive with its patient list and search, the journal, the debug page), and the status
// bar with the long part of the current hint. It owns the window's actions and binds the New and
// Delete buttons to what the page shown makes and deletes, restores and saves its placement,
// follows the user's language and the country, carries what one page's change means for the
// others, and decides whether it may close.
#pragma once

#include "core/base/Signal.h"
#include "model/archive/PatientArchive.h"
#include "ui/controls/BuildForm.h"
#include "ui/work/WorkPage.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QJsonObject;
class QLabel;
class QMenu;
class QTabWidget;
class QToolButton;

namespace velto {
class TDataSet;
class TModuleAssembly;
class TCountryModule;
class TJournalModule;
class TCalculationModule;
}  // namespace velto

namespace velto::ui {

class TArchivePage;
class TDebugPage;
class TJournalPage;

class TWorkWindow : public QMainWindow, public TBuildForm, public IWorkFrame {
    Q_OBJECT
public:
    explicit TWorkWindow(TModuleAssembly& material, QWidget* parent = nullptr);
    ~TWorkWindow() override;

    // 0 the patient list, 1 the search, 2 the journal (the debug page counts as 2).
    int GetPageIndex() const;
    // Selects the page of the index; other values change nothing.
    void SetPageIndex(int index);
    // Binds the New and Delete tool buttons and menus to what the page shown makes and deletes.
    void UpdateActions() override;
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

    // The search of the archive page (see TArchivePage::RunSearch).
    void RunSearch();
    // New patient: the journal page with the birth-date box focused, test-patient mode off,
    // diabetes off, a new record, and the information page until the patient can be calculated.
    void NewPatient();
    // Deletes the current patient with everything that belongs to it, after the question.
    void DeletePatient();
    // New examination of the current patient (dated today or the next free day, values copied
    // from the last one); a patient not yet saved is told to be filled out first.
    void NewExamination();
    // Deletes the current examination with its values and medication, after the question.
    void DeleteExamination();
    // The horizon in the combo and the calculation, then the figures when they could be made.
    void SetPredictionYears(int years);
    // Shows the chart kind of the tag (0 bars, 1 pie, 2 numbers) and fills it.
    void ChoseChart(int kind);
    // "Risk not used in calculation: %s." with the names of the patient's factors the model
    // leaves out, while there are such (and the user wants to be told).
    void UpdateNotUsedWarning();
    // The current patient, the number of patients and the text typed into the patient list, for
    // the support snapshot.
    void DescribeArchive(QJsonObject& state);
    // The current examination and the risk figures as the journal page shows them, for the
    // support snapshot.
    void DescribeJournal(QJsonObject& state);

    // The desktop session ends or the program was asked to quit: the window closes through its
    // close path without asking anybody. What passes the patient's checks is posted; a patient
    // that would need a question is kept in a file of the user's data folder (KeptPatients) and
    // dropped from the record, and every failure is written to standard error.
    void EndSession();
    // What EndSession saves, without closing: the desktop session asks for it before it ends
    // the program (or goes on after all).
    void CommitSession();
    // The files EndSession kept patients in during this run.
    const std::vector<std::string>& KeptPatients() const;
    // The patient exchange dialogs: pending edits posted first; after an import the archive's
    // tables are read again.
    void ShowPatientImport();
    void ShowPatientExport();
    // "Complete export..." after the pending edits are posted; the archive is read again after.
    void ShowCompleteExport();
    // "Update medical system" for the current patient after the pending edits are posted.
    void ShowMedicalUpdate();

    // What the pages and panels reach across pages with.
    QWidget& Window() override { return *this; }
    void TranslateWindow() override { Translate(); }
    void FocusNext() override { focusNextChild(); }
    void ShowPage(TWorkPage& page) override;
    void PatientChanged() override;
    void PatientShown() override;
    void SetPrintable(bool printable) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct TMenuActions;
    TMenuActions CreateActions();
    void CreateMenus(const TMenuActions& more);
    void CreatePages();
    // The page shown; the pages in the order of their tabs.
    TWorkPage& CurrentPage() const;
    std::vector<TWorkPage*> Pages() const;
    // The country's birth-date format on the date boxes and the search's date input (their masks),
    // then the search cleared.
    void ApplyDateFormat();
    // Posts every table of the archive that is being edited (the patient through the patient
    // panel's checks); what became of the patient, nothing when the user is to stay.
    std::optional<TPatientSaveOutcome> PostArchive();
    // Reads the archive's tables again after something else wrote to it, keeping the current
    // patient where it still is.
    void RereadArchive();
    void ShowStatusHint(const QString& hint);
    bool CanClose();

    TModuleAssembly& material_;
    TCountryModule& country_;
    TJournalModule& journal_;
    TCalculationModule& calculate_;
    TPatientArchive archive_;
    std::string helpFile_;
    bool applyingSettings_ = false;
    bool sessionEnding_ = false;

    QAction* newPatientAction_ = nullptr;
    QAction* newExaminationAction_ = nullptr;
    QAction* deletePatientAction_ = nullptr;
    QAction* deleteExaminationAction_ = nullptr;
    QAction* printAction_ = nullptr;
    QAction* aboutAction_ = nullptr;
    QMenu* newMenu_ = nullptr;
    QMenu* deleteMenu_ = nullptr;
    QToolButton* newButton_ = nullptr;
    QToolButton* deleteButton_ = nullptr;
    QTabWidget* mainPageControl_ = nullptr;
    QLabel* statusLabel_ = nullptr;

    std::unique_ptr<TArchivePage> archivePage_;
    std::unique_ptr<TJournalPage> journalPage_;
    std::unique_ptr<TDebugPage> debugPage_;
    // The context of the window's own connections to its widgets. Declared last, it goes first
    // when the window goes: no widget Qt takes down afterwards (hiding one moves the focus and
    // changes the page shown) reaches a handler of a window that is gone.
    QObject connections_;
    // The window's listeners to the modules; last, so that they end first: no notification
    // reaches a window being taken down.
    std::vector<TSignalConnection> listeners_;
};

}  // namespace velto::ui
