// Translation of a window's texts at run time. The first time a text is seen, its native
// (English) form is kept on the widget, so each later translation starts from the native text:
// switching English -> Danish -> English gives back exactly the English texts. A text the
// program sets itself after a translation becomes the new native text. Covers widget
// texts, window titles, tool tips, status tips, accessible names, tab captions, group box and
// menu titles, actions, combo box items and the standard dialog buttons.
#pragma once

#include <QString>

class QObject;
class QWidget;

namespace velto::gui {

// Translates root and everything it holds into the current language. Widgets (and their
// children) with the property "noTranslate" set are passed over, as are the parts Qt builds
// inside its own composite widgets; the property "untranslated" (a list of property names, such
// as "text" or "windowTitle") keeps those texts of one object as they are.
void TranslateWidgetTree(QWidget* root);

// Sets a text that code computed at run time as the native text of the widget's or action's
// text property, and shows its translation.
void SetNativeText(QObject* object, const QString& native);

// The native text the translator keeps for the object's text property (its current text when
// it was never translated).
QString NativeText(const QObject* object);

}  // namespace velto::gui
