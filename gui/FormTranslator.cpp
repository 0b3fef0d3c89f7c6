// The run-time translator of windows.
#include "gui/FormTranslator.h"

#include "gui/GuiTexts.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QVariant>
#include <QWidget>

namespace velto::gui {

namespace {

constexpr const char* kNoTranslate = "noTranslate";

// The native form of a translatable property, kept as "native_<name>" on the object beside the
// text last shown ("shown_<name>"). A text that differs from the one shown was set by the
// program since: it is the new native text.
QString Native(QObject* object, const char* name, const QString& current) {
    const QByteArray key = QByteArray("native_") + name;
    const QVariant kept = object->property(key.constData());
    const QVariant shown = object->property((QByteArray("shown_") + name).constData());
    if (kept.isValid() && (!shown.isValid() || shown.toString() == current)) return kept.toString();
    object->setProperty(key.constData(), current);
    return current;
}

// Remembers the text shown for a property, so that a later change by the program is told apart.
void Shown(QObject* object, const char* name, const QString& text) {
    object->setProperty((QByteArray("shown_") + name).constData(), text);
}

QString Translated(const QString& native) {
    if (native.isEmpty()) return native;
    return Tr(S(native));
}

// Mnemonic ampersands are kept in the dictionary's texts as they are in the native ones.
void TranslateProperty(QObject* object, const char* name) {
    // Texts that are not words (symbols, names, texts built from translated pieces) stay.
    if (object->property("untranslated").toStringList().contains(QString::fromLatin1(name))) return;
    const QVariant value = object->property(name);
    if (!value.isValid() || value.typeId() != QMetaType::QString) return;
    const QString native = Native(object, name, value.toString());
    const QString text = Translated(native);
    if (text != value.toString()) object->setProperty(name, text);
    Shown(object, name, text);
}

void TranslateAction(QAction* action) {
    if (action->property(kNoTranslate).toBool()) return;
    // The icon text follows the text by itself, and so does a tool tip nobody set (Qt makes it
    // of the text); only a tool tip of its own is translated.
    const QString derived = QString(action->text()).remove('&').remove(QStringLiteral("..."));
    const bool ownToolTip = action->property("native_toolTip").isValid() || action->toolTip() != derived;
    for (const char* name : {"text", "statusTip", "whatsThis"}) TranslateProperty(action, name);
    if (ownToolTip) TranslateProperty(action, "toolTip");
}

void TranslateWidget(QWidget* widget) {
    for (const char* name : {"windowTitle", "toolTip", "statusTip", "whatsThis", "accessibleName",
                             "accessibleDescription", "placeholderText"})
        TranslateProperty(widget, name);
    if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget)) TranslateProperty(widget, "text");
    if (auto* group = qobject_cast<QGroupBox*>(widget)) TranslateProperty(group, "title");
    if (auto* menu = qobject_cast<QMenu*>(widget)) TranslateProperty(menu, "title");
    if (auto* tabs = qobject_cast<QTabWidget*>(widget); tabs && !tabs->property("untranslated").isValid()) {
        for (int i = 0; i < tabs->count(); ++i) {
            QWidget* page = tabs->widget(i);
            const QString text = Translated(Native(page, "tab", tabs->tabText(i)));
            tabs->setTabText(i, text);
            Shown(page, "tab", text);
            const QString tip = Translated(Native(page, "tabToolTip", tabs->tabToolTip(i)));
            tabs->setTabToolTip(i, tip);
            Shown(page, "tabToolTip", tip);
        }
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget); combo && !combo->isEditable()) {
        // Items of fixed lists (not of data) are translated; their native texts are kept as
        // item data of their own role.
        constexpr int kNativeRole = Qt::UserRole + 1000;
        if (combo->property("translateItems").toBool()) {
            for (int i = 0; i < combo->count(); ++i) {
                QVariant native = combo->itemData(i, kNativeRole);
                if (!native.isValid()) {
                    native = combo->itemText(i);
                    combo->setItemData(i, native, kNativeRole);
                }
                combo->setItemText(i, Translated(native.toString()));
            }
        }
    }
    for (QAction* action : widget->actions()) TranslateAction(action);
}

void TranslateTree(QObject* object) {
    if (object->property(kNoTranslate).toBool()) return;
    // The parts Qt builds inside a tab bar (its scroll buttons) carry Qt's own texts.
    if (qobject_cast<QTabBar*>(object->parent())) return;
    if (auto* widget = qobject_cast<QWidget*>(object)) TranslateWidget(widget);
    else if (auto* action = qobject_cast<QAction*>(object)) TranslateAction(action);
    for (QObject* child : object->children()) TranslateTree(child);
}

}  // namespace

void TranslateWidgetTree(QWidget* root) {
    if (root) TranslateTree(root);
}

void SetNativeText(QObject* object, const QString& native) {
    const QString text = Translated(native);
    object->setProperty("native_text", native);
    object->setProperty("text", text);
    Shown(object, "text", text);
}

QString NativeText(const QObject* object) {
    const QVariant kept = object->property("native_text");
    return kept.isValid() ? kept.toString() : object->property("text").toString();
}

}  // namespace velto::gui
