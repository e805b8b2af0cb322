#pragma once
// Sees the model log records written during its lifetime.
#include "host/model/Models.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace host::testkit {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Records written since construction (or since clear()), oldest first.
    std::vector<LogRecord> records() const;
    size_t count(int level) const;
    // The first record whose text contains `part`.
    std::optional<LogRecord> find(const Kr_1_1::String& part) const;
    std::optional<LogRecord> find(const std::function<bool(const LogRecord&)>& pred) const;
    // Exactly one record with this level and text (exact), whose function is `function` and,
    // when line >= 0, whose line is `line`.
    ::testing::AssertionResult expectOne(int level, const Kr_1_1::String& text, const Kr_1_1::String& function,
                                         int line = -1) const;
    void clear();

    // Turns Models::isLogOn for the capture's lifetime; the previous state comes back at the end.
    void setLogOn(bool on);

private:
    uint64_t start_;
    std::optional<bool> previousLogOn_;
};

} // namespace host::testkit
