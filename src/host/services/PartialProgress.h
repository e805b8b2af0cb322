#pragma once
// A share of a parent progress. Its own [0, 1] covers `share` of the parent, counted from
// wherever the parent stands when it is made; it never moves the parent by more than its
// share. It passes changes on as increments, so sibling parts that run at the same time add
// up instead of overwriting each other.
#include "host/services/IProgress.h"

#include <memory>
#include <mutex>

class PartialProgress : public IProgress {
public:
    // A null parent makes a part that only keeps its own value. share is clamped into [0, 1].
    PartialProgress(std::shared_ptr<IProgress> parent, double share);
    PartialProgress(const PartialProgress&) = delete;
    PartialProgress& operator=(const PartialProgress&) = delete;

    void setProgress(double fraction) override;
    void advance(double delta) override;
    // Its own fraction, not the parent's.
    double getProgress() const override;
    // The text goes to the parent as it is.
    void setText(const Kr_1_1::String& text) override;
    Kr_1_1::String getText() const override;

    double getShare() const noexcept { return share_; }
    const std::shared_ptr<IProgress>& getParent() const noexcept { return parent_; }

private:
    void moveTo(double fraction);

    std::shared_ptr<IProgress> parent_;
    double share_;
    // Recursive: a parent's callback may read this part.
    mutable std::recursive_mutex mutex_;
    double fraction_ = 0.0;
    // What has been passed to the parent so far: share_ * fraction_ as last sent.
    double passed_ = 0.0;
    Kr_1_1::String text_;
};
