/*
 * Remembers a position in the model log and reads back what was written after it. The queries all
 * go through records(), which fetches afresh on each call, so they see whatever has been logged by
 * then. clear() only moves the position forward and erases nothing from the log.
 */
#include "host/testkit/LogCapture.h"

#include <sstream>

namespace host::testkit {

LogCapture::LogCapture() : start_(lastLogSeq()) {}

LogCapture::~LogCapture()
{
    if (previousLogOn_)
        Tz::Models::setLogOn(*previousLogOn_);
}

std::vector<LogRecord> LogCapture::records() const { return logRecordsSince(start_); }

size_t LogCapture::count(int level) const
{
    size_t n = 0;
    for (const auto& r : records())
        if (r.level == level)
            ++n;
    return n;
}

std::optional<LogRecord> LogCapture::find(const Kr_1_1::String& part) const
{
    return find([&](const LogRecord& r) { return r.text.find(part) != std::wstring::npos; });
}

std::optional<LogRecord> LogCapture::find(const std::function<bool(const LogRecord&)>& pred) const
{
    for (auto& r : records())
        if (pred(r))
            return r;
    return std::nullopt;
}

::testing::AssertionResult LogCapture::expectOne(int level, const Kr_1_1::String& text,
                                                 const Kr_1_1::String& function, int line) const
{
    // One snapshot serves both the count and the failure text, so the two agree even if another
    // thread logs meanwhile.
    const auto all = records();
    int matches = 0;
    for (const auto& r : all)
        if (r.level == level && r.text == text && r.function == function && (line < 0 || r.line == line))
            ++matches;
    if (matches == 1)
        return ::testing::AssertionSuccess();
    std::ostringstream os;
    os << matches << " records match level " << level << ", text \"" << text << "\", function \"" << function
       << "\"";
    if (line >= 0)
        os << ", line " << line;
    os << "; the log holds:";
    // Each listed line is cut to its first 400 bytes.
    for (const auto& r : all)
        os << "\n  " << formatLogLine(r).toUtf8().substr(0, 400);
    return ::testing::AssertionFailure() << os.str();
}

void LogCapture::clear() { start_ = lastLogSeq(); }

void LogCapture::setLogOn(bool on)
{
    // Only the first call saves the state, so switching on and off repeatedly still restores the
    // original one. While the optional is empty, the destructor leaves logging alone.
    if (!previousLogOn_)
        previousLogOn_ = Tz::Models::isLogOn();
    Tz::Models::setLogOn(on);
}

} // namespace host::testkit
