// The warning dialog: its layout, its two button arrangements and its modal results.
#include "gui/WarningForm.h"

#include "core/base/Prompt.h"
#include "gui/GuiTexts.h"
#include "gui/ModalDialogs.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto::gui {

TWarningForm::TWarningForm(QWidget* parent) : QDialog(parent) {
    setObjectName("WarningForm");
    warningLabel_ = new QLabel(this);
    warningLabel_->setObjectName("WarningLabel");
    warningLabel_->setWordWrap(true);
    warningLabel_->setMinimumWidth(320);
    doNotShowCheck_ = new QCheckBox(Tr("In the future, do not show this warning"), this);
    doNotShowCheck_->setObjectName("DoNotShowCheck");
    button1_ = new QPushButton(this);
    button1_->setObjectName("Button1");
    button2_ = new QPushButton(this);
    button2_->setObjectName("Button2");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(button1_);
    buttons->addWidget(button2_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(warningLabel_);
    layout->addWidget(doNotShowCheck_);
    layout->addLayout(buttons);

    // The results are the platform's numbers; the close box and Esc give Cancel unless a
    // button is the cancel button.
    connect(button1_, &QPushButton::clicked, this, [this] {
        result_ = buttonKind_ == 0 ? mrYes : mrNone;
        accept();
    });
    connect(button2_, &QPushButton::clicked, this, [this] {
        result_ = buttonKind_ == 0 ? mrNo : mrOk;
        accept();
    });
    ApplyKinds();
}

void TWarningForm::SetWarningText(const QString& text) { warningLabel_->setText(text); }

void TWarningForm::SetButtonKind(int kind) {
    buttonKind_ = kind;
    ApplyKinds();
}

void TWarningForm::SetCaptionKind(int kind) {
    captionKind_ = kind;
    ApplyKinds();
}

bool TWarningForm::ShowAgain() const { return !doNotShowCheck_->isChecked(); }

int TWarningForm::Run() {
    result_ = mrCancel;
    ExecModal(*this);
    return result_;
}

void TWarningForm::showEvent(QShowEvent* event) {
    ApplyKinds();
    QDialog::showEvent(event);
}

void TWarningForm::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) ApplyKinds();
    QDialog::changeEvent(event);
}

void TWarningForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (buttonKind_ == 0) button2_->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TWarningForm::ApplyKinds() {
    if (buttonKind_ == 1) {
        button1_->setText("");
        button1_->setDefault(false);
        button1_->setVisible(false);
        button2_->setText(Tr("OK"));
        button2_->setDefault(true);
        button2_->setVisible(true);
        button2_->setFocus();
    } else {
        button1_->setText(Tr("Yes"));
        button1_->setDefault(true);
        button1_->setVisible(true);
        button2_->setText(Tr("No"));
        button2_->setDefault(false);
        button2_->setVisible(true);
    }
    button1_->setAccessibleName(button1_->text());
    button2_->setAccessibleName(button2_->text());
    doNotShowCheck_->setAccessibleName(doNotShowCheck_->text());
    setWindowTitle(captionKind_ == 1 ? Tr("Confirmation") : Tr("Warning"));
}

}  // namespace velto::gui
