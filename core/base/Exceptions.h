// The one exception hierarchy of the program. Every error the user can see is an Exception
// whose message is the exact text the program shows; layers that add context prefix the
// message (SetMessage) instead of wrapping the exception. EAbort is the silent abort: the
// operation stops and nothing is shown.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace velto {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }
    void SetMessage(std::string message) { message_ = std::move(message); }

private:
    std::string message_;
};

// Raised by a check that fails without a message; callers up to the message loop let it pass.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// Text that does not convert to a number or a date.
class EConvertError : public Exception {
    using Exception::Exception;
};

// Record-set and database errors ("Key violation.", field not found, not in edit mode ...).
class EDatabaseError : public Exception {
    using Exception::Exception;
};

// A unique index refused a record; its message is always "Key violation.".
class EKeyViolation : public EDatabaseError {
public:
    EKeyViolation() : EDatabaseError("Key violation.") {}
};

// A database file could not be made; the message is "cannot create database <file>: <reason>".
class ECannotCreateDatabase : public EDatabaseError {
    using EDatabaseError::EDatabaseError;
};

// Raised by the expression language's compiler and machine.
class EExprError : public Exception {
    using Exception::Exception;
};

// Raised when a unit conversion has no path between two units.
class EUnitConvertError : public Exception {
    using Exception::Exception;
};

// Raised by the converting float fields; the message is "<field>: <reason>".
class EFieldConvertError : public Exception {
    using Exception::Exception;
};

// Raised when a value is outside what its risk factor accepts.
class EValueError : public Exception {
    using Exception::Exception;
};

// Raised inside exchange runs to skip the record at hand and go on with the next.
class ESkipRecord : public Exception {
    using Exception::Exception;
};

// Raises the silent abort.
[[noreturn]] inline void Abort() { throw EAbort(); }

}  // namespace velto
