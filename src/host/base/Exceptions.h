#pragma once
// The host's exception types.
#include "host/base/String.h"

#include <exception>
#include <string>

namespace Tz {

// Message plus five texts and a code; copies share the texts.
class ThrowableException : public std::exception {
public:
    ThrowableException() = default;
    explicit ThrowableException(std::string message, int code = 0) : message_(std::move(message)), code_(code) {}
    ThrowableException(std::string message, Kr_1_1::String t1, Kr_1_1::String t2 = {},
                       Kr_1_1::String t3 = {}, Kr_1_1::String t4 = {}, Kr_1_1::String t5 = {},
                       int code = 0);

    const char* what() const noexcept override { return message_.c_str(); }
    const Kr_1_1::String& text(int i) const { return texts_[i < 0 || i > 4 ? 0 : i]; }
    int getCode() const noexcept { return code_; }

protected:
    std::string message_;
    Kr_1_1::String texts_[5];
    int code_ = 0;
};

class IntException : public ThrowableException {
public:
    using ThrowableException::ThrowableException;
};

// A broken precondition: message, function, source file and line.
class InternalErrorException : public IntException {
public:
    InternalErrorException(const Kr_1_1::String& message, const char* function, const char* file, int line);

    const Kr_1_1::String& getMessage() const { return texts_[0]; }
    const Kr_1_1::String& getFunction() const { return texts_[1]; }
    const Kr_1_1::String& getFile() const { return texts_[2]; }
    int getLine() const noexcept { return code_; }
    // "function (file:line): msg"
    Kr_1_1::String getDesc() const;
};

class InvalidParamsException : public InternalErrorException {
public:
    using InternalErrorException::InternalErrorException;
};

class NotInitialisedException : public InternalErrorException {
public:
    using InternalErrorException::InternalErrorException;
};

// The record handed to RootObject::addException.
struct Exception {
    int code = 0;
    Kr_1_1::String text1;
    Kr_1_1::String text2;
};

// The texts libstdc++ does not give but callers compare against.
[[noreturn]] void throwArraySubscript();
[[noreturn]] void throwMapKey();

} // namespace Tz

#define TZ_THROW_INTERNAL(msg) throw ::Tz::InternalErrorException((msg), __func__, __FILE__, __LINE__)
