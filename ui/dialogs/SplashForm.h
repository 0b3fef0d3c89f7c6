// The splash window shown while the program starts: the product's logo, name and title,
// "Version" with the short version, acknowledgements and the maker's logo. It stays on top, closes
// itself 4000 ms after it was made, and closes at once before any modal dialog so that it never
// hides a question or an error box.
#pragma once

#include <QWidget>

class QLabel;

namespace velto::ui {

// A label that opens the maker's web address with the desktop's handler when it is clicked
// (the maker's logo and address on the splash and the about box).
QLabel* NewMakerLink(const QString& text, QWidget* parent);

class TVTSplashForm : public QWidget {
    Q_OBJECT
public:
    explicit TVTSplashForm(QWidget* parent = nullptr);
    ~TVTSplashForm() override;

    // The maker's web address, opened when the maker's logo is clicked.
    static QString MakerAddress();

private:
    int modalHook_;
};

}  // namespace velto::ui
