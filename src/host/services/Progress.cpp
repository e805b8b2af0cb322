/*
 * Keeps a fraction and a text and tells the registered callbacks about each new value. A setter
 * stores the value first and then runs the callbacks while still holding the recursive mutex, so
 * another thread's update waits until they return.
 */
#include "host/services/Progress.h"

Progress::Progress(FractionCallback onFraction, TextCallback onText)
{
    // Calling an empty std::function throws std::bad_function_call, so empty ones are never
    // stored.
    if (onFraction)
        fractionCallbacks_.push_back(std::move(onFraction));
    if (onText)
        textCallbacks_.push_back(std::move(onText));
}

void Progress::addFractionCallback(FractionCallback cb)
{
    if (!cb)
        return;
    std::lock_guard lock(mutex_);
    fractionCallbacks_.push_back(std::move(cb));
}

void Progress::addTextCallback(TextCallback cb)
{
    if (!cb)
        return;
    std::lock_guard lock(mutex_);
    textCallbacks_.push_back(std::move(cb));
}

void Progress::setProgress(double fraction)
{
    if (fraction != fraction)
        return;
    std::lock_guard lock(mutex_);
    fraction_ = host::clampFraction(fraction, fraction_);
    notifyFraction();
}

void Progress::advance(double delta)
{
    if (delta != delta)
        return;
    std::lock_guard lock(mutex_);
    fraction_ = host::clampFraction(fraction_ + delta, fraction_);
    notifyFraction();
}

double Progress::getProgress() const
{
    std::lock_guard lock(mutex_);
    return fraction_;
}

void Progress::setText(const Kr_1_1::String& text)
{
    std::lock_guard lock(mutex_);
    text_ = text;
    // A callback may set the text again; the rest of this round still gets the text of this call.
    const Kr_1_1::String current = text_;
    // By index and by copy: a callback may add callbacks.
    for (size_t i = 0; i < textCallbacks_.size(); ++i) {
        TextCallback cb = textCallbacks_[i];
        cb(current);
    }
}

Kr_1_1::String Progress::getText() const
{
    std::lock_guard lock(mutex_);
    return text_;
}

void Progress::notifyFraction()
{
    // Held lock: callbacks see the values in the order they were set.
    const double current = fraction_;
    for (size_t i = 0; i < fractionCallbacks_.size(); ++i) {
        // The copy keeps the callable alive when an added callback makes the vector reallocate
        // during the call.
        FractionCallback cb = fractionCallbacks_[i];
        cb(current);
    }
}
