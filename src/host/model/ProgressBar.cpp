/*
 * Drives one process-wide bar state and reports its changes to an optional display callback. Each
 * modifying ProgressBar member locks the state, updates it and calls record(), which logs the call
 * and lets show() decide whether the display needs to hear of it. Separate from that,
 * ProgressBarControl counts blocks and thread registrations under its own mutex, and a pair of
 * atomics simulates a user skipping the operation.
 */
#include "host/model/ProgressBar.h"

#include "host/platform/Threads.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

namespace Tz {
namespace {

// Shared by all ProgressBar objects: opening a nested bar resets the counters of the outer one,
// and closing it doesn't restore them. The mutex guards every other field.
struct BarState {
    std::mutex mutex;
    std::deque<host::ProgressCall> calls;
    int open = 0;
    Kr_1_1::String title;
    Kr_1_1::String text;
    int64_t total = 0;
    int64_t cur = 0;
    double percent = 0.0;
    int numTasks = 1;
    int task = 0;
};

BarState& state()
{
    // The object is never deleted, so bars closed during static destruction still find a valid
    // state.
    static BarState* s = new BarState;
    return *s;
}

std::mutex displayMutex;
host::ProgressBarDisplay display;
// The last (percent, text) shown, so that a display sees only changes.
double shownPercent = -1.0;
Kr_1_1::String shownText;

// Called under the bar's mutex: the display must not call the bar.
void show(BarState& s)
{
    // Lock order is the bar's mutex, then displayMutex. The latter stays held during the callback,
    // so a display that calls setProgressBarDisplay would deadlock.
    std::lock_guard lock(displayMutex);
    if (!display || s.open == 0)
        return;
    // Only the shown value is clamped; getPercent() still returns what was set. Going from 120 to
    // 130 shows 100 both times, so the second change is not passed on.
    const double percent = std::clamp(s.percent, 0.0, 100.0);
    if (percent == shownPercent && s.text == shownText)
        return;
    shownPercent = percent;
    shownText = s.text;
    display(percent, s.text);
}

// The caller must hold s.mutex and have finished its update, because show() reads the new state
// from s.
void record(BarState& s, const char* op, double value = 0.0, const Kr_1_1::String& text = {})
{
    s.calls.push_back({op, value, text, std::this_thread::get_id()});
    while (s.calls.size() > host::MaxProgressCalls)
        s.calls.pop_front();
    show(s);
}

// A negative threshold means skipping is off, and queries are then not counted.
std::atomic<int64_t> skipAfter{-1};
std::atomic<int64_t> skipQueries{0};

ProgressBar::ProgressBarControl& defaultControl()
{
    static auto* c = new ProgressBar::ProgressBarControl;
    return *c;
}

std::atomic<ProgressBar::ProgressBarControl*> currentControl{nullptr};
// Tells a control replaced by null apart from one never replaced; currentControl is null in both
// cases.
std::atomic<bool> controlReplaced{false};

} // namespace

ProgressBar::ProgressBarControl* ProgressBar::ProgressBarControl::theBar()
{
    if (!controlReplaced.load())
        return &defaultControl();
    return currentControl.load();
}

ProgressBar::ProgressBarControl* ProgressBar::ProgressBarControl::setTheBar(ProgressBarControl* bar)
{
    ProgressBarControl* previous = theBar();
    // The pointer is stored before the flag, so a thread that sees the first replacement flagged
    // also finds the new pointer.
    currentControl.store(bar);
    controlReplaced.store(bar != &defaultControl());
    return previous;
}

void ProgressBar::ProgressBarControl::enterThreadBlock()
{
    std::lock_guard lock(mutex_);
    ++threadBlocks_;
}

void ProgressBar::ProgressBarControl::leaveThreadBlock()
{
    std::lock_guard lock(mutex_);
    // An unmatched leave is ignored, keeping the depth from going negative and swallowing a later
    // enter.
    if (threadBlocks_ > 0)
        --threadBlocks_;
}

int ProgressBar::ProgressBarControl::threadBlockDepth() const
{
    std::lock_guard lock(mutex_);
    return threadBlocks_;
}

void ProgressBar::ProgressBarControl::enterGlobalBlock()
{
    std::lock_guard lock(mutex_);
    ++globalBlocks_;
}

void ProgressBar::ProgressBarControl::leaveGlobalBlock()
{
    std::lock_guard lock(mutex_);
    if (globalBlocks_ > 0)
        --globalBlocks_;
}

int ProgressBar::ProgressBarControl::globalBlockDepth() const
{
    std::lock_guard lock(mutex_);
    return globalBlocks_;
}

void ProgressBar::ProgressBarControl::registerCallingThreadTo(DWORD ownerThreadId)
{
    std::lock_guard lock(mutex_);
    registered_.emplace_back(GetCurrentThreadId(), ownerThreadId);
    history_.push_back({GetCurrentThreadId(), ownerThreadId, true});
    if (history_.size() > host::MaxProgressCalls)
        history_.pop_front();
}

void ProgressBar::ProgressBarControl::unregisterCallingThreadFrom(DWORD threadId)
{
    std::lock_guard lock(mutex_);
    // The history notes the id passed in, which may differ from the calling thread, even when that
    // id has no registration.
    history_.push_back({threadId, 0, false});
    if (history_.size() > host::MaxProgressCalls)
        history_.pop_front();
    // Just the first match goes: a thread registered twice stays registered until a second call.
    auto it = std::find_if(registered_.begin(), registered_.end(),
                           [threadId](const auto& r) { return r.first == threadId; });
    if (it != registered_.end())
        registered_.erase(it);
}

std::vector<ProgressBar::ProgressBarControl::Registration> ProgressBar::ProgressBarControl::registrationHistory() const
{
    std::lock_guard lock(mutex_);
    return {history_.begin(), history_.end()};
}

bool ProgressBar::ProgressBarControl::isRegistered(DWORD threadId) const
{
    std::lock_guard lock(mutex_);
    return std::any_of(registered_.begin(), registered_.end(),
                       [threadId](const auto& r) { return r.first == threadId; });
}

ProgressBar::ProgressBar(const Kr_1_1::String& title, void*, int numTasks)
{
    BarState& s = state();
    std::lock_guard lock(s.mutex);
    ++s.open;
    s.title = title;
    s.total = 0;
    s.cur = 0;
    s.percent = 0.0;
    s.numTasks = numTasks;
    s.task = 0;
    record(s, "open", numTasks, title);
}

ProgressBar::~ProgressBar()
{
    BarState& s = state();
    std::lock_guard lock(s.mutex);
    // The count drops before recording, so closing the last bar is logged but not shown.
    if (s.open > 0)
        --s.open;
    record(s, "close");
}

void ProgressBar::progress()
{
    BarState& s = state();
    std::lock_guard lock(s.mutex);
    ++s.cur;
    // With a total of 8, the second step gives 25 percent; a ninth step would give 112.5 and is
    // capped at 100. Without a positive total the percent keeps its value.
    if (s.total > 0)
        s.percent = std::min(100.0, 100.0 * static_cast<double>(s.cur) / static_cast<double>(s.total));
    record(s, "progress", s.percent);
}

void ProgressBar::progress(double percent)
{
    BarState& s = state();
    std::lock_guard lock(s.mutex);
    s.percent = percent;
    record(s, "progress", percent);
}

void ProgressBar::setProgress(double percent)
{
    BarState& s = state();
    std::lock_guard lock(s.mutex);
    s.percent = percent;
    record(s, "setProgress", percent);
}

void ProgressBar::setTotalNum(int64_t total)
{
    BarState& s = state();
    std::lock_guard lock(s.mutex);
    s.total = total;
    // The percent is left as it was until the next progress() recomputes it from the new total.
    s.cur = 0;
    record(s, "setTotalNum", static_cast<double>(total));
}

int64_t ProgressBar::getTotalNum()
{
    BarState& s = state();
    std::lock_guard lock(s.mutex);
    return s.total;
}

void ProgressBar::setCurNum(int64_t n)
{
    BarState& s = state();
    std::lock_guard lock(s.mutex);
    // Sets the count without touching the percent: with a total of 10, setCurNum(5) followed by
    // progress() gives 60.
    s.cur = n;
    record(s, "setCurNum", static_cast<double>(n));
}

int64_t ProgressBar::getCurNum()
{
    BarState& s = state();
    std::lock_guard lock(s.mutex);
    return s.cur;
}

double ProgressBar::getPercent()
{
    BarState& s = state();
    std::lock_guard lock(s.mutex);
    return s.percent;
}

void ProgressBar::setNumTasks(int n)
{
    BarState& s = state();
    std::lock_guard lock(s.mutex);
    // The task count and index are stored and logged but don't scale the percent, which runs from
    // 0 again for each task.
    s.numTasks = n;
    record(s, "setNumTasks", n);
}

void ProgressBar::nextTask(ProgressBar*)
{
    BarState& s = state();
    std::lock_guard lock(s.mutex);
    ++s.task;
    s.cur = 0;
    s.percent = 0.0;
    record(s, "nextTask", s.task);
}

void ProgressBar::mergeToNextTask()
{
    BarState& s = state();
    std::lock_guard lock(s.mutex);
    record(s, "mergeToNextTask");
}

void ProgressBar::setTextAndClearProgress(const Kr_1_1::String& text)
{
    BarState& s = state();
    std::lock_guard lock(s.mutex);
    // The text is set before record(), so the display receives the new text together with 0
    // percent.
    s.text = text;
    s.cur = 0;
    s.percent = 0.0;
    record(s, "setTextAndClearProgress", 0.0, text);
}

bool ProgressBar::isOperationSkipped()
{
    const int64_t after = skipAfter.load();
    if (after < 0)
        return false;
    // fetch_add returns the count before this query: with a threshold of 2, the queries see 0, 1
    // and 2, and the third is the first to answer true.
    return skipQueries.fetch_add(1) >= after;
}

} // namespace Tz

namespace host {

std::vector<ProgressCall> progressCalls()
{
    auto& s = Tz::state();
    std::lock_guard lock(s.mutex);
    return std::vector<ProgressCall>(s.calls.begin(), s.calls.end());
}

void clearProgressCalls()
{
    auto& s = Tz::state();
    std::lock_guard lock(s.mutex);
    s.calls.clear();
}

int openProgressBars()
{
    auto& s = Tz::state();
    std::lock_guard lock(s.mutex);
    return s.open;
}

void setProgressBarDisplay(ProgressBarDisplay fn)
{
    std::lock_guard lock(Tz::displayMutex);
    Tz::display = std::move(fn);
    // No clamped percent equals -1, so the next recorded call with a bar open reaches the new
    // display even if nothing changed.
    Tz::shownPercent = -1.0;
    Tz::shownText = Kr_1_1::String();
}

void setOperationSkippedAfter(int64_t n)
{
    // The count is cleared before the threshold is set, so a new threshold isn't compared with
    // queries counted under the old one.
    Tz::skipQueries.store(0);
    Tz::skipAfter.store(n < 0 ? -1 : n);
}

} // namespace host
