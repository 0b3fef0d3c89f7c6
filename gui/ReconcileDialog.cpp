// The reconcile dialog.
#include "gui/ReconcileDialog.h"

#include "gui/GuiTexts.h"
#include "gui/ModalDialogs.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace velto::gui {

namespace {

const char* UpdateKindText(TUpdateKind kind) {
    switch (kind) {
    case TUpdateKind::ukInsert: return "Inserted";
    case TUpdateKind::ukDelete: return "Deleted";
    case TUpdateKind::ukModify: break;
    }
    return "Modified";
}

}  // namespace

TReconcileDialog::TReconcileDialog(const TReconcileQuestion& question, QWidget* parent) : QDialog(parent) {
    setObjectName("ReconcileErrorForm");
    setWindowTitle(Tr("Update Error") + " - " + Q(question.TableName));
    auto* updateType = new QLabel(Tr("Update Type:") + " " + Tr(UpdateKindText(question.UpdateKind)), this);
    updateType->setObjectName("UpdateType");
    auto* errorMsg = new QPlainTextEdit(Q(question.Message), this);
    errorMsg->setObjectName("ErrorMsg");
    errorMsg->setReadOnly(true);
    errorMsg->setAccessibleName(Tr("Error message"));
    errorMsg->setMaximumHeight(70);

    auto* grid = new QTableWidget(static_cast<int>(question.Fields.size()), 4, this);
    grid->setObjectName("UpdateData");
    grid->setAccessibleName(Tr("Conflicting values"));
    grid->setHorizontalHeaderLabels({Tr("Field Name"), Tr("Modified Value"), Tr("Conflicting Value"), Tr("Original Value")});
    grid->verticalHeader()->hide();
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    int row = 0;
    for (const TReconcileField& field : question.Fields) {
        const QString cells[] = {Q(field.Name), Q(field.ModifiedValue), Q(field.ConflictingValue), Q(field.OriginalValue)};
        for (int column = 0; column < 4; ++column) grid->setItem(row, column, new QTableWidgetItem(cells[column]));
        ++row;
    }
    grid->resizeColumnsToContents();

    auto* group = new QGroupBox(Tr("Reconcile Action"), this);
    group->setObjectName("ActionGroup");
    auto* groupLayout = new QVBoxLayout(group);
    actions_ = new QButtonGroup(this);
    const std::pair<TReconcileAction, const char*> choices[] = {
        {TReconcileAction::raSkip, "Skip"},     {TReconcileAction::raAbort, "Abort"},
        {TReconcileAction::raMerge, "Merge"},   {TReconcileAction::raCorrect, "Correct"},
        {TReconcileAction::raCancel, "Cancel"}, {TReconcileAction::raRefresh, "Refresh"},
    };
    for (const auto& [action, text] : choices) {
        auto* radio = new QRadioButton(Tr(text), group);
        radio->setObjectName(QString("Action") + text);
        radio->setAccessibleName(radio->text());
        actions_->addButton(radio, static_cast<int>(action));
        groupLayout->addWidget(radio);
    }
    actions_->button(static_cast<int>(TReconcileAction::raSkip))->setChecked(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("OKBtn");
    buttons->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("CancelBtn");
    buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(updateType);
    layout->addWidget(errorMsg);
    layout->addWidget(grid, 1);
    layout->addWidget(group);
    layout->addWidget(buttons);
    resize(560, 420);
}

TReconcileAction TReconcileDialog::Run() {
    if (ExecModal(*this) != QDialog::Accepted) return TReconcileAction::raAbort;
    return static_cast<TReconcileAction>(actions_->checkedId());
}

}  // namespace velto::gui
