#pragma once
// The host's progress bar, passed on to the frame's progress while this object lives (polled
// every 50 ms; the last value once more when it goes).
#include "host/model/ProgressBar.h"
#include "host/services/IProgress.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvo::cli {

class BarProgress {
public:
    explicit BarProgress(IProgress& frame) : frame_(frame), thread_([this] { run(); }) {}
    ~BarProgress()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        frame_.setProgress(Tz::ProgressBar::getPercent() / 100.0);
    }
    BarProgress(const BarProgress&) = delete;
    BarProgress& operator=(const BarProgress&) = delete;

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_; }))
            frame_.setProgress(Tz::ProgressBar::getPercent() / 100.0);
    }

    IProgress& frame_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

} // namespace kelvo::cli
