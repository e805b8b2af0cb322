/*
 * Fits the artifact corrections of an image so that each corrected row has as little
 * high-frequency energy as possible. The image is split into blocks of columns, each with its own
 * Ceres problem: createImageCorrector adds one residual block per image row, and solve minimises
 * them together in a thread of its own. The problem only points to the cost functions, which
 * belong to the row correctors, so these have to live until the solve is over. Block and
 * optimisation share a report through which the outcome is read, and createCorrectionImage
 * evaluates the correction for every pixel.
 */
#include "apd/ApdArtifactsOptimization.h"

#include "host/base/Exceptions.h"
#include "host/model/Models.h"
#include "scan/load/HardwareThreads.h"

#include <dlfcn.h>
#include <gflags/gflags.h>
#include <glog/logging.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace Tz {

namespace {

constexpr const char* SOURCE = "ApdArtifactsOptimization";
constexpr const char* CREATE_CORRECTOR = "Tz::ApdArtifactsOptimization::OptimizationArtifactBlock::createImageCorrector";
// Leaves a little room beyond zero, so that a parameter of exactly 0 lies inside its one-sided
// bound and not on it.
constexpr double BOUND = 1e-7;

} // namespace

// ---- the cost function ---------------------------------------------------------------------

template <class Interpolation>
ApdArtifactsOptimization::SpectrumEnergyCostFunction<Interpolation>::SpectrumEnergyCostFunction(
    const RowVector& row, std::vector<ArtifactRowTerm> terms)
    : ImageCorrector<Interpolation>(std::move(terms)), blockWidth(static_cast<int>(row.size()))
{
    // Every term that is not ignored contributes two parameter blocks of equal size, one for the
    // lower and one for the upper supporting row. Terms with 3 and 2 bases give the sizes 3, 3, 2,
    // 2. Evaluate and the caller's variables have to follow the same order.
    for (const ArtifactRowTerm& t : this->terms_) {
        if (t.ignored)
            continue;
        const auto n = static_cast<int32_t>(t.spectralBases().size());
        mutable_parameter_block_sizes()->push_back(n);
        mutable_parameter_block_sizes()->push_back(n);
    }
    // Half the residuals are real parts and half imaginary parts, which fills the width exactly
    // when it is even. The radix-2 transform asks for a power of two anyway.
    set_num_residuals(blockWidth);
    ComplexRow spectrum(blockWidth);
    for (int i = 0; i < blockWidth; ++i)
        spectrum[i] = Complex<double>(row[i], 0.0);
    fftRadix2(spectrum);
    const double n = static_cast<double>(blockWidth);
    // The row is real, so the upper half of its spectrum mirrors the lower one and is not kept.
    // Dividing by n makes bin 0 the mean: a row of eight 5s gives 40 / 8 = 5. Evaluate adds the
    // bases to these values unscaled, so they have to use the same scale.
    rowSpectrum.resize(blockWidth / 2);
    for (int j = 0; j < blockWidth / 2; ++j)
        rowSpectrum[j] = Complex<double>(spectrum[j].real / n, spectrum[j].imag / n);
}

template <class Interpolation>
bool ApdArtifactsOptimization::SpectrumEnergyCostFunction<Interpolation>::Evaluate(double const* const* parameters,
                                                                                 double* residuals,
                                                                                 double** jacobians) const
{
    const int h = blockWidth / 2;
    const std::vector<int32_t>& sizes = parameter_block_sizes();
    // Ceres passes null for the whole array when it wants residuals only, and for single blocks
    // whose derivatives it does not need. The others are cleared because the loops below add to
    // them.
    if (jacobians)
        for (size_t b = 0; b < sizes.size(); ++b)
            if (jacobians[b])
                std::fill_n(jacobians[b], static_cast<size_t>(blockWidth) * static_cast<size_t>(sizes[b]), 0.0);

    // The corrected row's spectrum, real and imaginary parts apart for the inner loops.
    // (On the stack for the usual widths; Ceres evaluates rows on several threads.)
    constexpr int SMALL = 256;
    std::array<double, 2 * SMALL> small;
    std::vector<double> large;
    double* re = small.data();
    if (h > SMALL) {
        large.resize(2 * static_cast<size_t>(h));
        re = large.data();
    }
    // The imaginary parts start at 256 for small rows and directly behind the real parts for large
    // ones. With h = 128 they start at 256 in the array; with h = 300 they start at 300 in a
    // vector of 600.
    double* im = re + std::max(h, SMALL);
    for (int j = 0; j < h; ++j) {
        re[size_t(j)] = rowSpectrum[j].real;
        im[size_t(j)] = rowSpectrum[j].imag;
    }
    // Counts parameter blocks, not terms: it moves on by two, and not at all for an ignored term,
    // as the constructor laid them out.
    size_t block = 0;
    for (const ArtifactRowTerm& t : this->terms_) {
        if (t.ignored)
            continue;
        const double w = t.weight;
        const double* p0 = parameters[block];
        const double* p1 = parameters[block + 1];
        // Serves both blocks of the term, as their sizes are equal.
        const int n0 = sizes[block];
        double* j0 = jacobians ? jacobians[block] : nullptr;
        double* j1 = jacobians ? jacobians[block + 1] : nullptr;
        const auto& bases = t.spectralBases();
        for (size_t i = 0; i < bases.size(); ++i) {
            const size_t k = t.paramIndex(static_cast<int>(i));
            // The parameter of this row is interpolated between the two supporting rows. A weight
            // of 0.25 between 2 and 6 gives 0.25 * 6 + 0.75 * 2 = 3.
            const double v = w * p1[k] + (1.0 - w) * p0[k];
            const ComplexRow& a = *bases[i];
            for (int j = 0; j < h; ++j) {
                re[size_t(j)] += v * a[j].real;
                im[size_t(j)] += v * a[j].imag;
            }
            // d residual / d p: j (1 - w) A_i[j] for the lower row, j w A_i[j] for the upper.
            for (auto [jac, f] : {std::pair{j0, 1.0 - w}, std::pair{j1, w}}) {
                if (!jac)
                    continue;
                // Ceres expects the Jacobian row by row, with n0 values per residual. For h = 4,
                // n0 = 3, j = 2 and k = 1 the real part goes to index 7 and the imaginary part to
                // (4 + 2) * 3 + 1 = 19. Bin 0 is left out because its factor is 0 and the entries
                // are cleared already.
                for (int j = 1; j < h; ++j) {
                    const double s = double(j) * f;
                    jac[size_t(j) * size_t(n0) + k] += s * a[j].real;
                    jac[size_t(h + j) * size_t(n0) + k] += s * a[j].imag;
                }
            }
        }
        block += 2;
    }
    if (residuals)
        for (int j = 0; j < h; ++j) {
            // The factor j makes a bin cost more the higher its frequency. A constant offset sits
            // in bin 0 and costs nothing, so the fit smooths the row without being drawn towards
            // any brightness.
            residuals[j] = double(j) * re[size_t(j)];
            residuals[h + j] = double(j) * im[size_t(j)];
        }
    return true;
}

// The template's members are defined in this source file, so another interpolation needs an
// instantiation here before it can be linked.
template class ApdArtifactsOptimization::SpectrumEnergyCostFunction<ApdArtifactsLinearInterpolation>;

// ---- the block -----------------------------------------------------------------------------

ApdArtifactsOptimization::OptimizationArtifactBlock::OptimizationArtifactBlock(int start, int end,
                                                                               std::set<uint64_t> indices)
    : ArtifactBlock(start, end, std::move(indices))
{
    ceres::Problem::Options options;
    // The row correctors own the cost functions.
    options.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    problem = std::make_unique<ceres::Problem>(options);
}

ApdArtifactsOptimization::OptimizationArtifactBlock::~OptimizationArtifactBlock() = default;

std::shared_ptr<ApdArtifactsCompSetup::ImageCorrectorBase>
ApdArtifactsOptimization::OptimizationArtifactBlock::createImageCorrector(ApdArtifactsCompSetup& setup, int row,
                                                                          const std::vector<ArtifactRowTerm>& terms,
                                                                          const std::vector<double*>& variables)
{
    // The row's pixels come from the optimisation, so no other kind of setup can be served.
    auto* optimization = dynamic_cast<ApdArtifactsOptimization*>(&setup);
    if (!optimization)
        throw InternalErrorException(Kr_1_1::String(L"Expected to be called from optimization."), CREATE_CORRECTOR,
                                     SOURCE, __LINE__);
    using Cost = SpectrumEnergyCostFunction<ApdArtifactsLinearInterpolation>;
    auto cost = std::make_shared<Cost>(optimization->getSubImage(row, startCol, endCol), terms);
    // Ceres ends the process on sizes out of step with the pointers: checked before adding.
    const std::vector<int32_t>& sizes = cost->parameter_block_sizes();
    // variables has to hold two pointers for every term that is not ignored, in the order of the
    // terms.
    if (sizes.size() != variables.size())
        throw InternalErrorException(Kr_1_1::String(L"Mismatch in parameters and block size."), CREATE_CORRECTOR,
                                     SOURCE, __LINE__);

    // A corrector made again for a row replaces the row's residual block: the old one's cost
    // function goes with the old corrector.
    if (const auto it = residualBlocks.find(row); it != residualBlocks.end()) {
        problem->RemoveResidualBlock(it->second);
        residualBlocks.erase(it);
    }
    // The null loss function means plain squared residuals. This call also makes the variables
    // known to the problem, which Ceres requires before the bounds below can be set.
    residualBlocks[row] = problem->AddResidualBlock(cost.get(), nullptr, variables);

    for (const ArtifactRowTerm& t : terms) {
        if (t.ignored)
            continue;
        const bool lower = t.origin == static_cast<int>(ApdArtifactOrigin::HighReflectivity);
        const bool upper = t.origin == static_cast<int>(ApdArtifactOrigin::Sun);
        if (!lower && !upper) {
            // Once per block: every row of the block holds the term.
            if (!unknownOriginLogged_)
                Models::appendLogMsgExt("Unknown APD artifacts origin.", host::log::Warning, SOURCE, __LINE__,
                                        CREATE_CORRECTOR);
            unknownOriginLogged_ = true;
            // The term is still part of the cost and gets fitted; it just adds no bounds.
            continue;
        }
        // A high-reflectivity artifact only raises the reflectance, a sun artifact only lowers
        // it; the bounds hold for every variable of the row.
        for (size_t b = 0; b < variables.size(); ++b)
            for (int k = 0; k < sizes[b]; ++k) {
                if (lower)
                    problem->SetParameterLowerBound(variables[b], k, -BOUND);
                else
                    problem->SetParameterUpperBound(variables[b], k, BOUND);
            }
    }
    return cost;
}

std::future<bool> ApdArtifactsOptimization::OptimizationArtifactBlock::solve()
{
    // Set before the thread starts, so the block counts as started even if its solution turns out
    // unusable.
    report->startCol = startCol;
    report->endCol = endCol;
    report->started = true;
    // The thread writes to the block and its report, so the block has to outlive the future, and
    // the report is complete only once the future is ready. Dropping the future blocks until the
    // solve has ended.
    return std::async(std::launch::async, [this] {
        ceres::Solver::Options options;
        options.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
        // 0 threads is no valid configuration: the solve would fail.
        options.num_threads = std::max(1, hardwareThreadCount());
        ceres::Solve(options, problem.get(), &summary);
        report->usable = summary.IsSolutionUsable();
        // Rejected steps count too, so this is the number of steps tried, not of improvements.
        report->iterations = summary.num_successful_steps + summary.num_unsuccessful_steps;
        report->cost = summary.final_cost;
        return report->usable;
    });
}

// ---- the optimisation ----------------------------------------------------------------------

ApdArtifactsOptimization::ApdArtifactsOptimization(const cv::Mat& image, const std::set<ApdArtifact>& artifacts,
                                                   std::shared_ptr<IProgress> progress,
                                                   std::shared_ptr<ICancelInfo> cancelInfo)
    : ApdArtifactsCompSetup(artifacts, image.cols, image.rows, std::move(progress), std::move(cancelInfo)),
      image_(image)
{
    // Rows are read as int16_t later, which any other pixel type would turn into wrong values or
    // reads past the row. An empty image is accepted. image_ shares the caller's pixels, so they
    // should not change while the optimisation is in use.
    if (!image_.empty() && (image_.type() != CV_16SC1 || image_.dims != 2))
        throw InternalErrorException(Kr_1_1::String(L"The APD scan line image is not one channel of 16-bit values."),
                                     "Tz::ApdArtifactsOptimization::ApdArtifactsOptimization", SOURCE, __LINE__);
}

std::shared_ptr<ApdArtifactsCompSetup::ArtifactBlock>
ApdArtifactsOptimization::createArtifactBlock(int startCol, int endCol, const std::set<uint64_t>& artifactIndices)
{
    auto b = std::make_shared<OptimizationArtifactBlock>(startCol, endCol, artifactIndices);
    // The list takes the block's own report, so what solve writes there shows up in
    // getSolveReports.
    reports_.push_back(b->report);
    return b;
}

std::vector<ApdArtifactsOptimization::SolveReport> ApdArtifactsOptimization::getSolveReports() const
{
    std::vector<SolveReport> out;
    // Blocks that were created but never solved are left out.
    for (const auto& r : reports_)
        if (r->started)
            out.push_back(*r);
    return out;
}

ApdArtifactsOptimization::RowVector ApdArtifactsOptimization::getSubImage(int row, int startCol, int endCol) const
{
    // endCol is exclusive and may equal the image width; equal start and end give an empty row.
    // Columns 64 to 128 give 64 values.
    if (row < 0 || row >= image_.rows || startCol < 0 || endCol > image_.cols || startCol > endCol)
        throw InternalErrorException(Kr_1_1::String(L"Image range outside the APD scan line image."),
                                     "Tz::ApdArtifactsOptimization::getSubImage", SOURCE, __LINE__);
    RowVector out(endCol - startCol);
    const int16_t* p = image_.ptr<int16_t>(row);
    for (int c = startCol; c < endCol; ++c)
        out[c - startCol] = static_cast<double>(p[c]);
    return out;
}

cv::Mat ApdArtifactsOptimization::createCorrectionImage() const
{
    cv::Mat out(image_.rows, image_.cols, CV_16SC1, cv::Scalar(0));
    for (int r = 0; r < image_.rows; ++r) {
        const int16_t* in = image_.ptr<int16_t>(r);
        int16_t* o = out.ptr<int16_t>(r);
        for (int c = 0; c < image_.cols; ++c) {
            const double v = std::round(calcCorrectionForPixel(static_cast<double>(in[c]), r, c));
            // NaN is handled first because clamp would hand it on and its conversion to an integer
            // is undefined. Other values are limited after rounding, so 40000.4 becomes 32767.
            o[c] = std::isnan(v) ? int16_t(0) : static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
        }
    }
    return out;
}

void ApdArtifactsOptimization::keepSolverLibrariesLoaded()
{
    using SetOption = std::string (*)(const char*, const char*);
    // One address from glog and one from gflags, enough for dladdr to find the file each was
    // loaded from. The cast names the exact function type whose address is taken.
    const void* symbols[] = {reinterpret_cast<const void*>(&google::IsGoogleLoggingInitialized),
                             reinterpret_cast<const void*>(static_cast<SetOption>(&google::SetCommandLineOption))};
    // Nothing new gets loaded, since RTLD_NOLOAD only reaches libraries already in the process. A
    // failed lookup is passed over and leaves that library as it was.
    for (const void* symbol : symbols) {
        Dl_info info{};
        // Marks the loaded library as never to be unloaded; the handle is not needed.
        if (dladdr(symbol, &info) != 0 && info.dli_fname)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    // The OpenMP runtime of the sparse Cholesky keeps a block of its own; only when loaded.
    dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace Tz
