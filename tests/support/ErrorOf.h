// The message of the exception an action raises, so that tests can compare exact texts in a
// table of cases; "(no error)" when the action raises nothing.
#pragma once

#include "core/base/Exceptions.h"

#include <string>

namespace velto::test {

template <class E = Exception, class F>
std::string ErrorOf(F&& action) {
    try {
        action();
    } catch (const E& e) {
        return e.Message();
    }
    return "(no error)";
}

}  // namespace velto::test
