// Translation of texts for the screen.
#include "gui/GuiTexts.h"

#include "core/base/Translate.h"

namespace velto::gui {

QString Tr(const std::string& text) { return Q(TranslateText(text)); }

}  // namespace velto::gui
