// The one way a window runs work on behalf of an event: the silent abort stays silent, any other
// error is shown in the error box, and nothing escapes into Qt's event handling.
#pragma once

#include <functional>

namespace velto::gui {

// Runs work; true when it ran through, false when it raised (and the error was shown, unless it
// was the silent abort).
bool Guarded(const std::function<void()>& work);

}  // namespace velto::gui
