// The programs' icon from the resources built into the program.
#include "gui/ApplicationIcon.h"

// The resource sits in a static library: initialising it by name keeps it in the program.
static void InitIconResource() { Q_INIT_RESOURCE(velto_icon); }

namespace velto::gui {

QIcon ApplicationIcon() {
    static const bool initialised = (InitIconResource(), true);
    (void)initialised;
    return QIcon(QStringLiteral(":/velto/velto.svg"));
}

}  // namespace velto::gui
