// Colour compensation between pictures, the line fit, and the reference-picture correction up
// to the corrected bitmap.
#include "support/KelvoPictureFixture.h"

#include "synthetic/CameraScene.h"

#include "host/model/AllocMain.h"
#include "host/model/BitmapPS.h"
#include "host/scanner/ScannerFields.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <limits>
#include <random>

namespace {

using kelvo::test::CameraScene;
using Kr_1_1::Vec3d;
using Tz::KelvoPicture;
using Tz::KelvoPictureTestAccess;
using Gains = std::vector<Vec3d<double>>;
// Marks a gain entry that has no value. The line fit leaves such entries out and reports how many
// were left in its count.
const double NaN = std::numeric_limits<double>::quiet_NaN();

using Lone = Tz::LonePicture;

TEST(PictureCompensation, Ramps)
{
    struct Case {
        const char* what;
        int row;
        int start, end;
        double in, expected;
        bool zeroGains = false;
        bool topmost = false;
    };
    // Column gains 0.1 .. 0.4 along rows start .. end, dcol = -1 (no scan), a point left of the
    // mid point (columnGainsLow) and below it (rowGainsHigh, zero).
    const Case cases[] = {
        {"between entries 2 and 3", 60, 40, 80, 100.0, 100.0 * (0.5 * 0.7 + 0.5 * 0.6)},
        {"start = end: divisor 1", 60, 60, 60, 100.0, 100.0 * (0.5 * 0.9 + 0.5 * 0.8)},
        {"before the first entry", 20, 40, 80, 100.0, 90.0},
        {"past the last entry", 80, 40, 80, 100.0, 60.0},
        {"gains 0: clamped only", 60, 40, 80, 300.0, 255.0, true},
        {"topmost: upper points unchanged", 40, 40, 80, 300.0, 300.0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lone l;
        auto& v = l.values();
        v.compensationEntryCount = 4;
        v.columnGainsLow = c.zeroGains ? Gains(4, Vec3d<double>(0, 0, 0))
                                       : Gains{{0.1, 0.1, 0.1}, {0.2, 0.2, 0.2}, {0.3, 0.3, 0.3}, {0.4, 0.4, 0.4}};
        // Gains of 5 on the opposite side of the mid point act as a trap: a lookup in the wrong
        // vector would give 100 * (1 - 5), far below 0, and could not match any expected value
        // here.
        v.columnGainsHigh = Gains(4, Vec3d<double>(5, 5, 5));
        v.rowGainsHigh = v.rowGainsLow = Gains(4, Vec3d<double>(0, 0, 0));
        v.pictureMidPtInScan = {100, 50};
        // Despite their names these two are rows of the scan: column gains are interpolated down
        // the picture, from horizontalStart to horizontalEnd. When both are equal the span is 0,
        // and a divisor of 1 keeps the division defined.
        v.horizontalStart = c.start;
        v.horizontalEnd = c.end;
        v.topmostPicture = c.topmost;
        Vec3d<double> colour(c.in, c.in, -4.0);
        l.data->getCompensatedColor(nullptr, {90, c.row}, colour);
        EXPECT_NEAR(colour.x, c.expected, 1e-9);
        // The negative channel shows the lower clamp, -4 becoming 0. A topmost picture leaves a
        // point above its mid point wholly alone, so neither this value nor the 300 in x is
        // clamped.
        EXPECT_EQ(colour.z, c.topmost ? -4.0 : 0.0);
    }
    {  // setGain: by type, a bad index or channel is ignored.
        Lone l;
        auto& v = l.values();
        v.columnGainsHigh = v.columnGainsLow = v.rowGainsLow = v.rowGainsHigh = Gains(3, Vec3d<double>(0, 0, 0));
        // The first argument selects the vector, then come the entry and the channel: type 0
        // writes columnGainsHigh, type 7 rowGainsHigh, and channel 2 ends up in z.
        l.data->setGain(0, 1, 2, 0.5);
        l.data->setGain(7, 0, 0, 0.25);
        // With three entries, index 3 is one past the end and -1 lies before the start, while
        // channel 3 has no component. The two low vectors must still be all zero afterwards.
        l.data->setGain(1, 3, 0, 9.0);
        l.data->setGain(1, -1, 0, 9.0);
        l.data->setGain(2, 0, 3, 9.0);
        EXPECT_EQ(v.columnGainsHigh[1].z, 0.5);
        EXPECT_EQ(v.rowGainsHigh[0].x, 0.25);
        EXPECT_EQ(v.columnGainsLow, Gains(3, Vec3d<double>(0, 0, 0)));
        EXPECT_EQ(v.rowGainsLow, Gains(3, Vec3d<double>(0, 0, 0)));
    }
}

// The fit is a least-squares line over the entry index for one channel. Whether it runs depends on
// the share of valid entries: 6 of 10 is enough and 5 of 10 is not, yet 3 of 3 is accepted further
// down, so the limit is no fixed count.
TEST(PictureCompensation, BestFitLine)
{
    Gains v(10);
    for (int j = 0; j < 10; ++j)
        v[j] = Vec3d<double>(2.0 + 0.5 * j, 0, 0);
    // The remaining entries lie exactly on 2 + 0.5 * j, so taking four away changes the count to 6
    // but not the line. A fit that numbered the valid entries anew instead of keeping their index
    // would get a steeper slope.
    for (int j : {1, 3, 5, 7})
        v[j].x = NaN;
    double slope = 9, intercept = 9;
    int count = 0;
    KelvoPicture::calculateBestFitLine(v, 0, slope, intercept, count);
    EXPECT_EQ(count, 6);
    EXPECT_NEAR(slope, 0.5, 1e-12);
    EXPECT_NEAR(intercept, 2.0, 1e-12);
    v[9].x = NaN;
    // 9 is a marker. When too few entries are valid the count is still written, but slope and
    // intercept keep what the caller put in, so a caller must look at the count before using them.
    slope = intercept = 9;
    KelvoPicture::calculateBestFitLine(v, 0, slope, intercept, count);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(slope, 9);
    EXPECT_EQ(intercept, 9);

    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int r = 0; r < 100; ++r) {
        // Lengths run from 3 to 42. The fixed seed above makes each run see the same noise.
        const int n = 3 + r % 40;
        Gains g(static_cast<size_t>(n));
        // The same problem is solved a second way: each row of the matrix is (j, 1) and the right
        // side is the gain, so the QR solution holds slope and intercept in that order.
        Eigen::MatrixXd a(n, 2);
        Eigen::VectorXd b(n);
        for (int j = 0; j < n; ++j) {
            // The noisy line goes into y alone, so the call with channel 1 also proves that the
            // channel argument picks the right component.
            g[j].y = 0.3 * j + noise(rng);
            a(j, 0) = j;
            a(j, 1) = 1.0;
            b(j) = g[j].y;
        }
        const Eigen::Vector2d x = a.colPivHouseholderQr().solve(b);
        KelvoPicture::calculateBestFitLine(g, 1, slope, intercept, count);
        ASSERT_NEAR(slope, x(0), 1e-9);
        ASSERT_NEAR(intercept, x(1), 1e-9);
    }
}

TEST(PictureCompensation, Smoothing)
{
    // Builds a picture with just the fields smoothing reads. The vector is taken by value, so the
    // caller's copy keeps the unsmoothed gains for later comparison.
    const auto picture = [](Gains v, double minValid, int outliers, double maxSlope) {
        auto l = std::make_unique<Lone>();
        auto& c = l->values();
        c.columnGainsLow = std::move(v);
        c.minValidFraction = minValid;
        c.outliersToRemove = outliers;
        c.maxSlope = maxSlope;
        return l;
    };
    {  // 7 of 10 valid with 0.8 needed: fails at channel 0, which keeps its line; 1 and 2 are 0.
        Gains v(10);
        for (int j = 0; j < 10; ++j)
            v[j] = Vec3d<double>(j < 7 ? 0.001 * j : NaN, 1.0, 1.0);
        auto l = picture(v, 0.8, 0, 1.0);
        EXPECT_FALSE(l->data->smoothCompensationVector(1));
        for (int j = 0; j < 10; ++j) {
            // Being below minValidFraction does not stop the line from being written: 7 valid
            // entries of 10 are enough for the fit itself. Entries 7 to 9, which were NaN,
            // therefore hold values of the line, such as 0.009 at index 9.
            EXPECT_NEAR(l->values().columnGainsLow[j].x, 0.001 * j, 1e-12);
            EXPECT_EQ(l->values().columnGainsLow[j].y, 0.0);
            EXPECT_EQ(l->values().columnGainsLow[j].z, 0.0);
        }
    }
    {  // Equal residuals (exact in binary: bumps at 1 and 6, symmetric about 3.5): the first goes.
        Gains v(8, Vec3d<double>(0.5, 0.5, 0.5));
        // With both bumps in place the line is flat at 0.5625, and each bump is off by 0.1875. The
        // tie must be exact, or rounding would decide which entry is the outlier.
        v[1].x = 0.75;
        v[6].x = 0.75;
        auto l = picture(v, 0.5, 1, 1.0);
        EXPECT_TRUE(l->data->smoothCompensationVector(1));
        Gains w = v;
        // Repeats the removal by hand: entry 1 becomes NaN and the plain fit over the other seven
        // gives the line that smoothing should have written.
        w[1].x = NaN;
        double slope = 0, intercept = 0;
        int n = 0;
        KelvoPicture::calculateBestFitLine(w, 0, slope, intercept, n);
        // The sign shows which bump went. Without entry 1 the bump at 6 lies right of the centre
        // and lifts the line there; dropping entry 6 instead would give a falling line.
        EXPECT_GT(slope, 0.0);
        for (int j = 0; j < 8; ++j)
            EXPECT_NEAR(l->values().columnGainsLow[j].x, intercept + j * slope, 1e-12);
    }
    {  // Too steep: false, with the debug lines only when item 46 is on.
        Gains v(10);
        for (int j = 0; j < 10; ++j)
            v[j] = Vec3d<double>(0.01 * j, 0, 0);
        for (const bool debug : {false, true}) {
            auto app = host::testkit::makeAppSettings();
            app->set<bool>(46, debug);
            host::testkit::AppSettingsScope scope(Kr_1_1::SmartPtr<Tz::AttrContainer>(app.get()));
            auto l = picture(v, 0.5, 0, 0.001);
            host::testkit::LogCapture log;
            EXPECT_FALSE(l->data->smoothCompensationVector(1));
            const auto refused = log.find(Kr_1_1::String(L"Smooth compensation: Refusing compensation (channel 0)! "
                                                         L"Slope is too big: 0.010000 (threshold: 0.001000)"));
            EXPECT_EQ(refused.has_value(), debug);
            // The total is fixed as well, 2 + 33 = 35 records with debugging on, so a line added
            // to or dropped from the smoothing log must be followed here.
            EXPECT_EQ(log.records().size(), debug ? 2u + 3u * 11u : 0u);
            if (debug) {
                EXPECT_EQ(refused->level, host::log::State);
            }
        }
    }
}

// ---- reference correction -------------------------------------------------------------------

TEST(PictureReference, Tables)
{
    // The correction table turns a colour byte into a linear value, the tone table turns a linear
    // value back into a byte. Both cover 0 to 255.
    const auto& c = KelvoPicture::referenceCorrectionTable();
    const auto& t = KelvoPicture::referenceToneTable();
    // The dark end is a straight line in both tables, and the ranges belong together: byte 23
    // gives 9.58, so the tone table is straight up to index 9, while index 10 would stand for byte
    // 24, past the straight part.
    for (int i = 0; i <= 23; ++i)
        EXPECT_EQ(c[i], i / 2.4);
    for (int i = 0; i <= 9; ++i)
        EXPECT_EQ(t[i], 2.4 * i);
    const std::pair<int, double> correctionRows[] = {
        {16, 6.6667},   {32, 13.3333},  {48, 19.9942},  {64, 26.5305},  {80, 32.6436},  {96, 38.6287},
        {112, 46.0822}, {128, 58.3762}, {144, 75.7047}, {160, 95.3559}, {176, 116.9160}, {192, 140.4984},
        {208, 166.2403}, {224, 194.2346}, {240, 224.5171}, {255, 255.0}};
    const std::pair<int, double> toneRows[] = {
        {16, 38.4005},  {32, 78.2605},  {48, 115.1479}, {64, 133.5376}, {80, 147.6340}, {96, 160.4997},
        {112, 172.4769}, {128, 183.6975}, {144, 194.2596}, {160, 204.2456}, {176, 213.7276}, {192, 222.7691},
        {208, 231.4240}, {224, 239.7366}, {240, 247.7437}, {255, 255.0}};
    // The rows carry four decimals, so the tolerance is half a unit of the last one.
    for (const auto& [i, v] : correctionRows)
        EXPECT_NEAR(c[i], v, 5e-5) << i;
    for (const auto& [i, v] : toneRows)
        EXPECT_NEAR(t[i], v, 5e-5) << i;
    // Both tables must rise strictly. Two equal neighbours would map different bytes to one value,
    // and the way back could not tell them apart.
    for (int i = 1; i < 256; ++i) {
        EXPECT_GT(c[i], c[i - 1]) << i;
        EXPECT_GT(t[i], t[i - 1]) << i;
    }
    // The tone table undoes the correction table under linear interpolation.
    for (int i = 0; i < 255; ++i) {
        // For byte 16 the linear value is 6.6667, so k is 6 and the result is 14.4 + 2.4 * 0.6667
        // = 16. The loop ends at 254 because c[255] is 255 and t[k + 1] would lie past the table.
        const double l = c[i];
        const int k = static_cast<int>(l);
        const double back = t[k] + (t[k + 1] - t[k]) * (l - k);
        EXPECT_NEAR(back, i, 0.03) << i;
    }
}

TEST(PictureReference, OnePixel)
{
    Lone l;
    auto& v = l.values();
    v.referenceScaleX = 0.5;
    v.referenceScaleY = 0.5;
    v.referenceHeight = 2;
    // Corrects pixel (3, 3) against a 2 x 2 reference filled with one value. The scales of 0.5 map
    // it to reference pixel (1, 1). The output starts with a striking pattern, so a call that
    // writes nothing is noticed.
    const auto correct = [&](uint32_t in, short r) {
        const std::vector<short> reference(2 * 2 * 3, r);
        uint32_t out = 0xDEADBEEF;
        l.data->applyColorCorrectionUsingReferencePicture(3, 3, in, &out, reference);
        return out;
    };
    const auto& t = KelvoPicture::referenceToneTable();
    const auto& c = KelvoPicture::referenceCorrectionTable();
    for (uint32_t b = 0; b < 256; ++b) {
        // A reference value of 0 means a factor of 1, so the byte goes through both tables and
        // back. Bytes 1 and 2 have linear values below 1 and come out as 0; others may lose one,
        // because the result is cut and not rounded.
        const uint32_t zero = correct(b | b << 8 | b << 16, 0) & 0xFF;
        if (b == 1 || b == 2 || b == 0)
            EXPECT_EQ(zero, 0u) << b;
        else if (b == 255)
            EXPECT_EQ(zero, 255u);
        else
            EXPECT_TRUE(zero == b || zero + 1 == b) << b << " gave " << zero;
        // 256 doubles the linear value.
        const double twice = 2.0 * c[b];
        // Byte 16 doubles to 13.3333, which is the linear value of byte 32, so the result lies
        // close to 32. Anything above 254 must become 255 before the lookup, since t[k + 1] would
        // otherwise run off the table.
        const int k = static_cast<int>(twice);
        const uint32_t expected = k <= 0 ? 0u : k > 254 ? 255u : static_cast<uint32_t>(t[k] + (t[k + 1] - t[k]) * (twice - k));
        EXPECT_EQ(correct(b, 256) & 0xFF, expected) << b;
    }
    // Channels apart: red, green, blue from their own reference values.
    const std::vector<short> reference = {0, 256, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t out = 0;
    // Pixel (0, 0) reads the first three reference values, 0, 256 and 0. Red sits in the lowest
    // byte and stays nearly as it is, while green in the next byte is doubled.
    l.data->applyColorCorrectionUsingReferencePicture(0, 0, 0x00808080u, &out, reference);
    EXPECT_EQ(out & 0xFF, correct(0x80, 0) & 0xFF);
    EXPECT_EQ(out >> 8 & 0xFF, correct(0x80, 256) & 0xFF);
    // The cached index of every column and row gives what the formula gives.
    {
        Lone m;
        auto& w = m.values();
        w.width = 40;
        w.height = 30;
        w.referenceHeight = 7;
        w.referenceScaleX = 9.0 / 40.0;
        w.referenceScaleY = 7.0 / 30.0;
        std::vector<short> reference(9 * 7 * 3);
        // 37 and 300 share no factor, so the 189 values all differ, and picking a wrong reference
        // pixel changes the factor applied.
        for (size_t i = 0; i < reference.size(); ++i)
            reference[i] = static_cast<short>(i * 37 % 300);
        uint32_t plain[40 * 30], cached[40 * 30];
        // The first pass runs before any index exists and uses the formula; the second uses the
        // cached index. Size, scales and reference height have to be set before the index is built
        // from them.
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1)
                m.data->cacheReferenceIndex();
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x)
                    m.data->applyColorCorrectionUsingReferencePicture(x, y, 0x907050u + x, pass ? &cached[y * 40 + x] : &plain[y * 40 + x], reference);
        }
        EXPECT_TRUE(std::equal(plain, plain + 1200, cached));
        // Row by row: the same, also for a run that starts inside the row.
        uint32_t in[40], rows[40];
        for (int x = 0; x < 40; ++x)
            in[x] = 0x907050u + x;
        for (int y = 0; y < 30; ++y) {
            m.data->applyColorCorrectionToRow(y, 0, in, rows, 40, reference);
            ASSERT_TRUE(std::equal(rows, rows + 40, cached + y * 40)) << y;
        }
        // The input pointer belongs to the first pixel of the run, not to the row: column 10 goes
        // with in + 10, and the 30 results are written from the start of the output.
        m.data->applyColorCorrectionToRow(3, 10, in + 10, rows, 30, reference);
        EXPECT_TRUE(std::equal(rows, rows + 30, cached + 3 * 40 + 10));
        EXPECT_EQ(w.referenceColumnIndex.size(), 40u);
        // Scales changed since: the formula again.
        w.referenceScaleY = 0.0;
        uint32_t one = 0;
        // With a vertical scale of 0, row 29 falls on reference row 0, just like row 0 below. A
        // stale index would still point it at row 6, from 29 * 7 / 30.
        m.data->applyColorCorrectionUsingReferencePicture(5, 29, 0x907050u, &one, reference);
        uint32_t expected = 0;
        m.data->applyColorCorrectionUsingReferencePicture(5, 0, 0x907050u, &expected, reference);
        EXPECT_EQ(one, expected);
    }
    // Beyond the reference: the colour as it is.
    const std::vector<short> small(3 * 3, 0);
    // Nine values are three reference pixels. Pixel (3, 3) maps to (1, 1), whose values would
    // start at index (1 * 2 + 1) * 3 = 9, just past the end. Column -40 leads to a negative index
    // in the same way.
    l.data->applyColorCorrectionUsingReferencePicture(3, 3, 0x123456u, &out, small);
    EXPECT_EQ(out, 0x123456u);
    l.data->applyColorCorrectionUsingReferencePicture(-40, 0, 0x123456u, &out, small);
    EXPECT_EQ(out, 0x123456u);
}

// A rendered picture with a vignetted reference: the corrected bitmap is the decode through
// the tables at the reference's pixel, pixel for pixel.
TEST(PictureReference, CorrectedBitmapEndToEnd)
{
    host::testkit::AppSettingsScope settings;
    Tz::Scan2DataBase::initStatics();
    for (const bool reference : {true, false}) {
        SCOPED_TRACE(reference ? "vignetted reference" : "no reference picture");
        auto record = CameraScene::record(0, 480, 270);
        Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> scan(new Tz::Scan2DataXYZ);
        scan->validateData();
        ASSERT_EQ(scan->setScannerParam(record), 0);
        // The reference is embedded before the picture is loaded, as loadData applies the
        // correction while it makes the bitmap.
        if (reference)
            kelvo::test::embedReferencePicture(*scan, CameraScene::referencePng(true, 160, 90));
        Kr_1_1::SmartPtr<Tz::PtSetObject> object(new Tz::PtSetObject());
        object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
        auto* field = scan->getScannerParam()->getField<Tz::CmosCameraField>(Tz::ScannerParam::CAMERA_FIELD).get();
        const auto placement = CameraScene::placements(*scan->getHardwareNonConst(), 1, 1, false, 0.2, 0.2).front();
        std::vector<uint8_t> jpeg;
        const auto pictures = CameraScene::addPictures(*object, {placement}, field, scan->getHardwareNonConst().get(), {});
        ASSERT_EQ(pictures.size(), 1u);
        KelvoPicture& k = *KelvoPicture::get(pictures[0].get());
        const auto [code, bitmap] = k.loadData({1, 0}, false);
        ASSERT_EQ(code, 0);
        cv::Mat decoded;
        // Fetches the decoded image without the correction, as the input for the expected values.
        ASSERT_EQ(k.getOpencvImg(decoded), 0);
        ASSERT_EQ(bitmap->getSize(), Kr_1_1::SVec2d<int>(480, 270));
        int w = 0, h = 0;
        const auto table = scan->getReferencePicture(w, h);
        const auto& c = KelvoPicture::referenceCorrectionTable();
        const auto& t = KelvoPicture::referenceToneTable();
        int differ = 0;
        for (int y = 0; y < 270; ++y)
            for (int x = 0; x < 480; ++x) {
                const cv::Vec3b p = decoded.at<cv::Vec3b>(y, x);
                uint32_t expected = 0;
                for (int ch = 0; ch < 3; ++ch) {
                    // OpenCV keeps blue first, so 2 - ch makes channel 0 red, which the bitmap
                    // holds in its lowest byte.
                    const unsigned byte = p[2 - ch];
                    unsigned v = byte;
                    if (reference) {
                        // The reference is stored column by column, so x is multiplied by the
                        // height. Pixel (100, 200) maps to (33, 66), and its values start at (33 *
                        // 90 + 66) * 3 = 9108.
                        const size_t i = (size_t(static_cast<int>(x * (160.0 / 480.0))) * 90 + size_t(static_cast<int>(y * (90.0 / 270.0)))) * 3 + size_t(ch);
                        const double l = c[byte] * (1.0 + (*table)[i] / 256.0);
                        const int q = static_cast<int>(l);
                        v = q <= 0 ? 0u : q > 254 ? 255u : static_cast<unsigned>(t[q] + (t[q + 1] - t[q]) * (l - q));
                    }
                    expected |= v << (8 * ch);
                }
                // Differences are summed up, so a broken correction gives one failure and not up
                // to 129600 of them.
                differ += bitmap->getPixel(x, y) != expected;
            }
        EXPECT_EQ(differ, 0);
        if (reference) {
            EXPECT_EQ(w, 160);
            EXPECT_EQ(h, 90);
        }
        object->setPointSet(nullptr);
    }
}

} // namespace
