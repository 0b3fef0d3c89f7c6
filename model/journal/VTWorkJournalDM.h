// TVTWorkJournalDataModule: the journal module of the program. It follows the current patient's
// diabetes value with the central diabetes switch, marks examination values copied from the
// previous journal (" *" until they are changed), records the calculation model a journal was
// made under, hides the diabetes flag from the base values (it is edited on its own), and shows
// per risk whether the calculation model lets it be entered.
#pragma once

#include "model/journal/VVTWorkJournalDM.h"

#include <memory>

namespace velto {

class TVTWorkJournalDataModule : public TVVTWorkJournalDataModule {
public:
    // `snapshot`: see TBuildJournalDataModule (the calculation module's private copy).
    explicit TVTWorkJournalDataModule(TComponent* owner = nullptr, bool snapshot = false);
    ~TVTWorkJournalDataModule() override;

    void DoCreate() override;

    // Attaches the calculation module and binds the "Enabled" fields of Base and Exam to its
    // risks, reopening both tables.
    void SetCalculator(TVTWorkCalculateDataModule* calculator) override;
    // Flips the central diabetes switch (and raises OnDiabetesChanged) when the value differs
    // from it and anyone listens to OnDiabetesChanged.
    void SetDiabetes(bool diabetic) override;
    // Whether the current patient's stored diabetes value (risk 7, hidden from Base) is 1.
    bool PatientDiabetic();
    // Stores the current patient's diabetes value: its base row of risk 7 becomes 1 (diabetic)
    // or 0, made when the patient has none. Like every base value it is written through at once,
    // switches the model's variant tables (SetDiabetes) and recalculates. Raises EAbort without
    // a stored patient (none, or one still being entered); database errors are raised with
    // Base as it was.
    void SetPatientDiabetes(bool diabetic);

protected:
    void PatientAfterScroll(TDataSet& dataSet) override;
    void JournalNewRecord(TDataSet& dataSet) override;
    void BaseCalcFields(TDataSet& dataSet) override;
    void ExamCalcFields(TDataSet& dataSet) override;

private:
    // " (display unit)" after the locale name of a risk with units.
    void FillLocaleUnit(TDataSet& dataSet);

    std::unique_ptr<TQuery> diabetesValue_;
};

}  // namespace velto
