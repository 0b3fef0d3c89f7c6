// The patient exchange dialogs of the work window: a file box with its browse button, the
// format's choices, OK to run and a Close button afterwards; the export dialog chooses which
// patients go (all, marked, from the search, selected in the search, the current one), the import
// dialog whether new patients are created and existing ones changed. The dialogs only set the
// exchange run's options and show its counts and messages; the run itself is Qt-free.
#pragma once

#include "ui/controls/BuildForm.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace velto {
class TPatientExport;
class TPatientImport;
class TStandardExchange;
class TJournalModule;
}  // namespace velto

namespace velto::ui {

class TStandardExchangeForm : public QDialog, public TBuildForm {
    Q_OBJECT
public:
    ~TStandardExchangeForm() override;
    // The file name box's text is checked by the run at every change; OK is enabled exactly
    // while it passes.
    void SetFileName(const QString& name);
    QString FileName() const;
    // The OK button: the run with the options of the dialog; errors are shown, the dialog stays
    // open and its Cancel button becomes Close.
    void Run();

protected:
    // Owns the run; the specialisations keep it by its own class.
    TStandardExchangeForm(std::unique_ptr<TStandardExchange> run, const char* caption, QWidget* parent);
    TStandardExchange& Exchange() const { return *run_; }
    // The "General" sheet's layout, for the specialisations to add to.
    QVBoxLayout* GeneralLayout() const { return general_; }
    QTabWidget* Pages() const { return pages_; }
    // The options of the dialog into the run, before it starts.
    virtual void ApplyOptions() {}
    // Counts and labels after a check.
    virtual void ShowCheck() {}
    virtual QString ChooseFile() = 0;
    // Where the file chooser starts: the file named in the box when its folder exists, else the
    // folder of the file last chosen or run by an exchange dialog (remembered for the user), else
    // the home folder; never the program's working folder.
    QString StartPath() const;
    // Remembers the folder of a file chosen or run as the next start of the choosers.
    static void RememberFolder(const QString& fileName);
    // The engine's filter ("Name (*.x)|*.x|...") as Qt's ("Name (*.x);;...").
    static QString QtFilter(const std::string& filter);

    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;

private:
    void Checked();

    std::unique_ptr<TStandardExchange> run_;
    QTabWidget* pages_ = nullptr;
    QVBoxLayout* general_ = nullptr;
    QComboBox* fileBox_ = nullptr;
};

class TPatientImportForm : public TStandardExchangeForm {
    Q_OBJECT
public:
    // Base values of new patients come from the journal module's defaults.
    TPatientImportForm(TJournalModule& journal, QWidget* parent = nullptr);
    ~TPatientImportForm() override;
    TPatientImport& Import() { return *import_; }

protected:
    void ApplyOptions() override;
    void ShowCheck() override;
    QString ChooseFile() override;

private:
    TPatientImport* import_;
    QLabel* count_ = nullptr;
    QCheckBox* createNew_ = nullptr;
    QCheckBox* changeExisting_ = nullptr;
    QCheckBox* adjustSpaces_ = nullptr;
};

struct TPatientExportSources {
    std::vector<int> QueryPatients;     // the search's results
    std::vector<int> SelectedPatients;  // the rows selected in them
    int CurrentPatientId = 0;           // 0: none
    bool PresetCurrent = false;         // the window shows the current patient
};

class TPatientExportForm : public TStandardExchangeForm {
    Q_OBJECT
public:
    TPatientExportForm(const TPatientExportSources& sources, QWidget* parent = nullptr);
    ~TPatientExportForm() override;
    TPatientExport& Export() { return *export_; }
    // The choice by its index (0 all, 1 marked, 2 query, 3 selected, 4 current).
    void Choose(int choice);

protected:
    void ShowCheck() override;
    QString ChooseFile() override;

private:
    TPatientExport* export_;
    QButtonGroup* source_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* formatNote_ = nullptr;  // what the format protects (the earlier scrambling: nothing)
};

}  // namespace velto::ui
