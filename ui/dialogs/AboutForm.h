// The about box, opened from the Help menu: credit lines, the product's title, the long version
// ("Version 4.0 (Build 32)"), the rights notice, the pictures and the maker's web address, and a
// Close button that Enter and Esc press.
#pragma once

#include "ui/controls/BuildForm.h"

#include <QDialog>

class QLabel;

namespace velto::ui {

class TVTAboutForm : public QDialog, public TBuildForm {
    Q_OBJECT
public:
    explicit TVTAboutForm(QWidget* parent = nullptr);

    // Appends a line to the credit block: a line feed and carriage return before it unless the
    // block is empty.
    void AddCredit(const QString& line);
    QString Credits() const { return credits_; }

private:
    QLabel* creditLabel_;
    QString credits_;
};

}  // namespace velto::ui
