// Guarded work of windows.
#include "gui/Guarded.h"

#include "core/base/Exceptions.h"
#include "core/base/Prompt.h"

namespace velto::gui {

bool Guarded(const std::function<void()>& work) {
    try {
        work();
        return true;
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        ShowError(e.what());
    } catch (...) {
        ShowError("Unknown error");
    }
    return false;
}

}  // namespace velto::gui
