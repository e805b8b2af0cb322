#pragma once
// Progress of long work on standard error.
#include <chrono>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>

namespace kelvo::cli {

// Where long work reports how far it is: a fraction in [0, 1] and a short text.
// Implementations are thread-safe.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void update(double fraction, std::string_view text) = 0;
};

// On a terminal one line "[#####-----]  50% text" redrawn in place; otherwise plain lines
// "[ 50%] text". It redraws at most once per interval (ten times a second by default) and
// only when the shown percentage or text changed; an update that comes too soon is kept
// and shown by a later update or by finish(). Time is the host clock's (host::clock()).
class ProgressDisplay final : public ProgressSink {
public:
    struct Options {
        bool terminal = false;
        size_t width = 80;  // terminal columns; a line never reaches the last one
        std::chrono::milliseconds interval{100};
    };

    ProgressDisplay(std::ostream& err, Options options);
    ~ProgressDisplay() override;

    // Out-of-range fractions are clamped, NaN keeps the last fraction.
    void update(double fraction, std::string_view text) override;

    // Writes a whole line (a log record) without tearing the bar; the bar comes back with the
    // next update.
    void printLine(std::string_view line);

    // Shows the last state if it was held back, and ends the bar's line. A later update
    // starts a new display.
    void finish();

    // How many times the progress was drawn.
    size_t redraws() const;

private:
    bool isShown() const;
    void draw();
    std::string terminalLine() const;

    std::ostream& err_;
    Options options_;
    mutable std::mutex mutex_;
    double fraction_ = 0.0;
    std::string text_;
    bool started_ = false;       // some update since the last finish
    bool drawnOnce_ = false;     // something drawn since the last finish
    int drawnPercent_ = -1;
    std::string drawnText_;
    std::chrono::steady_clock::time_point lastDraw_{};
    size_t barLength_ = 0;       // characters of the bar now on the terminal line, 0 if none
    size_t redraws_ = 0;
};

} // namespace kelvo::cli
