// Eye-safety distances: the V6 table with its fallbacks, the older sensors' iteration, and
// records that give no usable answer.
#include "core/EyeSafetyDistance.h"

#include "host/scanner/ScannerViews.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using host::scanner::RecordBuilder;
using Kr_1_1::SVec2d;
using Tz::EyeSafetyDistance;

namespace {

// The value is exact in a double, and so are its small whole multiples: speed 3 gives 366210.9375.
// The speed key is therefore not disturbed by rounding in the test.
constexpr double BASE = 122070.3125;
const Kr_1_1::String FUNCTION(L"Tz::EyeSafetyDistance::calculateEyeSafetyDistanceV6");

// A V6 record whose speed key is `speed` and whose resolution key is `resolution`.
Kr_1_1::SmartPtr<const Tz::ScannerParam> v6(int resolution, int speed, int sensorType = 10)
{
    // The default sensor type 10 also appears in the expected log text below, so the two must
    // change together.
    return RecordBuilder::v6().sensorType(sensorType).triggerSubsample(resolution).set(2, 1003, BASE * speed).build();
}

SVec2d<double> distances(const Kr_1_1::SmartPtr<const Tz::ScannerParam>& record)
{
    return EyeSafetyDistance::calculateEyeSafetyDistance(record);
}

} // namespace

TEST(EyeSafetyDistance, V6TableLookupsAndTheirFallbacks)
{
    struct Case {
        int resolution, speed;
        double first, second;
        // Null means that the lookup must stay silent, also when it falls back to a lower speed or
        // finds none.
        const char* logged;  // the unknown-setting entry, or null
    };
    // An unlisted resolution is logged but still answered: 64 and 0 both give 29.4 and 16.2, the
    // values of resolution 1. An unlisted speed is not logged: 3 takes a lower speed's values, and
    // 0 gives -1 for both.
    const std::vector<Case> cases = {
        {1, 1, 29.4, 16.2, nullptr},
        {1, 3, 20.3, 10.9, nullptr},  // the nearest speed below
        {16, 4, 2.7, 0.1, nullptr},   // 0.1 is already a whole tenth
        {1, 0, -1, -1, nullptr},      // no speed below 0
        {3, 1, 20.3, 8.3, "{x=3, y=1}"},
        {12, 1, 7.5, 2.1, "{x=12, y=1}"},
        {64, 1, 29.4, 16.2, "{x=64, y=1}"},
        {0, 1, 29.4, 16.2, "{x=0, y=1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("resolution " + std::to_string(c.resolution) + " speed " + std::to_string(c.speed));
        // A new capture for each case keeps the entries of earlier cases out of the count.
        host::testkit::LogCapture log;
        const SVec2d<double> d = distances(v6(c.resolution, c.speed));
        EXPECT_NEAR(d.x, c.first, 1e-9);
        EXPECT_NEAR(d.y, c.second, 1e-9);
        if (c.logged) {
            // In the logged key x is the resolution and y the speed.
            const std::string text = std::string("calculateEyeSafetyDistanceV6 called with unknown setting: "
                                                 "sensorType=10, resolutionSpeedKey = ") + c.logged;
            EXPECT_TRUE(log.expectOne(1, Kr_1_1::String(text), FUNCTION));
            EXPECT_EQ(log.records()[0].source, Kr_1_1::String(L"TzEyeSafetyDistance"));
        } else {
            EXPECT_TRUE(log.records().empty());
        }
    }
}

TEST(EyeSafetyDistance, SensorGenerations)
{
    const EyeSafetyDistance table;
    host::testkit::LogCapture log;
    // Calls the table directly, as a record of such an old sensor would not lead here. The key {1,
    // 1} is valid for type 10, so the -1 comes from the sensor type.
    const SVec2d<double> old = table.calculateEyeSafetyDistanceV6(9, {1, 1});
    EXPECT_EQ(old.x, -1.0);
    EXPECT_EQ(old.y, -1.0);
    EXPECT_TRUE(log.expectOne(
        1, L"EyeSafetyDistance::calculateEyeSafetyDistanceV6 was called for a sensor prior to V6: 9", FUNCTION));
    // These types answer 0 without a log entry, which callers can tell from the -1 of an unusable
    // request.
    for (int type : {12, 24}) {
        const SVec2d<double> d = table.calculateEyeSafetyDistanceV6(type, {1, 1});
        EXPECT_EQ(d.x, 0.0) << type;
        EXPECT_EQ(d.y, 0.0) << type;
    }
    // Both types give the same pair for resolution 2 and speed 2.
    for (int type : {11, 25}) {
        const SVec2d<double> d = distances(v6(2, 2, type));
        EXPECT_NEAR(d.x, 12.5, 1e-9) << type;
        EXPECT_NEAR(d.y, 5.5, 1e-9) << type;
    }
    // The one entry is that of type 9, so none of the four later types logged anything.
    EXPECT_EQ(log.records().size(), 1u);
}

TEST(EyeSafetyDistance, OlderSensorsIterate)
{
    EXPECT_NEAR(EyeSafetyDistance::CalculateEyeSafetyDistanceExt(0.0, 0.5, 0.02, 0.0, 10000), 4.7, 1e-9);
    const double p0 = EyeSafetyDistance::CalculateEyeSafetyDistanceExt(0.0, 0.5, 0.0, 0.0, 10000);
    EXPECT_NEAR(p0, 0.7, 1e-9);
    // A power of 0 is replaced by 0.01, so passing 0.01 gives exactly the same distance. The
    // changed first and fourth arguments make no difference here.
    EXPECT_EQ(p0, EyeSafetyDistance::CalculateEyeSafetyDistanceExt(1.0, 0.5, 0.01, 5.0, 10000));

    // Type 6 with subsample 2 and 0.02 W over 10,000 vertical steps: both values the same.
    auto record = RecordBuilder::legacy().triggerSubsample(2).set(4, 16, 10000).build();
    // The status object writes into the record it was given, so the power must be set before the
    // distance is computed. Subsample 2 matches the 0.5 passed directly above, hence the same 4.7.
    Tz::ScannerStatus(record).setLaserPower(0.02);
    host::testkit::LogCapture log;
    const SVec2d<double> d = distances(record);
    EXPECT_NEAR(d.x, 4.7, 1e-9);
    EXPECT_NEAR(d.y, 4.7, 1e-9);
    EXPECT_TRUE(log.records().empty());
}

TEST(EyeSafetyDistance, RecordsWithoutAUsableAnswer)
{
    // One capture covers all records: unusable input is answered with -1 for both values and is
    // not logged.
    host::testkit::LogCapture log;
    // A null record is allowed. The value 1e300 gives a speed far outside the range of int, so it
    // must be refused before any conversion.
    const std::vector<Kr_1_1::SmartPtr<const Tz::ScannerParam>> records = {
        nullptr,
        RecordBuilder::v6().set(2, 1004, 0.0).build(),               // base rate 0
        RecordBuilder::v6().set(2, 1004, -5.0).build(),              // below 0
        RecordBuilder::v6().set(2, 1003, 1e300).build(),             // no int speed key
        RecordBuilder::legacy().triggerSubsample(0).build(),          // infinite distance
        RecordBuilder::legacy().set(4, 16, 0).build(),                // no vertical steps
    };
    // The records carry no names, so a failure prints the index into the list.
    for (size_t i = 0; i < records.size(); ++i) {
        const SVec2d<double> d = distances(records[i]);
        EXPECT_EQ(d.x, -1.0) << i;
        EXPECT_EQ(d.y, -1.0) << i;
    }
    EXPECT_TRUE(log.records().empty());
    // A result that is no number; a power that is none counts as 0.01.
    EXPECT_EQ(EyeSafetyDistance::CalculateEyeSafetyDistanceExt(0.0, 1.0, HUGE_VAL, 0.0, 10000), -1.0);
    // NaN as the power takes the same replacement value as 0, so both calls compute the same thing
    // and can be compared exactly.
    EXPECT_EQ(EyeSafetyDistance::CalculateEyeSafetyDistanceExt(0.0, 0.5, std::nan(""), 0.0, 10000),
              EyeSafetyDistance::CalculateEyeSafetyDistanceExt(0.0, 0.5, 0.01, 0.0, 10000));
}
