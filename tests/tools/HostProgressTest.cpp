/*
 * Drives a host Progress through the adapter into a recording sink and checks that each change of
 * fraction or text arrives as one call carrying both current values.
 */
#include "kelvo/HostProgress.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

struct Recorder : kelvo::cli::ProgressSink {
    std::vector<std::pair<double, std::string>> calls;
    void update(double fraction, std::string_view text) override
    {
        // The text is copied into an owned string, since the view need only be valid during the
        // call.
        calls.emplace_back(fraction, std::string(text));
    }
};

} // namespace

TEST(HostProgress, FractionAndTextReachTheSinkTogether)
{
    Recorder sink;
    Progress progress;
    kelvo::cli::showProgressOn(progress, sink);
    progress.setProgress(0.25);
    progress.setText(Kr_1_1::String(L"Sch\u00E4tzen"));
    progress.advance(0.5);
    progress.setProgress(7.0);  // clamped by the host
    using Call = std::pair<double, std::string>;
    // Exact comparison of doubles is sound here: 0.25 + 0.5 = 0.75 has no rounding in binary.
    EXPECT_EQ(sink.calls, (std::vector<Call>{{0.25, ""},
                                             {0.25, "Sch\xC3\xA4tzen"},
                                             {0.75, "Sch\xC3\xA4tzen"},
                                             {1.0, "Sch\xC3\xA4tzen"}}));
}
