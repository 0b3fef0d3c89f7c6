// The gauge window.
#include "gui/GaugeForm.h"

#include "gui/GuiTexts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace velto::gui {

TNlGaugeForm::TNlGaugeForm(const QString& caption, QWidget* parent) : QDialog(parent) {
    setObjectName("NlGaugeForm");
    setWindowTitle(caption);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowSystemMenuHint);
    setWindowModality(Qt::ApplicationModal);
    infoLabel_ = new QLabel(this);
    infoLabel_->setObjectName("InfoLabel");
    infoLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    infoLabel_->setMinimumSize(265, 65);
    infoLabel_->setWordWrap(true);
    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName("ProgressBar");
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    progressBar_->setMinimumWidth(263);
    stopButton_ = new QPushButton(Tr("&Stop"), this);
    stopButton_->setObjectName("StopButton");
    stopButton_->setAccessibleName(stopButton_->text().remove('&'));
    stopButton_->setDefault(true);
    stopButton_->setAutoDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(infoLabel_);
    layout->addWidget(progressBar_);
    layout->addWidget(stopButton_, 0, Qt::AlignHCenter);
    connect(stopButton_, &QPushButton::clicked, this, [this] { stopped_ = true; });
    show();
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TNlGaugeForm::Show() { show(); }

void TNlGaugeForm::Hide() { hide(); }

void TNlGaugeForm::Update(const std::string& text, int percent) {
    infoLabel_->setText(Q(text));
    progressBar_->setValue(percent < 0 ? 0 : percent > 100 ? 100 : percent);
    repaint();
}

void TNlGaugeForm::keyPressEvent(QKeyEvent* event) {
    // The Stop button is both the default and the cancel button.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        stopButton_->click();
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void TNlGaugeForm::closeEvent(QCloseEvent* event) {
    // Closing the window asks the work to stop; the gauge's owner closes it when it is done.
    stopped_ = true;
    event->ignore();
}

}  // namespace velto::gui
