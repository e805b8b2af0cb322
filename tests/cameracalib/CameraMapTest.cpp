/*
 * Tests the steps of the colour mapping one by one on small hand-made scans, then the public calls
 * calcMatrix and calcMatrices. Probe opens the protected steps, Grid supplies a scan with chosen
 * cells, and FixedProjection replaces the camera with a constant answer, so expected values can be
 * worked out by hand. The steps share state in the mapping object: points of interest lead to
 * candidates, and candidates to qualified pairs. A test of a later step therefore fills in the
 * members that the earlier step would have left. Status codes are compared as plain numbers.
 */
#include "cameracalib/ColorMapping.h"

#include "synthetic/EarlierCameraRoom.h"

#include "host/model/AllocMain.h"
#include "host/model/BitmapPS.h"
#include "host/model/Models.h"
#include "host/model/ObjectMarker.h"
#include "host/model/Picture.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/Selections.h"
#include "host/numerics/CameraProjection.h"
#include "host/platform/Faults.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/RecordBuilder.h"

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>

using namespace Tz;

namespace {

// The node's protected steps, for the tests.
struct Probe : ColorMapping {
    using ColorMapping::ColorMapping;
    using ColorMapping::calcMatrixPictIntern;
    using ColorMapping::checkMappedCoordinates;
    using ColorMapping::CMShiftsComp;
    using ColorMapping::contrast;
    using ColorMapping::cut;
    using ColorMapping::difference;
    using ColorMapping::findCorrCand;
    using ColorMapping::findScanPoi;
    using ColorMapping::getValidScanPt;
    using ColorMapping::loadPict;
    using ColorMapping::maskFileName;
    using ColorMapping::normalize;
    using ColorMapping::paintCellImage;
    using ColorMapping::qualifyCorrCand;
};

// A scan of the earlier camera (sensor type 5) with cells set by hand.
struct Grid {
    // Builds an empty scan of the given size, and the object, interface and selection that refer
    // to it. The selection covers the whole grid and takes its sizes as columns, then rows, the
    // reverse of this constructor.
    Grid(int rows, int cols, double colStart = 0.0, double colEnd = 2.0 * std::numbers::pi)
    {
        Scan2DataBase::initStatics();
        // The function-local static runs the registration once per process, although many tests
        // build a Grid.
        static const bool registered = [] {
            Scan2DataBase::registerPointSetType();
            return true;
        }();
        (void)registered;
        scan = Kr_1_1::SmartPtr<Scan2DataXYZ>(new Scan2DataXYZ);
        scan->validateData();
        auto record = host::scanner::RecordBuilder::v6()
                          .sensorType(5)
                          .size(rows, cols)
                          .rowAngles(-1.2, 1.2)
                          .colAngles(colStart, colEnd)
                          .build();
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(scan->setScannerParam(record), 0);
        object = Kr_1_1::SmartPtr<PtSetObject>(new PtSetObject());
        object->setPointSet(Kr_1_1::SmartPtr<PointSet>(scan.get()));
        interf = Kr_1_1::SmartPtr<ScanDataInterf>(new ScanDataInterf(scan.get()));
        selection = Kr_1_1::SmartPtr<RectSelection>(new RectSelection(interf.get(), 0, 0, cols, rows));
    }
    // A point at distance d along the cell's angles with a grey value (or colour).
    void set(int row, int col, double d, uint16_t grey, const Kr_1_1::Color4d<unsigned char>* colour = nullptr)
    {
        Scan2DataBase::ScanPt p = scan->getScanPt(row, col);
        if (colour) {
            p.color = *colour;
        } else {
            // The colour is cleared before the grey value goes in, so nothing of an earlier colour
            // stays in the cell.
            p.color = Kr_1_1::Color4d<unsigned char>(0, 0, 0, 0);
            p.color.setRawReflectance(grey);
        }
        scan->setScanPt(row, col, p);
        // p still carries the position it was read with, so the distance is set after p has been
        // written back.
        scan->setDistance(row, col, d);
    }
    // Sets the two members the single steps read their scan from, so that a step can run without a
    // call to calcMatrix.
    void attach(ColorMapping& m) const
    {
        m.ptSetObject = object;
        m.scanSelection = selection;
    }
    Kr_1_1::SmartPtr<Scan2DataXYZ> scan;
    Kr_1_1::SmartPtr<PtSetObject> object;
    Kr_1_1::SmartPtr<ScanDataInterf> interf;
    Kr_1_1::SmartPtr<RectSelection> selection;
};

// The fixed seed makes the image repeatable, so the expected values can be computed from the same
// pixels. The default range is the grey range 0 ... 2047 used by the image steps.
cv::Mat randomImage(int n, uint64_t seed, float lo = 0.0f, float hi = 2047.0f)
{
    cv::Mat m(n, n, CV_32FC1);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            m.at<float>(y, x) = u(rng);
    return m;
}

// Answers every point with one position and weight, and records what it was asked.
struct FixedProjection : CameraProjectionInterface {
    Kr_1_1::SVec2d<double> at{0.5, 0.5};
    double weight = -1.0;  // < 0: leave the caller's weight
    // Mutable because project3dTo2d is const. The list grows over successive calls, so a test that
    // counts one call clears it first.
    mutable std::vector<Kr_1_1::SVec3d<double>> asked;
    bool project3dTo2d(const Kr_1_1::SVec3d<double>& p, Kr_1_1::SVec2d<double>& out, double* w) const override
    {
        asked.push_back(p);
        out = at;
        // With a negative weight the caller's own starting value stays in place, which lets a test
        // see how that starting value is treated.
        if (w && weight >= 0.0)
            *w = weight;
        return true;
    }
};

Kr_1_1::SmartPtr<Picture> loadedPicture(int w, int h, uint32_t colour = 0)
{
    Kr_1_1::SmartPtr<Picture> p(new Picture);
    Kr_1_1::SmartPtr<BitmapPS> b(new BitmapPS(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->setPixel(x, y, colour);
    p->setBitmap(b);
    // The bitmap is filled in by hand, so the picture is marked as loaded and loadPict accepts it
    // as it is.
    p->setDataLoaded(true);
    p->setName(Kr_1_1::String(L"Pic1"), 0);
    return p;
}

} // namespace

// --- Images ------------------------------------------------------------------------------------

TEST(CameraMapImages, ContrastDifferenceAndCut)
{
    Probe m(false);
    // The image steps work on imageSize by imageSize pixels, so the size has to match the 4 x 4
    // matrices below.
    m.imageSize = 4;
    cv::Mat src(4, 4, CV_32FC1, cv::Scalar(0.0f)), dst(4, 4, CV_32FC1);
    // The expected values follow 1023 + (value - 1023) * factor, held to 0 ... 2047. 1100 with
    // factor 2 gives 1023 + 154 = 1177, 1535 gives exactly 2047, and 511 would give -1 and ends at
    // 0.
    const struct {
        float value, factor, expected;
    } contrast[] = {{0.0f, 1.0f, 0.0f}, {700.0f, 1.0f, 700.0f}, {2047.0f, 1.0f, 2047.0f},
                    {1535.0f, 2.0f, 2047.0f}, {511.0f, 2.0f, 0.0f}, {1100.0f, 2.0f, 1177.0f}};
    for (const auto& c : contrast) {
        src.setTo(c.value);
        m.contrast(src, dst, c.factor);
        EXPECT_EQ(dst.at<float>(3, 3), c.expected) << c.value << " x " << c.factor;
    }
    src = randomImage(4, 3);
    // An image compared with itself gives the top value 2047 everywhere, so high values mean
    // likeness.
    m.difference(src, src, dst);
    EXPECT_EQ(cv::countNonZero(dst != 2047.0f), 0);

    // 200 x 200: k = 2000, lo the 2001st smallest, hi the value at index 38000.
    Probe big(false);
    cv::Mat image = randomImage(200, 7);
    // Three pixels outside the grey range: the NaN must stay NaN, -5 must rise to the lower limit
    // and 5000 must fall to the upper one.
    image.at<float>(0, 0) = std::numeric_limits<float>::quiet_NaN();
    image.at<float>(0, 1) = -5.0f;
    image.at<float>(0, 2) = 5000.0f;
    std::vector<float> sorted;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            const float v = image.at<float>(y, x);
            // Unusable values count as the middle grey 1023, so all 40000 pixels stay in the
            // ranking. It also keeps NaN away from std::sort, which needs values that can be
            // ordered. The limits then lie 5% in from each end, at 2000 and 40000 - 2000 = 38000.
            sorted.push_back(std::isnan(v) || v < 0.0f || v > 2047.0f ? 1023.0f : v);
        }
    std::sort(sorted.begin(), sorted.end());
    cv::Mat cut(200, 200, CV_32FC1);
    big.cut(image, cut);
    EXPECT_TRUE(std::isnan(cut.at<float>(0, 0)));
    EXPECT_EQ(cut.at<float>(0, 1), sorted[2000]);
    EXPECT_EQ(cut.at<float>(0, 2), sorted[38000]);
    double lo, hi;
    // Row 0 is left out because it holds the NaN, which has no order against the other values.
    cv::minMaxLoc(cut(cv::Rect(0, 1, 200, 199)), &lo, &hi);
    EXPECT_EQ(float(lo), sorted[2000]);
    EXPECT_EQ(float(hi), sorted[38000]);

    // In a flat image both limits are 812, so clamping changes nothing.
    cv::Mat flat(200, 200, CV_32FC1, cv::Scalar(812.0f));
    big.cut(flat, cut);
    EXPECT_EQ(cv::countNonZero(cut != 812.0f), 0);
}

TEST(CameraMapImages, NormalizeStretchesTheScaledImage)
{
    Probe m(false);
    cv::Mat dst(200, 200, CV_32FC1);
    // A flat image has no spread to stretch, and the black one also has a norm of 0. Both must end
    // as zeros and not as the result of a division by zero.
    for (const float v : {0.0f, 900.0f}) {
        cv::Mat flat(200, 200, CV_32FC1, cv::Scalar(v));
        m.normalize(flat, dst);
        EXPECT_EQ(cv::countNonZero(dst != 0.0f), 0) << v;
    }
    const cv::Mat src = randomImage(200, 11);
    m.normalize(src, dst);
    // A float reference: norm scaling, then OpenCV's min-max stretch.
    const float scale = 200.0f * 1023.0f / float(std::sqrt(cv::norm(src, cv::NORM_L2SQR)));
    // A 200 x 200 image has a norm of 200 times its root mean square, so the factor brings that
    // mean to 1023. The stretch to 0 ... 2047 then cancels the factor except for rounding, which
    // is what the limit of 1e-3 allows for.
    cv::Mat scaled, reference;
    src.convertTo(scaled, CV_32F, double(scale));
    cv::normalize(scaled, reference, 0.0, 2047.0, cv::NORM_MINMAX);
    EXPECT_LT(cv::norm(dst, reference, cv::NORM_INF), 1e-3);
}

TEST(CameraMapImages, PaintCellImageAndLoadPict)
{
    Grid g(20, 40);
    const Kr_1_1::Color4d<unsigned char> colour(10, 200, 30, 1);
    g.set(1, 1, 5.0, 0, &colour);
    // 3000 lies above the grey range and is painted as 1023, like a cell without a point.
    g.set(1, 2, 5.0, 3000);
    g.set(1, 3, 5.0, 1500);
    g.set(1, 4, 0.0005, 1500);  // nearer than the least usable distance
    Probe m(false);
    g.attach(m);
    // The start value of -1 is not a valid grey, so a pixel the painting misses would show up
    // below.
    cv::Mat image(2, 5, CV_32FC1, cv::Scalar(-1.0f));
    m.paintCellImage(image, Kr_1_1::SVec2d<int>(0, 0));
    EXPECT_EQ(image.at<float>(0, 0), 1023.0f);  // no point
    EXPECT_EQ(image.at<float>(1, 1), 840.0f);
    EXPECT_EQ(image.at<float>(1, 2), 1023.0f);
    EXPECT_EQ(image.at<float>(1, 3), 1500.0f);
    EXPECT_EQ(image.at<float>(1, 4), 1023.0f);
    // The corner is given as column, then row. This tile lies wholly outside the 20 x 40 scan and
    // is filled with 1023 instead of reading beyond the grid.
    m.paintCellImage(image, Kr_1_1::SVec2d<int>(-10, 100));
    EXPECT_EQ(cv::countNonZero(image != 1023.0f), 0);

    EXPECT_EQ(m.loadPict(nullptr), 27);
    Kr_1_1::SmartPtr<Picture> p = loadedPicture(8, 8);
    EXPECT_EQ(m.loadPict(p), 0);
    p->setKeepUnloaded(true);
    // Asked to stay unloaded, the same picture now gives status 1, and the mapping still refers to
    // it.
    EXPECT_EQ(m.loadPict(p), 1);
    EXPECT_EQ(m.picture.get(), p.get());
}

// --- Points of interest --------------------------------------------------------------------------

TEST(CameraMapPois, MarkersComeFirstAndNoImageIsMade)
{
    Grid g(400, 1000);
    Probe m(false);
    g.attach(m);
    // Pairs of column and row, not sorted by either, so the checks below also show that the
    // markers keep the order in which they were added.
    const std::pair<int, int> cells[] = {{500, 200}, {120, 130}, {900, 50}};
    {
        AllocMain hold(true);
        for (const auto& [c, r] : cells) {
            Kr_1_1::SmartPtr<ObjectMarker> marker(new ObjectMarker);
            marker->setScanCell(c, r);
            g.object->addChild(Kr_1_1::SmartPtr<Object>(marker.get()), Object::ADD_CHILD_48);
        }
        // A marker without a cell is not skipped: it yields the point (0, 0) and brings the count
        // to four.
        Kr_1_1::SmartPtr<ObjectMarker> bare(new ObjectMarker);
        g.object->addChild(Kr_1_1::SmartPtr<Object>(bare.get()), Object::ADD_CHILD_48);
    }
    // The fault counter also counts successful passes, so an unchanged number shows that no tile
    // image was made when markers exist.
    const uint64_t before = host::faults().hits("image.create");
    ASSERT_EQ(m.findScanPoi(), 0);
    EXPECT_EQ(host::faults().hits("image.create"), before);
    ASSERT_EQ(m.pois.size(), 4u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(m.pois[k].x, cells[k].first);
        EXPECT_EQ(m.pois[k].y, cells[k].second);
    }
    EXPECT_EQ(m.pois[3].x, 0);
    EXPECT_EQ(m.pois[3].y, 0);
}

TEST(CameraMapPois, CornersStayHalfAWindowInsideAndMatchTheCInterface)
{
    kelvo::test::EarlierCameraRoomOptions o;
    o.rows = 400;
    o.columns = 1000;
    o.pictures = 0;
    kelvo::test::EarlierCameraRoom room(o);
    Probe m(false);
    m.ptSetObject = room.object;
    m.scanSelection = Kr_1_1::SmartPtr<RectSelection>(new RectSelection(room.interf.get(), 0, 0, 1000, 400));
    // Earlier tests leave entries in the progress list, so it is emptied to hold this call alone.
    host::clearProgressCalls();
    ASSERT_EQ(m.findScanPoi(), 0);
    ASSERT_GT(m.pois.size(), 20u);
    std::vector<double> progress;
    for (const auto& c : host::progressCalls())
        if (c.op == "progress")
            progress.push_back(c.value);
    // The scan is worked through in 20 rows of tiles, with 5% reported for each: 0, 5 ... 95, then
    // the closing 100, which makes 21 values.
    std::vector<double> expected;
    for (int j = 0; j < 20; ++j)
        expected.push_back(5.0 * j);
    expected.push_back(100.0);
    EXPECT_EQ(progress, expected);
    // Half of the default window is 100 cells, so a window around any point fits into the scan:
    // columns 100 ... 899 of 1000 and rows 100 ... 299 of 400.
    for (const auto& p : m.pois) {
        EXPECT_GE(p.x, 100);
        EXPECT_LE(p.x, 899);
        EXPECT_GE(p.y, 100);
        EXPECT_LE(p.y, 299);
    }
    // A second call adds nothing.
    const std::size_t count = m.pois.size();
    EXPECT_EQ(m.findScanPoi(), 0);
    EXPECT_EQ(m.pois.size(), count);

    // Every tile against the C interface on the same painted tile, strongest first.
    Probe all(false);
    all.ptSetObject = m.ptSetObject;
    all.scanSelection = m.scanSelection;
    // Window size 0 removes the margin, so the corners near the scan's edge stay in the list and
    // can be compared too.
    all.imageSize = 0;
    ASSERT_EQ(all.findScanPoi(), 0);
    std::vector<Kr_1_1::SVec2d<int>> oracle;
    // 1000 columns and 400 rows in 20 x 20 tiles give tiles of 50 x 20 cells. The loop goes along
    // the columns first, because the order of the points is compared as well.
    for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 20; ++i) {
            cv::Mat tile(20, 50, CV_32FC1);
            all.paintCellImage(tile, Kr_1_1::SVec2d<int>(i * 50, j * 20));
            // This header shares the tile's pixels and owns nothing, so it is not released, while
            // eig and tmp are allocated here and must be.
            IplImage grey = cvIplImage(tile);
            IplImage* eig = cvCreateImage(cvSize(50, 20), IPL_DEPTH_32F, 1);
            IplImage* tmp = cvCreateImage(cvSize(50, 20), IPL_DEPTH_32F, 1);
            CvPoint2D32f corners[10] = {};
            // On entry n is the room in corners, on return the number found.
            int n = 10;
            // The quality level is so close to zero that it rejects almost nothing. The limit of
            // ten corners and the spacing of 30 cells do the selecting.
            cvGoodFeaturesToTrack(&grey, eig, tmp, corners, &n, 2.220446049250313e-16, 30.0, nullptr, 3, 0, 0.04);
            cvReleaseImage(&eig);
            cvReleaseImage(&tmp);
            ASSERT_LE(n, 10);
            for (int k = 0; k < n; ++k) {
                const int x = int(corners[k].x), y = int(corners[k].y);
                // A corner at (0, 0) is read as an unused entry and ends the tile's list.
                if (x == 0 && y == 0)
                    break;
                for (int l = 0; l < k; ++l)
                    EXPECT_GE(std::hypot(corners[k].x - corners[l].x, corners[k].y - corners[l].y), 30.0);
                // Moves the corner from tile to scan cells: (12, 7) in tile i = 3, j = 2 becomes
                // (162, 47).
                oracle.emplace_back(x + i * 50, y + j * 20);
            }
        }
    ASSERT_EQ(all.pois.size(), oracle.size());
    for (std::size_t k = 0; k < oracle.size(); ++k)
        EXPECT_TRUE(all.pois[k].x == oracle[k].x && all.pois[k].y == oracle[k].y) << k;
}

TEST(CameraMapPois, RemainderFlatTilesSmallScansAndAFailingImage)
{
    {
        kelvo::test::EarlierCameraRoomOptions o;
        o.rows = 400;
        // 1010 / 20 gives tiles of 50 columns, which cover columns 0 ... 999. The last ten belong
        // to no tile, so no point may lie there.
        o.columns = 1010;
        o.pictures = 0;
        kelvo::test::EarlierCameraRoom room(o);
        Probe m(false);
        m.imageSize = 2;  // the margin would hide the remainder otherwise
        m.ptSetObject = room.object;
        m.scanSelection = Kr_1_1::SmartPtr<RectSelection>(new RectSelection(room.interf.get(), 0, 0, 1010, 400));
        ASSERT_EQ(m.findScanPoi(), 0);
        ASSERT_FALSE(m.pois.empty());
        for (const auto& p : m.pois)
            EXPECT_LT(p.x, 1000);

        // The image factory fails at the fifth tile's grey image: 26, four tiles' points kept.
        Probe f(false);
        f.imageSize = 2;
        f.ptSetObject = m.ptSetObject;
        f.scanSelection = m.scanSelection;
        {
            // A tile makes three images, so letting 12 pass completes four tiles, and the 13th
            // request is the one that fails.
            host::testkit::FaultScope fault("image.create", host::FaultPlan{12, 1});
            EXPECT_EQ(f.findScanPoi(), 26);
        }
        std::size_t firstFour = 0;
        // Tiles are visited along the columns first, so the points of the first four tiles stand
        // at the front of the full list: rows below 20 and columns below 200.
        while (firstFour < m.pois.size() && m.pois[firstFour].y < 20 && m.pois[firstFour].x < 4 * 50)
            ++firstFour;
        EXPECT_EQ(f.pois.size(), firstFour);
    }
    // All cells carry the same grey, so there is no gradient and no corner. That is a success with
    // an empty list, not an error.
    Grid flat(400, 1000);
    for (int r = 0; r < 400; ++r)
        for (int c = 0; c < 1000; ++c)
            flat.set(r, c, 4.0, 900);
    Probe m(false);
    flat.attach(m);
    EXPECT_EQ(m.findScanPoi(), 0);
    EXPECT_TRUE(m.pois.empty());

    // 15 cells divided into 20 tiles gives a tile size of 0. The call has to return before it
    // makes images of that size.
    Grid small(15, 15);
    Probe s(false);
    small.attach(s);
    EXPECT_EQ(s.findScanPoi(), 0);
    EXPECT_TRUE(s.pois.empty());
}

// --- Candidates ---------------------------------------------------------------------------------

TEST(CameraMapCandidates, BorderAngleWeightAndRounding)
{
    Grid g(20, 40);
    g.set(10, 0, 5.0, 1000);  // column 0: horizontal angle 0
    Probe m(false);
    g.attach(m);
    // The picture size turns projected fractions into pixels, 1000 across and 800 down.
    m.picture = loadedPicture(1000, 800);
    m.pois = {Kr_1_1::SVec2d<int>(0, 10), Kr_1_1::SVec2d<int>(5, 5)};  // the second has no point
    FixedProjection proj;
    // The border of 2% is inclusive at 0.02 and 0.98. The offset is added to the cell's angle of
    // 0, so it is tested directly: just under a quarter turn to either side passes, a quarter turn
    // itself does not.
    const struct {
        double v, w, offset;
        bool accepted;
    } cases[] = {{0.02, 0.5, 0.0, true},        {0.0199, 0.5, 0.0, false},    {0.98, 0.98, 0.0, true},
                 {0.5, 0.9801, 0.0, false},     {0.5, 0.5, 1.5707963267948966, false},
                 {0.5, 0.5, 1.5707, true},      {0.5, 0.5, -1.5707, true},   {0.5, 0.5, 4.0, false}};
    for (const auto& c : cases) {
        proj.at = Kr_1_1::SVec2d<double>(c.v, c.w);
        // The list is built anew by each call, so the size is 0 or 1 and does not add up over the
        // cases.
        EXPECT_EQ(m.findCorrCand(0, proj, c.offset), 0);
        EXPECT_EQ(m.corrCand.size(), c.accepted ? 1u : 0u) << c.v << " " << c.w << " " << c.offset;
    }
    proj.at = Kr_1_1::SVec2d<double>(0.5125, 0.25);
    ASSERT_EQ(m.findCorrCand(0, proj, 0.0), 0);
    ASSERT_EQ(m.corrCand.size(), 1u);
    // 0.5125 * 1000 = 512.5 is rounded up to 513, where cutting off would give 512. 0.25 * 800 is
    // exactly 200.
    EXPECT_EQ(m.corrCand[0].picturePixel.x, 513);
    EXPECT_EQ(m.corrCand[0].picturePixel.y, 200);
    EXPECT_EQ(m.corrCand[0].scanCell.x, 0);
    // Eight cases and this call make nine, so the points refused for their angle were projected as
    // well.
    EXPECT_EQ(proj.asked.size(), 9u);  // the point-less poi was never projected

    // V6: weight 0 counted out; an untouched weight (1.0) is accepted anywhere.
    Probe v6(true);
    g.attach(v6);
    v6.picture = m.picture;
    v6.pois = m.pois;
    // This position lies far outside the picture. V6 goes by the weight and makes no border check.
    proj.at = Kr_1_1::SVec2d<double>(-3.0, 7.0);
    proj.weight = 0.0;
    EXPECT_EQ(v6.findCorrCand(0, proj, 0.0), 0);
    EXPECT_TRUE(v6.corrCand.empty());
    proj.weight = -1.0;
    EXPECT_EQ(v6.findCorrCand(0, proj, 0.0), 0);
    EXPECT_EQ(v6.corrCand.size(), 1u);

    // Without points of interest the call still empties the list, which held the candidate of the
    // earlier call.
    m.pois.clear();
    EXPECT_EQ(m.findCorrCand(0, proj, 0.0), 0);
    EXPECT_TRUE(m.corrCand.empty());
}

// --- Qualification -----------------------------------------------------------------------------

TEST(CameraMapQualify, WindowRejectionsAndSynthesisedPoints)
{
    // Columns over 0.5 ... 1.5 rad, away from the seam bands.
    Grid g(40, 40, 0.5, 1.5);
    // Two points in row 20, at columns 10 and 30, leave a hole whose middle is column 20.
    g.set(20, 10, 6.0, 1000);
    g.set(20, 30, 8.0, 1000);
    Probe m(false);
    g.attach(m);
    m.imageSize = 4;
    m.picture = loadedPicture(100, 100, BitmapPS::pack(255, 255, 255));
    FixedProjection proj;
    std::vector<ColorMapping::PointPair> pairs;
    std::vector<Kr_1_1::SVec2d<int>> shifts;

    // Window columns 37 ... 40: the visit stops at the end of the first row.
    m.corrCand = {ColorMapping::CorrCand{Kr_1_1::SVec2d<int>(39, 10), Kr_1_1::SVec2d<int>(50, 50)}};
    ASSERT_EQ(m.qualifyCorrCand(pairs, shifts, proj, 0, nullptr), 0);
    // The window of 4 begins two cells before its centre. Columns 37, 38 and 39 are projected, and
    // 40 is past the last column, which ends the whole window and not just its row. The call still
    // returns 0.
    EXPECT_EQ(proj.asked.size(), 3u);

    // The hole between points 10 cells left and right: their mean distance along its angles.
    m.imageSize = 2;
    // The projection keeps the points of the call before, and the checks below rely on entry 0
    // being the first of this call.
    proj.asked.clear();
    m.corrCand = {ColorMapping::CorrCand{Kr_1_1::SVec2d<int>(21, 21), Kr_1_1::SVec2d<int>(50, 50)}};
    m.qualifyCorrCand(pairs, shifts, proj, 0, nullptr);
    ASSERT_GE(proj.asked.size(), 1u);
    const auto& p = proj.asked[0];  // window cell (0, 0) = scan cell (20, 20)
    // The expected distance is (6 + 8) / 2 = 7. The position is rebuilt from the cell's own
    // angles, with y negative for a positive phi.
    const double phi = g.scan->getPhi(20, 20), theta = g.scan->getTheta(20, 20, 1.0);
    // (The neighbours' distances come from their single-precision positions.)
    EXPECT_NEAR(p.x, 7.0 * std::cos(theta) * std::cos(phi), 1e-6);
    EXPECT_NEAR(p.y, -7.0 * std::cos(theta) * std::sin(phi), 1e-6);
    EXPECT_NEAR(p.z, 7.0 * std::sin(theta), 1e-6);
    EXPECT_TRUE(pairs.empty());  // a white picture has no texture

    // Seam bands of the horizontal angle.
    Grid full(40, 3600);
    Probe seam(false);
    full.attach(seam);
    seam.imageSize = 2;
    seam.picture = m.picture;
    // The bands lie around 0, half a turn and a full turn. With 3600 columns, 0.01 rad is 5.7
    // columns, so the angles fall on columns 6, 1806 and 3594. A window of 2 centred on col + 1
    // begins at col, inside the band, and is dropped after its first cell.
    for (const double angle : {0.01, std::numbers::pi + 0.01, 2.0 * std::numbers::pi - 0.01}) {
        const int col = int(std::lround(angle / (2.0 * std::numbers::pi) * 3600.0));
        proj.asked.clear();
        seam.corrCand = {ColorMapping::CorrCand{Kr_1_1::SVec2d<int>(col + 1, 11), Kr_1_1::SVec2d<int>(50, 50)}};
        seam.qualifyCorrCand(pairs, shifts, proj, 0, nullptr);
        EXPECT_EQ(proj.asked.size(), 1u) << angle;
    }
    // A weight-0 projection in V6 rejects the window at its first cell.
    Probe v6(true);
    g.attach(v6);
    v6.imageSize = 4;
    v6.picture = m.picture;
    v6.corrCand = {ColorMapping::CorrCand{Kr_1_1::SVec2d<int>(20, 20), Kr_1_1::SVec2d<int>(50, 50)}};
    proj.asked.clear();
    proj.weight = 0.0;
    v6.qualifyCorrCand(pairs, shifts, proj, 0, nullptr);
    EXPECT_EQ(proj.asked.size(), 1u);
}

TEST(CameraMapQualify, DefaultDistanceAndTheNeighbourSearchBudget)
{
    // Window row 18 has no points; from column 20 on its cells would find two at 10 rows
    // below and above, but ten failed searches before them used up the budget.
    Grid g(40, 40, 0.5, 1.5);
    // The points are ten rows above and below row 18, so only columns 20 and up have neighbours
    // that the search could find.
    for (int c = 20; c < 40; ++c) {
        g.set(8, c, 5.0, 1000);
        g.set(28, c, 5.0, 1000);
    }
    for (const bool v6 : {false, true}) {
        Probe m(v6);
        g.attach(m);
        // Centre (12, 30) with size 24 puts the window's first cell at column 0, row 18. Columns 0
        // ... 9 each fail their search, which uses up the budget of ten before column 20 is
        // reached.
        m.imageSize = 24;
        m.picture = loadedPicture(100, 100, BitmapPS::pack(0, 0, 0));
        FixedProjection proj;
        std::vector<ColorMapping::PointPair> pairs;
        std::vector<Kr_1_1::SVec2d<int>> shifts;
        m.corrCand = {ColorMapping::CorrCand{Kr_1_1::SVec2d<int>(12, 30), Kr_1_1::SVec2d<int>(50, 50)}};
        m.qualifyCorrCand(pairs, shifts, proj, 0, nullptr);
        ASSERT_GE(proj.asked.size(), 24u);
        // A cell without usable neighbours gets a default distance, 3 in V6 and 120 otherwise. The
        // length of the projected point shows which one was used, also for columns 20 ... 23,
        // where a search would have given 5.
        const double fallback = v6 ? 3.0 : 120.0;
        for (int j = 0; j < 24; ++j) {
            const auto& p = proj.asked[std::size_t(j)];
            EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), fallback, 1e-9) << j;
        }
    }
    // With the budget fresh the same cell finds its neighbours.
    Probe fresh(false);
    g.attach(fresh);
    // The window of 2 starts at column 20, row 18, so its first search already succeeds and gives
    // the mean of 5 and 5.
    fresh.imageSize = 2;
    fresh.picture = loadedPicture(100, 100, 0);
    FixedProjection proj;
    std::vector<ColorMapping::PointPair> pairs;
    std::vector<Kr_1_1::SVec2d<int>> shifts;
    fresh.corrCand = {ColorMapping::CorrCand{Kr_1_1::SVec2d<int>(21, 19), Kr_1_1::SVec2d<int>(50, 50)}};
    fresh.qualifyCorrCand(pairs, shifts, proj, 0, nullptr);
    ASSERT_GE(proj.asked.size(), 1u);
    const auto& p = proj.asked[0];
    EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 5.0, 1e-6);
}

TEST(CameraMapQualify, AnImageThatIsNotMadeEndsWith26)
{
    Grid g(40, 40, 0.5, 1.5);
    Probe m(false);
    g.attach(m);
    m.imageSize = 4;
    m.picture = loadedPicture(100, 100, BitmapPS::pack(40, 90, 200));
    FixedProjection proj;
    std::vector<ColorMapping::PointPair> pairs;
    std::vector<Kr_1_1::SVec2d<int>> shifts;
    m.corrCand = {ColorMapping::CorrCand{Kr_1_1::SVec2d<int>(20, 20), Kr_1_1::SVec2d<int>(50, 50)},
                  ColorMapping::CorrCand{Kr_1_1::SVec2d<int>(21, 20), Kr_1_1::SVec2d<int>(50, 50)}};
    EXPECT_EQ(m.qualifyCorrCand(pairs, shifts, proj, 0, nullptr), 0);
    EXPECT_EQ(proj.asked.size(), 2u * 16u);  // both windows visited to the end
    // Each pass lets the given number of images through and fails the next one. Wherever that
    // falls, the call must end with 26 and not go on with an image it did not get. The scope ends
    // with the pass, so the faults do not add up.
    for (const uint64_t after : {0u, 1u, 5u}) {  // a window, the other window, a working image
        host::testkit::FaultScope fault("image.create", host::FaultPlan{after, 1});
        EXPECT_EQ(m.qualifyCorrCand(pairs, shifts, proj, 0, nullptr), 26) << after;
    }
}

TEST(CameraMapQualify, LengthFilterAndMaskNames)
{
    // The last number is padded to three digits, 7 to 007.
    EXPECT_EQ(Probe::maskFileName(120, 45, Kr_1_1::String(L"Pic1"), 1, 0, 7), Kr_1_1::String(L"120_45_Pic1_s1_i0_007.jpg"));
    // The slash in the picture name becomes an underscore, so the name stays a single file name
    // and does not point into another folder.
    EXPECT_EQ(Probe::maskFileName(1, 2, Kr_1_1::String(L"../x"), 2, 1, 123), Kr_1_1::String(L"1_2_.._x_s2_i1_123.jpg"));
    ColorMapping::ShiftPair a, b;
    a.x = Kr_1_1::Vec3d<double>(0.1, 0.0, 0.0);
    a.y = Kr_1_1::Vec3d<double>(0.0, 0.0, 0.0);
    b.x = Kr_1_1::Vec3d<double>(0.0, 0.0, 0.0);
    b.y = Kr_1_1::Vec3d<double>(0.0, 0.2, 0.0);
    // The pair with 0.1 comes before the one with 0.2. A pair does not come before itself, as a
    // strict sort order requires.
    EXPECT_TRUE(Probe::CMShiftsComp(a, b));
    EXPECT_FALSE(Probe::CMShiftsComp(b, a));
    EXPECT_FALSE(Probe::CMShiftsComp(a, a));
}

// --- One picture ---------------------------------------------------------------------------------

TEST(CameraMatrix, MappedCoordinatesAndValidPoints)
{
    Probe m(false);
    m.imageSize = 20;
    // Coordinates that all coincide have no step between them and are refused.
    m.mappedCoords.assign(20, std::vector<Kr_1_1::SVec2d<double>>(20, Kr_1_1::SVec2d<double>(0.0, 0.0)));
    EXPECT_FALSE(m.checkMappedCoordinates());
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j)
            m.mappedCoords[std::size_t(i)][std::size_t(j)] = Kr_1_1::SVec2d<double>(0.01 * i, 0.02 * j);
    EXPECT_TRUE(m.checkMappedCoordinates());
    // From row 5 on, entry 7 is pushed aside by 0.11. Its step from row 4 to row 5 grows from 0.01
    // to 0.12, and one such break is enough to refuse the whole window.
    for (int i = 5; i < 20; ++i)
        m.mappedCoords[std::size_t(i)][7].x += 0.11;  // one step of 11 x the median
    EXPECT_FALSE(m.checkMappedCoordinates());

    Grid g(10, 10);
    g.set(1, 1, 5.0, 100);
    // Grid::set takes the row first, while the cells asked for below give the column first, so
    // this is cell (2, 1).
    g.set(1, 2, 0.0005, 100);
    g.attach(m);
    Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>> p;
    EXPECT_TRUE(m.getValidScanPt(Kr_1_1::SVec2d<int>(1, 1), p));
    EXPECT_FALSE(m.getValidScanPt(Kr_1_1::SVec2d<int>(2, 1), p));
    EXPECT_FALSE(m.getValidScanPt(Kr_1_1::SVec2d<int>(3, 1), p));   // origin
    EXPECT_FALSE(m.getValidScanPt(Kr_1_1::SVec2d<int>(30, 1), p));  // outside
}

TEST(CameraMatrix, CalcMatrixRefusals)
{
    Grid g(40, 80);
    Kr_1_1::SmartPtr<Picture> picture = loadedPicture(100, 80);
    EXPECT_EQ(ColorMapping(false).calcMatrix(nullptr, g.scan.get(), Kr_1_1::String(L"")), 27);
    // Neither a point set nor a scan object holding the picture.
    EXPECT_EQ(ColorMapping(false).calcMatrix(picture.get(), nullptr, Kr_1_1::String(L"")), 27);
    {
        AllocMain hold(true);
        // Once the picture hangs in the object's picture folder, calcMatrix can find the scan from
        // the picture alone, which it could not do a moment ago.
        g.object->findPicturesFolder(true)->addChild(Kr_1_1::SmartPtr<Object>(picture.get()), Object::ADD_CHILD_48);
    }
    // Found through the picture; no points of interest on an empty scan, nothing to fit.
    const Kr_1_1::Mat4d<double> before = picture->getCameraMatrix();
    EXPECT_EQ(ColorMapping(false).calcMatrix(picture.get(), nullptr, Kr_1_1::String(L"")), 0);
    // With nothing to fit the status is 0 and the matrix stays as it was, so a caller cannot tell
    // from the status that a new matrix was found.
    EXPECT_EQ(picture->getCameraMatrix(), before);
    picture->setKeepUnloaded(true);
    // The failed load is not passed on as loadPict's 1 but reported as 24, the same status as the
    // skipped operation below.
    EXPECT_EQ(ColorMapping(false).calcMatrix(picture.get(), g.scan.get(), Kr_1_1::String(L"")), 24);
    picture->setKeepUnloaded(false);
    host::setOperationSkippedAfter(0);
    EXPECT_EQ(ColorMapping(false).calcMatrix(picture.get(), g.scan.get(), Kr_1_1::String(L"")), 24);
    // The setting lives outside the objects of this test, so it is put back for the tests that
    // follow.
    host::setOperationSkippedAfter(-1);
}

TEST(CameraMatrix, AnotherThreadHoldingTheScanGivesTheLockStatus)
{
    Grid g(40, 80);
    Kr_1_1::SmartPtr<Picture> picture = loadedPicture(100, 80);
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        // The lock is taken in a second thread so that the calculation meets a foreign owner. It
        // is held until done is set, and released when the thread's function ends.
        PtDataAccessLock lock(g.selection->scan().get(), PtDataAccess::LOCK_EXCLUSIVE, 0);
        held = true;
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Without this wait calcMatrix could run before the lock is taken, and the result would depend
    // on timing.
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The holder lets go only after this line, so the call has to return with the lock's status.
    // If it waited for the lock without limit, the test would hang.
    EXPECT_EQ(ColorMapping(false).calcMatrix(picture.get(), g.scan.get(), Kr_1_1::String(L"")), 32769);
    done = true;
    // The thread uses held, done and the grid by reference, so it must end before they go out of
    // scope.
    holder.join();
}

// --- All pictures ---------------------------------------------------------------------------------

TEST(CameraMatrices, RefusalsAndAScanWithoutPictures)
{
    Grid g(40, 80);
    EXPECT_EQ(ColorMapping(false).calcMatrices(nullptr, Kr_1_1::String(L"")), 27);
    // V6 has no joint calculation: the same object that gives 0 in the next line is refused here
    // with 1.
    EXPECT_EQ(ColorMapping(true).calcMatrices(g.object, Kr_1_1::String(L"")), 1);
    // An object without pictures is no error, there is just nothing to calculate.
    EXPECT_EQ(ColorMapping(false).calcMatrices(g.object, Kr_1_1::String(L"")), 0);
}
