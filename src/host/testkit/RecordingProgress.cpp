/*
 * Passes each report on to Progress, then appends it to a list together with the fraction that
 * resulted, so a test can check the calls and their effect. The three reporting methods hold
 * callsMutex_ and end in record(); the readers copy out of the same list under the same lock.
 */
#include "host/testkit/RecordingProgress.h"

namespace host::testkit {

// The lock spans the change and its record, so the record order is the order of the changes.
void RecordingProgress::setProgress(double fraction)
{
    std::lock_guard lock(callsMutex_);
    Progress::setProgress(fraction);
    record(Kind::Set, fraction, {});
}

void RecordingProgress::advance(double delta)
{
    std::lock_guard lock(callsMutex_);
    Progress::advance(delta);
    record(Kind::Advance, delta, {});
}

void RecordingProgress::setText(const Kr_1_1::String& text)
{
    std::lock_guard lock(callsMutex_);
    Progress::setText(text);
    record(Kind::Text, 0.0, text);
}

// Runs with callsMutex_ held and after the base call, so getProgress() gives the new fraction: at
// 0.9, advance(0.3) is kept as argument 0.3 and fraction 1.0.
void RecordingProgress::record(Kind kind, double argument, const Kr_1_1::String& text)
{
    calls_.push_back(Call{kind, argument, getProgress(), text});
}

std::vector<RecordingProgress::Call> RecordingProgress::calls() const
{
    std::lock_guard lock(callsMutex_);
    return calls_;
}

std::vector<double> RecordingProgress::fractions() const
{
    std::lock_guard lock(callsMutex_);
    std::vector<double> out;
    for (const auto& c : calls_)
        if (c.kind != Kind::Text)
            out.push_back(c.fraction);
    return out;
}

std::vector<Kr_1_1::String> RecordingProgress::texts() const
{
    std::lock_guard lock(callsMutex_);
    std::vector<Kr_1_1::String> out;
    for (const auto& c : calls_)
        if (c.kind == Kind::Text)
            out.push_back(c.text);
    return out;
}

void RecordingProgress::clear()
{
    std::lock_guard lock(callsMutex_);
    calls_.clear();
}

} // namespace host::testkit
