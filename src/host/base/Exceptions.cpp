/*
 * Composes the texts of the host's exceptions. For internal errors what() gives one joined string,
 * while message, function and file also stay in separate slots and the line number is stored as
 * the code, so getCode() and getLine() agree.
 */
#include "host/base/Exceptions.h"

#include <stdexcept>

namespace Tz {

ThrowableException::ThrowableException(std::string message, Kr_1_1::String t1, Kr_1_1::String t2,
                                       Kr_1_1::String t3, Kr_1_1::String t4, Kr_1_1::String t5, int code)
    : message_(std::move(message)), texts_{std::move(t1), std::move(t2), std::move(t3), std::move(t4), std::move(t5)},
      code_(code)
{
}

namespace {

std::string describe(const Kr_1_1::String& message, const char* function, const char* file, int line)
{
    std::string d = function ? function : "";
    d += " (";
    d += file ? file : "";
    d += ':';
    d += std::to_string(line);
    d += "): ";
    d += message.toUtf8();
    return d;
}

} // namespace

// The argument order fixes slots 0, 1 and 2, which getMessage, getFunction and getFile read.
InternalErrorException::InternalErrorException(const Kr_1_1::String& message, const char* function,
                                               const char* file, int line)
    : IntException(describe(message, function, file, line), message,
                   Kr_1_1::String(function ? function : ""), Kr_1_1::String(file ? file : ""), {}, {}, line)
{
}

Kr_1_1::String InternalErrorException::getDesc() const { return Kr_1_1::String(std::string_view(message_)); }

void throwArraySubscript() { throw std::out_of_range("invalid array<T, N> subscript"); }
void throwMapKey() { throw std::out_of_range("invalid map<K, T> key"); }

} // namespace Tz
