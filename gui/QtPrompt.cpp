// The Qt prompt: message boxes, the warning and reconcile dialogs, busy indicators and gauges.
#include "gui/QtPrompt.h"

#include "gui/GaugeForm.h"
#include "gui/GuiTexts.h"
#include "gui/ModalDialogs.h"
#include "gui/ReconcileDialog.h"
#include "gui/WarningForm.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <map>

namespace velto::gui {

namespace {

// The platform's buttons in the order it shows them, with their texts and roles.
struct TButtonInfo {
    TMsgDlgBtn Button;
    const char* Text;
    QMessageBox::ButtonRole Role;
};

constexpr TButtonInfo kButtons[] = {
    {mbYes, "&Yes", QMessageBox::YesRole},           {mbNo, "&No", QMessageBox::NoRole},
    {mbOK, "OK", QMessageBox::AcceptRole},           {mbCancel, "Cancel", QMessageBox::RejectRole},
    {mbAbort, "&Abort", QMessageBox::RejectRole},    {mbRetry, "&Retry", QMessageBox::AcceptRole},
    {mbIgnore, "&Ignore", QMessageBox::AcceptRole},  {mbAll, "&All", QMessageBox::YesRole},
    {mbNoToAll, "N&o to All", QMessageBox::NoRole},  {mbYesToAll, "Yes to &All", QMessageBox::YesRole},
    {mbHelp, "&Help", QMessageBox::HelpRole},
};

QWidget* DialogParent() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return QApplication::activeWindow();
}

}  // namespace

QString MessageCaption(TMsgDlgType type) {
    switch (type) {
    case TMsgDlgType::mtWarning: return Tr("Warning");
    case TMsgDlgType::mtError: return Tr("Error");
    case TMsgDlgType::mtInformation: return Tr("Information");
    case TMsgDlgType::mtConfirmation: return Tr("Confirm");
    case TMsgDlgType::mtCustom: break;
    }
    return QApplication::applicationDisplayName();
}

TQtPrompt::TQtPrompt() : previous_(InstallPrompt(this)) {}

TQtPrompt::~TQtPrompt() {
    HideBusyWindow();
    while (hourglass_ > 0) SetHourglass(false);
    InstallPrompt(previous_);
}

TModalResult TQtPrompt::MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons,
                                   TMsgDlgBtn defaultButton) {
    QMessageBox box(DialogParent());
    box.setObjectName("MessageDialog");
    box.setWindowTitle(MessageCaption(type));
    box.setText(Q(message));
    switch (type) {
    case TMsgDlgType::mtWarning: box.setIcon(QMessageBox::Warning); break;
    case TMsgDlgType::mtError: box.setIcon(QMessageBox::Critical); break;
    case TMsgDlgType::mtInformation: box.setIcon(QMessageBox::Information); break;
    case TMsgDlgType::mtConfirmation: box.setIcon(QMessageBox::Question); break;
    case TMsgDlgType::mtCustom: break;
    }
    if (buttons == 0) buttons = mbOK;
    std::map<QAbstractButton*, TMsgDlgBtn> which;
    QAbstractButton* cancel = nullptr;
    for (const TButtonInfo& info : kButtons) {
        if ((buttons & info.Button) == 0) continue;
        QPushButton* button = box.addButton(Tr(info.Text), info.Role);
        button->setObjectName(QString("Button") + QString(info.Text).remove('&').remove(' '));
        button->setAccessibleName(button->text().remove('&'));
        which[button] = info.Button;
        if (info.Button == defaultButton) box.setDefaultButton(button);
        // Esc gives Cancel, else No, else the only button there is (as the platform does).
        if (info.Button == mbCancel || (info.Button == mbNo && !cancel)) cancel = button;
    }
    if (!cancel && which.size() == 1) cancel = which.begin()->first;
    if (cancel) box.setEscapeButton(cancel);
    ExecModal(box);
    const auto it = which.find(box.clickedButton());
    return it == which.end() ? mrCancel : ModalResultOf(it->second);
}

void TQtPrompt::ShowMessage(const std::string& message) {
    QMessageBox box(DialogParent());
    box.setObjectName("MessageDialog");
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setText(Q(message));
    QPushButton* ok = box.addButton(Tr("OK"), QMessageBox::AcceptRole);
    ok->setObjectName("ButtonOK");
    box.setEscapeButton(ok);
    ExecModal(box);
}

TModalResult TQtPrompt::WarningDlg(const std::string& message, int buttonKind, int captionKind, bool& doNotShow) {
    TWarningForm form(DialogParent());
    form.SetWarningText(Q(message));
    form.SetButtonKind(buttonKind);
    form.SetCaptionKind(captionKind);
    const TModalResult result = form.Run();
    doNotShow = !form.ShowAgain();
    return result;
}

TReconcileAction TQtPrompt::Reconcile(const TReconcileQuestion& question) {
    TReconcileDialog dialog(question, DialogParent());
    return dialog.Run();
}

void TQtPrompt::ShowBusyWindow(const std::string& message) {
    if (!busyWindow_) {
        auto* window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        window->setObjectName("BusyWindow");
        window->setAttribute(Qt::WA_DeleteOnClose);
        auto* label = new QLabel(window);
        label->setObjectName("BusyLabel");
        label->setFrameStyle(QFrame::Panel | QFrame::Raised);
        label->setMargin(16);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(label);
        busyWindow_ = window;
    }
    busyWindow_->findChild<QLabel*>("BusyLabel")->setText(Q(message));
    busyWindow_->adjustSize();
    if (const QScreen* screen = QApplication::primaryScreen())
        busyWindow_->move(screen->availableGeometry().center() - busyWindow_->rect().center());
    busyWindow_->show();
    busyWindow_->repaint();
}

void TQtPrompt::HideBusyWindow() {
    if (busyWindow_) busyWindow_->close();
}

void TQtPrompt::SetHourglass(bool on) {
    // The core counts the nesting; here every "on" is matched by one "off".
    if (on) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ++hourglass_;
    } else if (hourglass_ > 0) {
        QApplication::restoreOverrideCursor();
        --hourglass_;
    }
}

void TQtPrompt::ProcessMessages() { QApplication::processEvents(); }

std::unique_ptr<IGaugeWindow> TQtPrompt::CreateGaugeWindow(const std::string& caption) {
    // Without a parent: the gauge owns its window, which must not die with another one.
    return std::make_unique<TNlGaugeForm>(Q(caption), nullptr);
}

}  // namespace velto::gui
