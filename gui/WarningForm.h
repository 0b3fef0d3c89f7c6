// The reusable warning dialog with its "do not show this warning again" box: Yes and No, or OK
// alone, under the caption "Warning" or "Confirmation".
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace velto::gui {

class TWarningForm : public QDialog {
    Q_OBJECT
public:
    explicit TWarningForm(QWidget* parent = nullptr);

    void SetWarningText(const QString& text);
    // 0: Yes (default, result Yes) and No (cancel, result No); 1: OK alone (default, result OK).
    void SetButtonKind(int kind);
    // 0: "Warning"; 1: "Confirmation".
    void SetCaptionKind(int kind);
    // False once the user ticked "In the future, do not show this warning".
    bool ShowAgain() const;

    // Runs the dialog modally; the platform's modal result (6 Yes, 7 No, 1 OK, 2 Cancel when
    // closed with the close box or Esc and there is no No button).
    int Run();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Esc presses the cancel button (No) when there is one, and does nothing beside OK alone.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ApplyKinds();

    QLabel* warningLabel_;
    QCheckBox* doNotShowCheck_;
    QPushButton* button1_;
    QPushButton* button2_;
    int buttonKind_ = 0;
    int captionKind_ = 0;
    int result_ = 0;
};

}  // namespace velto::gui
