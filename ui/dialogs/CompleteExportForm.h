// The "Complete export" dialog: the exchange dialog used for its folder box alone. It only hands
// the folder to the Qt-free complete export and shows its result.
#pragma once

#include "ui/dialogs/ExchangeForms.h"

namespace velto {
class TCompleteExport;
}

namespace velto::ui {

class TCompleteExportForm : public TStandardExchangeForm {
    Q_OBJECT
public:
    explicit TCompleteExportForm(QWidget* parent = nullptr);
    ~TCompleteExportForm() override;
    TCompleteExport& Export() { return *export_; }

protected:
    // The folder dialog "Select target path", starting at the folder in the box.
    QString ChooseFile() override;

private:
    TCompleteExport* export_;
};

}  // namespace velto::ui
