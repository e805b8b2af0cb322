// The optimisation: the spectral-energy cost and its Jacobian, the bounds of the origins, the
// fit of known artifacts against an independent solve of the same linear problem, and what
// setup does with failing, cancelled and concurrent solves.
#include "apd/ApdArtifactsOptimization.h"

#include "host/base/Exceptions.h"
#include "host/testkit/LogCapture.h"
#include "scan/load/CancelInfo.h"
#include "synthetic/ApdScene.h"

#include <ceres/dynamic_numeric_diff_cost_function.h>
#include <ceres/gradient_checker.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <Eigen/Dense>

#include <atomic>
#include <chrono>
#include <complex>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <numbers>
#include <random>

using Kr_1_1::String;
using namespace Tz;

namespace {

using Opt = ApdArtifactsOptimization;
using Cost = Opt::SpectrumEnergyCostFunction<ApdArtifactsLinearInterpolation>;
using Term = ApdArtifactsCompSetup::ArtifactRowTerm;

// Has to be a power of two, since the uniform terms are transformed with fftRadix2. The cost looks
// at half of the spectrum, 8 bins, and returns the real and imaginary part of each, which makes 16
// residuals again.
constexpr int N = 16;  // block width of the hand-made terms

// A term of `count` bases from block column `offset` (per column: impulses; uniform: a box).
Term term(int offset, int count, bool uniform, double weight, bool ignored = false,
          ApdArtifactOrigin origin = ApdArtifactOrigin::Sun)
{
    // A per-column term has one basis and one variable for each of its columns. A uniform term has
    // a single basis that covers them all and so a single variable, whatever its width.
    auto bases = std::make_shared<ApdArtifactsCompSetup::TermBases>();
    if (uniform) {
        auto box = std::make_shared<ApdArtifactsCompSetup::RealRow>(ApdArtifactsCompSetup::RealRow::Zero(N));
        // The box sums to 1: over 4 columns each sample is 0.25, so a variable of 8 moves every
        // one of them by 2. The variable is thus the total over the columns, not the offset of
        // one.
        box->segment(offset, count).setConstant(1.0 / count);
        auto spectrum = std::make_shared<ApdArtifactsCompSetup::ComplexRow>(N);
        for (int i = 0; i < N; ++i)
            (*spectrum)[i] = {(*box)[i], 0.0};
        // The transform works in place, so the samples are first copied into the complex row as
        // real parts. The division by N afterwards sets the scale: with a box sum of 1, bin 0 ends
        // up as 1/16.
        ApdArtifactsCompSetup::fftRadix2(*spectrum);
        for (int i = 0; i < N; ++i)
            (*spectrum)[i] = {(*spectrum)[i].real / N, (*spectrum)[i].imag / N};
        bases->spatial.push_back(box);
        bases->spectral.push_back(spectrum);
    } else {
        for (int c = 0; c < count; ++c) {
            bases->spatial.push_back(ApdArtifactsCompSetup::spatialImpulse(N, offset + c));
            bases->spectral.push_back(ApdArtifactsCompSetup::spectralImpulse(N, offset + c));
        }
    }
    Term t;
    // The weight interpolates between two sets of variables, that of the interpolation row below
    // and that of the one above, with 1 - weight for the first and weight for the second. This is
    // why an active term brings two parameter blocks to the cost.
    t.weight = weight;
    t.paramIndex = ApdArtifactsCompSetup::ParamIndex{uniform};
    t.bases = bases;
    t.columnOffset = offset;
    t.columnCount = count;
    t.ignored = ignored;
    t.origin = static_cast<int>(origin);
    return t;
}

Opt::RowVector rowOf(std::initializer_list<double> head = {})
{
    // A wave on a slope puts energy into many frequencies. On a flat row the residuals would come
    // from the variables alone and errors in the handling of the row would go unnoticed.
    Opt::RowVector r(N);
    for (int i = 0; i < N; ++i)
        r[i] = 500.0 + 40.0 * std::sin(0.7 * i) + 3.0 * i;
    int i = 0;
    for (double v : head)
        r[i++] = v;
    return r;
}

// The cost's Evaluate without Jacobians, for the numeric differences.
struct ResidualsOf {
    // The cost is borrowed and has to outlive the functor. Going through the same Evaluate makes
    // the numeric differences a test of the Jacobian alone, independent of whether the residuals
    // are the intended ones.
    const Cost* cost;
    bool operator()(double const* const* p, double* r) const { return cost->Evaluate(p, r, nullptr); }
};

struct Params {
    std::vector<std::vector<double>> arrays;
    // These point into arrays, in the form Evaluate expects. A copy of the struct would still
    // point into the arrays of the original, so pass it by reference.
    std::vector<double*> pointers;
    explicit Params(const std::vector<int32_t>& sizes, uint64_t seed)
    {
        // A fixed seed makes the parameters the same on each run, so that a failing comparison can
        // be repeated.
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> u(-20.0, 20.0);
        for (int32_t n : sizes) {
            arrays.emplace_back(static_cast<size_t>(n));
            for (double& v : arrays.back())
                v = u(rng);
        }
        for (auto& a : arrays)
            pointers.push_back(a.data());
    }
};

std::vector<double> residuals(const Cost& c, const Params& p)
{
    // The cost itself tells the size. Evaluate writes that many values without knowing the length
    // of the buffer.
    std::vector<double> r(static_cast<size_t>(c.num_residuals()));
    c.Evaluate(p.pointers.data(), r.data(), nullptr);
    return r;
}

cv::Mat image(int rows, int cols, double value = 700.0)
{
    return cv::Mat(rows, cols, CV_16SC1, cv::Scalar(value));
}

// An artifact adding `offset` to its columns in every row of an otherwise flat image.
ApdArtifact withOffset(cv::Mat& img, int first, int last, ApdArtifactOrigin origin, double offset,
                       ApdArtifactType type = ApdArtifactType::PerColumn)
{
    // colRange is a view, so the addition changes the caller's image. The range excludes last,
    // just as the artifact does. With equal offsets in all rows and interpolation rows at the top
    // and bottom, the fit should give -offset at both.
    img.colRange(first, last) += cv::Scalar(offset);
    return ApdArtifact(first, last, origin, type, {0, img.rows - 1});
}

class Cancelling : public ICancelInfo {
public:
    // The first `after` questions are answered with no and the later ones with yes. With 1, the
    // first call sees 1 and returns false, the second sees 0 and returns true. The counter is
    // atomic because the question may come from more than one thread.
    explicit Cancelling(int after) : left_(after) {}
    bool isCancelled() const override { return left_.fetch_sub(1) <= 0; }

private:
    mutable std::atomic<int> left_;
};

} // namespace

TEST(ApdCostFunction, ShapeAndAnalyticJacobianAgainstNumericDifferences)
{
    // The sizes list two equal blocks per active term, lower row first: a term of 4 columns and a
    // uniform one give 4, 4, 1, 1. Ignored terms contribute no block at all, so the last case is
    // left with the 3 and 3 of its middle term.
    const struct {
        const char* name;
        std::vector<Term> terms;
        std::vector<int32_t> sizes;
    } cases[] = {
        {"per column", {term(3, 5, false, 0.3)}, {5, 5}},
        {"uniform", {term(2, 9, true, 0.8)}, {1, 1}},
        {"mixed", {term(1, 4, false, 0.25), term(6, 7, true, 0.6)}, {4, 4, 1, 1}},
        {"partly ignored", {term(1, 4, false, 0.5, true), term(8, 3, false, -0.4), term(0, 16, true, 1.5, true)}, {3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Cost cost(rowOf(), c.terms);
        EXPECT_EQ(cost.num_residuals(), N);
        EXPECT_EQ(cost.parameter_block_sizes(), c.sizes);
        EXPECT_EQ(cost.getBlockWidth(), N);
        EXPECT_EQ(cost.getRowSpectrum().size(), N / 2);

        // The Ceres wrapper takes ownership of the functor, hence the new without a delete, but
        // not of the cost inside it. Block sizes and residual count have to be declared before its
        // Evaluate is called.
        ceres::DynamicNumericDiffCostFunction<ResidualsOf, ceres::CENTRAL> numeric(new ResidualsOf{&cost});
        for (int32_t s : c.sizes)
            numeric.AddParameterBlock(s);
        numeric.SetNumResiduals(N);
        const Params p(c.sizes, 7);
        std::vector<std::vector<double>> ja, jn;
        std::vector<double*> pa, pn;
        for (int32_t s : c.sizes) {
            // The arrays start with 99 and -99, different values, so an entry that one side never
            // writes shows up as a difference instead of as two equal leftovers. Each block is a
            // matrix of N rows by its number of variables.
            ja.emplace_back(size_t(N) * size_t(s), 99.0);
            jn.emplace_back(size_t(N) * size_t(s), -99.0);
        }
        for (size_t b = 0; b < c.sizes.size(); ++b) {
            pa.push_back(ja[b].data());
            pn.push_back(jn[b].data());
        }
        std::vector<double> ra(N), rn(N);
        ASSERT_TRUE(cost.Evaluate(p.pointers.data(), ra.data(), pa.data()));
        ASSERT_TRUE(numeric.Evaluate(p.pointers.data(), rn.data(), pn.data()));
        // The tolerance is relative to the largest entry of all blocks. Many entries are zero up
        // to rounding, and a relative comparison of each one would fail on noise. The assertion on
        // the scale keeps a Jacobian of nothing but zeros from passing.
        double scale = 0.0;
        for (const auto& j : jn)
            for (double v : j)
                scale = std::max(scale, std::abs(v));
        ASSERT_GT(scale, 0.0);
        for (size_t b = 0; b < ja.size(); ++b)
            for (size_t k = 0; k < ja[b].size(); ++k)
                EXPECT_NEAR(ja[b][k], jn[b][k], 1e-6 * scale) << "block " << b << " entry " << k;
        // Both values come from the same Evaluate, once with Jacobians requested and once without.
        // Asking for the derivatives must not change the residuals.
        for (int j = 0; j < N; ++j)
            EXPECT_DOUBLE_EQ(ra[size_t(j)], rn[size_t(j)]);

#if !defined(__SANITIZE_ADDRESS__)
        // (Under AddressSanitizer Eigen allocates its own way, so the solver library's
        // matrices cannot be handed over.) Its own verdict is relative per entry, which the
        // entries that are 0 up to rounding fail; its Jacobians are compared like the ones above.
        ceres::NumericDiffOptions options;
        // Null manifolds mean that the parameters are plain vectors. The cast gives the null its
        // exact pointer type, so the choice of constructor does not depend on a bare nullptr.
        const ceres::GradientChecker checker(&cost, static_cast<const std::vector<const ceres::Manifold*>*>(nullptr),
                                             options);
        ceres::GradientChecker::ProbeResults results;
        // The return value is ignored on purpose because of that per-entry verdict; the matrices
        // it leaves in results are what counts.
        checker.Probe(p.pointers.data(), 1e-6, &results);
        ASSERT_EQ(results.jacobians.size(), c.sizes.size());
        for (size_t b = 0; b < c.sizes.size(); ++b)
            EXPECT_LE((results.jacobians[b] - results.numeric_jacobians[b]).cwiseAbs().maxCoeff(), 1e-6 * scale)
                << results.error_log;
#endif
    }
}

TEST(ApdCostFunction, AConstantRowCostsNothingAndAnOffsetIsFree)
{
    // The row holds 600 plus a shape over columns 3..7 that the variables take away exactly.
    Opt::RowVector row = Opt::RowVector::Constant(N, 600.0);
    const double shape[] = {12.0, -4.0, 30.0, 7.5, 1.0};
    for (int c = 0; c < 5; ++c)
        row[3 + c] += shape[c];
    // With equal values in both blocks the weight drops out: 0.6 x -12 + 0.4 x -12 = -12 cancels
    // the first column, and the others follow. What remains is flat at 600, which has energy in
    // frequency 0 alone, and that bin costs nothing.
    const Cost cost(row, {term(3, 5, false, 0.4)});
    std::vector<double> p0(shape, shape + 5), p1(shape, shape + 5);
    for (double& v : p0)
        v = -v;
    for (double& v : p1)
        v = -v;
    const double* params[] = {p0.data(), p1.data()};
    std::vector<double> r(N);
    ASSERT_TRUE(cost.Evaluate(params, r.data(), nullptr));
    for (double v : r)
        EXPECT_NEAR(v, 0.0, 1e-9);

    Opt::RowVector raised = rowOf();
    // A constant changes bin 0 and no other, so all residuals have to stay as they were. This is
    // what lets the fit ignore the brightness of a row. The variables are random here, so the
    // equality does not depend on being at a minimum.
    raised.array() += 250.0;
    const std::vector<Term> terms{term(2, 6, false, 0.7), term(9, 4, true, 0.2)};
    const Cost a(rowOf(), terms), b(raised, terms);
    const Params p(a.parameter_block_sizes(), 3);
    const std::vector<double> ra = residuals(a, p), rb = residuals(b, p);
    for (int j = 0; j < N; ++j)
        EXPECT_NEAR(ra[size_t(j)], rb[size_t(j)], 1e-9);
}

TEST(ApdOptimization, BoundsFollowTheOrigins)
{
    // The offsets would want variables of the other sign than the origin allows.
    const struct {
        const char* name;
        // An offset of +25 would need variables of -25, but high reflectivity allows them no lower
        // than -1e-7. For the sun it is the other way round, with -25 asking for +25. The fit is
        // thus pressed against the bound in each case.
        std::vector<std::pair<ApdArtifactOrigin, double>> artifacts;  // at columns 20.., 30..
        double lower, upper;
    } cases[] = {
        {"high reflectivity", {{ApdArtifactOrigin::HighReflectivity, 25.0}}, -1e-7, 1e300},
        {"sun", {{ApdArtifactOrigin::Sun, -25.0}}, -1e300, 1e-7},
        {"mixed", {{ApdArtifactOrigin::HighReflectivity, 25.0}, {ApdArtifactOrigin::Sun, -25.0}}, -1e-7, 1e-7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat img = image(40, 256);
        std::set<ApdArtifact> set;
        int first = 20;
        for (const auto& [origin, offset] : c.artifacts) {
            set.insert(withOffset(img, first, first + 6, origin, offset));
            // The second artifact starts 4 columns after the end of the first, close enough for
            // both to fall into one block. The rows then hold terms of both origins, and the two
            // bounds together pin the variables to within 1e-7 of zero.
            first += 10;
        }
        Opt o(img, set);
        ASSERT_TRUE(o.setup());
        ASSERT_EQ(o.getBlocks().size(), 1u);
        // The cast to a reference throws if the setup made blocks of another type, which fails the
        // test instead of handing on a null pointer.
        auto& block = dynamic_cast<Opt::OptimizationArtifactBlock&>(*o.getBlocks()[0]);
        EXPECT_EQ(block.residualBlocks.size(), 40u);
        for (const ApdArtifact& a : o.getOptimizedArtifacts())
            for (const auto& [row, m] : a.variables)
                for (Eigen::Index k = 0; k < m.size(); ++k) {
                    EXPECT_GE(m(0, k), c.lower);
                    EXPECT_LE(m(0, k), c.upper);
                }
        // The problem holds the bounds for every variable of the rows.
        for (const ApdArtifact& a : o.getArtifacts())
            for (const auto& [row, m] : a.variables) {
                // Ceres identifies a parameter block by its address, so the question has to be
                // asked with the very matrix data that was given to the problem. The cast removes
                // the const of the set element; nothing is written through the pointer.
                double* p = const_cast<double*>(m.data());
                for (int k = 0; k < m.size(); ++k) {
                    const double lo = block.getProblem().GetParameterLowerBound(p, k);
                    const double hi = block.getProblem().GetParameterUpperBound(p, k);
                    // Ceres reports a missing bound as the largest double, about 1.8e308 in size.
                    // Anything from 1e300 on is folded to 1e300 so that both kinds of case can be
                    // compared with one number.
                    EXPECT_EQ(lo <= -1e300 ? -1e300 : lo, c.lower);
                    EXPECT_EQ(hi >= 1e300 ? 1e300 : hi, c.upper);
                }
            }
    }
}

TEST(ApdOptimization, CorrectorErrorsLeaveTheProcessAndTheProblemAsTheyWere)
{
    constexpr const char* FN = "Tz::ApdArtifactsOptimization::OptimizationArtifactBlock::createImageCorrector";
    const cv::Mat img = image(8, 64);
    Opt o(img, {});
    Opt::OptimizationArtifactBlock block(0, N, {0});
    // One array for the lower and one for the upper row, each with the 5 values that the term's 5
    // columns need.
    std::vector<double> a(5), b(5);
    // The value 7 names no known origin. The term is otherwise complete, so its residual block is
    // still expected; the origin decides about the bounds and not about the data.
    const std::vector<Term> terms{term(3, 5, false, 0.5, false, ApdArtifactOrigin(7))};

    // An unknown origin: logged, no bound.
    {
        host::testkit::LogCapture log;
        ASSERT_NO_THROW(block.createImageCorrector(o, 2, terms, {a.data(), b.data()}));
        EXPECT_TRUE(log.expectOne(host::log::Warning, String(L"Unknown APD artifacts origin."), String(FN)));
        EXPECT_LE(block.getProblem().GetParameterLowerBound(a.data(), 0), -1e300);
        EXPECT_GE(block.getProblem().GetParameterUpperBound(b.data(), 4), 1e300);
        EXPECT_EQ(block.getProblem().NumResidualBlocks(), 1);
    }
    // Reports success by returning out of the handler. Reaching the end of the lambda means that
    // the call did not throw, which counts as a failure.
    const auto throwsWith = [&](auto call, const wchar_t* message) {
        try {
            call();
        } catch (const InternalErrorException& e) {
            EXPECT_EQ(e.getMessage(), String(message));
            EXPECT_EQ(e.getFile(), String(L"ApdArtifactsOptimization"));
            return;
        }
        ADD_FAILURE() << "no InternalErrorException";
    };
    // A setup that is not an optimisation has no image to take a row from, so the block has to
    // refuse it.
    ApdArtifactsCompSetup plain({}, 64, 8);
    throwsWith([&] { block.createImageCorrector(plain, 3, terms, {a.data(), b.data()}); },
               L"Expected to be called from optimization.");
    // A per-column term needs two pointers and gets one. The error has to come before anything is
    // added to the problem, which the unchanged counts below confirm.
    throwsWith([&] { block.createImageCorrector(o, 3, terms, {a.data()}); }, L"Mismatch in parameters and block size.");
    EXPECT_EQ(block.getProblem().NumResidualBlocks(), 1);
    EXPECT_EQ(block.residualBlocks.size(), 1u);
    // A row made again replaces its residual block.
    block.createImageCorrector(o, 2, terms, {a.data(), b.data()});
    EXPECT_EQ(block.getProblem().NumResidualBlocks(), 1);
}

TEST(ApdOptimization, RecoversTheSceneArtifactAndAgreesWithAnIndependentSolve)
{
    // Offsets constant along the rows, linear between the interpolation rows 40 and 160.
    kelvo::test::ApdSceneOptions options;
    options.rowsPerHalf = 100;
    options.lines = 256;
    options.noise = 1.0;
    options.skyHalfHeight = 0;
    kelvo::test::ApdSceneArtifact injected;
    injected.firstLine = 100;
    injected.lines = 20;
    injected.origin = ApdArtifactOrigin::Sun;
    // The offset falls from 35 to 12 between the two rows. A model with a single value per column
    // could not follow that, so both sets of variables and the weights between them are put to the
    // test.
    injected.rowOffsets = {{40, 35.0}, {160, 12.0}};
    options.artifacts = {injected};
    const kelvo::test::ApdScene scene(options);
    ASSERT_EQ(scene.truth.size(), 1u);
    const ApdArtifact& truth = *scene.truth.begin();

    // Takes over place, type and rows of the truth but not its variables. Otherwise the fit would
    // start at the solution and prove nothing.
    ApdArtifact start(truth.firstCol, truth.lastCol, truth.origin, truth.type, truth.rows);
    Opt o(scene.observed, {start});
    ASSERT_TRUE(o.setup());
    const ApdArtifact fitted = *o.getOptimizedArtifacts().begin();
    ASSERT_EQ(o.getBlocks().size(), 1u);
    const int s0 = o.getBlocks()[0]->startCol, w = o.getBlocks()[0]->width();
    // The block is wider than the 20 columns of the artifact. The columns around it are what the
    // corrected ones have to blend in with, and 64 is a length the radix-2 transform can handle.
    ASSERT_EQ(w, 64);
    for (int r : truth.rows)
        for (int k = 0; k < truth.width(); ++k)
            EXPECT_NEAR(fitted.variables.at(r)(0, k), truth.variables.at(r)(0, k), 0.5) << r << " " << k;

    // The same linear problem: unknowns (lower row's, upper row's), rows by cv::dft.
    const int m = truth.width(), h = w / 2, rows = scene.observed.rows;
    const std::vector<int> ir(truth.rows.begin(), truth.rows.end());
    // The normal equations are summed up row by row, so the full system never has to be stored:
    // each image row adds a 64 x 40 matrix to a 40 x 40 sum. This solve has no bounds, so the
    // results can agree only where the fit is not held by one.
    Eigen::MatrixXd gram = Eigen::MatrixXd::Zero(2 * m, 2 * m);
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(2 * m);
    Eigen::MatrixXd a(2 * h, 2 * m);
    Eigen::VectorXd b(2 * h);
    for (int y = 0; y < rows; ++y) {
        cv::Mat row;
        scene.observed(cv::Rect(s0, y, w, 1)).convertTo(row, CV_64F);
        cv::Mat spectrum;
        cv::dft(row, spectrum, cv::DFT_COMPLEX_OUTPUT);
        // The weight is not limited to 0 to 1. Row 100 gives 60 / 120 = 0.5, while row 0 gives -40
        // / 120, about -0.33, and with it 1.33 for the lower row: the line through the two
        // interpolation rows is carried on beyond them.
        const double weight = double(y - ir[0]) / double(ir[1] - ir[0]);
        for (int j = 0; j < h; ++j) {
            const cv::Vec2d s = spectrum.at<cv::Vec2d>(0, j) / double(w);
            // Each bin is multiplied by its index, which makes fast changes along the row
            // expensive and bin 0 free. The minus sign comes from moving the known spectrum to the
            // right-hand side, as the sum of row and correction is to be minimal.
            b[j] = -j * s[0];
            b[h + j] = -j * s[1];
            for (int k = 0; k < m; ++k) {
                const int p = truth.firstCol + k - s0;
                // The spectrum of a single 1 at block column p, with the same 1/w scale as the row
                // above. Real and imaginary parts go into separate equations because the unknowns
                // are real.
                const std::complex<double> e = std::polar(1.0 / w, -2.0 * std::numbers::pi * j * p / w);
                a(j, k) = j * (1.0 - weight) * e.real();
                a(h + j, k) = j * (1.0 - weight) * e.imag();
                a(j, m + k) = j * weight * e.real();
                a(h + j, m + k) = j * weight * e.imag();
            }
        }
        gram += a.transpose() * a;
        rhs += a.transpose() * b;
    }
    // The sum of products of a matrix with its own transpose is symmetric and has no negative
    // eigenvalues, which is the kind of matrix an LDLT decomposition is made for.
    const Eigen::VectorXd x = gram.ldlt().solve(rhs);
    for (int k = 0; k < m; ++k) {
        EXPECT_NEAR(fitted.variables.at(ir[0])(0, k), x[k], 0.05) << k;
        EXPECT_NEAR(fitted.variables.at(ir[1])(0, k), x[m + k], 0.05) << k;
    }
}

TEST(ApdOptimization, CorrectionImageSaturates)
{
    const cv::Mat img = image(4, 128);
    ApdArtifact big(10, 12, ApdArtifactOrigin::Sun, ApdArtifactType::PerColumn, {0, 3});
    big.variables[0] = Eigen::MatrixXd(1, 2);
    big.variables[3] = Eigen::MatrixXd(1, 2);
    big.variables[0] << 1e6, -1e6;
    big.variables[3] << 1e6, -1e6;
    ApdArtifactsCompSetup plain({big}, 128, 4);
    ASSERT_TRUE(plain.setup());
    // Both interpolation rows hold the same value, so row 1 between them gets it unchanged. The
    // correction of a single pixel is a double and goes far beyond 16 bits; the limit applies when
    // the image is made.
    EXPECT_EQ(plain.calcCorrectionForPixel(0.0, 1, 10), 1e6);
    // The optimisation fits them away first; a setup whose blocks hold the values saturates.
    class Held : public Opt {
    public:
        using Opt::Opt;
        // Making the base class's block skips the optimising one and its solve, so the variables
        // set above are still there when the image is created.
        std::shared_ptr<ArtifactBlock> createArtifactBlock(int s, int e, const std::set<uint64_t>& i) override
        {
            return ApdArtifactsCompSetup::createArtifactBlock(s, e, i);
        }
    } held(img, {big});
    ASSERT_TRUE(held.setup());
    const cv::Mat c = held.createCorrectionImage();
    ASSERT_EQ(c.type(), CV_16SC1);
    EXPECT_EQ(c.at<int16_t>(2, 10), 32767);
    EXPECT_EQ(c.at<int16_t>(2, 11), -32768);
    // lastCol is exclusive: the artifact covers columns 10 and 11, and column 12 has to stay
    // without correction.
    EXPECT_EQ(c.at<int16_t>(2, 12), 0);
}

namespace {

// Blocks whose solve throws, yields false, or waits for the other blocks' solves to start.
class TestOptimization : public Opt {
public:
    enum class Kind { Throws, Unusable, Meets };
    // Shared by the blocks of one optimisation. Each waiting solve adds itself to arrived and goes
    // on once expected is reached, which can happen only when they run at the same time.
    struct Meeting {
        std::mutex m;
        std::condition_variable cv;
        int arrived = 0;
        int expected = 0;
    };
    TestOptimization(const cv::Mat& img, const std::set<ApdArtifact>& set, std::vector<Kind> kinds,
                     std::shared_ptr<ICancelInfo> cancel = {})
        : Opt(img, set, {}, std::move(cancel)), kinds_(std::move(kinds))
    {
        // Counts in the member, because the parameter has been moved from by now. Only the blocks
        // that meet are counted; the others never arrive and would leave the rest waiting.
        meeting_->expected = static_cast<int>(std::count(kinds_.begin(), kinds_.end(), Kind::Meets));
    }
    // Reads the counter without the mutex, so call it after setup has returned. Without any
    // meeting block it is true, as 0 equals 0.
    bool met() const { return meeting_->arrived == meeting_->expected; }

private:
    class TestBlock : public OptimizationArtifactBlock {
    public:
        TestBlock(int s, int e, std::set<uint64_t> i, Kind k, std::shared_ptr<Meeting> meeting)
            : OptimizationArtifactBlock(s, e, std::move(i)), kind_(k), meeting_(std::move(meeting))
        {
        }
        std::future<bool> solve() override
        {
            if (kind_ == Kind::Throws)
                return std::async(std::launch::async, []() -> bool { throw std::runtime_error("broken solve"); });
            if (kind_ == Kind::Unusable)
                return std::async(std::launch::deferred, [] { return false; });
            return std::async(std::launch::async, [this] {
                {
                    std::unique_lock lock(meeting_->m);
                    ++meeting_->arrived;
                    meeting_->cv.notify_all();
                    // The time limit turns a hang into a failure. If the solves were started one
                    // after another, the first would wait alone for 20 seconds and give false, and
                    // its block would be missing from the result.
                    if (!meeting_->cv.wait_for(lock, std::chrono::seconds(20),
                                               [&] { return meeting_->arrived == meeting_->expected; }))
                        return false;
                }
                // The lock has been released with the end of its scope, so the real solves are not
                // forced into a sequence. This one runs inside the thread already started, and get
                // hands its result on.
                return OptimizationArtifactBlock::solve().get();
            });
        }

    private:
        Kind kind_;
        std::shared_ptr<Meeting> meeting_;
    };

    std::shared_ptr<ArtifactBlock> createArtifactBlock(int s, int e, const std::set<uint64_t>& i) override
    {
        // Kinds are given out in the order in which the blocks are made. at throws if there are
        // more blocks than kinds, so a change in how artifacts are grouped does not go by
        // unnoticed.
        const Kind k = kinds_.at(made_++);
        return std::make_shared<TestBlock>(s, e, i, k, meeting_);
    }

    std::vector<Kind> kinds_;
    size_t made_ = 0;
    std::shared_ptr<Meeting> meeting_ = std::make_shared<Meeting>();
};

} // namespace

TEST(ApdOptimizationSetup, FailedSolvesCancelAndConcurrency)
{
    using K = TestOptimization::Kind;
    // Without artifacts there is nothing to optimise, and setup reports that as false instead of
    // as an empty success.
    EXPECT_FALSE(Opt(image(8, 256), {}).setup());

    // The gaps between the artifacts are well over 100 columns, so each gets a block of its own.
    // The failing kind is second in the list and meets the middle artifact.
    cv::Mat img = image(60, 512);
    const ApdArtifact left = withOffset(img, 40, 50, ApdArtifactOrigin::Sun, 20.0);
    const ApdArtifact middle = withOffset(img, 200, 210, ApdArtifactOrigin::Sun, 15.0);
    const ApdArtifact right = withOffset(img, 400, 405, ApdArtifactOrigin::HighReflectivity, -10.0);
    const std::set<ApdArtifact> set{left, middle, right};

    for (K failing : {K::Throws, K::Unusable}) {
        TestOptimization o(img, set, {K::Meets, failing, K::Meets});
        ASSERT_TRUE(o.setup());
        EXPECT_TRUE(o.met()) << "the two solves ran at once";
        // A failed solve costs its own block and no more: setup still succeeds, the block is
        // dropped, and its artifact is absent from the result instead of appearing with values
        // that were never fitted.
        EXPECT_EQ(o.getBlocks().size(), 2u);
        const std::set<ApdArtifact> out = o.getOptimizedArtifacts();
        ASSERT_EQ(out.size(), 2u);
        for (const ApdArtifact& a : out) {
            EXPECT_NE(a.firstCol, 200);
            // Variables are corrections and have the opposite sign of the offset: 20 at column 40
            // gives -20, and -10 at column 400 gives 10. Both signs are allowed by the origins, so
            // no bound stands in the way.
            const double want = a.firstCol == 40 ? -20.0 : 10.0;
            for (const auto& [row, m] : a.variables)
                for (Eigen::Index k = 0; k < m.size(); ++k)
                    EXPECT_NEAR(m(0, k), want, 1e-3);
        }
    }
    // A cancel seen while the results are collected.
    auto cancel = std::make_shared<Cancelling>(1);
    TestOptimization o(img, set, {K::Unusable, K::Unusable, K::Unusable}, cancel);
    EXPECT_FALSE(o.setup());
}

TEST(ApdOptimizationSetup, RowsWithOnlyIgnoredTermsAreAcceptedAsConstants)
{
    cv::Mat img = image(30, 256);
    ApdArtifact a = withOffset(img, 60, 66, ApdArtifactOrigin::Sun, 18.0);
    // 15 of the 30 rows are ignored. They would ask for -518 where the others ask for -18, so even
    // a small share of them in the fit would break the tolerance of 1e-3 at the end.
    for (int r = 5; r < 20; ++r) {
        a.rowsToIgnore.insert(r);
        img.row(r).colRange(60, 66) += cv::Scalar(500.0);  // a disturbance the fit must not see
    }
    Opt o(img, {a});
    ASSERT_TRUE(o.setup());
    const auto& b = dynamic_cast<const Opt::OptimizationArtifactBlock&>(*o.getBlocks()[0]);
    EXPECT_TRUE(b.getSummary().IsSolutionUsable());
    // The ignored rows still get their residual blocks, though with no variables to change. The
    // solver has to accept such constant blocks, which is why the summary is tested as well as the
    // count.
    EXPECT_EQ(b.residualBlocks.size(), 30u);
    const std::set<ApdArtifact> out = o.getOptimizedArtifacts();
    ASSERT_EQ(out.size(), 1u);
    for (const auto& [row, m] : out.begin()->variables)
        for (Eigen::Index k = 0; k < m.size(); ++k)
            EXPECT_NEAR(m(0, k), -18.0, 1e-3);
}
