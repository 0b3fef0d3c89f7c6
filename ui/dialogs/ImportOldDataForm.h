// "Legacy data import": the start-up offer to copy the patients, examinations and doctors of an
// older version's databases into the archive. The dialog lists the old databases found, each
// checked; "Import" runs the Qt-free import on the checked ones, "Don't bother me again" and
// "Remind me later" only decide whether the offer comes back at the next start. OfferOldData is
// what the work window calls while it is created.
#pragma once

#include "exchange/run/LegacyImport.h"
#include "ui/controls/BuildForm.h"

#include <QDialog>

#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace velto {
class TNlSettings;
}

namespace velto::ui {

class TImportOldDataForm : public QDialog, public TBuildForm {
    Q_OBJECT
public:
    // The list holds one item per source, checked, showing its name; `settings` receives
    // "ReadOldData".
    TImportOldDataForm(const std::vector<TLegacySource>& sources, TNlSettings& settings, QWidget* parent = nullptr);
    ~TImportOldDataForm() override;

    QListWidget* CheckList() const { return list_; }
    // The sources of the checked items, in the list's order.
    std::vector<TLegacySource> Checked() const;

    // "Import": imports the checked sources. On success "ReadOldData" becomes false, the result
    // is shown ("Old data was succesfully imported." with the counts, or what could not be copied)
    // and the dialog closes; an error or a stop is shown and the dialog stays open with the
    // setting as it was.
    void Import();
    // "Don't bother me again" (false) and "Remind me later" (true): the setting, then close.
    void Decide(bool offerAgain);
    // An import ran (and may have written to the archive, also when it failed or was stopped).
    bool ImportRan() const { return importRan_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Toggle(QListWidgetItem* item);
    // Writes the setting; false, with the user told, when the machine's settings cannot be written.
    bool StoreReadOldData(bool value);

    std::vector<TLegacySource> sources_;
    TNlSettings& settings_;
    QLabel* label_;
    QListWidget* list_;
    QPushButton *import_, *never_, *later_;
    bool importRan_ = false;
};

// The start-up offer: nothing when "ReadOldData" is false; else the old databases are looked for,
// and when at least one is found the dialog is shown modally over parent and freed afterwards.
// Errors of looking count as nothing found. True when an import ran, so that record sets opened
// on the archive before must be read again.
bool OfferOldData(QWidget* parent);

}  // namespace velto::ui
