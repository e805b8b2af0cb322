// Scan size, point and time estimates, checked against their worked values and against an
// independent oracle (tests/support/estimates_oracle.py) over a grid of records; the free
// space text.
#include "core/EyeSafetyDistance.h"
#include "core/UpdateScanPropertiesValues.h"
#include "core/UpdateScanViewDependentValues.h"

#include "host/testkit/FreeSpace.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"

#include "../support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using host::scanner::RecordBuilder;
using Kr_1_1::SmartPtr;
using Tz::ScanDurationParams;
using Tz::UpdateScanViewDependentValues;
using U = Tz::UpdateScanViewDependentValues;

namespace {

constexpr double PI = std::numbers::pi;

SmartPtr<const Tz::ScanViewDef> viewOf(const SmartPtr<Tz::ScannerParam>& record)
{
    return SmartPtr<const Tz::ScanViewDef>(new Tz::ScanViewDef(record));
}

SmartPtr<const Tz::CmosCameraField> cameraOf(const SmartPtr<Tz::ScannerParam>& record)
{
    return record->getField<Tz::CmosCameraField>(Tz::ScannerParam::CAMERA_FIELD);
}

// A camera type 2 parameter set, without the warning of other types.
const ScanDurationParams& params()
{
    // Built once on first use and shared by the tests, which only read it.
    static const ScanDurationParams p(2);
    return p;
}

} // namespace

// Covers the plain size, the colour part on top of it, and missing inputs. The record overload
// must agree with the one that takes rows and columns.
TEST(ScanEstimates, FileSizes)
{
    // The values fit 3.25 bytes a point without the flag and 2.4 with it, in units of 1048576
    // bytes, plus a constant 3. For 2,000,000 points: 6,500,000 / 1048576 = 6.19888, and with 3
    // added 9.19888; with the flag 4.57764 + 3 = 7.57764.
    EXPECT_EQ(U::estimateFileSize(1000, 2000, false), 9.198883056640625);
    EXPECT_EQ(U::estimateFileSize(1000, 2000, true), 7.57763671875);
    // 50000 x 50000 is 2.5e9, above the largest 32-bit int of 2147483647, so the product has to be
    // formed in a wider type.
    EXPECT_EQ(U::estimateFileSize(50000, 50000, false), 7751.603820800781) << "no int overflow";

    auto record = RecordBuilder::v6().size(1000, 2000).build();
    EXPECT_EQ(U::estimateFileSize(SmartPtr<const Tz::ScannerParam>(record), false, false), 9.198883056640625);
    // Colour: a full turn of 76 small pictures, 1 exposure each.
    EXPECT_NEAR(U::estimateFileSize(SmartPtr<const Tz::ScannerParam>(record), false, true), 9.198883056640625 + 30.4,
                1e-12);
    // An exposure count of 0 is taken as 1: 76 pictures x 0.4 = 30.4.
    EXPECT_NEAR(U::estimateExtraScanSizeColorV6(viewOf(record), 0, false), 30.4, 1e-12);
    // The flag doubles the size of a picture from 0.4 to 0.8, so two exposures give 121.6.
    EXPECT_NEAR(U::estimateExtraScanSizeColorV6(viewOf(record), 2, true), 76 * 0.8 * 2, 1e-12);
    // The record overload reads its exposure count from camera attribute 52 and its picture size
    // from attribute 81, so changing both must change the next result: 76 x 0.8 x 3 = 182.4 on top
    // of the scan itself.
    record->getContainer(Tz::ScannerParam::CAMERA_FIELD)->set<int32_t>(52, 3);
    record->getContainer(Tz::ScannerParam::PC_FIELD)->set<int32_t>(81, 1);
    EXPECT_NEAR(U::estimateFileSize(SmartPtr<const Tz::ScannerParam>(record), false, true),
                9.198883056640625 + 76 * 0.8 * 3, 1e-12);
    // Without the camera field no colour part is added.
    auto noCamera = RecordBuilder::v6().size(1000, 2000).remove(6).build();
    EXPECT_EQ(U::estimateFileSize(SmartPtr<const Tz::ScannerParam>(noCamera), false, true), 9.198883056640625);
    // A null record gives 0, without even the constant part of 3.
    EXPECT_EQ(U::estimateFileSize(SmartPtr<const Tz::ScannerParam>(), false, true), 0.0);
    EXPECT_EQ(U::estimateExtraScanSizeColorV6(nullptr, 1, false), 0.0);
}

// An oversampling of zero or less is first replaced by 1, then the product with the subsampling is
// formed, and a product of zero or less becomes 1 as well.
TEST(ScanEstimates, SubsamplingOfZeroOrLessCountsAsOne)
{
    for (auto [sub, over] : {std::pair{0, 1}, {1, 0}, {0, 0}, {-2, 3}, {3, -1}}) {
        Tz::ScannerHW hw(RecordBuilder::v6().triggerSubsample(sub).oversample(over).build());
        // Of the five pairs only {3, -1} ends above 1: the -1 becomes 1 and the divisor is 3. {-2,
        // 3} gives -6 and therefore 1.
        const double s = sub * (over <= 0 ? 1 : over) <= 0 ? 1.0 : sub * (over <= 0 ? 1 : over);
        // Distance around a full turn over the points in it: 62831.85 / 40000 = 1.5708, or 4.7124
        // when the divisor is 3.
        EXPECT_DOUBLE_EQ(U::pointDistance(&hw), 62831.853071795864 / (40000 / s)) << sub << " " << over;
        // PI is half a turn, hence the 2: 20000 points, or 6666.67 rounded to 6667 for the divisor
        // 3.
        EXPECT_EQ(U::estimateNumberOfPoints(&hw, PI), static_cast<int>(std::round(40000 / s / 2)));
    }
    EXPECT_EQ(U::pointDistance(nullptr), 0.0);
    EXPECT_EQ(U::estimateHelicalPoints(nullptr, 5), 0.0);
}

// Works the plain, helical and colour times by hand. The plain time is a fixed 36.62 plus a part
// that grows with the horizontal span; the helical time has no fixed part.
TEST(ScanEstimates, ScanTimes)
{
    Tz::ScannerHW hw(RecordBuilder::v6().build());
    // (2 x 40000 / 1 x 1)^2 x 0.125 / 122070.3125
    const double e = 80000.0 * 80000.0 * (0.125 / 122070.3125);
    // e is 6553.6, so the result is 6590.22. The span 4.0 is more than half a turn, yet it costs e
    // once and not 4 / PI times.
    EXPECT_DOUBLE_EQ(U::estimateScanTime(&hw, 4.0, params()), 36.62 + e);
    // A quarter turn costs half of e: 36.62 + 3276.8 = 3313.42.
    EXPECT_DOUBLE_EQ(U::estimateScanTime(&hw, PI / 2, params()), 36.62 + e / 2);
    EXPECT_EQ(U::estimateScanTime(nullptr, PI, params()), 0.0);

    // The rate of 0 would otherwise end up as a divisor and make the time infinite.
    Tz::ScannerHW still(RecordBuilder::v6().set(2, 1003, 0.0).build());
    EXPECT_TRUE(std::isfinite(U::estimateScanTime(&still, PI, params())));
    EXPECT_DOUBLE_EQ(U::estimateScanTime(&still, 4.0, params()), 36.62 + e) << "rate 0 counts as the base rate";
    // 40,000,000 points / 122070.3125 = 327.68, with nothing added.
    EXPECT_DOUBLE_EQ(U::estimateScanTimeHelical(&still, 1000), 40000.0 * 1000 / 122070.3125);
    // The factor is 2.4 bytes in units of 1048576, the same as for the plain size with its flag,
    // but the constant 3 is not added here: about 91.55.
    EXPECT_DOUBLE_EQ(U::estimateFileSizeHelical(&still, 1000, true), 40000.0 * 1000 * 2.288818359375e-6);

    // Colour: three exposures a position, no modes, no turns, a full turn.
    auto record = RecordBuilder::v6().build();
    record->getContainer(Tz::ScannerParam::CAMERA_FIELD)->set<int32_t>(52, 3);
    // Three exposures do not cost three times as much: about 3.70 a position against 1.32 for one,
    // with 16.66 added once for the whole turn.
    EXPECT_NEAR(U::estimateExtraScanTimeColorV6(viewOf(record), cameraOf(record), params()), 297.87672, 1e-9);
    // Without a camera field every attribute reads 0: one exposure.
    EXPECT_NEAR(U::estimateExtraScanTimeColorV6(viewOf(record), nullptr, params()), (0.2945 + 1.0276) * 76 + 16.66,
                1e-9);
}

// The total picks one of three sums from the record: helical time, plain time, or plain plus
// colour time. Exact equality is right because the expected values come from the very functions
// the total is made of.
TEST(ScanEstimates, TotalScanTimeAndTheCameraTypeWarning)
{
    {
        host::testkit::LogCapture log;
        // An unknown type still gets a full set of usable values; the warning is its only trace.
        const ScanDurationParams other(3);
        EXPECT_EQ(other.scanBaseTime, 36.62);
        EXPECT_EQ(other.modeFactor2, 0.5);
        EXPECT_TRUE(log.expectOne(3, L"Unknown or unsupported camera type 3", L"Tz::ScanDurationParams::ScanDurationParams"));
        const ScanDurationParams two(2);
        // Type 2 adds no entry, so the count stays at the one from type 3.
        EXPECT_EQ(log.records().size(), 1u);
    }
    // Attribute 108 at 1 selects the helical sum, which takes the 600 columns as its line count.
    auto record = RecordBuilder::v6().size(100, 600).set(2, 108, 1).build();
    Tz::ScannerHW hw(record);
    EXPECT_EQ(U::estimateTotalScanTime(record, params()), U::estimateScanTimeHelical(&hw, 600));
    // Back at 0, the same record uses the plain sum over its full turn.
    record->getContainer(Tz::ScannerParam::SENSOR_FIELD)->set<int32_t>(108, 0);
    EXPECT_EQ(U::estimateTotalScanTime(record, params()), U::estimateScanTime(&hw, 2 * PI, params()));
    // Attribute 50 turns colour on and adds the extra time to the same plain sum.
    record->getContainer(Tz::ScannerParam::SENSOR_FIELD)->set<int32_t>(50, 1);
    EXPECT_EQ(U::estimateTotalScanTime(record, params()),
              U::estimateScanTime(&hw, 2 * PI, params()) +
                  U::estimateExtraScanTimeColorV6(viewOf(record), cameraOf(record), params()));
    // This record does not ask for colour, yet the missing camera field is still an error in the
    // plain mode.
    auto noCamera = RecordBuilder::v6().remove(6).build();
    try {
        U::estimateTotalScanTime(noCamera, params());
        // Reached only if the call returns. The try block is used instead of a throw macro so that
        // the message text can be compared too.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Internal error: failed to access camera parameter");
    }
    // The helical modes need no camera.
    EXPECT_NO_THROW(U::estimateTotalScanTime(RecordBuilder::v6().remove(6).set(2, 108, 2).build(), params()));
}

// Free space is given as whole units of 1048576 bytes in text form, or as a question mark when it
// cannot be found.
TEST(ScanEstimates, FreeSpaceText)
{
    kelvo::test::TempFolder dir;
    {
        // The preset value lasts for this block, so the query further down does not see it. 12.5
        // is rounded up to 13, not cut to 12.
        host::testkit::FreeSpaceScope space(13107200);  // 12.5 MiB
        EXPECT_EQ(Tz::UpdateScanPropertiesValues::inqFreeDiskSpaceString(dir.str()), Kr_1_1::String(L"13"));
    }
    // Opened after the successful query, so the count of 1 belongs to the failing one.
    host::testkit::LogCapture log;
    EXPECT_EQ(Tz::UpdateScanPropertiesValues::inqFreeDiskSpaceString(
                  Kr_1_1::String((dir.path() / "no" / "such" / "file").string())),
              Kr_1_1::String(L"?"));
    EXPECT_EQ(log.count(1), 1u);
}

namespace {

// Runs the script and returns its lines of the wanted kind, each as a map from key to number. A
// line holds the kind and then key=value words, so "ext P=5 n=2" gives {P: 5, n: 2}. If the
// process cannot start the result is empty, which is why callers assert the number of cases before
// looping.
std::vector<std::map<std::string, double>> oracle(const std::string& kind)
{
    const std::string cmd = "python3 " KELVO_SOURCE_DIR "/tests/support/estimates_oracle.py";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::string all;
    if (pipe) {
        char buf[65536];
        // The output is read to its end before pclose, since closing the pipe early could cut the
        // script off while it is still writing.
        for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
            all.append(buf, n);
        // A script that fails halfway has already delivered some lines; its exit status is what
        // reveals that they are incomplete.
        EXPECT_EQ(pclose(pipe), 0);
    }
    std::vector<std::map<std::string, double>> cases;
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word != kind)
            continue;
        std::map<std::string, double> c;
        while (words >> word) {
            const size_t eq = word.find('=');
            // Whole numbers are stored as double too; callers cast them back.
            c[word.substr(0, eq)] = std::stod(word.substr(eq + 1));
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

::testing::AssertionResult near(double got, double want)
{
    // Relative for large values and absolute below 1: a wanted 7751.6 allows about 7.8e-6, a
    // wanted 0 allows 1e-9. A NaN fails the comparison and so counts as a mismatch.
    if (std::abs(got - want) <= 1e-9 * std::max(1.0, std::abs(want)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " against " << want;
}

} // namespace

TEST(ScanEstimates, OracleAgreesOnTheEyeSafetyIteration)
{
    const auto cases = oracle("ext");
    // The grid has 72 cases. Without this check an empty or shortened output would pass the loop
    // unnoticed.
    ASSERT_EQ(cases.size(), 4u * 3u * 6u);
    for (const auto& c : cases) {
        SCOPED_TRACE("P " + std::to_string(c.at("P")) + " n " + std::to_string(c.at("n")) + " s " +
                     std::to_string(c.at("s")));
        // The oracle reports how many steps its two iterations took, and both have to stay within
        // 100 for its result to be used as the reference.
        EXPECT_LE(c.at("steps1"), 100);
        EXPECT_LE(c.at("steps2"), 100);
        // The first and fourth arguments stay 0 throughout, so the grid says nothing about other
        // values of them.
        EXPECT_TRUE(near(Tz::EyeSafetyDistance::CalculateEyeSafetyDistanceExt(0.0, c.at("s"), c.at("P"), 0.0,
                                                                                static_cast<int>(c.at("n"))),
                         c.at("result")));
    }
}

TEST(ScanEstimates, OracleAgreesOnEveryStaticEstimate)
{
    const auto cases = oracle("rec");
    // A lower bound rather than an exact count, so the grid may grow without touching this test.
    ASSERT_GT(cases.size(), 500u);
    host::testkit::LogCapture log;  // the records' own log stays out of the run's output
    for (const auto& c : cases) {
        // Uses at(), so a key the script does not print throws instead of silently reading as 0.
        const auto i = [&](const char* k) { return static_cast<int>(c.at(k)); };
        // Arguments of set are the field, the attribute and the value. The rate is passed as a
        // double and the others as int, in line with how the attributes are set elsewhere in these
        // tests.
        auto record = RecordBuilder::v6()
                          .set(4, 16, i("vert"))
                          .triggerSubsample(i("sub"))
                          .oversample(i("over"))
                          .set(2, 1003, c.at("rate"))
                          .size(i("rows"), i("cols"))
                          .colAngles(c.at("c0"), c.at("c1"))
                          .set(6, 52, i("N"))
                          .set(6, 53, i("a53"))
                          .set(6, 54, i("a54"))
                          .set(6, 47, i("T"))
                          .set(5, 81, i("a81"))
                          .set(2, 50, i("color"))
                          .set(2, 108, i("mode"))
                          .build();
        const SmartPtr<const Tz::ScannerParam> constRecord(record);
        const Tz::ScannerHW hw(record);
        // The record holds the two end angles, whereas several estimates take their difference, so
        // the same span reaches both kinds of call.
        const double span = c.at("c1") - c.at("c0");
        const int n = i("n");
        SCOPED_TRACE(::testing::Message() << "vert " << i("vert") << " sub " << i("sub") << " over " << i("over")
                                          << " rate " << c.at("rate") << " span " << span << " N " << i("N"));
        EXPECT_TRUE(near(U::estimateFileSize(i("rows"), i("cols"), false), c.at("size0")));
        EXPECT_TRUE(near(U::estimateFileSize(i("rows"), i("cols"), true), c.at("size1")));
        EXPECT_TRUE(near(U::estimateFileSize(constRecord, false, true), c.at("sizeColor")));
        EXPECT_TRUE(near(U::estimateExtraScanSizeColorV6(viewOf(record), i("N"), i("a81") != 0), c.at("extraSize")));
        EXPECT_TRUE(near(U::estimateHelicalPoints(&hw, n), c.at("helicalPoints")));
        EXPECT_TRUE(near(U::estimateFileSizeHelical(&hw, n, true), c.at("helicalSize1")));
        // A point count is a whole number, so it is compared exactly, which also pins the
        // rounding.
        EXPECT_EQ(U::estimateNumberOfPoints(&hw, span), i("points"));
        EXPECT_TRUE(near(U::pointDistance(&hw), c.at("pointDistance")));
        EXPECT_TRUE(near(U::estimateScanTime(&hw, span, params()), c.at("scanTime")));
        EXPECT_TRUE(near(U::estimateScanTimeHelical(&hw, n), c.at("helicalTime")));
        EXPECT_TRUE(near(U::estimateExtraScanTimeColorV6(viewOf(record), cameraOf(record), params()), c.at("colorTime")));
        EXPECT_TRUE(near(U::estimateTotalScanTime(record, params()), c.at("totalTime")));
    }
}
