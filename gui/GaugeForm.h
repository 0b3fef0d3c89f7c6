// The progress gauge's own window: a text, a bar from 0 to 100 and a Stop button that Enter and
// Esc press too. It is application-modal but does not block: the work runs on the same thread
// and lets pending events run between its steps so that Stop can be pressed.
#pragma once

#include "core/base/Prompt.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace velto::gui {

class TNlGaugeForm : public QDialog, public IGaugeWindow {
    Q_OBJECT
public:
    explicit TNlGaugeForm(const QString& caption, QWidget* parent = nullptr);

    void Show() override;
    void Hide() override;
    // Shows the text and the percentage (kept within the bar's range) and repaints at once.
    void Update(const std::string& text, int percent) override;
    bool Stopped() const override { return stopped_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* infoLabel_;
    QProgressBar* progressBar_;
    QPushButton* stopButton_;
    bool stopped_ = false;
};

}  // namespace velto::gui
