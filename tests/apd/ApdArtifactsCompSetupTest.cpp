// The correction model: artifact blocks, row terms and correctors, the transform and the
// impulse caches.
#include "apd/ApdArtifactsCompSetup.h"

#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <thread>

using Kr_1_1::String;
using namespace Tz;

namespace {

using CompSetup = ApdArtifactsCompSetup;
using Block = std::pair<int, int>;

// The last column is exclusive, so artifact(100, 104) covers four columns. The default rows 0 and
// 99 are the first and last of the 100-row images used by most tests here.
ApdArtifact artifact(int first, int last, ApdArtifactType type = ApdArtifactType::PerColumn,
                     std::set<int> rows = {0, 99})
{
    return ApdArtifact(first, last, ApdArtifactOrigin::Sun, type, rows);
}

// Records every block the setup makes, with its columns at that moment.
class RecordingSetup : public CompSetup {
public:
    using CompSetup::CompSetup;
    // Filled in order of creation and never sorted, so comparing it also checks the order in which
    // blocks are made.
    std::vector<Block> made;

protected:
    std::shared_ptr<ArtifactBlock> createArtifactBlock(int start, int end, const std::set<uint64_t>& indices) override
    {
        made.emplace_back(start, end);
        return CompSetup::createArtifactBlock(start, end, indices);
    }
};

// Reads the final columns, after sizing, and sorts them so that the comparison does not depend on
// the order of getBlocks().
std::vector<Block> blocksOf(const CompSetup& s)
{
    std::vector<Block> out;
    for (const auto& b : s.getBlocks())
        out.emplace_back(b->startCol, b->endCol);
    std::sort(out.begin(), out.end());
    return out;
}

class Cancelled : public ICancelInfo {
public:
    bool isCancelled() const override { return true; }
};

// A row without a corrector or a corrector of another type throws here, so the test fails instead
// of reading the wrong object.
const CompSetup::ImageCorrector<ApdArtifactsLinearInterpolation>& linear(const CompSetup::ArtifactBlock& b, int row)
{
    return dynamic_cast<const CompSetup::ImageCorrector<ApdArtifactsLinearInterpolation>&>(*b.rowCorrectors.at(row));
}

} // namespace

// Grouping puts 10 columns on each side of an artifact and clips at the image edges; sizing then
// widens the block about its middle. 100..130 becomes 90..140, and its 50 columns grow to 64 with
// 7 more on each side. For 33 columns the 31 extra ones split into 15 on the left and 16 on the
// right.
TEST(ApdSetupBlocks, GroupingAndSizing)
{
    const struct {
        const char* name;
        int width;
        std::vector<ApdArtifact> artifacts;
        std::vector<Block> grouped;  // as made by the grouping
        std::vector<Block> sized;    // the blocks of the setup
    } cases[] = {
        {"100..130 in 1000", 1000, {artifact(100, 130)}, {{90, 140}}, {{83, 147}}},
        {"32 wide stays", 1000, {artifact(100, 112)}, {{90, 122}}, {{90, 122}}},
        {"33 wide becomes 64", 1000, {artifact(100, 113)}, {{90, 123}}, {{75, 139}}},
        {"a neighbour at 135 joins", 1000, {artifact(100, 130), artifact(135, 140)}, {{90, 150}}, {{88, 152}}},
        {"a neighbour at 145 does not", 1000, {artifact(100, 130), artifact(145, 150)}, {{90, 140}, {135, 160}},
         {{83, 147}, {116, 180}}},
        {"near column 0", 1000, {artifact(2, 20)}, {{0, 30}}, {{0, 64}}},
        {"near the last column", 1000, {artifact(985, 998)}, {{975, 1000}}, {{936, 1000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSetup s(std::set<ApdArtifact>(c.artifacts.begin(), c.artifacts.end()), c.width, 100);
        EXPECT_TRUE(s.setup());
        EXPECT_EQ(s.made, c.grouped);
        EXPECT_EQ(blocksOf(s), c.sized);
        EXPECT_EQ(s.getOptimizedArtifacts().size(), c.artifacts.size());
    }
}

// Blocks wider than a quarter of the image, here 250 columns, are split at a gap between
// artifacts, or dropped with their artifacts when there is no gap to split at.
TEST(ApdSetupBlocks, WideBlocksAreSplitOrDropped)
{
    host::testkit::LogCapture log;
    // Equal gaps (180..185, 265..270): the rightmost splits; both parts span it.
    RecordingSetup split({artifact(100, 180), artifact(185, 265), artifact(270, 350)}, 1000, 100);
    ASSERT_TRUE(split.setup());
    // The undivided block of 270 columns is recorded first, then its two parts, since the parts
    // are made through the same virtual function. Both contain the gap 265..270.
    EXPECT_EQ(split.made, (std::vector<Block>{{90, 360}, {90, 270}, {265, 360}}));
    // The left part has 180 columns and is sized to 256. That is more than 250, so the limit
    // applies to the width before sizing.
    EXPECT_EQ(blocksOf(split), (std::vector<Block>{{52, 308}, {249, 377}}));
    EXPECT_EQ(split.getBlocks().size(), 2u);
    // The left part starts at 52 and holds the first two artifacts; the right one starts at 249
    // and holds the third.
    for (const auto& b : split.getBlocks())
        EXPECT_EQ(b->artifactIndices.size(), b->startCol < 100 ? 2u : 1u);

    // One artifact wider than a quarter of the image, and two with continuous coverage: both
    // blocks go, and so do their artifacts; the small one stays.
    const ApdArtifact wide = artifact(100, 400), a = artifact(500, 650), b = artifact(640, 760), small = artifact(900, 910);
    CompSetup s({wide, a, b, small}, 1000, 100);
    ASSERT_TRUE(s.setup());
    EXPECT_EQ(blocksOf(s).size(), 1u);
    const std::set<ApdArtifact> kept = s.getOptimizedArtifacts();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.begin()->firstCol, 900);
    EXPECT_EQ(s.getArtifacts().size(), 4u) << "the setup keeps every artifact";
    // Column 200 belongs to the dropped wide artifact, so nothing is corrected there.
    EXPECT_EQ(s.calcCorrectionForPixel(0.0, 50, 200), 0.0);

    // With no block left, setup() reports failure, just as it does for an empty set of artifacts.
    CompSetup only({wide}, 1000, 100);
    EXPECT_FALSE(only.setup());
    EXPECT_TRUE(only.getOptimizedArtifacts().empty());
    EXPECT_FALSE(CompSetup({}, 1000, 100).setup());
}

// The artifact's block covers columns 0..11. At width 40 the limit is 10 columns and the block is
// dropped for that; at width 48 the limit is 12, and only the sizing to 64 fails.
TEST(ApdSetupBlocks, ImagesNarrowerThanABlock)
{
    host::testkit::LogCapture log;
    for (int width : {40, 48}) {
        SCOPED_TRACE(width);
        ApdArtifact a = artifact(0, 1);
        // The variables are not zero, so a correction of 0 shows that the artifact was really left
        // out.
        a.variables = {{0, Eigen::MatrixXd::Constant(1, 1, 5.0)}, {99, Eigen::MatrixXd::Constant(1, 1, 5.0)}};
        CompSetup s({a}, width, 100);
        EXPECT_FALSE(s.setup());
        EXPECT_TRUE(s.getBlocks().empty());
        // The range includes one column before the image and one after it.
        for (int x = -1; x <= width; ++x)
            EXPECT_EQ(s.calcCorrectionForPixel(0.0, 10, x), 0.0);
    }
    // 48 columns: the 11-column block fits the width limit but its 64 columns do not fit the image.
    EXPECT_EQ(log.count(3), 1u);
    EXPECT_TRUE(log.find(String(L"APD artifact block wider than the image dropped.")));
}

// Each of the first five artifacts breaks one precondition, and only the one at 600 gets a block.
// Rejected artifacts do not make setup() fail as long as another one remains.
TEST(ApdSetupBlocks, ArtifactsThatCannotBeEvaluatedJoinNoBlock)
{
    host::testkit::LogCapture log;
    // A single row leaves no second row to interpolate with.
    ApdArtifact oneRow = artifact(100, 110, ApdArtifactType::PerColumn, {5});
    ApdArtifact missingRow = artifact(200, 210);
    // Row 99 has no variables. A partly filled map is refused, whereas an empty one, as in the
    // artifact at 600, is accepted.
    missingRow.variables[0] = Eigen::MatrixXd::Zero(1, 10);
    ApdArtifact shortRow = artifact(300, 310);
    // Ten columns need ten values, but row 99 has nine.
    shortRow.variables = {{0, Eigen::MatrixXd::Zero(1, 10)}, {99, Eigen::MatrixXd::Zero(1, 9)}};
    ApdArtifact unknown = artifact(400, 410, static_cast<ApdArtifactType>(2));
    // The columns run past the image's last column, 999.
    ApdArtifact outside = artifact(990, 1010);
    CompSetup s({oneRow, missingRow, shortRow, unknown, outside, artifact(600, 610)}, 1000, 100);
    ASSERT_TRUE(s.setup());
    ASSERT_EQ(s.getBlocks().size(), 1u);
    EXPECT_EQ(s.getOptimizedArtifacts().begin()->firstCol, 600);
    EXPECT_TRUE(log.expectOne(3, String(L"APD artifact left out of the compensation setup."),
                              String(L"Tz::ApdArtifactsCompSetup::setup")));
}

// The artifact alone would give a valid block, so the failure comes from the cancellation. Lookups
// still work afterwards and return 0.
TEST(ApdSetupBlocks, CancelAfterTheBlocksFails)
{
    CompSetup s({artifact(100, 130)}, 1000, 100, {}, std::make_shared<Cancelled>());
    EXPECT_FALSE(s.setup());
    EXPECT_EQ(s.calcCorrectionForPixel(0.0, 10, 110), 0.0);
}

// The weight is the position between two interpolation rows, (row - lower) / (upper - lower), and
// the correction is (1 - weight) times the lower row's variable plus weight times the upper one's.
// Rows outside the outermost interpolation rows extend the nearest span, so weights can be below 0
// or above 1.
TEST(ApdSetupTerms, WeightsAndCorrections)
{
    ApdArtifact pc = artifact(100, 104, ApdArtifactType::PerColumn, {10, 20, 40});
    pc.variables = {{10, (Eigen::MatrixXd(1, 4) << 1, 2, 3, 4).finished()},
                    {20, (Eigen::MatrixXd(1, 4) << 3, 2, 1, 0).finished()},
                    {40, (Eigen::MatrixXd(1, 4) << -1, -2, -3, -4).finished()}};
    pc.rowsToIgnore = {15};
    // A uniform artifact has one variable per row for all its columns. Its second row, 99, lies
    // beyond the 60 image rows and still serves as the upper end of the interpolation.
    ApdArtifact un = artifact(300, 308, ApdArtifactType::Uniform, {0, 99});
    un.variables = {{0, Eigen::MatrixXd::Constant(1, 1, 8.0)}, {99, Eigen::MatrixXd::Constant(1, 1, 16.0)}};
    CompSetup s({pc, un}, 1000, 60);
    ASSERT_TRUE(s.setup());
    ASSERT_EQ(s.getBlocks().size(), 2u);
    const CompSetup::ArtifactBlock& b = *s.getBlocks()[0];
    ASSERT_EQ(b.rowCorrectors.size(), 60u) << "every row of the block has a corrector";
    EXPECT_EQ(s.getBlocks()[1]->rowCorrectors.size(), 60u);

    const struct {
        int row;
        double weight;
    } weights[] = {{10, 0.0}, {15, 0.5}, {20, 0.0}, {30, 0.5}, {40, 1.0}, {50, 1.5}, {5, -0.5}, {0, -1.0}};
    for (const auto& w : weights) {
        SCOPED_TRACE(w.row);
        const auto& terms = linear(b, w.row).getTerms();
        ASSERT_EQ(terms.size(), 1u);
        EXPECT_DOUBLE_EQ(terms[0].weight, w.weight);
        // The offset counts from the start of the block after sizing, not from the artifact's
        // margin.
        EXPECT_EQ(terms[0].columnOffset, 100 - b.startCol);
        EXPECT_EQ(terms[0].columnCount, 4);
        // Ignoring a row only marks its term: the weight is still set, and the correction at row
        // 15 is still calculated below.
        EXPECT_EQ(terms[0].ignored, w.row == 15);
        EXPECT_EQ(terms[0].origin, 1);
        EXPECT_EQ(terms[0].spatialBases().size(), 4u);
        EXPECT_TRUE(terms[0].spectralBases().empty()) << "nothing is fitted";
    }
    // Per column: the interpolated variable; exactly the row's own on an interpolation row.
    EXPECT_DOUBLE_EQ(s.calcCorrectionForPixel(0.0, 10, 101), 2.0);
    // Halfway between 1 in row 10 and 3 in row 20.
    EXPECT_DOUBLE_EQ(s.calcCorrectionForPixel(0.0, 15, 100), 2.0);
    EXPECT_DOUBLE_EQ(s.calcCorrectionForPixel(0.0, 40, 103), -4.0);
    EXPECT_DOUBLE_EQ(s.calcCorrectionForPixel(0.0, 50, 100), -3.0);  // 1.5 (-1) - 0.5 (3)
    EXPECT_DOUBLE_EQ(s.calcCorrectionForPixel(0.0, 0, 100), -1.0);   // -1 (3) + 2 (1)
    EXPECT_DOUBLE_EQ(s.calcCorrectionForPixel(0.0, 5, 102), 4.0);    // -0.5 (1) + 1.5 (3)
    // Uniform: v / width in each of its columns.
    for (int x = 300; x < 308; ++x)
        EXPECT_DOUBLE_EQ(s.calcCorrectionForPixel(0.0, 0, x), 1.0);
    // Row 33 is a third of the way from 8 to 16, and the result is shared among 8 columns: about
    // 10.67 / 8 = 1.33.
    EXPECT_DOUBLE_EQ(s.calcCorrectionForPixel(0.0, 33, 304), (8.0 + 8.0 * 33 / 99) / 8);
    // Outside the artifacts, the blocks and the rows: 0.
    for (int x : {99, 104, 299, 308, 500})
        EXPECT_EQ(s.calcCorrectionForPixel(0.0, 10, x), 0.0) << x;
    EXPECT_EQ(s.calcCorrectionForPixel(0.0, -1, 101), 0.0);
    EXPECT_EQ(s.calcCorrectionForPixel(0.0, 60, 101), 0.0);

    // Variables are filled with zeros where there were none.
    CompSetup z({artifact(100, 104)}, 1000, 100);
    ASSERT_TRUE(z.setup());
    EXPECT_EQ(z.getArtifacts()[0].variables.at(99), Eigen::MatrixXd::Zero(1, 4));
    EXPECT_EQ(z.calcCorrectionForPixel(0.0, 50, 101), 0.0);
}

// Compares the transform with cv::dft for every power of two up to 4096, including the
// single-element row. No scaling flag is passed, so fftRadix2 must return the unscaled forward
// transform.
TEST(ApdSetupTransform, MatchesOpenCv)
{
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1000.0, 1000.0);
    for (int n = 1; n <= 4096; n *= 2) {
        SCOPED_TRACE(n);
        CompSetup::ComplexRow x(n);
        cv::Mat in(1, n, CV_64FC2), out;
        for (int i = 0; i < n; ++i) {
            x[i] = CompSetup::Complex<double>(u(rng), u(rng));
            in.at<cv::Vec2d>(0, i) = cv::Vec2d(x[i].real, x[i].imag);
        }
        cv::dft(in, out, cv::DFT_COMPLEX_OUTPUT);
        // The transform works in place, which is why the input was also written to the OpenCV
        // matrix beforehand.
        CompSetup::fftRadix2(x);
        double worst = 0.0;
        for (int i = 0; i < n; ++i) {
            const cv::Vec2d r = out.at<cv::Vec2d>(0, i);
            worst = std::max({worst, std::abs(x[i].real - r[0]), std::abs(x[i].imag - r[1])});
        }
        // The tolerance grows with the length, since each output sums n values: 1e-6 for n = 1 and
        // about 0.004 for n = 4096.
        EXPECT_LE(worst, 1e-9 * n * 1000.0);  // values up to 1000
    }
    // A length that is not a power of two is refused with an exception.
    CompSetup::ComplexRow three(3);
    EXPECT_THROW(CompSetup::fftRadix2(three), std::invalid_argument);

    for (int w : {1, 2, 64, 256}) {
        // First, inner and last position; for width 64 these are 0, 21 and 63. For the smallest
        // widths some of them coincide.
        for (int p : {0, w / 3, w - 1}) {
            const auto spatial = CompSetup::spatialImpulse(w, p);
            const auto spectral = CompSetup::spectralImpulse(w, p);
            ASSERT_EQ(spatial->size(), w);
            ASSERT_EQ(spectral->size(), w);
            EXPECT_EQ(spatial->sum(), 1.0);
            EXPECT_EQ((*spatial)[p], 1.0);
            for (int k = 0; k < w; ++k) {
                // The transform of a unit impulse at p in closed form. The cached row is divided
                // by the width, unlike the output of fftRadix2, so its element 0 is 1 / w.
                const std::complex<double> e = std::exp(std::complex<double>(0.0, -2.0 * std::numbers::pi * k * p / w)) / double(w);
                EXPECT_NEAR((*spectral)[k].real, e.real(), 1e-12);
                EXPECT_NEAR((*spectral)[k].imag, e.imag(), 1e-12);
            }
        }
    }
    // Positions run from 0 to width - 1, so the width itself is already out of range.
    EXPECT_THROW(CompSetup::spatialImpulse(8, 8), std::invalid_argument);
}

// Smith's method divides by the larger component of the divisor first, so it has one branch for a
// dominant real part and one for a dominant imaginary part. Shrinking one component by 1e-6 forces
// each branch in turn; every third divisor stays as drawn.
TEST(ApdSetupTransform, SmithDivision)
{
    using C = CompSetup::Complex<double>;
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> u(-1e3, 1e3);
    for (int i = 0; i < 1000; ++i) {
        const C a(u(rng), u(rng));
        C b(u(rng), u(rng));
        if (i % 3 == 0)
            b.imag *= 1e-6;  // both branches
        if (i % 3 == 1)
            b.real *= 1e-6;
        const C q = a / b;
        const std::complex<double> e = std::complex<double>(a.real, a.imag) / std::complex<double>(b.real, b.imag);
        // The error is measured against the magnitude of the whole quotient, because one component
        // alone can be close to zero through cancellation.
        EXPECT_NEAR(q.real, e.real(), 1e-12 * std::abs(e)) << i;
        EXPECT_NEAR(q.imag, e.imag(), 1e-12 * std::abs(e)) << i;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Divisors without a usable quotient must give NaN in both components, not in just one.
    for (const C d : {C(0.0, 0.0), C(nan, 1.0), C(1.0, nan), C(inf, inf)}) {
        const C q = C(1.0, 2.0) / d;
        EXPECT_TRUE(std::isnan(q.real) && std::isnan(q.imag));
    }
    // Small integers are exact in double, so equality can be tested: 3 - 8 = -5 and 4 + 6 = 10.
    EXPECT_EQ(C(1, 2) * C(3, 4), C(-5, 10));
    EXPECT_EQ(C(1, 2) + C(3, 4) - C(1, 1), C(3, 5));
}

// Threads fill the impulse caches at the same time, and equal requests must all end up with the
// same shared object.
TEST(ApdSetupThreads, CachesFilledFromEightThreadsAgree)
{
    // The outer vectors get their full size before any thread starts, so each thread only appends
    // to its own inner vector.
    std::vector<std::vector<std::shared_ptr<const CompSetup::ComplexRow>>> spectral(8);
    std::vector<std::vector<std::shared_ptr<const CompSetup::RealRow>>> spatial(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread asks in its own order for positions of widths no other test uses.
            for (int i = 0; i < 48; ++i) {
                // The odd factor changes the order per thread. Thread 0 asks for 0, 1, 2 and so
                // on; thread 1 asks for 0, 3, 6 and starts again at i = 16, so it also repeats
                // requests.
                const int k = (i * (2 * t + 1)) % 48;
                const int w = k < 16 ? 512 : 1024;
                spectral[size_t(t)].push_back(CompSetup::spectralImpulse(w, k));
                spatial[size_t(t)].push_back(CompSetup::spatialImpulse(w, k));
            }
        });
    // All threads must have finished before their result vectors are read below.
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 48; ++i) {
            // The same formula as in the threads, so that entry i is compared with the request
            // that produced it.
            const int k = (i * (2 * t + 1)) % 48;
            const int w = k < 16 ? 512 : 1024;
            const auto& s = spectral[size_t(t)][size_t(i)];
            // Compares addresses, not values: a second row with equal contents would fail the
            // test.
            EXPECT_EQ(s.get(), CompSetup::spectralImpulse(w, k).get());
            EXPECT_EQ(spatial[size_t(t)][size_t(i)].get(), CompSetup::spatialImpulse(w, k).get());
        }
}
