// Buttons of a fixed width whose caption may be longer than the button: the caption is drawn cut
// at its end with an ellipsis ("Cardiovascular dis…"), never cut on both sides, and the whole
// caption is the button's tip. The button's text stays the whole caption, so translation,
// accessibility and the support snapshot see it as it is.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QToolButton>

namespace velto::ui {

// The caption as drawn in a room of width pixels for the text: the caption itself when it fits,
// else its beginning and an ellipsis.
QString ElidedCaption(const QWidget& widget, const QString& caption, int width);

class TElidedToolButton : public QToolButton {
    Q_OBJECT
public:
    explicit TElidedToolButton(QWidget* parent = nullptr);
    // The caption as the button draws it now.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

class TElidedCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TElidedCheckBox(const QString& text, QWidget* parent = nullptr);
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

// A one-line label that may be narrower than its text: it then draws the beginning and an
// ellipsis and shows the whole text as its tip. Its text stays whole (translation, accessibility
// and the support snapshot see it as it is); its size hint asks for the whole text, its minimum
// for a few letters, so that a long name gives way in a tight row instead of pushing the row's
// boxes out of sight.
class TElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit TElidedLabel(const QString& text, QWidget* parent = nullptr);
    QString ShownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

}  // namespace velto::ui
