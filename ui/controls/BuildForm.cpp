// The shared behaviour of windows.
#include "ui/controls/BuildForm.h"

#include "core/data/DataSet.h"
#include "core/data/DataSetUtils.h"
#include "gui/FormTranslator.h"
#include "gui/Guarded.h"

#include <QGuiApplication>
#include <QWidget>

namespace velto::ui {

bool TBuildForm::ShiftHeld() { return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier; }

void TBuildForm::FormCreate(TCountryModule* country) {
    if (!ShiftHeld()) LoadSettings();
    if (country) SetMasterCountryData(country);
    else Translate();
    for (TDataSet* dataSet : dataSets_)
        if (dataSet->Tag == 0 && !dataSet->Active()) dataSet->Open();
}

void TBuildForm::FormDestroy() {
    if (!ShiftHeld()) gui::Guarded([this] { SaveSettings(); });
    for (TDataSet* dataSet : dataSets_) {
        // Whatever is still typed is kept before the data set goes.
        gui::Guarded([dataSet] { PostIfEditing(*dataSet); });
        if (dataSet->Tag == 0) gui::Guarded([dataSet] { dataSet->Close(); });
    }
}

void TBuildForm::Translate() { gui::TranslateWidgetTree(&window_); }

void TBuildForm::SetMasterCountryData(TCountryModule* country) {
    masterCountryData_ = country;
    Translate();
}

}  // namespace velto::ui
