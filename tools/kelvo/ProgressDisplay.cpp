/*
 * Shows the progress of long work on a stream, either as a bar redrawn in place or as plain lines.
 * update() stores the newest state first and then decides whether to draw it, so a state held back
 * by the interval is not lost: a later update() or finish() shows it. The public methods take the
 * mutex, and the private helpers rely on the caller holding it. The count of columns now on the
 * terminal line links draw(), which pads over a longer old bar, with printLine(), which blanks the
 * bar and so forces a redraw.
 */
#include "kelvo/ProgressDisplay.h"

#include "host/base/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace kelvo::cli {
namespace {

constexpr size_t BAR_CELLS = 20;

// Rounds down, so 0.999 gives 99 and 100 appears only for a fraction of 1.
int percentOf(double fraction)
{
    return static_cast<int>(std::floor(fraction * 100.0));
}

// Control characters (line breaks, escapes) would break the line or drive the terminal.
std::string printable(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            c = ' ';
    }
    return out;
}

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Columns of UTF-8 text, one per code point.
size_t columns(std::string_view text)
{
    return static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                             [](char c) { return !isContinuationByte(c); }));
}

// Cuts UTF-8 text to at most n columns, never inside a character.
std::string cutToColumns(std::string text, size_t n)
{
    size_t cols = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (isContinuationByte(text[i]))
            continue;
        // Checked at a lead byte, so the cut falls before a whole character: with n = 2, "aéb"
        // keeps the three bytes of "aé".
        if (cols == n) {
            text.resize(i);
            break;
        }
        ++cols;
    }
    return text;
}

std::string percentText(int percent)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%3d%%", percent);
    return buf;
}

} // namespace

ProgressDisplay::ProgressDisplay(std::ostream& err, Options options)
    : err_(err), options_(options)
{
}

ProgressDisplay::~ProgressDisplay()
{
    finish();
}

void ProgressDisplay::update(double fraction, std::string_view text)
{
    std::lock_guard lock(mutex_);
    if (!std::isnan(fraction))
        fraction_ = std::clamp(fraction, 0.0, 1.0);
    text_ = printable(text);
    started_ = true;

    // Tested before the clock, so an unchanged state leaves lastDraw_ alone and does not delay the
    // next real change.
    if (isShown())
        return;
    auto now = host::clock().monotonic();
    if (drawnOnce_ && now - lastDraw_ < options_.interval)
        return;
    lastDraw_ = now;
    draw();
}

void ProgressDisplay::printLine(std::string_view line)
{
    std::lock_guard lock(mutex_);
    if (barLength_ > 0) {
        err_ << '\r' << std::string(barLength_, ' ') << '\r';
        barLength_ = 0;
    }
    err_ << line << '\n';
    err_.flush();
}

void ProgressDisplay::finish()
{
    std::lock_guard lock(mutex_);
    // Makes a second call harmless, such as the destructor's after an explicit finish().
    if (!started_)
        return;
    if (!isShown())
        draw();
    if (barLength_ > 0)
        err_ << '\n';
    err_.flush();
    started_ = false;
    drawnOnce_ = false;
    drawnPercent_ = -1;
    drawnText_.clear();
    barLength_ = 0;
    fraction_ = 0.0;
    text_.clear();
}

size_t ProgressDisplay::redraws() const
{
    std::lock_guard lock(mutex_);
    return redraws_;
}

std::string ProgressDisplay::terminalLine() const
{
    // fraction_ is at most 1, so filled is at most 20 and the subtraction below cannot wrap; 0.5
    // gives 10 and 10.
    auto filled = static_cast<size_t>(std::floor(fraction_ * BAR_CELLS));
    std::string line = "[" + std::string(filled, '#') + std::string(BAR_CELLS - filled, '-') +
                       "] " + percentText(percentOf(fraction_));
    if (!text_.empty())
        line += " " + text_;
    return cutToColumns(std::move(line), options_.width > 1 ? options_.width - 1 : 1);
}

// The current state is what the display shows. Called with the mutex held, as is draw().
bool ProgressDisplay::isShown() const
{
    // After printLine() a terminal has barLength_ 0, so even an unchanged state counts as not
    // shown and the bar is drawn again.
    return drawnOnce_ && percentOf(fraction_) == drawnPercent_ && text_ == drawnText_ &&
           (!options_.terminal || barLength_ > 0);
}

void ProgressDisplay::draw()
{
    int percent = percentOf(fraction_);
    if (options_.terminal) {
        std::string line = terminalLine();
        size_t len = columns(line);
        err_ << '\r' << line;
        if (len < barLength_)
            err_ << std::string(barLength_ - len, ' ');
        // The padding leaves the cursor at the old width, so the larger length is kept for
        // printLine() to blank.
        barLength_ = std::max(len, barLength_);
    } else {
        err_ << '[' << percentText(percent) << ']';
        if (!text_.empty())
            err_ << ' ' << text_;
        err_ << '\n';
    }
    err_.flush();
    drawnOnce_ = true;
    drawnPercent_ = percent;
    drawnText_ = text_;
    ++redraws_;
}

} // namespace kelvo::cli
