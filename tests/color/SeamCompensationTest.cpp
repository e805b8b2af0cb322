// The compensation between neighbouring pictures on hand-made shared states: pictures
// prepared by hand, seams and samples set directly. The fit is checked against Ceres.
#include "support/KelvoPictureFixture.h"

#include "color/ColorizePoinstVisitorSharedHelper.h"

#include "host/model/ScanDataInterf.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"

#include <ceres/ceres.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using Kr_1_1::SVec2d;
using Kr_1_1::Vec3d;
using Tz::KelvoPicture;
using Tz::KelvoPictureTestAccess;
using State = Tz::ColorizePoinstVisitorSharedHelper;
using StatePtr = Kr_1_1::SmartPtr<State>;
using Edge = State::PictureEdge;

// A state over `count` prepared pictures in a scan of 400 rows and 2000 columns (one turn),
// each with n compensation entries and zero gains; mid points, seam ranges and seams are set
// by the test.
struct Seams {
    explicit Seams(int count, int n = 10)
        : scan(kelvo::test::turnScan(400, 2000)), interf(new Tz::ScanDataInterf(scan.get())), state(new State)
    {
        for (int i = 0; i < count; ++i) {
            Kr_1_1::SmartPtr<Tz::Picture> p(new Tz::Picture());
            p->setName(Kr_1_1::String("P" + std::to_string(i)));
            KelvoPicture& k = *KelvoPicture::get(p.get());
            KelvoPictureTestAccess::prepare(k, kelvo::test::CameraModel{});
            auto& c = KelvoPictureTestAccess::values(k);
            c.compensationEntryCount = n;
            for (auto* g : {&c.rowGainsLow, &c.rowGainsHigh, &c.columnGainsHigh, &c.columnGainsLow})
                g->assign(static_cast<size_t>(n), Vec3d<double>(0.0, 0.0, 0.0));
            c.outlierTolerance = 30;
            c.outliersToRemove = 0;
            c.minValidFraction = 0.6;
            c.maxSlope = 1.0;
            pictures.push_back(p);
            EXPECT_EQ(state->addPicture(p), 0);
        }
        State::verboseColorizationLog = false;
    }
    Tz::KelvoPicture::CachedV6Values& v(size_t i) { return KelvoPictureTestAccess::values(k(i)); }
    KelvoPicture& k(size_t i) { return *KelvoPicture::get(pictures[i].get()); }
    Edge& edge(bool vertical, int i, int j)
    {
        Edge& e = (vertical ? state->getVerticalSeams() : state->getHorizontalSeams())[State::EdgeKey(i, j)];
        e = Edge{i, j, pictures[static_cast<size_t>(i)], pictures[static_cast<size_t>(j)], {}};
        return e;
    }

    Kr_1_1::SmartPtr<kelvo::test::TurnScan> scan;
    Kr_1_1::SmartPtr<Tz::ScanDataInterf> interf;
    StatePtr state;
    std::vector<Kr_1_1::SmartPtr<Tz::Picture>> pictures;
};

State::EdgeSample grey(double first, double second)
{
    return {Vec3d<double>(first, first, first), Vec3d<double>(second, second, second)};
}

std::vector<std::string> stateLines(const host::testkit::LogCapture& log)
{
    std::vector<std::string> out;
    for (const host::LogRecord& r : log.records())
        if (r.level == host::log::State)
            out.push_back(r.text.toUtf8());
    return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// ---- outliers ---------------------------------------------------------------------------------

// Bins by truncation towards zero; the first bin to reach the highest count wins; samples at
// 0 or 255 stay out of the histogram but are filtered like the others.
TEST(SeamCompensationOutliers, HistogramAndRemoval)
{
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> samples;  // (first, second) in key order
        int tolerance;
        std::vector<std::string> histogram;              // the verbose lines after the header
        size_t left;
        int point;
    };
    const std::vector<Case> cases = {
        {"-3 and 4 in bin 0, -5 in bin -5, 5 in bin 5",
         {{100, 103}, {104, 100}, {100, 105}, {105, 100}, {180, 100}},
         30,
         {"\t[-5]=1", "\t[0]=2 \t<== accumulation point", "\t[5]=1"},
         4,
         0},
        {"bin -5 reaches 3 first",
         {{110, 100}, {110, 100}, {95, 100}, {95, 100}, {95, 100}, {110, 100}},
         4,
         {"\t[-5]=3 \t<== accumulation point", "\t[10]=3"},
         3,
         -5},
        {"bin 10 reaches 3 first",
         {{110, 100}, {110, 100}, {95, 100}, {95, 100}, {110, 100}, {95, 100}},
         4,
         {"\t[-5]=3", "\t[10]=3 \t<== accumulation point"},
         3,
         10},
        // Three samples at 255 would make bin 55 the point; they are removed, (2, 0) stays.
        {"255 and 0 stay out", {{100, 100}, {255, 200}, {255, 200}, {255, 200}, {100, 101}, {2, 0}}, 2,
         {"\t[0]=2 \t<== accumulation point"}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seams s(2);
        s.v(0).outlierTolerance = c.tolerance;
        Edge& e = s.edge(true, 0, 1);
        int col = 0;
        for (const auto& [a, b] : c.samples)
            e.samples[SVec2d<int>(col++, 5)] = grey(a, b);
        State::verboseColorizationLog = true;
        host::testkit::LogCapture log;
        s.state->filterOutliers(e, 1);
        State::verboseColorizationLog = false;
        const std::vector<std::string> lines = stateLines(log);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "\nfilterOutliers: histogram:");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.histogram);
        EXPECT_EQ(e.samples.size(), c.left);
        for (const auto& [position, sample] : e.samples) {
            const int a = static_cast<int>(sample.first[1]), b = static_cast<int>(sample.second[1]);
            EXPECT_LE(std::abs(a - b - c.point), c.tolerance) << position.x;
        }
    }
}

// A huge deviation is one in either direction; only the level-3 line names the function.
TEST(SeamCompensationOutliers, HugeDeviationOfBothSigns)
{
    for (const int d : {75, -75, 70}) {
        SCOPED_TRACE(d);
        Seams s(2);
        Edge& e = s.edge(true, 0, 1);
        for (int i = 0; i < 3; ++i)
            e.samples[SVec2d<int>(i, 0)] = grey(120 + d, 120);
        e.samples[SVec2d<int>(9, 0)] = grey(120, 120);
        host::testkit::LogCapture log;
        s.state->filterOutliers(e, 0);
        const bool huge = std::abs(d) >= 75;
        EXPECT_EQ(log.expectOne(host::log::Warning, Kr_1_1::String("Accumulation point has huge deviation"),
                                Kr_1_1::String("Tz::ColorizePoinstVisitorSharedHelper::filterOutliers"))
                      ? true
                      : false,
                  huge);
        EXPECT_TRUE(stateLines(log).empty());  // not verbose
        // The sample without difference lies beyond the tolerance of 30 from the point.
        EXPECT_EQ(e.samples.size(), 3u);
    }
}

// ---- terms -----------------------------------------------------------------------------------

// n = 10 over rows 100 .. 200 of a vertical seam: row 104 is segment 0, 105 segment 1 (0.5
// rounds up), 199 rounds to 10 and falls out like 99; distances are column offsets.
TEST(SeamCompensationTerms, SegmentsAndDistances)
{
    Seams s(2);
    s.v(0).pictureMidPtInScan = SVec2d<int>(400, 150);
    s.v(1).pictureMidPtInScan = SVec2d<int>(600, 160);
    s.v(0).horizontalStart = 100;
    s.v(0).horizontalEnd = 200;
    Edge& e = s.edge(true, 0, 1);
    for (const int row : {99, 100, 104, 105, 150, 199})
        e.samples[SVec2d<int>(510, row)] = State::EdgeSample{Vec3d<double>(10, 20, 30), Vec3d<double>(11, 21, 31)};
    State::CompensationSums sums;
    s.state->fillCompensationTerms(s.interf.get(), e, true, 2, sums);
    ASSERT_EQ(sums.size(), 10u);
    std::vector<size_t> counts;
    for (const auto& sum : sums) {
        counts.push_back(sum->sum.getNumFunctions());
        EXPECT_EQ(sum->terms.size(), sum->sum.getNumFunctions());
    }
    EXPECT_EQ(counts, (std::vector<size_t>{2, 1, 0, 0, 0, 1, 0, 0, 0, 0}));
    const Tz::ColorCompensation_FailureFunction& t = sums[0]->terms.front();
    EXPECT_EQ(t.getDistance1(), 110.0);
    EXPECT_EQ(t.getDistance2(), -90.0);
    EXPECT_EQ(t.getValue1(), 30.0);
    EXPECT_EQ(t.getValue2(), 31.0);

    // A horizontal seam counts columns and takes row offsets.
    s.v(0).verticalStart = 500;
    s.v(0).verticalEnd = 520;
    State::CompensationSums columns;
    s.state->fillCompensationTerms(s.interf.get(), e, false, 0, columns);
    ASSERT_EQ(columns.size(), 10u);
    ASSERT_EQ(columns[5]->sum.getNumFunctions(), 6u);
    EXPECT_EQ(columns[5]->terms.front().getDistance1(), -51.0);
    EXPECT_EQ(columns[5]->terms.front().getDistance2(), -61.0);

    // A lower picture across the end of the turn (mid column 10, seam columns -90 .. 110):
    // the columns before the end count on its own side, -10 for 1990.
    {
        Seams w(2);
        w.v(0).pictureMidPtInScan = SVec2d<int>(10, 300);
        w.v(1).pictureMidPtInScan = SVec2d<int>(15, 100);
        w.v(0).verticalStart = -90;
        w.v(0).verticalEnd = 110;
        Edge& h = w.edge(false, 0, 1);
        for (const int col : {1910, 1990, 5, 100})
            h.samples[SVec2d<int>(col, 200)] = grey(100, 110);
        State::CompensationSums wrapped;
        w.state->fillCompensationTerms(w.interf.get(), h, false, 0, wrapped);
        std::vector<size_t> n;
        for (const auto& sum : wrapped)
            n.push_back(sum->sum.getNumFunctions());
        // (-90 - -90) * 10 / 200 = 0, (-10 + 90) / 20 = 4, 95 / 20 -> 5, 190 / 20 -> 10 (out).
        EXPECT_EQ(n, (std::vector<size_t>{1, 0, 0, 0, 1, 1, 0, 0, 0, 0}));
    }

    // An empty range gives no terms (and no division by zero).
    s.v(0).horizontalEnd = 100;
    State::CompensationSums empty;
    State::verboseColorizationLog = true;
    host::testkit::LogCapture log;
    s.state->fillCompensationTerms(s.interf.get(), e, true, 0, empty);
    State::verboseColorizationLog = false;
    ASSERT_EQ(empty.size(), 10u);
    for (const auto& sum : empty)
        EXPECT_EQ(sum->sum.getNumFunctions(), 0u);
    EXPECT_TRUE(contains(stateLines(log), "\tSeam range 100 .. 100 is empty: nothing is fitted"));
}

// 19 terms give NaN for both pictures, 20 are fitted.
TEST(SeamCompensationTerms, TwentyTermsAreFitted)
{
    for (const size_t count : {19u, 20u}) {
        State::CompensationSum segment;
        for (size_t i = 0; i < count; ++i) {
            auto& t = segment.terms.emplace_back();
            t.setDistances(450.0 + static_cast<double>(i), -450.0 + static_cast<double>(i));
            t.setValues(110.0, 100.0);
            segment.sum.addFunction(&t);
        }
        const auto [x1, x2] = State::fitSegment(segment);
        EXPECT_EQ(std::isnan(x1), count < 20) << count;
        EXPECT_EQ(std::isnan(x2), count < 20) << count;
        if (count >= 20) {
            EXPECT_LT(x1, 0.0);
            EXPECT_LT(x2, 0.0);
        }
    }
}

// ---- the fit against Ceres --------------------------------------------------------------------

struct CeresTerm {
    double d1, d2, v1, v2;
    template <class T>
    bool operator()(const T* x, T* r) const
    {
        const double w = std::sqrt(Tz::ColorCompensation_FailureFunction::RIDGE);
        r[0] = (1.0 + d1 * x[0]) * v1 - (1.0 + d2 * x[1]) * v2;
        r[1] = w * d1 * x[0] * v1;
        r[2] = w * d2 * x[1] * v2;
        return true;
    }
};

// One segment with a 10 % step between the pictures (first = 1.1 x second over a texture),
// d1 in [400, 500], d2 in [-500, -400]: the same parameters as Ceres with the same residual
// and ridge; the compensated colours meet within 0.5 % of the step on average, and each
// picture takes half of it.
TEST(SeamCompensationFit, AgreesWithCeres)
{
    Seams s(2, 4);
    s.v(0).pictureMidPtInScan = SVec2d<int>(50, 200);
    s.v(1).pictureMidPtInScan = SVec2d<int>(950, 200);
    s.v(0).horizontalStart = 0;
    s.v(0).horizontalEnd = 400;
    Edge& e = s.edge(true, 0, 1);
    for (int i = 0; i < 40; ++i) {
        const int col = 450 + (i * 37) % 101;
        const int row = 10 + i;  // segment 0
        const double texture = 80.0 + std::fmod(i * 53.0, 80.0);
        e.samples[SVec2d<int>(col, row)] = grey(1.1 * texture, texture);
    }
    State::CompensationSums sums;
    s.state->fillCompensationTerms(s.interf.get(), e, true, 0, sums);
    ASSERT_EQ(sums[0]->sum.getNumFunctions(), 40u);
    const auto [x1, x2] = State::fitSegment(*sums[0]);

    double x[2] = {0.0, 0.0};
    ceres::Problem problem;
    for (const auto& t : sums[0]->terms) {
        ASSERT_GE(t.getDistance1(), 400.0);
        ASSERT_LE(t.getDistance1(), 500.0);
        ASSERT_GE(t.getDistance2(), -500.0);
        ASSERT_LE(t.getDistance2(), -400.0);
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<CeresTerm, 3, 2>(new CeresTerm{
                                     t.getDistance1(), t.getDistance2(), t.getValue1(), t.getValue2()}),
                                 nullptr, x);
    }
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.max_num_iterations = 100;
    options.function_tolerance = 1e-20;
    options.gradient_tolerance = 1e-30;
    options.parameter_tolerance = 1e-20;
    // The residual is linear in x: from the start, the solver may take the whole step.
    options.initial_trust_region_radius = 1e16;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();
    EXPECT_NEAR(x1, x[0], 1e-9 * std::abs(x[0]));
    EXPECT_NEAR(x2, x[1], 1e-9 * std::abs(x[1]));

    double meanGap = 0.0, share1 = 0.0, share2 = 0.0;
    for (const auto& t : sums[0]->terms) {
        const double step = t.getValue1() - t.getValue2();
        const double c1 = t.getDistance1() * x1 * t.getValue1(), c2 = t.getDistance2() * x2 * t.getValue2();
        meanGap += std::abs((t.getValue1() + c1) - (t.getValue2() + c2)) / step;
        share1 += -c1 / step;
        share2 += c2 / step;
    }
    const double n = static_cast<double>(sums[0]->terms.size());
    EXPECT_LE(meanGap / n, 0.005);
    EXPECT_NEAR(share1 / n, 0.5, 0.05);
    EXPECT_NEAR(share2 / n, 0.5, 0.05);
}

// ---- whole seams ------------------------------------------------------------------------------

// Samples of a vertical seam between mid points (50, 200) and (950, 200) over rows 0 .. 400,
// ten per segment, with a step of `ratio`.
void fillVertical(Edge& e, int n, double ratio)
{
    for (int segment = 0; segment < n; ++segment)
        for (int i = 0; i < 30; ++i) {
            const int row = segment * 400 / n + i % 5;
            const double texture = 90.0 + std::fmod(i * 37.0, 60.0);
            e.samples[SVec2d<int>(450 + 3 * i, row)] = grey(ratio * texture, texture);
        }
}

// A failed smoothing resets both pictures' values of the seam's kinds, nothing else.
TEST(SeamCompensationSeams, FailedSmoothingResetsBothPictures)
{
    for (const int failing : {-1, 0, 1}) {
        SCOPED_TRACE(failing);
        Seams s(2, 4);
        s.v(0).pictureMidPtInScan = SVec2d<int>(50, 200);
        s.v(1).pictureMidPtInScan = SVec2d<int>(950, 200);
        s.v(0).horizontalStart = 0;
        s.v(0).horizontalEnd = 400;
        if (failing >= 0)
            s.v(static_cast<size_t>(failing)).minValidFraction = 2.0;  // never enough entries
        s.v(0).rowGainsLow[1] = Vec3d<double>(7, 7, 7);
        s.v(1).columnGainsHigh[1] = Vec3d<double>(7, 7, 7);
        fillVertical(s.edge(true, 0, 1), 4, 1.1);
        s.state->smoothCompensations(s.interf.get(), true);
        for (size_t i = 0; i < 4; ++i)
            for (size_t ch = 0; ch < 3; ++ch) {
                const double left = s.v(0).columnGainsHigh[i][ch], right = s.v(1).columnGainsLow[i][ch];
                if (failing >= 0) {
                    EXPECT_EQ(left, 0.0);
                    EXPECT_EQ(right, 0.0);
                } else {
                    EXPECT_LT(left, -5e-5);
                    EXPECT_LT(right, -5e-5);
                }
            }
        EXPECT_EQ(s.v(0).rowGainsLow[1][0], 7.0);
        EXPECT_EQ(s.v(1).columnGainsHigh[1][0], 7.0);
    }
}

// The "Before" column of the verbose smoothing of the topmost picture's row vector, channel 0.
std::vector<double> topmostBefore(const std::vector<std::string>& lines)
{
    std::vector<double> out;
    auto it = std::find(lines.begin(), lines.end(), "\nSmooth compensation for topmost picture:");
    it = std::find(it, lines.end(), "--------- Channel 0 ---------");
    for (++it; it < lines.end() && it->find("Channel") == std::string::npos; ++it)
        out.push_back(std::stod(*it));
    return out;
}

// A topmost upper picture takes the lower picture's segments at the shifted index (L = 60
// over columns 0 .. 1200, the lower picture's seam from column 300, e = 6: 18), is smoothed
// once after the last edge, and is never reset, also when the edge fails.
TEST(SeamCompensationSeams, TopmostUpperPicture)
{
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        Seams s(2, 6);
        auto& lower = s.v(0);
        auto& top = s.v(1);
        lower.pictureMidPtInScan = SVec2d<int>(400, 250);
        top.pictureMidPtInScan = SVec2d<int>(400, 20);
        lower.verticalStart = 300;
        lower.verticalEnd = 500;
        lower.mirrorAngle = 1.0;
        if (fail)
            lower.minValidFraction = 2.0;
        s.k(1).setTopmostPicture();
        s.k(1).initTopmostPicture(0, 1200, 10);
        ASSERT_EQ(top.rowGainsHigh.size(), 60u);
        ASSERT_EQ(s.k(1).getVectorOffsetForTopmostPicture(s.k(0)), 18);
        Edge& e = s.edge(false, 0, 1);
        for (int col = 300; col < 500; col += 2)
            for (const int row : {130, 135, 140})
                e.samples[SVec2d<int>(col, row)] = grey(100.0, 110.0 + (row - 130) * 0.2);
        auto app = host::testkit::makeAppSettings();
        app->set<bool>(46, true);
        host::testkit::AppSettingsScope scope(Kr_1_1::SmartPtr<Tz::AttrContainer>(app.get()));
        State::verboseColorizationLog = true;
        host::testkit::LogCapture log;
        s.state->smoothCompensations(s.interf.get(), false);
        State::verboseColorizationLog = false;
        const std::vector<double> before = topmostBefore(stateLines(log));
        ASSERT_EQ(before.size(), 60u);
        for (size_t j = 0; j < 60; ++j)
            EXPECT_EQ(before[j] != 0.0, j >= 18 && j < 24) << j;
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(lower.rowGainsLow[i][0] == 0.0, fail) << i;
        EXPECT_EQ(contains(stateLines(log), "One or both pictures have too many compensation outliers. Resetting "
                                            "compensations of both pictures to 0"),
                  fail);
        // The topmost picture's line went through its entries either way.
        EXPECT_NE(top.rowGainsHigh[20][0], 0.0);
    }
}

// Before filtering, the samples of a horizontal seam take the compensation of the vertical
// seams fitted before: each colour becomes its picture's compensated colour.
TEST(SeamCompensationSeams, HorizontalSamplesAreCompensatedFirst)
{
    Seams s(2, 4);
    s.v(0).pictureMidPtInScan = SVec2d<int>(400, 250);
    s.v(1).pictureMidPtInScan = SVec2d<int>(420, 100);
    for (size_t i : {0u, 1u}) {
        s.v(i).horizontalStart = 0;
        s.v(i).horizontalEnd = 400;
        s.v(i).verticalStart = 300;
        s.v(i).verticalEnd = 500;
        for (size_t j = 0; j < 4; ++j) {
            s.v(i).columnGainsHigh[j] = Vec3d<double>(1e-3, 2e-3, 3e-3);
            s.v(i).columnGainsLow[j] = Vec3d<double>(-1e-3, -2e-3, -3e-3);
        }
    }
    Edge& e = s.edge(false, 0, 1);
    for (int col = 300; col < 500; col += 25)
        e.samples[SVec2d<int>(col, 175)] = grey(100.0, 102.0);
    std::map<SVec2d<int>, State::EdgeSample, State::ColRowLess> expected;
    for (auto [position, sample] : e.samples) {
        s.k(0).getCompensatedColor(s.interf.get(), position, sample.first);
        s.k(1).getCompensatedColor(s.interf.get(), position, sample.second);
        expected[position] = sample;
    }
    ASSERT_NE(expected.begin()->second.first[0], 100.0);
    s.v(0).outlierTolerance = 1000;
    s.state->smoothCompensations(s.interf.get(), false);
    ASSERT_EQ(e.samples.size(), expected.size());
    for (const auto& [position, sample] : e.samples)
        for (size_t ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(sample.first[ch], expected[position].first[ch]) << position.x;
            EXPECT_EQ(sample.second[ch], expected[position].second[ch]) << position.x;
        }
}

// Verbose lines come exactly when setting 46 is on (read by the preparation), at level 5
// without a function name; an edge whose first picture has no entries is skipped.
TEST(SeamCompensationSeams, VerboseLinesFollowTheSetting)
{
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        auto app = host::testkit::makeAppSettings();
        app->set<bool>(46, verbose);
        host::testkit::AppSettingsScope scope(Kr_1_1::SmartPtr<Tz::AttrContainer>(app.get()));
        Seams s(3, 4);
        s.state->prepareColorization(s.interf.get());
        ASSERT_EQ(State::verboseColorizationLog, verbose);
        s.state->getVerticalSeams().clear();
        s.state->getHorizontalSeams().clear();
        s.v(0).pictureMidPtInScan = SVec2d<int>(50, 200);
        s.v(1).pictureMidPtInScan = SVec2d<int>(950, 200);
        s.v(0).horizontalStart = 0;
        s.v(0).horizontalEnd = 400;
        fillVertical(s.edge(true, 0, 1), 4, 1.1);
        s.v(2).compensationEntryCount = 0;
        Edge& skipped = s.edge(true, 2, 1);
        skipped.samples[SVec2d<int>(1, 1)] = grey(10, 200);
        host::testkit::LogCapture log;
        s.state->smoothCompensations(s.interf.get(), true);
        EXPECT_EQ(skipped.samples.size(), 1u);  // not even filtered
        const std::vector<std::string> lines = stateLines(log);
        for (const host::LogRecord& r : log.records()) {
            if (r.level == host::log::State) {
                EXPECT_TRUE(r.function.isNull() || r.function.isEmpty());
            }
        }
        const std::vector<std::string> expected = {
            "\n---------------------------------------------------------------------------------\n\tEdge between 0 "
            "and 1",
            "\nfilterOutliers: histogram:",
            "\nPoints left after filtering: 120 (120 before)",
            "\n########## Channel: 0 ##########",
            "\n########## Channel: 2 ##########",
            "\nSmooth compensation for pic 0:",
            "\nSmooth compensation for pic 1:",
            "\n---------------------------------------------------------------------------------\n\tEdge between 2 "
            "and 1",
            "\tPicture 2 has no compensation entries: the edge is skipped",
        };
        for (const std::string& line : expected)
            EXPECT_EQ(contains(lines, line), verbose) << line;
        size_t compensation = 0;
        for (const std::string& line : lines)
            compensation += line.rfind("\t Compensation: \t x: -0.0", 0) == 0;
        EXPECT_EQ(compensation, verbose ? 12u : 0u);
    }
}

} // namespace
