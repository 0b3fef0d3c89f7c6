// The programs' icon, drawn in data/velto.svg and built into the programs as a Qt resource, so
// that Velto's and Placewise's windows carry it wherever they are installed.
#pragma once

#include <QIcon>

namespace velto::gui {

// The icon; an icon without pictures only when the platform cannot draw SVG (its image plugin
// missing).
QIcon ApplicationIcon();

}  // namespace velto::gui
