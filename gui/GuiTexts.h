// Small conversions between the core's UTF-8 texts and Qt's strings, and the translation of a
// text for the screen, used by every window.
#pragma once

#include <QString>

#include <string>

namespace velto::gui {

inline QString Q(const std::string& text) { return QString::fromStdString(text); }
inline std::string S(const QString& text) { return text.toStdString(); }
// The text in the user's language (through the dictionary installed as the process translator).
QString Tr(const std::string& text);

}  // namespace velto::gui
