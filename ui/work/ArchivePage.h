// The work window's archive page: the patient list (sorted by its columns, found by typing) and the
// search over the archive by name and birth date, whose results the current patient follows.
#pragma once

#include "ui/work/WorkPage.h"

#include <QObject>

#include <memory>
#include <string>

class QCheckBox;
class QJsonObject;
class QLineEdit;
class QTabWidget;

namespace velto {
class TQuery;
class TCountryModule;
class TJournalModule;
}  // namespace velto

namespace velto::ui {

class TNlDBGrid;
struct TPatientExportSources;

class TArchivePage : public QObject, public TWorkPage {
public:
    TArchivePage(IWorkFrame& frame, TJournalModule& journal, TCountryModule& country);
    ~TArchivePage() override;

    QWidget& Sheet() override { return *sheet_; }
    // The patient list: patients; the search: neither New nor Delete.
    TPageSubject Subject() const override;

    // 0 the patient list, 1 the search.
    int TabIndex() const;
    void SetTabIndex(int index);

    // The search: the typed inputs as conditions with bound values; without any condition the
    // results stay empty. The current patient follows the results' row.
    void RunSearch();
    void ClearSearch();
    void LocateSearchPatient();
    // The birth-date input takes the digits of the date format's mask (every d, m and y a digit),
    // its column the width of a date.
    void SetDateMask(const std::string& digitMask, int width);
    // The list is drawn anew (the country's date format may have changed).
    void Redraw();
    // The list sorted by its first column.
    void SortByFirstColumn();
    // The search's results and the rows selected in them, for the patient export; reading them
    // moves no current patient.
    void CollectExport(TPatientExportSources& sources);
    // The text typed into the patient list to find a name, as "search".
    void Describe(QJsonObject& state) const;

private:
    void CreateSearchPanel(QWidget* sheet);

    IWorkFrame& frame_;
    TJournalModule& journal_;
    TCountryModule& country_;
    QWidget* sheet_ = nullptr;
    QTabWidget* gridPageControl_ = nullptr;
    TNlDBGrid* patientGrid_ = nullptr;
    std::unique_ptr<TQuery> query_;
    TNlDBGrid* queryGrid_ = nullptr;
    QLineEdit* queryLastName_ = nullptr;
    QLineEdit* queryFirstName_ = nullptr;
    QLineEdit* queryBirthDate_ = nullptr;
    QCheckBox* queryExport_ = nullptr;
};

}  // namespace velto::ui
