/*
 * Scales a part's own fraction into its share of a parent progress. setProgress and advance both
 * end in moveTo, which sends the parent only the difference from what it was last told; setText
 * stores a copy and passes the text up after releasing the lock.
 */
#include "host/services/PartialProgress.h"

PartialProgress::PartialProgress(std::shared_ptr<IProgress> parent, double share)
    : parent_(std::move(parent)), share_(host::clampFraction(share, 0.0))
{
}

void PartialProgress::setProgress(double fraction)
{
    if (fraction != fraction)
        return;
    std::lock_guard lock(mutex_);
    moveTo(fraction);
}

void PartialProgress::advance(double delta)
{
    if (delta != delta)
        return;
    std::lock_guard lock(mutex_);
    moveTo(fraction_ + delta);
}

// Both callers hold mutex_. With share 0.5, going from 0.2 to 0.6 moves the target from 0.1 to
// 0.3, so the parent advances by 0.2.
void PartialProgress::moveTo(double fraction)
{
    fraction_ = host::clampFraction(fraction, fraction_);
    const double target = share_ * fraction_;
    const double delta = target - passed_;
    passed_ = target;
    // Sent under the lock so that the parent receives this part's steps in order.
    if (parent_ && delta != 0.0)
        parent_->advance(delta);
}

double PartialProgress::getProgress() const
{
    std::lock_guard lock(mutex_);
    return fraction_;
}

void PartialProgress::setText(const Kr_1_1::String& text)
{
    {
        std::lock_guard lock(mutex_);
        text_ = text;
    }
    if (parent_)
        parent_->setText(text);
}

Kr_1_1::String PartialProgress::getText() const
{
    std::lock_guard lock(mutex_);
    return text_;
}
