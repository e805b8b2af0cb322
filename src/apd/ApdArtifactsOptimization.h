#pragma once
// Fits the variables of detected APD artifacts so that every corrected image row inside an
// artifact block carries as little high-frequency energy as possible.
//
//   Tz::ApdArtifactsOptimization o(result.scanlineImage, result.artifacts, progress, cancel);
//   if (o.setup())                                  // builds and solves every block
//       store(o.getOptimizedArtifacts());           // the fitted variables
//
// Every block is one least-squares problem with a residual block per image row: the cost of a
// row is sum_j j^2 |S_j|^2 over the first half of the spectrum S of the corrected row (divided
// by the block width), so the row's mean is free and a smooth row costs little. The solves run
// as tasks of their own while the next blocks are built, each with every hardware thread.
// Blocks hold disjoint artifacts, so concurrent solves write disjoint variable arrays.
//
// The image (CV_16S, both scan halves stacked) is held as a header: its data are shared, not
// copied, and stay alive for the optimisation's life.
#include "apd/ApdArtifactsCompSetup.h"

#include <ceres/cost_function.h>
#include <ceres/problem.h>
#include <ceres/solver.h>

#include <opencv2/core/mat.hpp>

namespace Tz {

class ApdArtifactsOptimization : public ApdArtifactsCompSetup {
public:
    using RowVector = Eigen::Matrix<double, 1, Eigen::Dynamic>;

    // The cost of one row of one block, and that row's image corrector. Parameters: two
    // variable arrays (lower, upper interpolation row) per term that is not ignored, in term
    // order; residuals: j Re S_j and j Im S_j for j < N / 2.
    template <class Interpolation>
    class SpectrumEnergyCostFunction : public ImageCorrector<Interpolation>, public ceres::CostFunction {
    public:
        // `row`: the image values of the row inside the block (its width N a power of two).
        SpectrumEnergyCostFunction(const RowVector& row, std::vector<ArtifactRowTerm> terms);
        bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override;

        const ComplexRow& getRowSpectrum() const noexcept { return rowSpectrum; }
        int getBlockWidth() const noexcept { return blockWidth; }

    private:
        ComplexRow rowSpectrum;  // the first N / 2 values of the row's transform, divided by N
        int blockWidth;
    };

    // What became of a block's solve (kept when setup removes the block).
    struct SolveReport {
        int startCol = 0;
        int endCol = 0;
        bool started = false;
        bool usable = false;
        int iterations = 0;
        double cost = 0.0;  // final
    };

    class OptimizationArtifactBlock : public ArtifactBlock {
    public:
        OptimizationArtifactBlock(int start, int end, std::set<uint64_t> indices);
        ~OptimizationArtifactBlock() override;

        // The row's cost function, added to the block's problem with the variable pointers and
        // bounded by the terms' origins. InternalErrorException for a setup that is no
        // optimisation and for sizes out of step with the pointers (the problem unchanged).
        std::shared_ptr<ImageCorrectorBase> createImageCorrector(ApdArtifactsCompSetup& setup, int row,
                                                                 const std::vector<ArtifactRowTerm>& terms,
                                                                 const std::vector<double*>& variables) override;
        // Solves the problem on a task of its own; yields whether the solution is usable.
        std::future<bool> solve() override;
        bool needsSpectralBases() const override { return true; }

        const ceres::Solver::Summary& getSummary() const noexcept { return summary; }
        ceres::Problem& getProblem() noexcept { return *problem; }

        std::map<int, ceres::ResidualBlockId> residualBlocks;
        // Filled when the solve starts and ends; the optimisation keeps it.
        std::shared_ptr<SolveReport> report = std::make_shared<SolveReport>();

    protected:
        // The problem is destroyed before the row correctors that own its cost functions.
        std::unique_ptr<ceres::Problem> problem;
        ceres::Solver::Summary summary;

    private:
        bool unknownOriginLogged_ = false;
    };

    ApdArtifactsOptimization(const cv::Mat& image, const std::set<ApdArtifact>& artifacts,
                             std::shared_ptr<IProgress> progress = {}, std::shared_ptr<ICancelInfo> cancelInfo = {});

    // The image values of a row at the columns [startCol, endCol), as doubles.
    RowVector getSubImage(int row, int startCol, int endCol) const;
    // The correction of every pixel, rounded and saturated to 16 bits (CV_16S, the image's size).
    cv::Mat createCorrectionImage() const;
    const cv::Mat& getImage() const noexcept { return image_; }
    // The solves setup started, in block order (removed blocks included); read after setup.
    std::vector<SolveReport> getSolveReports() const;

    // Keeps the solver's logging libraries and OpenMP runtime loaded for the life of the process
    // (called when the library loads): they register global flags and keep blocks of their
    // own when they load, which an unload with the library would lose each time.
    static void keepSolverLibrariesLoaded();

protected:
    std::shared_ptr<ArtifactBlock> createArtifactBlock(int startCol, int endCol,
                                                       const std::set<uint64_t>& artifactIndices) override;

private:
    cv::Mat image_;
    std::vector<std::shared_ptr<const SolveReport>> reports_;
};

} // namespace Tz
