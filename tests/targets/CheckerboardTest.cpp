// The checkerboard finder's parts on hand-built grids and analytic geometry.
#include "targets/CBFit.h"

#include "synthetic/TargetScene.h"

#include "host/base/Exceptions.h"
#include "host/model/PointSet.h"
#include "host/model/ScanDataInterf.h"
#include "host/numerics/HistogramPowerOf2.h"
#include "host/testkit/RecordBuilder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <cmath>
#include <random>
#include <set>

namespace {

using Tz::CBFit;
using Vec3f = Kr_1_1::Vec3d<float>;
using Mat4f = Kr_1_1::Mat4d<float>;

// A plain grid of points: every cell at distance 5 m straight ahead, grey values as set.
class GridPointSet : public Tz::PointSet {
public:
    GridPointSet(int cols, int rows, uint16_t grey = 1000) : points_(static_cast<size_t>(cols) * rows)
    {
        // Must come before the loop: setGrey finds its cell through the numCols of the base, which
        // resize sets.
        resize(rows, cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                ScanPt& p = points_[static_cast<size_t>(r) * cols + c];
                p.setPosition(Vec3f(5.0f, 0.01f * c, 0.01f * r));
                setGrey(c, r, grey);
            }
    }
    // Stores the 16-bit grey in the first two colour bytes, low byte first: 1000 becomes 232 and
    // 3, since 3 * 256 + 232 = 1000. The other two bytes are zeroed.
    void setGrey(int c, int r, uint16_t g)
    {
        auto& p = points_[static_cast<size_t>(r) * numCols + c];
        p.color = Kr_1_1::Color4d<unsigned char>(static_cast<unsigned char>(g & 0xFF),
                                                 static_cast<unsigned char>(g >> 8), 0, 0);
    }
    ScanPt& at(int c, int r) { return points_[static_cast<size_t>(r) * numCols + c]; }
    bool hasValidData() const override { return true; }
    // A cell outside the grid leaves the item as constructed, and getScanPt answers a negative
    // index with the null point. Inside, the index counts row by row: row 2, column 3 of a grid 60
    // columns wide is 123.
    Tz::SelectItem hitTestInRun(long row, long col, const SVec2i& s) const override
    {
        Tz::SelectItem item;
        if (row < 0 || col < 0 || row >= s.y || col >= s.x)
            return item;
        item.index = row * s.x + col;
        item.row = static_cast<int>(row);
        item.column = static_cast<int>(col);
        return item;
    }
    Tz::SelectItem hitTest(long row, long col) const override { return hitTestInRun(row, col, sizeColRows()); }
    ScanPt getScanPt(const Tz::SelectItem& item) const override
    {
        return item.index < 0 ? Tz::PointContainer::nullScanPt : points_[static_cast<size_t>(item.index)];
    }

private:
    std::vector<ScanPt> points_;
};

Kr_1_1::SmartPtr<Tz::ScanDataInterf> interfaceOf(GridPointSet* set) { return new Tz::ScanDataInterf(set); }

// Point sets are counted nodes: the tests hold theirs here.
GridPointSet& makeGrid(int cols, int rows)
{
    // The static list keeps every grid alive until the program ends. It stores pointers, so
    // references handed out earlier stay valid when the list grows.
    static std::vector<Kr_1_1::SmartPtr<GridPointSet>> held;
    held.emplace_back(new GridPointSet(cols, rows));
    return *held.back();
}

// Visits one cell with the search's visitor; whether it became a candidate.
bool isCandidate(GridPointSet& set, int c, int r, double minD = 0.0, double maxD = 1000.0, double maxPhi = 2 * M_PI)
{
    // The visitor is driven by hand in the order it needs: the cell first, then its point, then
    // the end of the visit. The lower angle limit is fixed at 0; only the upper one can be chosen.
    Tz::CBCandidateFinderVisitor v(interfaceOf(&set), minD, maxD, 0.0, maxPhi);
    const Tz::SelectItem item = set.hitTest(r, c);
    v.setCurrent(c, r, item);
    v.visit(set.getScanPt(item));
    v.visitDone();
    return !v.candidates.empty();
}

// A ring of contrast: grey 1000 everywhere and `low` at the first ring offset around (c, r).
void ringContrast(GridPointSet& set, int c, int r, int contrast) { set.setGrey(c - 20, r, static_cast<uint16_t>(1000 - contrast)); }

TEST(CheckerboardSearch, RingOffsets)
{
    GridPointSet& set = makeGrid(50, 50);
    const Tz::CBCandidateFinderVisitor v(interfaceOf(&set), 0.0, 1000.0, 0.0, 2 * M_PI);
    ASSERT_EQ(v.ringOffsets.size(), 28u);
    // Half heights of a circle of radius 20, cut to whole cells, at the 14 columns -20, -17, ...
    // 19. At -17 the root of 400 - 289 is 10.5, giving 10; at 19 the root of 39 is 6.2, giving 6.
    // Each height is used up and down, which makes 28 offsets.
    const int dy[] = {0, 10, 14, 16, 18, 19, 19, 19, 19, 18, 17, 15, 12, 6};
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(v.ringOffsets[2 * i].x, -20 + 3 * i);
        EXPECT_EQ(v.ringOffsets[2 * i].y, dy[i]);
        EXPECT_EQ(v.ringOffsets[2 * i + 1].y, -dy[i]);
    }
    EXPECT_EQ(v.ringOffsets[0].x, v.ringOffsets[1].x);  // (-20, 0) twice
    EXPECT_EQ(v.ringOffsets[0].y, v.ringOffsets[1].y);
}

TEST(CheckerboardSearch, CellsBorderAndContrast)
{
    // Each case departs from the first in one value. Cell 19 lies too near the border and cell 22
    // is even, so both are refused. With 42 columns 21 + 20 is still the last index, with 41 it is
    // outside. A contrast of 131 is enough, 130 is not.
    struct Case {
        int cols, c, r, contrast;
        bool expected;
    } cases[] = {
        {60, 21, 21, 131, true},  {60, 19, 21, 131, false}, {60, 21, 19, 131, false}, {60, 22, 21, 131, false},
        {60, 21, 22, 131, false}, {42, 21, 21, 131, true},  {41, 21, 21, 131, false}, {60, 21, 21, 130, false},
    };
    for (const Case& k : cases) {
        // A new grid for each case, so that the dark cell of one case cannot lend contrast to the
        // next.
        GridPointSet& set = makeGrid(k.cols, 60);
        ringContrast(set, k.c, k.r, k.contrast);
        EXPECT_EQ(isCandidate(set, k.c, k.r), k.expected) << k.cols << " cols, cell " << k.c << "," << k.r;
    }
}

TEST(CheckerboardSearch, DistanceAndAngleLimits)
{
    GridPointSet& set = makeGrid(60, 60);
    ringContrast(set, 21, 21, 200);
    const Vec3f p = set.at(21, 21).position();
    const double d = std::sqrt(static_cast<double>(p.x * p.x + p.y * p.y + p.z * p.z));
    // Summed in float and only then widened, so the limits made from it equal the point's distance
    // exactly: 25 + 0.21 * 0.21 * 2 is about 25.088, or 5.009 m. Passing as both lower and upper
    // limit shows that the two ends of the range are inclusive.
    const float d2 = p.x * p.x + p.y * p.y + p.z * p.z;
    EXPECT_TRUE(isCandidate(set, 21, 21, std::sqrt(static_cast<double>(d2)), 1000.0));
    EXPECT_TRUE(isCandidate(set, 21, 21, 0.0, std::sqrt(static_cast<double>(d2))));
    EXPECT_FALSE(isCandidate(set, 21, 21, d + 1e-3, 1000.0));
    EXPECT_FALSE(isCandidate(set, 21, 21, 0.0, d - 1e-3));
    // The point lies at phi = 2 pi - atan(y / x): outside [0, 1] and [pi, pi + 1].
    EXPECT_FALSE(isCandidate(set, 21, 21, 0.0, 1000.0, 1.0));
    set.at(21, 21).setPosition(Vec3f(5.0f, -1.0f, 0.0f));  // phi = atan(0.2), inside [0, 1]
    EXPECT_TRUE(isCandidate(set, 21, 21, 0.0, 1000.0, 1.0));
    set.at(21, 21).setPosition(Vec3f(-5.0f, 1.0f, 0.0f));  // phi = pi + atan(0.2)
    EXPECT_TRUE(isCandidate(set, 21, 21, 0.0, 1000.0, 1.0));
}

// A valid visitor of a type the search does not expect. It collects nothing; the using declaration
// keeps the other visit overloads visible, which the override would hide.
class OtherVisitor : public Tz::ScanPtVisitor {
public:
    using Tz::ScanPtVisitor::visit;
    int visit(const FloatPoint&) override { return 0; }
};

// Replaces the visitor factory, so that the type test after the parallel run can be reached from
// outside.
class ForeignVisitorFit : public CBFit {
public:
    using CBFit::CBFit;

protected:
    Tz::ScanPtVisitor* makeCandidateVisitor(double, double, double, double) const override
    {
        return new OtherVisitor();
    }
};

TEST(CheckerboardSearch, ThreadsAndVisitorType)
{
    Kr_1_1::SmartPtr<GridPointSet> set(new GridPointSet(80, 80));
    // The dark cell is (21, 41) in column, row. Offsets that reach it from an odd cell at column
    // 21 or beyond are (-20, 0), (-14, +-14) and (-8, +-18), which gives (41, 41), (35, 27), (35,
    // 55), (29, 23) and (29, 59). The column -2 offset has the odd height 19 and would need an
    // even row.
    ringContrast(*set, 41, 41, 500);
    const Kr_1_1::SmartPtr<Tz::ScanDataInterf> interf = interfaceOf(set.get());
    const auto settings = host::testkit::makeAppSettings();
    const host::testkit::AppSettingsScope scope(Kr_1_1::SmartPtr<Tz::AttrContainer>(settings.get()));
    for (const int threads : {0, 1, 3, 8}) {
        settings->set<int32_t>(1002, threads);
        CBFit fit(interf);
        std::vector<CBFit::CB1> out;
        fit.findCandidates(0.0, 1000.0, 0.0, 2 * M_PI, out);
        EXPECT_EQ(out.size(), threads == 0 ? 0u : 5u) << threads;  // odd cells whose ring holds the dark one
        // Strictly rising by row, then column, whatever the thread count. This also rules out a
        // cell reported by two threads.
        for (size_t i = 1; i < out.size(); ++i)
            EXPECT_TRUE(out[i - 1].row < out[i].row || (out[i - 1].row == out[i].row && out[i - 1].col < out[i].col));
    }
    settings->set<int32_t>(1002, 2);
    ForeignVisitorFit foreign(interf);
    std::vector<CBFit::CB1> out;
    // InternalErrorException is the only type caught, so another exception fails the test by
    // escaping it, and a normal return fails it through FAIL.
    try {
        foreign.findCandidates(0.0, 1000.0, 0.0, 2 * M_PI, out);
        FAIL() << "no exception";
    } catch (const Tz::InternalErrorException& e) {
        EXPECT_EQ(e.getMessage(), Kr_1_1::String(L"Unexpected visitor type after running parallel visit."));
        EXPECT_EQ(e.getFunction(), Kr_1_1::String(L"Tz::CBFit::findCandidates"));
    }
}

TEST(CheckerboardGeometry, RotationFromTo)
{
    // The fixed seed makes the same thousand vector pairs come up in each run.
    std::mt19937 rng(7);
    std::normal_distribution<float> n(0.0f, 1.0f);
    for (int i = 0; i < 1000; ++i) {
        Vec3f a(n(rng), n(rng), n(rng)), b(n(rng), n(rng), n(rng));
        a.normalize();
        b.normalize();
        Mat4f m = Mat4f::identity();
        // A translation set beforehand shows that the function writes only the rotation part; it
        // is read back unchanged below.
        m[12] = 7.0f;
        const float angle = Tz::setRotationFromTo4f(m, a, b);
        const Vec3f mapped = m.transformVector(a);
        EXPECT_NEAR((mapped - b).length(), 0.0f, 1e-6f);
        // The clamp keeps a dot product rounded just beyond -1 or 1 inside the domain of acos.
        EXPECT_NEAR(angle, std::acos(std::clamp(a.dot(b), -1.0f, 1.0f)), 1e-5f);
        EXPECT_EQ(m[12], 7.0f);
        // An independent reference in double precision: Eigen's shortest rotation between the same
        // two vectors. Mapping a to b alone would not fix the matrix, since a further turn about b
        // maps it just as well.
        const Eigen::Matrix3d q =
            Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d(a.x, a.y, a.z), Eigen::Vector3d(b.x, b.y, b.z))
                .toRotationMatrix();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(m[static_cast<size_t>(4 * c + r)], q(r, c), 2e-5);
        Mat4f twice = m;
        // With a translation in place, inverting twice checks that the rotated offset is undone as
        // well as the rotation.
        twice[12] = 1.0f, twice[13] = -2.0f, twice[14] = 3.0f;
        const Mat4f start = twice;
        Tz::invertRigidMat4f(twice);
        Tz::invertRigidMat4f(twice);
        for (size_t k = 0; k < 16; ++k)
            EXPECT_NEAR(twice[k], start[k], 1e-5f);
    }
    Mat4f m = Mat4f::identity();
    const Vec3f a(0.0f, 0.6f, 0.8f);
    // Equal vectors are the degenerate case: no turning axis exists, and the angle 0 with an
    // identity rotation is expected.
    EXPECT_EQ(Tz::setRotationFromTo4f(m, a, a), 0.0f);
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[4], 0.0f);
    // Opposite vectors can be joined by a half turn about many axes, so only the angle and the
    // image of a are checked, not the matrix elements.
    EXPECT_FLOAT_EQ(Tz::setRotationFromTo4f(m, a, -a), 3.1415927f);
    EXPECT_NEAR((m.transformVector(a) + a).length(), 0.0f, 1e-6f);
}

// A sector of 0.15 mrad cells (2 x 240 columns, 240 rows) looking at one uniform vertical
// panel at distance d in the middle of the view, turned by tilt about the vertical.
struct PanelScan {
    static constexpr double STEP = 0.00015;
    PanelScan(double distance, double tilt, double noise = 0.0, std::set<std::pair<int, int>> nulled = {},
              kelvo::test::SceneRect::Texture texture = [](double, double) { return 1000.0; },
              std::function<Kr_1_1::SmartPtr<Tz::Scan2DataXYZ>()> store = {})
    {
        using kelvo::test::SceneVec;
        // The view is 240 steps, or 0.036 rad, wide and high. The rows start 0.018 rad above the
        // horizon and the middle column lies at 0.018 rad, so the panel sits at the centre of
        // both.
        kelvo::test::SyntheticScanOptions o;
        o.columns = 480;
        o.rows = 240;
        o.turn = 240 * STEP;
        o.rowStep = STEP;
        o.rowTop = 120 * STEP;
        for (double& p : o.parameters)
            p = 0.0;
        o.maxRange = 20.0;
        o.rangeNoise = noise;
        o.nulledCells = std::move(nulled);
        o.makeStore = std::move(store);
        o.distanceCalibration = true;
        const double a = 0.5 * o.turn;
        // The horizontal angle runs clockwise, hence the negative y of the viewing direction at
        // half the turn. across is perpendicular to it and horizontal, so mixing the two by tilt
        // turns the panel about the vertical.
        const SceneVec view(std::cos(a), -std::sin(a), 0.0), across(-std::sin(a), -std::cos(a), 0.0), up(0.0, 0.0, 1.0);
        const SceneVec u = across * std::cos(tilt) + view * std::sin(tilt);
        normal = u.cross(up).normalized();
        // Points the reference normal back towards the scanner, opposite to the viewing direction.
        if (normal.dot(view) > 0.0)
            normal = -normal;
        const SceneVec centre = view * distance;
        // Everything is captured by value, so the function does not depend on this constructor's
        // locals.
        o.makeScene = [centre, u, up, texture](uint64_t) {
            std::vector<std::unique_ptr<kelvo::test::ScenePrimitive>> out;
            out.push_back(std::make_unique<kelvo::test::SceneRect>(centre, u, up, 0.5, 0.5, texture));
            return out;
        };
        scan = std::make_unique<kelvo::test::SyntheticScan>(o);
        // As the finder prepares the scan before its stages.
        scan->scan->validateCalibCache();
        scan->scan->getCalib()->setupPhiCache();
        // Looks for the cell whose measured point lies nearest the panel centre; the tests use it
        // as the centre of their windows. Only the first 240 of the 480 columns are searched. A
        // missing point at the origin is a whole panel distance away and cannot win.
        double best = 1e300;
        for (int r = 0; r < 240; ++r)
            for (int c = 0; c < 240; ++c) {
                const Vec3f p = scan->scan->getScanPt(scan->scan->hitTest(r, c)).position();
                const double e = (SceneVec(p.x, p.y, p.z) - centre).length();
                if (e < best)
                    best = e, col = c, row = r;
            }
    }
    Kr_1_1::SmartPtr<Tz::ScanDataInterf> interf() const { return scan->object->getScanDataInterf(); }
    CBFit::CB1 candidate(uint32_t window) const
    {
        CBFit::CB1 cb;
        cb.col = col;
        cb.row = row;
        cb.windowRows = cb.windowCols = window;
        return cb;
    }
    std::unique_ptr<kelvo::test::SyntheticScan> scan;
    kelvo::test::SceneVec normal;
    int col = 0, row = 0;
};

double degreesBetween(const Vec3f& a, const kelvo::test::SceneVec& b)
{
    // Ignores the sense of the normals and divides by both lengths, so neither vector needs to be
    // of unit length.
    const double c = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z) / a.length() / b.length();
    return std::acos(std::min(1.0, c)) * 180.0 / M_PI;
}

TEST(CheckerboardGeometry, WindowNormalAndSlopeOnPlanes)
{
    const host::testkit::AppSettingsScope settings;
    struct Case {
        double distance, tilt;
    } cases[] = {{3.0, 0.0}, {4.0, 30.0}, {6.0, 45.0}, {8.0, -20.0}};
    for (const Case& k : cases) {
        const PanelScan panel(k.distance, k.tilt * M_PI / 180.0);
        // The window starts as the number of cells that cover 0.06 m facing the scanner: at 4 m a
        // cell is 0.0006 m, so it is 100 cells.
        const uint32_t window = static_cast<uint32_t>(std::lround(0.06 / (k.distance * PanelScan::STEP)));
        CBFit::CB1 cb = panel.candidate(window);
        ASSERT_TRUE(CBFit::calcCoordSystemOfCB(panel.interf(), cb, 0.06)) << k.distance;
        // Rows keep their pitch d * step on a vertical panel, columns grow by 1 / cos(tilt); the
        // window is measured over a whole quarter of cells and scaled by the exact quarter.
        const double pitch = k.distance * PanelScan::STEP, quarter = (window / 4) / (window / 4.0);
        EXPECT_NEAR(cb.windowRows, 0.06 / pitch / quarter, 1.5) << k.distance;
        EXPECT_NEAR(cb.windowCols, 0.06 * std::cos(k.tilt * M_PI / 180.0) / pitch / quarter, 1.5) << k.distance;
        EXPECT_LT(degreesBetween(cb.normal, panel.normal), 0.2) << k.distance;
        EXPECT_EQ(cb.slope, 0.0) << k.distance;  // the in-plane row normal stays on the row
        // Fits a plane over the window that the previous call wrote into cb, so the order of the
        // two calls matters. The fit tightens the normal from within 0.2 to within 0.02 degrees.
        ASSERT_TRUE(CBFit::getNormalOfCB(panel.interf(), cb, 0.005)) << k.distance;
        EXPECT_LT(degreesBetween(cb.normal, panel.normal), 0.02) << k.distance;
        EXPECT_LT(cb.planeDeviation, 1e-5);
        EXPECT_LT(cb.centreDistance, 1e-5);
        // A moved scan object: the normal is still the scan's.
        Kr_1_1::Mat4d<double> m = Kr_1_1::Mat4d<double>::identity();
        // A turn of 0.7 rad about the vertical plus a shift, stored column by column.
        m[0] = m[5] = std::cos(0.7), m[1] = std::sin(0.7), m[4] = -std::sin(0.7);
        m[12] = 3.0, m[13] = -1.0, m[14] = 0.5;
        panel.scan->object->setTrafo(m);
        CBFit::CB1 moved = cb;
        ASSERT_TRUE(CBFit::getNormalOfCB(panel.interf(), moved, 0.005));
        EXPECT_NEAR((moved.normal - cb.normal).length(), 0.0f, 1e-5f);
    }
}

TEST(CheckerboardGeometry, WindowLimits)
{
    const host::testkit::AppSettingsScope settings;
    const PanelScan panel(4.0, 0.0, 0.001);
    // Takes the candidate by value, so the fit's results do not leak from one check into the next.
    const auto normal = [&](CBFit::CB1 cb, double limit) { return CBFit::getNormalOfCB(panel.interf(), cb, limit); };
    EXPECT_TRUE(normal(panel.candidate(2), 1.0));     // 2 x 2 cells are fitted
    CBFit::CB1 thin = panel.candidate(40);
    thin.windowRows = 1;
    EXPECT_FALSE(normal(thin, 1.0));                  // a single row is refused
    CBFit::CB1 corner = panel.candidate(100);
    // A window of 100 cells around (3, 2) would begin at about column -47 and row -48.
    corner.col = 3, corner.row = 2;                   // the window is clamped to the grid
    EXPECT_TRUE(normal(corner, 1.0));
    // Deviation and centre distance (range noise 1 mm) at the limit pass, just below it fail.
    CBFit::CB1 cb = panel.candidate(60);
    ASSERT_TRUE(CBFit::getNormalOfCB(panel.interf(), cb, 1.0));
    // The larger of the two measures is the tightest limit that both can meet. Scaling it by 0.999
    // therefore makes at least that one fail, while the exact value shows that the limit itself
    // still passes.
    const double limit = std::max(cb.planeDeviation, cb.centreDistance);
    // Makes sure the noise left a real deviation; with a value near 0 the check just below the
    // limit would prove little.
    EXPECT_GT(limit, 1e-4);
    EXPECT_TRUE(normal(panel.candidate(60), limit));
    EXPECT_FALSE(normal(panel.candidate(60), limit * 0.999));
    // A missing point half a window below or right of the centre ends the frame.
    for (const auto& [dc, dr] : {std::pair{0, 50}, std::pair{50, 0}}) {
        const PanelScan holed(4.0, 0.0, 0.0, {{panel.col + dc, panel.row + dr}});
        CBFit::CB1 h = holed.candidate(100);
        EXPECT_FALSE(CBFit::calcCoordSystemOfCB(holed.interf(), h, 0.06)) << dc << "," << dr;
        h = holed.candidate(100);
        h.col += 1;  // the same window one cell over has every point
        EXPECT_TRUE(CBFit::calcCoordSystemOfCB(holed.interf(), h, 0.06)) << dc << "," << dr;
    }
}

// A store whose points slide by `step` at every grid build of the optimisation (it reads the
// column step once per build) until `slides` builds have slid.
class SlidingStore : public Tz::Scan2DataXYZ {
public:
    using Tz::Scan2DataXYZ::getScanPt;
    // The + 1 makes the first armed build slide already. With slides = 4 the factor runs 1, 2, 3,
    // 4 and then stays at 4; with slides = 0 it is 0 throughout. Null points are left alone, since
    // moving them would turn missing cells into real ones near the origin.
    ScanPt getScanPt(const Tz::SelectItem& item) const override
    {
        ScanPt p = Tz::Scan2DataXYZ::getScanPt(item);
        if (armed && !p.isNullPosition())
            p.setPosition(p.position() + step * static_cast<float>(std::min(builds.load() + 1, slides)));
        return p;
    }
    double getPhiPerCol() const override
    {
        if (armed)
            ++builds;
        return Tz::Scan2DataXYZ::getPhiPerCol();
    }
    bool armed = false;
    Vec3f step;
    int slides = 0;
    // Mutable because the const read of the column step counts, and atomic so that counting from
    // several threads loses nothing.
    mutable std::atomic<int> builds{0};
};

TEST(CheckerboardOptimisation, SlidingTargetIsRejected)
{
    const host::testkit::AppSettingsScope settings;
    // A checker with its crossing at the panel centre: bright where both panel coordinates have
    // the same sign, dark in the other two quadrants.
    const auto checker = [](double s, double t) { return (s >= 0.0) == (t >= 0.0) ? 1500.0 : 300.0; };
    Vec3f still;
    // The order matters: 0 slides comes first and leaves the unmoved centre in still, which the
    // run with 4 slides is compared to.
    for (const int slides : {0, 4, 5, 100}) {
        SlidingStore* store = nullptr;
        const PanelScan panel(4.0, 0.0, 0.0, {}, checker, [&] {
            // The scan gets the store through a counted pointer; the raw one only lets the test
            // switch the sliding on. It is valid as long as the panel of this round lives.
            store = new SlidingStore();
            return Kr_1_1::SmartPtr<Tz::Scan2DataXYZ>(store);
        });
        ASSERT_TRUE(store);
        std::vector<CBFit::CB1> list{panel.candidate(0)};
        // Each stage is a functor called with an index into the list and clears auxiliary when it
        // drops that candidate. Both filters run on the still panel, so a later rejection can only
        // come from the optimisation.
        CBFit::FilterCandidatesByReflStats(panel.interf(), &list, 0.06)(0);
        ASSERT_TRUE(list[0].auxiliary);
        CBFit::FilterCandidates(&list, panel.interf(), 0.06)(0);
        ASSERT_TRUE(list[0].auxiliary);
        // 0.5 mm along the panel per build: each build's fit moves the centre by that much.
        const auto& p = panel;
        // Swapping x and y of the normal with one sign changed gives the horizontal direction
        // within the vertical panel. The points thus slide along the surface, and the plane itself
        // does not move.
        store->step = Vec3f(static_cast<float>(p.normal.y), static_cast<float>(-p.normal.x), 0.0f) * 0.0005f;
        store->slides = slides;
        store->armed = true;
        CBFit::OptimizeCandidates(&list, panel.interf())(0);
        // Converged by the fifth build when the slides stop by the fourth; six builds that all
        // move end the loop unconverged.
        EXPECT_EQ(list[0].auxiliary, slides <= 4) << slides << " slides";
        // The count follows the slides: 0 needs a second build to confirm the first, 4 needs 5
        // builds, and both 5 and 100 stop at 6.
        EXPECT_EQ(store->builds.load(), slides == 0 ? 2 : std::min(slides + 1, 6)) << slides << " slides";
        // The accepted centre is the slid crossing's.
        if (slides == 0) {
            still = list[0].centre;
        } else if (slides == 4) {
            // Four slides of 0.5 mm add up to 2 mm; the fitted centre may differ from that by 0.2
            // mm.
            EXPECT_NEAR((list[0].centre - still).length(), 0.002, 0.0002);
        }
    }
}

TEST(CheckerboardOptimisation, SpotSizeAndConstant)
{
    // The constant is the inverse square of the beam's Rayleigh range, which for a 1.5 mm waist at
    // 1.55 micrometres is about 4.56 m, so roughly 0.048.
    EXPECT_DOUBLE_EQ(std::pow(1.55e-6 / (M_PI * 0.0015 * 0.0015), 2.0), CBFit::SPOT_CONSTANT);
    for (const double d : {1.0, 3.0, 8.0, 40.0}) {
        const double zR = M_PI * 0.0015 * 0.0015 / 1.55e-6;
        // The radius of a Gaussian beam seen from the scanner as an angle. At 1 m the spot is
        // still about 1.5 mm, or 1.5 mrad; at 40 m it has grown to 13 mm but covers only 0.33
        // mrad.
        EXPECT_NEAR(CBFit::getSpotSizeInRad(0.0015, d, 1.55e-6), std::atan(0.0015 * std::sqrt(1 + (d / zR) * (d / zR)) / d),
                    1e-15);
    }
}

TEST(CheckerboardFilters, CloseCandidates)
{
    const auto at = [](float x, double spread) {
        CBFit::CB1 cb;
        cb.centre = Vec3f(x, 0.0f, 0.0f);
        cb.angleSpread = spread;
        return cb;
    };
    // An empty list comes back empty, and this filter accepts a null interface, which the calls
    // below rely on.
    std::vector<CBFit::CB1> none;
    EXPECT_TRUE(CBFit::filterCloseCandidates(none, nullptr, 0.06).empty());
    // 0.014 m apart merge (the smaller spread wins); 0.016 m apart both stay.
    std::vector<CBFit::CB1> merged{at(0.0f, 0.2), at(0.014f, 0.1)};
    auto out = CBFit::filterCloseCandidates(merged, nullptr, 0.06);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FLOAT_EQ(out[0].centre.x, 0.014f);
    EXPECT_TRUE(out[0].auxiliary);
    std::vector<CBFit::CB1> apart{at(0.0f, 0.2), at(0.016f, 0.1)};
    EXPECT_EQ(CBFit::filterCloseCandidates(apart, nullptr, 0.06).size(), 2u);
    // Three in a row 0.01 m apart: the second, with the smaller spread, also takes the third.
    std::vector<CBFit::CB1> row{at(0.0f, 0.2), at(0.01f, 0.1), at(0.02f, 0.3)};
    out = CBFit::filterCloseCandidates(row, nullptr, 0.06);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FLOAT_EQ(out[0].centre.x, 0.01f);
    // Here the first has the smallest spread and stays the reference. It takes the second, but the
    // third is 0.02 m away from it and survives, so two remain.
    std::vector<CBFit::CB1> noDrift{at(0.0f, 0.1), at(0.01f, 0.2), at(0.02f, 0.3)};
    EXPECT_EQ(CBFit::filterCloseCandidates(noDrift, nullptr, 0.06).size(), 2u);
    EXPECT_EQ(row.size(), 3u);  // the input stays
}

TEST(CheckerboardFilters, PeakJudgement)
{
    const auto peak = [](uint32_t mean, uint32_t count) {
        CBFit::Peak p;
        p.firstBin = p.lastBin = mean;
        p.mean = mean;
        p.count = count;
        return p;
    };
    // The counts of the first and last peak must differ by less than 2.5 : 1 either way, and their
    // means by more than 130. Peaks in between are not weighed, so the 200 entries at 900 do no
    // harm. A single peak is both first and last and fails on the distance.
    struct Case {
        std::vector<CBFit::Peak> peaks;
        bool expected;
        const char* what;
    } cases[] = {
        {{peak(300, 25), peak(1500, 10)}, false, "2.5 : 1"},
        {{peak(300, 10), peak(1500, 25)}, false, "1 : 2.5"},
        {{peak(300, 24), peak(1500, 10)}, true, "2.4 : 1"},
        {{peak(300, 10), peak(1500, 24)}, true, "1 : 2.4"},
        {{peak(300, 20), peak(900, 200), peak(1500, 20)}, true, "three levels, first and last alike"},
        {{peak(300, 60), peak(900, 20), peak(1500, 20)}, false, "three levels, first 3 : 1 last"},
        {{peak(300, 64)}, false, "uniformly dark"},
        {{}, false, "no peak"},
        {{peak(300, 20), peak(430, 20)}, false, "130 apart"},
        {{peak(300, 20), peak(431, 20)}, true, "131 apart"},
    };
    for (const Case& k : cases) {
        CBFit::CB1 cb;
        EXPECT_EQ(CBFit::acceptPeaks(k.peaks, cb), k.expected) << k.what;
        // Levels are checked for accepted candidates only. The middle is an integer division: 300
        // and 1500 give 900, 300 and 431 give 365.
        if (k.expected) {
            EXPECT_EQ(cb.darkLevel, k.peaks.front().mean) << k.what;
            EXPECT_EQ(cb.brightLevel, k.peaks.back().mean) << k.what;
            EXPECT_EQ(cb.midLevel, (k.peaks.front().mean + k.peaks.back().mean) / 2) << k.what;
        }
    }
}

TEST(CheckerboardFilters, QuadrantJudgement)
{
    // Estimates atan(pattern / inverse) of theta -+ d in two quadrants each spread by d.
    const auto spreadBy = [](double degrees) {
        std::array<int, 12> q{};
        for (int i = 0; i < 4; ++i) {
            const double a = (45.0 + (i % 2 ? degrees : -degrees)) * M_PI / 180.0;
            q[4 + i] = static_cast<int>(std::lround(1000.0 * std::sin(a)));
            q[8 + i] = static_cast<int>(std::lround(1000.0 * std::cos(a)));
            q[i] = q[4 + i] + q[8 + i];
        }
        return q;
    };
    const auto counts = [](std::array<int, 4> all, std::array<int, 4> pattern, std::array<int, 4> inverse) {
        std::array<int, 12> q{};
        for (int i = 0; i < 4; ++i)
            q[i] = all[i], q[4 + i] = pattern[i], q[8 + i] = inverse[i];
        return q;
    };
    struct Case {
        std::array<int, 12> q;
        // Smallest number of samples wanted in a quadrant; 101 refuses quadrants that hold 100
        // each.
        double least;
        bool expected;
        const char* what;
    } cases[] = {
        // Every sample agrees with the pattern (bright in 0 and 2, dark in 1 and 3).
        {counts({100, 100, 100, 100}, {100, 100, 100, 100}, {0, 0, 0, 0}), 10.0, true, "a checker"},
        {counts({100, 100, 100, 100}, {0, 0, 0, 0}, {100, 100, 100, 100}), 10.0, true, "the checker turned 90 degrees"},
        // All bright: 0 and 2 agree, 1 and 3 are inverse.
        {counts({100, 100, 100, 100}, {100, 0, 100, 0}, {0, 100, 0, 100}), 10.0, false, "quadrants alike"},
        {counts({100, 0, 100, 100}, {100, 0, 100, 100}, {0, 0, 0, 0}), 10.0, false, "an empty quadrant"},
        {counts({100, 100, 100, 20}, {100, 100, 100, 20}, {0, 0, 0, 0}), 10.0, false, "unbalanced quadrants"},
        {counts({100, 100, 100, 100}, {100, 100, 100, 100}, {0, 0, 0, 0}), 101.0, false, "below the least count"},
        {spreadBy(11.5), 10.0, true, "spread 11.5 degrees"},
        {spreadBy(12.5), 10.0, false, "spread 12.5 degrees"},
    };
    for (const Case& k : cases) {
        CBFit::CB1 cb;
        // The three pointers are the starts of the groups of four in the one array.
        EXPECT_EQ(CBFit::acceptQuadrants(&k.q[0], &k.q[4], &k.q[8], k.least, cb), k.expected) << k.what;
    }
    CBFit::CB1 cb;
    const auto q = spreadBy(11.5);
    ASSERT_TRUE(CBFit::acceptQuadrants(&q[0], &q[4], &q[8], 10.0, cb));
    // Two estimates below and two above 45 degrees average to 45; the spread is their common
    // distance from that mean. The tolerance allows for the rounding to whole counts.
    EXPECT_NEAR(cb.angle, M_PI / 4.0, 1e-3);
    EXPECT_NEAR(cb.angleSpread, 11.5 * M_PI / 180.0, 1e-3);
}

TEST(CheckerboardFilters, ConstructorErrors)
{
    std::vector<CBFit::CB1> list;
    // Returns the text of an InternalErrorException, or "none" when the call went through. The
    // functors are only constructed here, never called, so the errors must come from their
    // constructors.
    const auto message = [](auto make) {
        try {
            make();
        } catch (const Tz::InternalErrorException& e) {
            return e.getMessage().toUtf8();
        }
        return std::string("none");
    };
    EXPECT_EQ(message([&] { CBFit::FilterCandidatesByReflStats(nullptr, &list, 0.06); }), "No scan given.");
    EXPECT_EQ(message([&] { CBFit::FilterCandidates(&list, nullptr, 0.06); }), "No scan given.");
    EXPECT_EQ(message([&] { CBFit::OptimizeCandidates(&list, nullptr); }), "No scan given.");
    EXPECT_EQ(message([&] { CBFit::getPeaksAtWindow(CBFit::CB1(), nullptr, 0.06); }), "No scan given.");
    // A real point set of another kind: the interface is not null, so the calls get past the first
    // test and fail on the scan's format.
    Kr_1_1::SmartPtr<GridPointSet> set(new GridPointSet(10, 10));
    EXPECT_EQ(message([&] { CBFit::FilterCandidates(&list, interfaceOf(set.get()), 0.06); }),
              "Works only with scan2data format.");
    EXPECT_EQ(message([&] { CBFit::OptimizeCandidates(&list, interfaceOf(set.get())); }),
              "Works only with scan2data format.");
    CBFit::CB1 cb;
    // A window is filled in so that the format is the reason for the refusal, not an empty window.
    cb.windowRows = cb.windowCols = 8;
    EXPECT_EQ(message([&] { CBFit::calcCoordSystemOfCB(interfaceOf(set.get()), cb, 0.06); }),
              "Works only with scan2data scans.");
}

TEST(CheckerboardOptimisation, RenderAndCost)
{
    // A 21 x 21 grid of cells 1 mm apart, the first cell missing.
    CBFit::SampleGrid grid(21, std::vector<Vec3f>(21));
    for (int j = 0; j < 21; ++j)
        for (int k = 0; k < 21; ++k)
            grid[static_cast<size_t>(j)][static_cast<size_t>(k)] = Vec3f(1.0f + 0.01f * (j + k), 0.001f * (j - 10), 0.001f * (k - 10));
    grid[0][0] = Vec3f(0.5f, 0.0f, 0.0f);
    cv::Mat_<double> image(21, 21, 0.0);
    for (int k = 0; k < 21; ++k)
        for (int j = 0; j < 21; ++j)
            image(k, j) = 0.1 * k;
    double brute = 0.0;
    // The reference sum leaves out cells whose y and z are both 0. That is the first cell, set so
    // above, and also [10][10], where 0.001 * (10 - 10) gives 0.
    for (int j = 0; j < 21; ++j)
        for (int k = 0; k < 21; ++k)
            if (!(grid[static_cast<size_t>(j)][static_cast<size_t>(k)].y == 0.0f &&
                  grid[static_cast<size_t>(j)][static_cast<size_t>(k)].z == 0.0f))
                brute += std::pow(grid[static_cast<size_t>(j)][static_cast<size_t>(k)].x - image(k, j), 2);
    EXPECT_DOUBLE_EQ(CBFit::simulationCost(grid, image), brute);
}

TEST(CheckerboardHistogram, PowerOfTwoBins)
{
    // Bins are 2 to the power 5, or 32, wide, and 2200 / 32 = 68.75 is rounded up to 69 bins. Bin
    // 3 therefore begins at 96.
    Tz::HistogramPowerOf2 h(2200, 5);
    EXPECT_EQ(h.size(), 69u);
    EXPECT_EQ(h.getBinValue(3), 96u);
    // 31 and 32 fall on either side of the first bin edge. 4080 would belong in bin 127 and is
    // counted in the last one, 68, so values beyond the range are kept and not dropped.
    h.add(31);
    h.add(32);
    h.add(4080);
    EXPECT_EQ(h.getValue(0), 1u);
    EXPECT_EQ(h.getValue(1), 1u);
    EXPECT_EQ(h.getValue(68), 1u);
    EXPECT_EQ(h.getNumEntries(), 3u);
}

} // namespace
