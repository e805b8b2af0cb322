#pragma once
// The plain progress object: a fraction and a text, each passed on to a list of callbacks.
#include "host/services/IProgress.h"

#include <functional>
#include <mutex>
#include <vector>

class Progress : public IProgress {
public:
    using FractionCallback = std::function<void(double)>;
    using TextCallback = std::function<void(const Kr_1_1::String&)>;

    Progress() = default;
    // Either callback may be empty.
    explicit Progress(FractionCallback onFraction, TextCallback onText = {});
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void addFractionCallback(FractionCallback cb);
    void addTextCallback(TextCallback cb);

    // Callbacks run on the calling thread, one call at a time and in the order the values
    // were set; an exception from a callback reaches the caller (the value is already set).
    void setProgress(double fraction) override;
    void advance(double delta) override;
    double getProgress() const override;
    void setText(const Kr_1_1::String& text) override;
    Kr_1_1::String getText() const override;

private:
    void notifyFraction();

    // Recursive: a callback may read the progress it is called from.
    mutable std::recursive_mutex mutex_;
    std::vector<FractionCallback> fractionCallbacks_;
    std::vector<TextCallback> textCallbacks_;
    double fraction_ = 0.0;
    Kr_1_1::String text_;
};
