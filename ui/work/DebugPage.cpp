// The work window's debug page.
#include "ui/work/DebugPage.h"

#include "gui/Guarded.h"
#include "model/central/MediatorDM.h"
#include "model/journal/JournalModule.h"
#include "ui/controls/NlDBGrid.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace velto::ui {

TDebugPage::TDebugPage(IWorkFrame& frame, TJournalModule& journal) : frame_(frame) {
    sheet_ = new QWidget;
    sheet_->setObjectName("DebugSheet");
    auto* ignoreTest = new QCheckBox("Ignore test patient", sheet_);
    ignoreTest->setObjectName("IgnoreTestPatientCheck");
    ignoreTest->setChecked(Settings().GetIgnoreTestPatient());
    connect(ignoreTest, &QCheckBox::toggled, this, [this](bool on) {
        gui::Guarded([this, on] {
            Settings().SetIgnoreTestPatient(on);
            frame_.PatientShown();
            frame_.PatientChanged();
        });
    });
    auto* canExchange = new QCheckBox("Can exchange", sheet_);
    canExchange->setObjectName("CanExchangeCheck");
    canExchange->setChecked(Settings().GetCanExchange());
    connect(canExchange, &QCheckBox::toggled, this, [](bool on) { gui::Guarded([on] { Settings().SetCanExchange(on); }); });
    // The examination values as stored, for whoever looks into a calculation.
    auto* debugGrid = new TNlDBGrid(sheet_);
    debugGrid->setObjectName("DebugGrid");
    debugGrid->setAccessibleName("Examination values");
    debugGrid->SetDataSet(&journal.Exam(), {TGridColumn::Of("Journal id", "Journal id", 70),
                                            TGridColumn::Of("Risk id", "Risk id", 60),
                                            TGridColumn::Of("Examination", "Examination", 100),
                                            TGridColumn::Of("Treatment", "Treatment", 100)});
    auto* debugLayout = new QVBoxLayout(sheet_);
    debugLayout->addWidget(ignoreTest);
    debugLayout->addWidget(canExchange);
    debugLayout->addWidget(debugGrid, 1);
}

}  // namespace velto::ui
