// What an action raises, for tests that compare exact error texts. RaisedBy records the exact
// class and message of whatever the action throws, so that one EXPECT_EQ against Raise<E>(text)
// fails naming what happened instead: nothing, another class, or another message. Both are
// plain values, so a table of cases can hold the expected outcome of each row. ErrorOf is the
// shorter form for tables that only compare the message of one known class.
#pragma once

#include "core/base/Exceptions.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>
#include <utility>

namespace velto::test {

// The class an exception was raised as and its message; an empty Class means nothing was raised.
struct TRaised {
    std::string Class;
    std::string Message;

    friend bool operator==(const TRaised&, const TRaised&) = default;
};

// The readable name of a class, without the program's own namespace ("EDatabaseError",
// "std::invalid_argument").
inline std::string ClassName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                    std::free);
    std::string name = status == 0 && readable ? readable.get() : type.name();
    const std::string own = "velto::";
    if (name.compare(0, own.size(), own) == 0) name.erase(0, own.size());
    return name;
}

// The outcome a test expects: exactly class E with exactly this message.
template <class E>
TRaised Raise(std::string message) {
    return {ClassName(typeid(E)), std::move(message)};
}

// Runs the action and records the dynamic class and message of what it throws; {} when it
// returns normally. Anything that is not a std::exception is recorded as "(not a std::exception)".
template <class F>
TRaised RaisedBy(F&& action) {
    try {
        std::forward<F>(action)();
    } catch (const Exception& e) {
        return {ClassName(typeid(e)), e.Message()};
    } catch (const std::exception& e) {
        return {ClassName(typeid(e)), e.what()};
    } catch (...) {
        return {"(not a std::exception)", ""};
    }
    return {};
}

// How a failed comparison shows the outcome.
inline void PrintTo(const TRaised& raised, std::ostream* os) {
    if (raised.Class.empty())
        *os << "nothing raised";
    else
        *os << raised.Class << " \"" << raised.Message << "\"";
}

// The message of the exception of class E an action raises; "(no error)" when it raises nothing.
// Other classes pass through to the test.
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
