/*
 * Covers what happens around the search: how the constructor checks and reads its settings, how
 * the subsampling is derived from a spacing, and what copying and moving an analysis object does.
 * The rules are tested from a table that edits valid default settings one case at a time and
 * compares the exception's text. Reading, subsampling and copying are checked directly on the
 * object's fields. The last test looks at the extractor's own precondition and at the progress it
 * reports when destroyed.
 */
#include "SeamLineSupport.h"

#include "scan/stores/Scan2DataXYZ.h"

#include "host/base/Exceptions.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordingProgress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace Tz;
using Tz::testsupport::seamAnalysis;
using Tz::testsupport::seamRoom;
using Tz::testsupport::seamSettings;
using Comp = SeamLineBasedAngularCompensation;
// A comparison with NaN is false, so each rule's answer to NaN depends on which way round its
// condition is written. The table pins that down rule by rule.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The edit is applied to the default settings; an empty one leaves them as they are.
struct Case {
    const char* name;
    std::function<void(SeamLineBasedAngularCompensationSettings&)> edit;
    const wchar_t* message;  // null: accepted
};

// The assertion catches an index or type that the settings object does not accept, which would
// otherwise leave the default in place and test nothing. It returns on failure, so the helper has
// to be void.
void setD(SeamLineBasedAngularCompensationSettings& s, uint32_t i, double v) { ASSERT_TRUE(s.set<double>(i, v)); }
void setI(SeamLineBasedAngularCompensationSettings& s, uint32_t i, int32_t v) { ASSERT_TRUE(s.set<int32_t>(i, v)); }

TEST(SeamLineSettings, EveryRuleInItsOrder)
{
    const std::vector<Case> cases = {
        {"defaults", nullptr, nullptr},
        {"cost 3 before everything else",
         [](auto& s) {
             // Three values are wrong at once, and the message shows that the cost function is
             // checked first.
             setI(s, 23, 3);
             setI(s, 1, 16);
             setD(s, 9, 0.0);
         },
         L"Invalid cost function given."},
        {"cost -1 (unsigned)", [](auto& s) { setI(s, 23, -1); }, L"Invalid cost function given."},
        {"axis 16", [](auto& s) { setI(s, 1, 16); }, L"Unexpected axis to optimize."},
        {"axis -1", [](auto& s) { setI(s, 1, -1); }, L"Unexpected axis to optimize."},
        {"fine above rough", [](auto& s) { setD(s, 2, 0.001); },
         L"Fine step search width is larger than rough search step width."},
        {"fine NaN", [](auto& s) { setD(s, 2, NaN); }, L"Fine step search width is larger than rough search step width."},
        {"points = 2 x minimum", [](auto& s) { setI(s, 4, 4); }, L"Too less pts in one iteration"},
        {"median factor 0", [](auto& s) { setD(s, 9, 0.0); }, L"Incorrect median value filter factor."},
        {"median factor NaN passes", [](auto& s) { setD(s, 9, NaN); }, nullptr},
        {"min angle above max", [](auto& s) { setD(s, 7, 2.0); }, L"Invalid angular filter thresholds."},
        {"angle NaN", [](auto& s) { setD(s, 8, NaN); }, L"Invalid angular filter thresholds."},
        {"slopes -1", [](auto& s) { setI(s, 19, -1); }, L"Invalid value for allowed slope deviations"},
        {"axis 3", [](auto& s) { setI(s, 1, 3); }, L"Invalid axis to optimize."},
        {"axis 4", [](auto& s) { setI(s, 1, 4); }, nullptr},
        {"min = max distance", [](auto& s) { setD(s, 10, 50.0); }, L"Invalid min/max distance given."},
        {"max distance NaN", [](auto& s) { setD(s, 20, NaN); }, L"Invalid min/max distance given."},
        {"epsilon 0", [](auto& s) { setD(s, 21, 0.0); }, L"Invalid epsilon given for covariance filter."},
        {"epsilon NaN", [](auto& s) { setD(s, 21, NaN); }, L"Invalid epsilon given for covariance filter."},
        {"change 0.000004", [](auto& s) { setD(s, 25, 0.000004); }, L"Invalid max allowed parameter change."},
        {"change 0.000005", [](auto& s) { setD(s, 25, 0.000005); }, nullptr},
        {"change 1e300", [](auto& s) { setD(s, 25, 1e300); }, nullptr},
        {"change -1", [](auto& s) { setD(s, 25, -1.0); }, L"Invalid max allowed parameter change."},
        {"change NaN", [](auto& s) { setD(s, 25, NaN); }, L"Invalid max allowed parameter change."},
        // The two rules after the twelve: the search and the run divide by these.
        {"fine = rough = 0",
         [](auto& s) {
             // Equal widths satisfy the rule that fine must not exceed rough, so zero needs a rule
             // of its own. The same holds for two infinite widths.
             setD(s, 2, 0.0);
             setD(s, 3, 0.0);
         },
         L"Invalid search step width given."},
        {"fine infinite",
         [](auto& s) {
             setD(s, 2, INFINITY);
             setD(s, 3, INFINITY);
         },
         L"Invalid search step width given."},
        {"no points per iteration",
         [](auto& s) {
             // Zero points would pass the comparison with twice the minimum, since 0 is greater
             // than -2, so they have to be refused separately.
             setI(s, 4, 0);
             setI(s, 6, -1);
         },
         L"Too less pts in one iteration"},
    };
    const auto scan = Tz::testsupport::scanOf(seamRoom());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto settings = seamSettings(c.edit);
        if (!c.message) {
            // Construction alone is the test: the rules are applied in the constructor, which
            // throws at the first one broken.
            EXPECT_NO_THROW(seamAnalysis(scan, settings));
            continue;
        }
        try {
            seamAnalysis(scan, settings);
            // Reached only if nothing was thrown. It records a failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "accepted";
        } catch (const InternalErrorException& e) {
            EXPECT_EQ(e.getMessage(), Kr_1_1::String(c.message));
            EXPECT_EQ(e.getFunction(), Kr_1_1::String("Tz::SeamLineBasedAngularCompensation::SeamLineBasedAngularCompensation"));
            EXPECT_EQ(e.getFile(), Kr_1_1::String("SeamLineBasedAngularCompensation"));
        }
    }
    try {
        seamAnalysis(nullptr);
        ADD_FAILURE() << "an empty scan was accepted";
    } catch (const InternalErrorException& e) {
        EXPECT_EQ(e.getMessage(), Kr_1_1::String(L"Only works for scan2data scans."));
    }
}

TEST(SeamLineSettings, MembersAreReadAndMissingOnesAreZero)
{
    const auto scan = Tz::testsupport::scanOf(seamRoom());
    const Comp c = seamAnalysis(scan, seamSettings([](auto& s) {
                                    // A negative int32 is widened with its sign, so -1 turns into
                                    // the largest unsigned 64-bit value and not into zero.
                                    setI(s, 5, -1);
                                    setI(s, 24, 123);
                                    setD(s, 21, 0.002);
                                }));
    EXPECT_EQ(c.minPointsPerScanHalf, UINT64_MAX);  // sign-extended
    EXPECT_EQ(c.minReflectance, 123);
    EXPECT_EQ(c.covarianceFilterEpsilon, 0.002);
    // Setting 21 feeds both epsilon fields.
    EXPECT_EQ(c.covarianceFilterEpsilonBand, 0.002);
    EXPECT_EQ(c.maxDistance, 50.0);
    EXPECT_EQ(c.costFunction, 1);
    EXPECT_EQ(Comp::algorithmRevision, 1);

    // Without a settings object every value is 0, which rule 4's neighbours refuse.
    try {
        // With zeros throughout, the cost function and the axis are valid and the fine step does
        // not exceed the rough one. The points rule is then the first to refuse, as 0 is not more
        // than twice 0.
        Comp(scan, nullptr, nullptr, nullptr);
        ADD_FAILURE();
    } catch (const InternalErrorException& e) {
        EXPECT_EQ(e.getMessage(), Kr_1_1::String(L"Too less pts in one iteration"));
    }
}

TEST(SeamLineSettings, SubsamplingFollowsTheSpacingInRowSteps)
{
    const auto scan = Tz::testsupport::scanOf(seamRoom());
    // One row step is the theta range divided by the number of rows; the table gives its spacings
    // as multiples of this.
    const double step = scan->getThetaRange() / static_cast<double>(scan->sizeRows());
    struct Row {
        double steps;
        int expected;
        bool logged;
    };
    // The sign is ignored and the ratio rounded, halves upwards: 2.5 and -2.5 both give 3. Below
    // one row step the result is 1 without a log entry, whereas exactly one step gives 1 and is
    // logged.
    for (const Row& r : {Row{2.5, 3, true}, Row{0.9, 1, false}, Row{-2.5, 3, true}, Row{1.0, 1, true}}) {
        host::testkit::LogCapture log;
        EXPECT_EQ(Comp::determineSubsampling(Kr_1_1::SmartPtr<const Scan2DataBase>(scan.get()), r.steps * step), r.expected);
        const auto entry = log.find(Kr_1_1::String(L"Set subsampling to: "));
        ASSERT_EQ(entry.has_value(), r.logged) << r.steps;
        if (entry) {
            EXPECT_EQ(entry->text, Kr_1_1::String(L"Set subsampling to: " + std::to_wstring(r.expected)));
            EXPECT_EQ(entry->level, 5);
            EXPECT_TRUE(entry->function.isEmpty());
        }
    }
    // No rows, no range, no finite ratio: 1 and no log.
    host::testkit::LogCapture log;
    // A scan without rows has no row step to divide by, so the function falls back to 1.
    Kr_1_1::SmartPtr<Scan2DataXYZ> empty(new Scan2DataXYZ());
    EXPECT_EQ(Comp::determineSubsampling(Kr_1_1::SmartPtr<const Scan2DataBase>(empty.get()), 1.0), 1);
    EXPECT_EQ(Comp::determineSubsampling(Kr_1_1::SmartPtr<const Scan2DataBase>(scan.get()), INFINITY), 1);
    EXPECT_EQ(Comp::determineSubsampling(Kr_1_1::SmartPtr<const Scan2DataBase>(scan.get()), NaN), 1);
    EXPECT_FALSE(log.find(Kr_1_1::String(L"Set subsampling")));

    // The constructor applies the same calculation to setting 11: 2.4 row steps round to 2.
    const Comp c = seamAnalysis(scan, seamSettings([step](auto& s) { setD(s, 11, 2.4 * step); }));
    EXPECT_EQ(c.subsampling, 2);
}

TEST(SeamLineSettings, AxisIndexCopyAndMove)
{
    const auto scan = Tz::testsupport::scanOf(seamRoom());
    // Axis 4 goes to slot 3 of the four-component vector. Axes without a slot, such as 3 and 7,
    // yield 4, one past the last valid index.
    for (const auto& [axis, index] : std::vector<std::pair<int, unsigned>>{{0, 0}, {1, 1}, {2, 2}, {4, 3}, {3, 4}, {7, 4}}) {
        Comp c = seamAnalysis(scan);
        // Set after construction, because the constructor would refuse axis 3.
        c.axisToOptimize = axis;
        EXPECT_EQ(c.getAxisToOptimizeToVec4ddIndex(), index) << axis;
    }
    auto progress = std::make_shared<host::testkit::RecordingProgress>();
    auto cancel = std::make_shared<host::CancelFlag>();
    Comp a = seamAnalysis(scan, seamSettings(), progress, cancel);
    a.seamLineData[5][SECOND_SCAN_HALF].colRows.push_back({1, 2});
    // A copy gets its own seam line data but shares the scan, the progress and the cancel object
    // with its source.
    const Comp copy(a);
    EXPECT_EQ(copy.seamLineData.at(5).at(SECOND_SCAN_HALF).colRows.size(), 1u);
    EXPECT_EQ(copy.scan.get(), a.scan.get());
    EXPECT_EQ(copy.progress, a.progress);
    EXPECT_EQ(copy.cancelInfo, a.cancelInfo);
    a.seamLineData[5][SECOND_SCAN_HALF].colRows.push_back({3, 4});
    EXPECT_EQ(copy.seamLineData.at(5).at(SECOND_SCAN_HALF).colRows.size(), 1u);  // deep

    Comp moved(std::move(a));
    // The source is inspected after the move on purpose: it has given up its data, progress and
    // cancel object.
    EXPECT_TRUE(a.seamLineData.empty());
    EXPECT_FALSE(a.progress);
    EXPECT_FALSE(a.cancelInfo);
    // The scan pointer is the exception: it is copied, so both objects still refer to the scan.
    EXPECT_EQ(a.scan.get(), scan.get());
    EXPECT_EQ(moved.progress, progress);
    EXPECT_EQ(moved.cancelInfo, cancel);
    EXPECT_EQ(moved.seamLineData.at(5).at(SECOND_SCAN_HALF).colRows.size(), 2u);
    EXPECT_EQ(moved.maxDistance, copy.maxDistance);
}

TEST(SeamLineSettings, TheExtractorNeedsAScanAndReportsCompletionWhenItGoes)
{
    try {
        Comp::SeamLineAreaExtractor e(nullptr, 1, 0, nullptr, nullptr);
        ADD_FAILURE();
    } catch (const InternalErrorException& e) {
        EXPECT_EQ(e.getMessage(), Kr_1_1::String(L"No scan2 data given."));
        EXPECT_EQ(e.getFunction(), Kr_1_1::String("SeamLineAreaExtractor::SeamLineAreaExtractor"));
    }
    // The extractor lives in an inner scope and no extraction is started, so the final 1.0 can
    // only come from creating and destroying it.
    auto progress = std::make_shared<host::testkit::RecordingProgress>();
    {
        Comp::SeamLineAreaExtractor e(Tz::testsupport::scanOf(seamRoom()), 1, 0, nullptr, progress);
        EXPECT_TRUE(e.isColRowInfoRequested());
        EXPECT_TRUE(e.calib);
    }
    EXPECT_EQ(progress->getProgress(), 1.0);
}

} // namespace
