#pragma once
// The host's progress bar. There is one bar state per process: a ProgressBar object opens a
// bar for its scope and the static members drive whichever bar is open. Values are percent
// (0..100). Nothing is drawn; every call is recorded (host::progressCalls) so tests can see
// what was reported.
#include "host/base/String.h"
#include "host/platform/WinTypes.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tz {

class ProgressBar {
public:
    // The control of the bar in use: thread registration and the thread and global blocks
    // that suspend its display while other work runs.
    class ProgressBarControl {
    public:
        ProgressBarControl() = default;
        ProgressBarControl(const ProgressBarControl&) = delete;
        ProgressBarControl& operator=(const ProgressBarControl&) = delete;

        // The current control; null only when a test removed it.
        static ProgressBarControl* theBar();
        // Stand-in control: installs another control (not owned; null allowed) and returns the
        // previous one.
        static ProgressBarControl* setTheBar(ProgressBarControl* bar);

        void enterThreadBlock();
        void leaveThreadBlock();
        int threadBlockDepth() const;
        void enterGlobalBlock();
        void leaveGlobalBlock();
        int globalBlockDepth() const;
        // A worker thread reports through the bar of the thread that owns it.
        void registerCallingThreadTo(DWORD ownerThreadId);
        void unregisterCallingThreadFrom(DWORD threadId);
        bool isRegistered(DWORD threadId) const;

        // The registrations and unregistrations so far, in order (the stand-in's record; the
        // newest 100,000).
        struct Registration {
            DWORD thread = 0;  // the calling thread
            DWORD owner = 0;   // registered to (0 for an unregistration)
            bool registered = false;
        };
        std::vector<Registration> registrationHistory() const;

    private:
        mutable std::mutex mutex_;
        int threadBlocks_ = 0;
        int globalBlocks_ = 0;
        std::vector<std::pair<DWORD, DWORD>> registered_;  // (thread, owner)
        std::deque<Registration> history_;  // the newest MaxProgressCalls
    };

    explicit ProgressBar(const Kr_1_1::String& title = Kr_1_1::String(), void* window = nullptr, int numTasks = 1);
    virtual ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // One step of the total (setTotalNum); the percent follows curNum / total.
    static void progress();
    static void progress(double percent);
    static void setProgress(double percent);
    static void setTotalNum(int64_t total);
    static int64_t getTotalNum();
    static void setCurNum(int64_t n);
    static int64_t getCurNum();
    static double getPercent();
    static void setNumTasks(int n);
    // Moves to the next task; the bar argument is accepted for the host's signature.
    static void nextTask(ProgressBar* bar = nullptr);
    static void mergeToNextTask();
    static void setTextAndClearProgress(const Kr_1_1::String& text);
    // Whether the user skipped the running operation (see host::setOperationSkippedAfter).
    static bool isOperationSkipped();
};

class ScopedProgressBar : public ProgressBar {
public:
    using ProgressBar::ProgressBar;
    static void setProgress(int percent) { ProgressBar::setProgress(percent); }
};

// Scope exit of a thread block: leaves it only when `held` is still the current bar.
inline void progressBarThreadBlockRelease(ProgressBar::ProgressBarControl* held)
{
    if (held && held == ProgressBar::ProgressBarControl::theBar())
        held->leaveThreadBlock();
}

} // namespace Tz

namespace host {

struct ProgressCall {
    std::string op;  // the member's name: "open", "close", "progress", "setTotalNum", ...
    double value = 0.0;
    Kr_1_1::String text;
    std::thread::id thread;
};

// The newest calls, at most MaxProgressCalls of them (a long run drops the oldest).
inline constexpr size_t MaxProgressCalls = 100000;
std::vector<ProgressCall> progressCalls();
void clearProgressCalls();
// Number of open ProgressBar objects.
int openProgressBars();
// Shows the open bar: called with its percent (0 to 100) and text whenever either changes
// while a bar is open, on the thread that changed it, under the bar's own lock (so it must
// not call the bar). An empty function ends the display.
using ProgressBarDisplay = std::function<void(double percent, const Kr_1_1::String& text)>;
void setProgressBarDisplay(ProgressBarDisplay fn);

// isOperationSkipped() answers false n times, then true (n = 0: true at once); -1 turns the
// skip off again.
void setOperationSkippedAfter(int64_t n);

} // namespace host
