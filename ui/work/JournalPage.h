// The work window's journal page: the patient panel on top, the baseline values with the diabetes
// box, the examination bar and panel (date, doctor) and the examination values with their
// treatment goals; on the right the prediction panel with the risk panel's charts, the doctor's
// comments under the progress and the treatment sheet.
#pragma once

#include "core/base/Variant.h"
#include "model/archive/PatientArchive.h"
#include "model/journal/DrugList.h"
#include "ui/work/WorkPage.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QJsonObject;
class QLabel;
class QListWidget;
class QTimer;

namespace velto {
class TDataSet;
class TDataSource;
class TCountryModule;
class TJournalModule;
class TCalculationModule;
}  // namespace velto

namespace velto::ui {

class TDBEdit;
class TFieldLink;
class TLeadingCheckBox;
class TNlAdjustGrid;
class TPatientPanel;
class TPredictionPanel;
class TRiskPanel;
class TValueGrid;

class TJournalPage : public QObject, public TWorkPage {
public:
    TJournalPage(IWorkFrame& frame, TCountryModule& country, TJournalModule& journal,
                 TCalculationModule& calculate, TPatientArchive& archive);
    ~TJournalPage() override;

    QWidget& Sheet() override { return *sheet_; }
    // New and Delete make and delete examinations.
    TPageSubject Subject() const override { return TPageSubject::Examination; }
    // Leaving the page leaves the patient panel (its checks decide) and the value boxes (a text
    // they refuse keeps the page).
    bool Leave() override;

    TPatientPanel& Patient() { return *patient_; }
    TRiskPanel& Risk() { return *risk_; }
    TPredictionPanel& Prediction() { return *prediction_; }

    // New patient: the page with the birth-date box focused, test-patient mode off, a new record,
    // and the information page until the patient can be calculated.
    void NewPatient();
    // New examination of the current patient (dated today or the next free day, values copied
    // from the last one); a patient not yet saved is told to be filled out first.
    void NewExamination();
    // Deletes the current examination with its values and medication, after the question.
    void DeleteExamination();
    // After the patient moved: the latest examination, the age and the not-used warning.
    void PatientChanged();
    // The current patient's record anew: test-patient mode, age and diabetes box.
    void PatientShown();
    // The examination bar and panel from the current examination.
    void JournalShown();
    // Birth date, sequence id and identity read-only for the test patient, with its caption.
    void SetTestPatientMode(bool on);
    // The date box as wide as a date of the country's format, showing its dates in it.
    void SetDateWidth(int width);
    // The journal page's grids anew (patient, diabetes variant or model changed).
    void RebuildValueGrids();
    // The doctors of the settings in the doctor box's list; what the box shows stays.
    void FillDoctors();
    // The deferred post of a left value is not to come any more.
    void StopDeferredPost();
    // A value that could not be written is told again.
    void RetellErrors();
    // The current examination and the risk figures as the page shows them, for the support
    // snapshot.
    void Describe(QJsonObject& state);

private:
    // The left column under the patient panel: baseline values, diabetes box, examination bar,
    // panel and values, the note on transferred values.
    void CreateJournalColumn(QWidget* parent);
    // Stores the examination value whose box was left, when its deferred post is still to come,
    // with the goals rule of that box (raising the value's errors).
    void PostLeftValue();
    // The doctor's comments on the examination, under the progress chart.
    void AddComments(QWidget& progress);
    // The drug groups and the current examination's medication of the chosen group.
    QWidget* CreateTreatmentSheet();
    // Shows or hides the journal panel with the examination grid (only when it changes).
    void SetJournalVisible(bool visible);
    // The diabetes box as stored for the current patient: the model's name of the factor, shown
    // when the model shows the factor, usable for a stored patient only.
    void ShowDiabetes();
    // Stores the current patient's diabetes value (the model's variant follows and the risk is
    // calculated again); the box shows what is stored afterwards, also after an error.
    void SetPatientDiabetes(bool diabetic);
    // The current patient's latest examination becomes the current one.
    void ShowLatestExamination();
    // Posts the data set when it is being edited and puts it back into edit state, with the
    // posting guard raised.
    void PostAndEdit(TDataSet& dataSet);
    // A value chosen from a box's list, stored through the country's pick texts and range
    // question; an empty text is ignored.
    void PickValue(QComboBox& box, TDataSet& table, const std::string& fieldName, int riskId);
    void DateEditExit();
    // The doctor box: what is typed or chosen goes into the examination's "Doctor" (pending
    // until the box is left or the examination is posted, then stored).
    void DoctorTyped();
    void StoreDoctor();
    // The treatment list of the chosen drug group for the current examination, and its checks
    // written back as the examination's medication.
    void LoadDrugList();
    void SaveDrugList();

    IWorkFrame& frame_;
    TCountryModule& country_;
    TJournalModule& journal_;
    TCalculationModule& calculate_;
    TPatientArchive& archive_;
    std::unique_ptr<TPatientPanel> patient_;
    std::unique_ptr<TRiskPanel> risk_;
    std::unique_ptr<TPredictionPanel> prediction_;
    QWidget* sheet_ = nullptr;
    bool journalVisible_ = false;

    TNlAdjustGrid* baseGrid_ = nullptr;
    TNlAdjustGrid* examGrid_ = nullptr;
    TValueGrid* baseValues_ = nullptr;
    TValueGrid* examValues_ = nullptr;
    TLeadingCheckBox* diabetesCheck_ = nullptr;
    QWidget* journalPanel_ = nullptr;
    QWidget* footnote_ = nullptr;
    QLabel* recordIndicator_ = nullptr;
    TDBEdit* dateEdit_ = nullptr;
    QString dateOnEntry_;
    QComboBox* doctorCombo_ = nullptr;
    std::unique_ptr<TFieldLink> doctorLink_;
    QTimer* comboTimer_ = nullptr;
    std::unique_ptr<TDataSource> journalSource_;
    bool posting_ = false;
    bool deferredGoals_ = false;

    QComboBox* groupCombo_ = nullptr;
    QListWidget* drugsList_ = nullptr;
    std::vector<TDrugLine> drugLines_;
    Variant drugJournal_;  // the examination whose medication the list shows
    bool loadingDrugs_ = false;
};

}  // namespace velto::ui
