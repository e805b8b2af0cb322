#pragma once
// A progress sink that keeps every call, for tests. It behaves as Progress does (fraction
// clamped into [0, 1]) and is thread-safe.
#include "host/services/Progress.h"

#include <mutex>
#include <vector>

namespace host::testkit {

class RecordingProgress : public Progress {
public:
    enum class Kind { Set, Advance, Text };
    struct Call {
        Kind kind;
        double argument;  // the value passed (0 for texts)
        double fraction;  // the fraction after the call
        Kr_1_1::String text;
    };

    void setProgress(double fraction) override;
    void advance(double delta) override;
    void setText(const Kr_1_1::String& text) override;

    std::vector<Call> calls() const;
    // The fraction after each Set or Advance, in order.
    std::vector<double> fractions() const;
    std::vector<Kr_1_1::String> texts() const;
    void clear();

private:
    void record(Kind kind, double argument, const Kr_1_1::String& text);

    // Recursive: a callback may report to the same sink.
    mutable std::recursive_mutex callsMutex_;
    std::vector<Call> calls_;
};

} // namespace host::testkit
