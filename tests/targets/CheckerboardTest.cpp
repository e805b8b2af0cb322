// The checkerboard finder's parts on hand-built grids and analytic geometry.
#include "targets/CBFit.h"

#include "host/base/Exceptions.h"
#include "host/model/PointSet.h"
#include "host/model/ScanDataInterf.h"
#include "host/numerics/HistogramPowerOf2.h"
#include "host/testkit/RecordBuilder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using Tz::CBFit;
using Vec3f = Kr_1_1::Vec3d<float>;
using Mat4f = Kr_1_1::Mat4d<float>;

// A plain grid of points: every cell at distance 5 m straight ahead, grey values as set.
class GridPointSet : public Tz::PointSet {
public:
    GridPointSet(int cols, int rows, uint16_t grey = 1000) : points_(static_cast<size_t>(cols) * rows)
    {
        resize(rows, cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                ScanPt& p = points_[static_cast<size_t>(r) * cols + c];
                p.setPosition(Vec3f(5.0f, 0.01f * c, 0.01f * r));
                setGrey(c, r, grey);
            }
    }
    void setGrey(int c, int r, uint16_t g)
    {
        auto& p = points_[static_cast<size_t>(r) * numCols + c];
        p.color = Kr_1_1::Color4d<unsigned char>(static_cast<unsigned char>(g & 0xFF),
                                                 static_cast<unsigned char>(g >> 8), 0, 0);
    }
    ScanPt& at(int c, int r) { return points_[static_cast<size_t>(r) * numCols + c]; }
    bool hasValidData() const override { return true; }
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
    static std::vector<Kr_1_1::SmartPtr<GridPointSet>> held;
    held.emplace_back(new GridPointSet(cols, rows));
    return *held.back();
}

// Visits one cell with the search's visitor; whether it became a candidate.
bool isCandidate(GridPointSet& set, int c, int r, double minD = 0.0, double maxD = 1000.0, double maxPhi = 2 * M_PI)
{
    Tz::CBCandidateFinderVisitor v(interfaceOf(&set), minD, maxD, 0.0, maxPhi);
    const Tz::SelectItem item = set.hitTest(r, c);
    v.setCurrent(c, r, item);
    v.visit(set.getScanPt(item));
    return !v.candidates.empty();
}

// A ring of contrast: grey 1000 everywhere and `low` at the first ring offset around (c, r).
void ringContrast(GridPointSet& set, int c, int r, int contrast) { set.setGrey(c - 20, r, static_cast<uint16_t>(1000 - contrast)); }

TEST(CheckerboardSearch, RingOffsets)
{
    GridPointSet& set = makeGrid(50, 50);
    const Tz::CBCandidateFinderVisitor v(interfaceOf(&set), 0.0, 1000.0, 0.0, 2 * M_PI);
    ASSERT_EQ(v.ringOffsets.size(), 28u);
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
    struct Case {
        int cols, c, r, contrast;
        bool expected;
    } cases[] = {
        {60, 21, 21, 131, true},  {60, 19, 21, 131, false}, {60, 21, 19, 131, false}, {60, 22, 21, 131, false},
        {60, 21, 22, 131, false}, {42, 21, 21, 131, true},  {41, 21, 21, 131, false}, {60, 21, 21, 130, false},
    };
    for (const Case& k : cases) {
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

class OtherVisitor : public Tz::ScanPtVisitor {
public:
    using Tz::ScanPtVisitor::visit;
    int visit(const FloatPoint&) override { return 0; }
};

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
        for (size_t i = 1; i < out.size(); ++i)
            EXPECT_TRUE(out[i - 1].row < out[i].row || (out[i - 1].row == out[i].row && out[i - 1].col < out[i].col));
    }
    settings->set<int32_t>(1002, 2);
    ForeignVisitorFit foreign(interf);
    std::vector<CBFit::CB1> out;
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
    std::mt19937 rng(7);
    std::normal_distribution<float> n(0.0f, 1.0f);
    for (int i = 0; i < 1000; ++i) {
        Vec3f a(n(rng), n(rng), n(rng)), b(n(rng), n(rng), n(rng));
        a.normalize();
        b.normalize();
        Mat4f m = Mat4f::identity();
        m[12] = 7.0f;
        const float angle = Tz::setRotationFromTo4f(m, a, b);
        const Vec3f mapped = m.transformVector(a);
        EXPECT_NEAR((mapped - b).length(), 0.0f, 1e-6f);
        EXPECT_NEAR(angle, std::acos(std::clamp(a.dot(b), -1.0f, 1.0f)), 1e-5f);
        EXPECT_EQ(m[12], 7.0f);
        const Eigen::Matrix3d q =
            Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d(a.x, a.y, a.z), Eigen::Vector3d(b.x, b.y, b.z))
                .toRotationMatrix();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(m[static_cast<size_t>(4 * c + r)], q(r, c), 2e-5);
        Mat4f twice = m;
        twice[12] = 1.0f, twice[13] = -2.0f, twice[14] = 3.0f;
        const Mat4f start = twice;
        Tz::invertRigidMat4f(twice);
        Tz::invertRigidMat4f(twice);
        for (size_t k = 0; k < 16; ++k)
            EXPECT_NEAR(twice[k], start[k], 1e-5f);
    }
    Mat4f m = Mat4f::identity();
    const Vec3f a(0.0f, 0.6f, 0.8f);
    EXPECT_EQ(Tz::setRotationFromTo4f(m, a, a), 0.0f);
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[4], 0.0f);
    EXPECT_FLOAT_EQ(Tz::setRotationFromTo4f(m, a, -a), 3.1415927f);
    EXPECT_NEAR((m.transformVector(a) + a).length(), 0.0f, 1e-6f);
}

TEST(CheckerboardOptimisation, SpotSizeAndConstant)
{
    EXPECT_DOUBLE_EQ(std::pow(1.55e-6 / (M_PI * 0.0015 * 0.0015), 2.0), CBFit::SPOT_CONSTANT);
    for (const double d : {1.0, 3.0, 8.0, 40.0}) {
        const double zR = M_PI * 0.0015 * 0.0015 / 1.55e-6;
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
    std::vector<CBFit::CB1> noDrift{at(0.0f, 0.1), at(0.01f, 0.2), at(0.02f, 0.3)};
    EXPECT_EQ(CBFit::filterCloseCandidates(noDrift, nullptr, 0.06).size(), 2u);
    EXPECT_EQ(row.size(), 3u);  // the input stays
}

TEST(CheckerboardFilters, ConstructorErrors)
{
    std::vector<CBFit::CB1> list;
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
    Kr_1_1::SmartPtr<GridPointSet> set(new GridPointSet(10, 10));
    EXPECT_EQ(message([&] { CBFit::FilterCandidates(&list, interfaceOf(set.get()), 0.06); }),
              "Works only with scan2data format.");
    EXPECT_EQ(message([&] { CBFit::OptimizeCandidates(&list, interfaceOf(set.get())); }),
              "Works only with scan2data format.");
    CBFit::CB1 cb;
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
    for (int j = 0; j < 21; ++j)
        for (int k = 0; k < 21; ++k)
            if (!(grid[static_cast<size_t>(j)][static_cast<size_t>(k)].y == 0.0f &&
                  grid[static_cast<size_t>(j)][static_cast<size_t>(k)].z == 0.0f))
                brute += std::pow(grid[static_cast<size_t>(j)][static_cast<size_t>(k)].x - image(k, j), 2);
    EXPECT_DOUBLE_EQ(CBFit::simulationCost(grid, image), brute);
}

TEST(CheckerboardHistogram, PowerOfTwoBins)
{
    Tz::HistogramPowerOf2 h(2200, 5);
    EXPECT_EQ(h.size(), 69u);
    EXPECT_EQ(h.getBinValue(3), 96u);
    h.add(31);
    h.add(32);
    h.add(4080);
    EXPECT_EQ(h.getValue(0), 1u);
    EXPECT_EQ(h.getValue(1), 1u);
    EXPECT_EQ(h.getValue(68), 1u);
    EXPECT_EQ(h.getNumEntries(), 3u);
}

} // namespace
