/*
 * Checks the errors that a seam line gives for second-half points against the surface meshed from
 * first-half points. The tests use synthetic scans whose true and stored trafos are known, or one
 * flat wall computed here, so expected distances can be found without the code under test. The
 * usual path is extraction of the strips, then filtering into seam lines and second-half data,
 * then computeErrors on one line. Further tests hold the parallel path against the serial one, try
 * limits and signs on hand-made points, and finish with getErrors, which maps cells to errors and
 * has to leave the object's own progress and cancel objects in place.
 */
#include "SeamLineSupport.h"

#include "host/model/ProgressBar.h"
#include "host/testkit/RecordingProgress.h"
#include "host/testkit/SkipControl.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace {

using namespace Tz;
using Comp = SeamLineBasedAngularCompensation;
using Cell = Comp::Cell;
using Vec = Kr_1_1::Vec3d<double>;
using kelvo::test::SyntheticScan;
constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180.0;

// Unit vector for an azimuth and an elevation in radians. The minus sign turns a positive azimuth
// towards negative y: azimuth 90 degrees at elevation 0 gives (0, -1, 0).
Vec dir(double az, double el) { return Vec(std::cos(el) * std::cos(az), -std::cos(el) * std::sin(az), std::sin(el)); }

// Takes the vector by value because nth_element reorders it. For an even count the upper middle
// value is returned, so {1, 2, 3, 4} gives 3. An empty vector gives -1, which would pass an
// upper-limit check, so the tests assert the number of points first.
double median(std::vector<double> v)
{
    if (v.empty())
        return -1.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Keeps the analysis object beside its filtered output, because tests compare that output with the
// unfiltered comp.seamLineData.
struct Filtered {
    Comp comp;
    Comp::SeamLineData data;
    std::map<uint64_t, Comp::SeamLine> lines;
    int result = -1;
};

// Extraction runs before the filtering, which writes to f.data and f.lines. The filtering's return
// code is stored and not checked here, so that a caller can state which value it expects.
Filtered filter(const SyntheticScan& s, const Scan2DataAnglesTrafo& t,
                const std::function<void(SeamLineBasedAngularCompensationSettings&)>& edit = {},
                std::shared_ptr<ICancelInfo> cancel = nullptr)
{
    Filtered f{testsupport::seamAnalysis(testsupport::scanOf(s), testsupport::seamSettings(edit), nullptr, cancel), {}, {}};
    EXPECT_EQ(f.comp.extractSeamLineDataFromScan(nullptr), cancel ? 24 : 0);
    f.result = f.comp.generateFilteredSeamLineData(t, f.data, f.lines, nullptr);
    return f;
}

// The wall x = w seen from azimuth -10 ... 10 degrees and elevation 0.3 ... 3.6 degrees, as a
// first half's raw points.
std::vector<Polar3d<double>> wallPoints(const Scan2DataAnglesTrafo& t, double w)
{
    std::vector<Polar3d<double>> out;
    for (int j = 0; j < 12; ++j)
        for (int i = 0; i < 60; ++i) {
            // Scaling the unit direction by w / d.x puts the point on x = w. This needs d.x above
            // zero, which holds for these small angles. With steps of a third of a degree, i = 59
            // ends at about 9.67 degrees.
            const Vec d = dir((-10.0 + i / 3.0) * DEG, (0.3 + j * 0.3) * DEG);
            out.push_back(Comp::cartToRaw(d * (w / d.x), t, FIRST_SCAN_HALF));
        }
    return out;
}

TEST(SeamLineErrors, APerfectCalibrationLeavesNoErrorAndAKnownOneDoes)
{
    const SyntheticScan& perfect = testsupport::seamRoom();
    Filtered f = filter(perfect, perfect.storedTrafo);
    ASSERT_EQ(f.result, 0);
    ASSERT_EQ(f.lines.size(), 2u);
    for (auto& [id, line] : f.lines) {
        const auto& d = f.data.at(id).at(SECOND_SCAN_HALF);
        ASSERT_GT(d.polarPoints.size(), 500u);
        Comp::Statistics stats;
        std::vector<double> e;
        line.computeErrors(perfect.storedTrafo, stats, d.polarPoints, d.colRows, &e, nullptr);
        // The errors are signed, so deviations to both sides would cancel in the median and hide a
        // wide spread.
        for (double& v : e)
            v = std::fabs(v);
        EXPECT_LT(median(e), 2e-5) << id;
    }

    // Stored parameter 0 off by 5e-4: the median at the stored value is ten times that at the
    // truth.
    const SyntheticScan& off = testsupport::seamRoom(5e-4, 0);
    Comp c = testsupport::seamAnalysis(testsupport::scanOf(off));
    std::vector<Cell> uncovered;
    // Both calls read the same scan and differ only in the parameter value, so a change of the
    // median comes from that value.
    const auto atStored = c.getErrors(off.storedValue(), true, uncovered);
    const auto atTruth = c.getErrors(off.trueValue(), true, uncovered);
    const auto absMedian = [](const Comp::ErrorMap& m) {
        std::vector<double> v;
        for (const auto& [cell, e] : m)
            v.push_back(std::fabs(e.first));
        return median(v);
    };
    ASSERT_GT(atStored.size(), 1000u);
    ASSERT_GT(atTruth.size(), 1000u);
    EXPECT_LT(absMedian(atTruth), 2e-5);
    EXPECT_GE(absMedian(atStored), 10.0 * absMedian(atTruth));
}

// Repeats the error calculation by brute force: the nearest first-half points of a second-half
// point give a plane, and the distance to it must agree with computeErrors. The conditions in the
// loop skip places where a mesh and a local plane may rightly differ.
TEST(SeamLineErrors, ErrorsEqualAnIndependentPlaneEvaluatorAwayFromEdges)
{
    const SyntheticScan& s = testsupport::seamRoom(5e-4, 0);
    Filtered f = filter(s, s.storedTrafo);
    ASSERT_EQ(f.result, 0);
    int compared = 0;
    for (auto& [id, line] : f.lines) {
        std::vector<Vec> first;
        for (const auto& p : f.comp.seamLineData.at(id).at(FIRST_SCAN_HALF).polarPoints)
            first.push_back(lcsPointFromPolar(p, s.storedTrafo));
        const auto& d = f.comp.seamLineData.at(id).at(SECOND_SCAN_HALF);
        Comp::Statistics stats;
        std::vector<double> e;
        line.computeErrors(s.storedTrafo, stats, d.polarPoints, d.colRows, &e, nullptr);
        for (size_t i = 0; i < d.polarPoints.size(); i += 3) {
            // An exact 0.0 is treated as no result, so the point takes no part in the comparison.
            if (e[i] == 0.0)
                continue;
            const Vec p = lcsPointFromPolar(d.polarPoints[i], s.storedTrafo);
            // Squared distance first, index second: sorting the pairs orders by distance and still
            // leads back to the point. The partial sort needs at least 24 first-half points.
            std::vector<std::pair<double, size_t>> near;
            for (size_t k = 0; k < first.size(); ++k)
                near.emplace_back((first[k] - p).squaredLength(), k);
            std::partial_sort(near.begin(), near.begin() + 24, near.end());
            // Away from edges: the 24 nearest first-half points lie on one plane ...
            Eigen::MatrixXd m(24, 3);
            Eigen::Vector3d mean = Eigen::Vector3d::Zero();
            for (int k = 0; k < 24; ++k) {
                const Vec& q = first[near[static_cast<size_t>(k)].second];
                m.row(k) << q.x, q.y, q.z;
                mean += m.row(k).transpose();
            }
            mean /= 24.0;
            const Eigen::MatrixXd centred = m.rowwise() - mean.transpose();
            // Singular values come in descending order, so the third column of V is the direction
            // in which the centred points spread least, which is the unit normal of their best
            // plane.
            Eigen::JacobiSVD<Eigen::MatrixXd> svd(centred, Eigen::ComputeFullV);
            const Eigen::Vector3d normal = svd.matrixV().col(2);
            // The pairs hold squared lengths, hence the root. A neighbourhood passes if no point
            // is more than 2e-4 off the plane and the farthest of the 24 lies within 0.15.
            if ((centred * normal).cwiseAbs().maxCoeff() > 2e-4 || std::sqrt(near[23].first) > 0.15)
                continue;
            // ... in the point's own band, around the foot of the point on their plane (not at
            // the rim of the strip or a band, where the mesh ends).
            const Eigen::Vector3d pe(p.x, p.y, p.z);
            const Eigen::Vector3d foot = pe - normal * normal.dot(pe - mean);
            // At a rim the neighbours lie to one side and their mean moves away from the foot.
            // With the 24th neighbour at 0.1, the foot may be at most 0.03 from the mean.
            bool inside = (foot - mean).norm() < 0.3 * std::sqrt(near[23].first);
            for (int k = 0; k < 24 && inside; ++k)
                inside = seamLineBandOf(first[near[static_cast<size_t>(k)].second]) == seamLineBandOf(p);
            if (!inside)
                continue;
            // The plane of the three nearest.
            const Vec a = first[near[0].second], b = first[near[1].second], c = first[near[2].second];
            Vec n = (b - a).cross(c - a);
            // Three nearly collinear points span no plane to speak of.
            if (n.length() < 0.3 * (b - a).length() * (c - a).length() || !n.normalize())
                continue;
            // Magnitudes are compared because the sign of n depends on the order of the three
            // neighbours.
            ASSERT_NEAR(std::fabs(e[i]), std::fabs((p - a).dot(n)), 1e-4) << id << " " << i;
            ++compared;
        }
    }
    // Guards against the conditions above skipping nearly everything and the test passing on
    // nothing.
    EXPECT_GT(compared, 300);
}

TEST(SeamLineErrors, ParallelErrorsEqualSerialOnes)
{
    const SyntheticScan& s = testsupport::seamRoom(5e-4, 0);
    Filtered f = filter(s, s.storedTrafo);
    for (auto& [id, line] : f.lines) {
        const auto& d = f.comp.seamLineData.at(id).at(SECOND_SCAN_HALF);
        // The full list, a very short one and an empty one. The cells stay complete throughout, as
        // more cells than points are allowed.
        for (const size_t n : {d.polarPoints.size(), size_t(9), size_t(0)}) {
            const std::vector<Polar3d<double>> pts(d.polarPoints.begin(), d.polarPoints.begin() + static_cast<std::ptrdiff_t>(n));
            Comp::Statistics a, b;
            std::vector<double> ea, aa, eb, ab;
            line.computeErrors(s.trueTrafo, a, pts, d.colRows, &ea, &aa);
            line.computeErrorsParallel(s.trueTrafo, b, pts, d.colRows, &eb, &ab);
            ASSERT_EQ(ea.size(), n);
            // Exact equality, so the parallel version must also keep the order of the points. Only
            // the mean, compared further down, is given a few units of rounding.
            EXPECT_EQ(ea, eb);
            EXPECT_EQ(aa, ab);
            EXPECT_EQ(a.values, b.values);
            EXPECT_EQ(a.count, b.count);
            a.finish();
            b.finish();
            EXPECT_EQ(a.median, b.median);
            EXPECT_DOUBLE_EQ(a.mean, b.mean);
        }
        // Fewer cells than points: the access past the cells fails.
        Comp::Statistics st;
        const std::vector<Cell> shortCells(d.colRows.begin(), d.colRows.begin() + 3);
        EXPECT_THROW(line.computeErrors(s.trueTrafo, st, d.polarPoints, shortCells, nullptr, nullptr), std::out_of_range);
        EXPECT_THROW(line.computeErrorsParallel(s.trueTrafo, st, d.polarPoints, shortCells, nullptr, nullptr),
                     std::out_of_range);
    }
}

TEST(SeamLineErrors, SignsNormalisationStatisticsAndAngles)
{
    const Scan2DataAnglesTrafo& t = testsupport::seamRoom().storedTrafo;
    const double w = 19.98;
    Comp::SeamLine plain(wallPoints(t, w), t, 1, false);
    Comp::SeamLine normalised(wallPoints(t, w), t, 1, true);
    ASSERT_EQ(plain.interpolations.size(), 1u);
    // Behind the wall by 0.02 at raw distance 20, in front by 0.05, and 0.2 behind.
    const Vec d = dir(0.5 * DEG, 1.5 * DEG);
    // Scales the line of sight until its x coordinate equals the argument. Since the wall is x =
    // w, at(w + 0.02) lies exactly 0.02 behind it, measured along the normal.
    const auto at = [&](double x) { return Comp::cartToRaw(d * (x / d.x), t, FIRST_SCAN_HALF); };
    const std::vector<Polar3d<double>> pts{at(w + 0.02), at(w - 0.05), at(w + 0.2)};
    const std::vector<Cell> cells{{0, 0}, {0, 1}, {0, 2}};
    Comp::Statistics stats;
    std::vector<double> e, angles;
    plain.computeErrors(t, stats, pts, cells, &e, &angles);
    const double along = 1.0 / d.x;  // the offsets are along x, the wall's normal
    // Seen from the origin, points behind the wall have negative errors and points in front of it
    // positive ones.
    EXPECT_NEAR(e[0], -0.02, 1e-6);
    EXPECT_NEAR(e[1], 0.05, 1e-6);
    EXPECT_NEAR(e[2], -0.2, 1e-6);
    ASSERT_EQ(stats.count, 2u);  // 0.2 is output but not counted
    // The statistics hold +0.02 where the error output is -0.02.
    EXPECT_NEAR(stats.values[0], 0.02, 1e-6);
    EXPECT_GT(stats.values[0], 0.0);
    (void)along;
    // The line of sight meets the wall almost head on.
    EXPECT_NEAR(angles[0], 1.5 * DEG, 0.2 * DEG);

    Comp::Statistics ns;
    std::vector<double> ne;
    normalised.computeErrors(t, ns, {pts[0]}, cells, &ne, nullptr);
    EXPECT_NEAR(pts[0].r(), 20.0, 0.1);
    // Normalised errors are divided by the raw distance: 0.02 / 20 is about 0.001.
    EXPECT_NEAR(-ne[0], 0.02 / pts[0].r(), 1e-8);

    // No mesh for the band, or a point at the origin: nothing.
    double error = 0, angle = 0;
    int bin = 0;
    bool front = false;
    uint64_t tri = 0;
    // The wall points reach up to 3.6 degrees and gave a single mesh, so a beam at 30 degrees has
    // nothing to be measured against.
    EXPECT_FALSE(plain.errorOfPoint(Comp::cartToRaw(dir(0.0, 30 * DEG) * 5.0, t, FIRST_SCAN_HALF), error, angle, t, bin,
                                    front, tri, nullptr, nullptr, nullptr));
    EXPECT_FALSE(plain.errorOfPoint(Polar3d<double>(0.0, 0.1, 0.1), error, angle, t, bin, front, tri, nullptr, nullptr,
                                    nullptr));
    EXPECT_EQ(angleBetween(Vec(), Vec(1, 2, 3)), 0.0);
    // A vector as short as 1e-6 counts as having no direction: the result is 0 although the two
    // are perpendicular.
    EXPECT_EQ(angleBetween(Vec(1, 0, 0), Vec(0, 1e-6, 0)), 0.0);
    EXPECT_NEAR(angleBetween(Vec(1, 0, 0), Vec(0, 2, 0)), PI / 2, 1e-15);
    EXPECT_NEAR(angleBetween(Vec(1, 0, 0), Vec(-3, 0, 0)), PI, 1e-15);
}

TEST(SeamLineErrors, PointFilterAndSensitivityBand)
{
    Comp c = testsupport::seamAnalysis(testsupport::scanOf(testsupport::seamRoom()));
    c.minDistance = 1.0;
    c.maxDistance = 50.0;
    c.minAngularFilterThreshold = 0.1;
    c.maxAngularFilterThreshold = 1.0;
    const Scan2DataAnglesTrafo t;
    struct Row {
        double r, error, angle;
        bool dropped;
    };
    // The limits themselves are kept, for distance and angle alike: 1.0 and 50.0 pass while 0.99
    // and 50.01 are dropped.
    for (const Row& row : {Row{10, 0.001, 0.5, false}, Row{0.99, 0.0, 0.5, true}, Row{1.0, 0.0, 0.5, false},
                           Row{50.0, 0.0, 0.5, false}, Row{50.01, 0.0, 0.5, true}, Row{10, 0.0201, 0.5, true},
                           Row{10, -0.0201, 0.5, true}, Row{10, 0.02, 0.5, false}, Row{10, 0.0, 0.09, true},
                           Row{10, 0.0, 0.1, false}, Row{10, 0.0, 1.0, false}, Row{10, 0.0, 1.01, true}}) {
        // At r = 10 an error of 0.02 gives exactly this limit and stays, while 0.0201 gives
        // 0.00201 and is dropped, whatever its sign.
        const double limit = 0.002;  // |error / r|
        EXPECT_EQ(c.isPointFiltered(Polar3d<double>(row.r, 0.3, 0.2), row.error, row.angle, t, limit), row.dropped)
            << row.r << " " << row.error << " " << row.angle;
    }
    const auto [low, high] = Comp::sensitivityBand(1.0, 50.0, 0.001);
    // The tolerances are tight enough to tell these values from the rounded 2e-6 and 0.1. The
    // upper one equals 2 x 50 x sin(0.001).
    EXPECT_NEAR(low, 1.99999967e-6, 1e-14);
    EXPECT_NEAR(high, 0.0999999833, 1e-10);
}

TEST(SeamLineErrors, FilteredDataMeshesGatesAndCancellation)
{
    // A small hole of 3 x 3 first-half cells in a wall of strip 0, which the mesh bridges.
    kelvo::test::SyntheticScanOptions o;
    o.delta = 5e-4;
    for (int col = 3; col < 6; ++col)
        for (int row = 150; row < 153; ++row)
            o.nulledCells.insert({col, row});
    const SyntheticScan s(o);
    Filtered f = filter(s, s.storedTrafo);
    for (const auto& [id, halves] : f.data) {
        // The filtered data holds the second half alone; the first half lives on in the mesh of
        // the seam line.
        ASSERT_EQ(halves.size(), 1u);
        const auto& d = halves.at(SECOND_SCAN_HALF);
        EXPECT_EQ(d.polarPoints.size(), d.colRows.size());
        EXPECT_LT(d.colRows.size(), f.comp.seamLineData.at(id).at(SECOND_SCAN_HALF).colRows.size());
        EXPECT_TRUE(d.missingColRows.empty());
        EXPECT_TRUE(std::is_sorted(d.colRows.begin(), d.colRows.end()));
    }
    // The hole's bridging triangles: before deactivation some missing beams meet the mesh,
    // after it none. (The skylight is too wide for the mesh to bridge.)
    const auto& missing = f.comp.seamLineData.at(0).at(FIRST_SCAN_HALF).missingPolarPoints;
    ASSERT_GT(missing.size(), 50u);
    const auto hits = [&](const Comp::SeamLine& line) {
        int n = 0;
        // An intersection equal to the zero vector means that the ray met nothing, so this counts
        // the beams that do hit the mesh.
        for (const auto& m : missing)
            n += !(line.intersectRay(Vec(), lcsPointFromPolar(m, s.storedTrafo)).second == Vec());
        return n;
    };
    // Built from the same first-half points but without the filtering step, to show that the mesh
    // really spans the hole at first.
    const Comp::SeamLine fresh(f.comp.seamLineData.at(0).at(FIRST_SCAN_HALF).polarPoints, s.storedTrafo,
                               f.comp.subsampling, false);
    EXPECT_GT(hits(fresh), 0);
    EXPECT_EQ(hits(f.lines.at(0)), 0);

    // Too few points in a half: no seam line.
    Filtered gated = filter(s, s.storedTrafo, [](auto& set) { set.template set<int32_t>(5, 100000); });
    EXPECT_EQ(gated.result, 0);
    EXPECT_TRUE(gated.lines.empty());
    for (const auto& [id, halves] : gated.data)
        EXPECT_TRUE(halves.at(SECOND_SCAN_HALF).polarPoints.empty());
    Filtered negative = filter(s, s.storedTrafo, [](auto& set) { set.template set<int32_t>(5, -1); });
    EXPECT_TRUE(negative.lines.empty());

    // Cancelled: 24 and no seam line.
    auto cancel = std::make_shared<host::CancelFlag>();
    Comp c = testsupport::seamAnalysis(testsupport::scanOf(s), testsupport::seamSettings(), nullptr, cancel);
    ASSERT_EQ(c.extractSeamLineDataFromScan(nullptr), 0);
    // Cancelled only after a successful extraction, so the 24 below comes from the filtering
    // itself.
    cancel->cancel();
    Comp::SeamLineData data;
    std::map<uint64_t, Comp::SeamLine> lines;
    EXPECT_EQ(c.generateFilteredSeamLineData(s.storedTrafo, data, lines, nullptr), 24);
    EXPECT_TRUE(lines.empty());
}

TEST(SeamLineErrors, TheErrorMapOfTheHost)
{
    const SyntheticScan& s = testsupport::seamRoom(5e-4, 0);
    auto ownProgress = std::make_shared<host::testkit::RecordingProgress>();
    auto ownCancel = std::make_shared<host::CancelFlag>();
    Comp c = testsupport::seamAnalysis(testsupport::scanOf(s), testsupport::seamSettings(), ownProgress, ownCancel);
    // Drops the calls recorded so far, so that the search below sees those made by getErrors.
    host::clearProgressCalls();
    std::vector<Cell> uncovered;
    const auto filtered = c.getErrors(s.trueValue(), true, uncovered);
    EXPECT_TRUE(uncovered.empty());
    ASSERT_GT(filtered.size(), 1000u);
    EXPECT_EQ(c.progress, ownProgress);
    EXPECT_EQ(c.cancelInfo, ownCancel);
    bool titled = false, total = false;
    for (const host::ProgressCall& call : host::progressCalls()) {
        titled = titled || (call.op == "open" && call.text == Kr_1_1::String(L"Seam line analysis"));
        total = total || (call.op == "setTotalNum" && call.value == (c.pointsPerIteration + 4) * 2);
    }
    EXPECT_TRUE(titled);
    EXPECT_TRUE(total);

    // With the filter off, more cells get an error and uncovered is filled; the filtered call
    // above left it empty.
    const auto all = c.getErrors(s.trueValue(), false, uncovered);
    EXPECT_GT(all.size(), filtered.size());
    // The first half's cells under the skylight whose beam meets no surface.
    ASSERT_GT(uncovered.size(), 20u);
    const auto& missing = c.seamLineData.at(0).at(FIRST_SCAN_HALF).missingColRows;
    for (const Cell& u : uncovered)
        EXPECT_TRUE(std::binary_search(missing.begin(), missing.end(), u) ||
                    std::binary_search(c.seamLineData.at(1).at(FIRST_SCAN_HALF).missingColRows.begin(),
                                       c.seamLineData.at(1).at(FIRST_SCAN_HALF).missingColRows.end(), u));
    for (const auto& [cell, e] : all) {
        // Errors that round to zero at 1e-12 must not be in the map: 4e-13 would give 0 here,
        // 6e-13 gives 1.
        ASSERT_NE(std::round(e.first * 1e12), 0.0);
        ASSERT_EQ(e.second, 1.0);
        ASSERT_GE(cell.first, 360);  // second-half cells only
    }

    // Skipped by the user: an empty map, and the object's own objects again.
    for (const int64_t n : {int64_t(0), int64_t(3000)}) {
        host::testkit::SkipScope skip(n);
        std::vector<Cell> u;
        EXPECT_TRUE(c.getErrors(s.trueValue(), true, u).empty()) << n;
        EXPECT_EQ(c.progress, ownProgress);
        EXPECT_EQ(c.cancelInfo, ownCancel);
    }
    // Runs after the skip scopes have ended: the same object must work again after skipped calls.
    EXPECT_FALSE(c.getErrors(s.trueValue(), true, uncovered).empty());
}

} // namespace
