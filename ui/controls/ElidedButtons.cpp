// Buttons and labels that cut a long caption at its end.
#include "ui/controls/ElidedButtons.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolTip>

#include <algorithm>

namespace velto::ui {

namespace {

// The accelerator marks of a caption are drawn as underlines, not as characters.
QString Plain(QString caption) { return caption.remove(QRegularExpression("&(?!&)")); }

// Shows the whole caption as the tip when the button shows less of it and has no tip of its own.
bool CaptionTip(QWidget& button, QEvent* event, const QString& caption, const QString& shown) {
    if (event->type() != QEvent::ToolTip || !button.toolTip().isEmpty() || shown == caption) return false;
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), Plain(caption), &button);
    return true;
}

QStyleOptionToolButton ToolButtonOption(const QToolButton& button) {
    QStyleOptionToolButton option;
    option.initFrom(&button);
    option.text = button.text();
    option.toolButtonStyle = Qt::ToolButtonTextOnly;
    option.features = QStyleOptionToolButton::None;
    option.subControls = QStyle::SC_ToolButton;
    return option;
}

// Room for the caption: the button's width less what the style adds around a text.
int ToolButtonTextRoom(const QToolButton& button) {
    QStyleOptionToolButton option = ToolButtonOption(button);
    const QSize around = button.style()->sizeFromContents(QStyle::CT_ToolButton, &option, QSize(0, 0), &button);
    return button.width() - around.width();
}

int CheckBoxTextRoom(const QCheckBox& box) {
    QStyleOptionButton option;
    option.initFrom(&box);
    const QRect text = box.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &box);
    return text.width() - 1;
}

}  // namespace

QString ElidedCaption(const QWidget& widget, const QString& caption, int width) {
    const QFontMetrics metrics = widget.fontMetrics();
    if (metrics.horizontalAdvance(Plain(caption)) <= width) return caption;
    // The accelerator of a cut caption would underline the wrong letter: it is left out.
    return metrics.elidedText(Plain(caption).replace('&', "&&"), Qt::ElideRight, std::max(width, 0));
}

TElidedToolButton::TElidedToolButton(QWidget* parent) : QToolButton(parent) {}

QString TElidedToolButton::ShownText() const { return ElidedCaption(*this, text(), ToolButtonTextRoom(*this)); }

void TElidedToolButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.text = ShownText();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

bool TElidedToolButton::event(QEvent* event) {
    return CaptionTip(*this, event, text(), ShownText()) || QToolButton::event(event);
}

TElidedCheckBox::TElidedCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

QString TElidedCheckBox::ShownText() const { return ElidedCaption(*this, text(), CheckBoxTextRoom(*this)); }

void TElidedCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = ShownText();
    painter.drawControl(QStyle::CE_CheckBox, option);
}

bool TElidedCheckBox::event(QEvent* event) {
    return CaptionTip(*this, event, text(), ShownText()) || QCheckBox::event(event);
}

TElidedLabel::TElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

QString TElidedLabel::ShownText() const { return ElidedCaption(*this, text(), contentsRect().width()); }

QSize TElidedLabel::minimumSizeHint() const {
    const QSize whole = QLabel::minimumSizeHint();
    const int few = fontMetrics().horizontalAdvance(QStringLiteral("Www\u2026"));
    return {std::min(whole.width(), few), whole.height()};
}

void TElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), static_cast<int>(alignment()), ShownText());
}

bool TElidedLabel::event(QEvent* event) {
    return CaptionTip(*this, event, text(), ShownText()) || QLabel::event(event);
}

}  // namespace velto::ui
