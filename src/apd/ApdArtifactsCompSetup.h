#pragma once
// The correction model of a set of APD artifacts in a reflectance scan line image of `width`
// columns (scan lines) and `height` rows (both halves, see ColRowConverter).
//
// The image columns that artifacts touch are grouped into blocks whose widths are powers of
// two; every block holds, for every image row, a corrector that adds up the parameterised
// correction shapes of the block's artifacts in that row. A shape is a spatial basis (an
// impulse per column of a PerColumn artifact, a box of height 1 / width for a Uniform one)
// times the artifact's variables, interpolated linearly between the two interpolation rows
// around the row (extrapolated outside them). Corrections are in grey values (0 .. 2047).
//
//   ApdArtifactsCompSetup s(artifacts, width, height, progress, cancel);
//   if (s.setup())
//       grey += s.calcCorrectionForPixel(grey, row, column);
//
// The APD artifacts compensation evaluates it as its correction model (ApdCorrectionModel).
// The optimisation derives from it and makes its own blocks (createArtifactBlock), whose row
// correctors are cost functions and whose solves fit the variables in place. The plain
// blocks made here keep the stored variables and solve nothing.
//
// After setup only calcCorrectionForPixel and getOptimizedArtifacts are used; both are const
// and may run on many threads. A setup is move-only: its correctors point into its own
// artifacts.
#include "calib/distance/ApdArtifact.h"
#include "calib/distance/ApdCorrectionModel.h"

#include "host/services/ICancelInfo.h"
#include "host/services/IProgress.h"

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <vector>

namespace Tz {

// A complex number of the spectral bases: the arithmetic of std::complex, with Smith's
// division, which gives NaN in both parts for a divisor 0 or with a NaN part.
template <class T>
struct ApdComplex {
    T real{};
    T imag{};

    constexpr ApdComplex() = default;
    constexpr ApdComplex(T re, T im = T(0)) : real(re), imag(im) {}

    constexpr ApdComplex& operator+=(const ApdComplex& o)
    {
        real += o.real;
        imag += o.imag;
        return *this;
    }
    constexpr ApdComplex& operator-=(const ApdComplex& o)
    {
        real -= o.real;
        imag -= o.imag;
        return *this;
    }
    constexpr ApdComplex& operator*=(const ApdComplex& o) { return *this = *this * o; }
    ApdComplex& operator/=(const ApdComplex& o) { return *this = *this / o; }

    friend constexpr ApdComplex operator+(ApdComplex a, const ApdComplex& b) { return a += b; }
    friend constexpr ApdComplex operator-(ApdComplex a, const ApdComplex& b) { return a -= b; }
    friend constexpr ApdComplex operator-(const ApdComplex& a) { return {-a.real, -a.imag}; }
    friend constexpr ApdComplex operator*(const ApdComplex& a, const ApdComplex& b)
    {
        return {a.real * b.real - a.imag * b.imag, a.real * b.imag + a.imag * b.real};
    }
    friend ApdComplex operator/(const ApdComplex& a, const ApdComplex& b)
    {
        constexpr T nan = std::numeric_limits<T>::quiet_NaN();
        const T c = b.real, d = b.imag;
        if (std::isnan(c) || std::isnan(d) || (c == T(0) && d == T(0)))
            return {nan, nan};
        T re, im, den;
        if (std::abs(c) > std::abs(d)) {
            const T r = d / c;
            den = c + d * r;
            re = (a.real + a.imag * r) / den;
            im = (a.imag - a.real * r) / den;
        } else {
            const T r = c / d;
            den = d + c * r;
            re = (a.real * r + a.imag) / den;
            im = (a.imag * r - a.real) / den;
        }
        if (std::isnan(den) || den == T(0))
            return {nan, nan};
        return {re, im};
    }
    friend constexpr bool operator==(const ApdComplex& a, const ApdComplex& b)
    {
        return a.real == b.real && a.imag == b.imag;
    }
};

} // namespace Tz

namespace Eigen {
template <>
struct NumTraits<Tz::ApdComplex<double>> : GenericNumTraits<Tz::ApdComplex<double>> {
    using Real = double;
    using NonInteger = Tz::ApdComplex<double>;
    using Literal = Tz::ApdComplex<double>;
    using Nested = Tz::ApdComplex<double>;
    enum {
        IsComplex = 1,
        IsInteger = 0,
        IsSigned = 1,
        RequireInitialization = 0,
        ReadCost = 2,
        AddCost = 2,
        MulCost = 6,
    };
    static Real epsilon() { return NumTraits<double>::epsilon(); }
    static Real dummy_precision() { return NumTraits<double>::dummy_precision(); }
    static int digits10() { return NumTraits<double>::digits10(); }
};
} // namespace Eigen

namespace Tz {

// The linear interpolation between interpolation rows (the policy of the image corrector).
struct ApdArtifactsLinearInterpolation {};

class ApdArtifactsCompSetup : public ApdCorrectionModel {
public:
    template <class T>
    using Complex = ApdComplex<T>;
    using RealRow = Eigen::Array<double, 1, Eigen::Dynamic>;
    using ComplexRow = Eigen::Array<Complex<double>, 1, Eigen::Dynamic>;
    // The variable arrays of an artifact's two bracketing interpolation rows (lower, upper).
    using VariablePair = std::pair<const double*, const double*>;

    // Variable index of basis or column i: i for PerColumn, 0 for Uniform.
    struct ParamIndex {
        bool uniform = false;
        size_t operator()(int i) const noexcept { return uniform ? 0 : static_cast<size_t>(i); }
    };

    // The bases of one artifact in one block; they depend on the block and the artifact's
    // columns only, so every row's term shares them. Each array is as long as the block is
    // wide. The plain blocks leave the spectral bases empty (nothing is fitted).
    struct TermBases {
        std::vector<std::shared_ptr<const ComplexRow>> spectral;
        std::vector<std::shared_ptr<const RealRow>> spatial;
    };

    // The contribution of one artifact to one row of one block. Basis i goes with the
    // variable paramIndex(i).
    struct ArtifactRowTerm {
        double weight = 0.0;  // of the upper interpolation row
        ParamIndex paramIndex;
        std::shared_ptr<const TermBases> bases;
        int columnOffset = 0;  // the artifact's first column minus the block's
        int columnCount = 0;   // the artifact's width
        bool ignored = false;  // the row is one of the artifact's rows to ignore
        int origin = 0;

        const std::vector<std::shared_ptr<const ComplexRow>>& spectralBases() const noexcept { return bases->spectral; }
        const std::vector<std::shared_ptr<const RealRow>>& spatialBases() const noexcept { return bases->spatial; }
    };

    class ImageCorrectorBase {
    public:
        virtual ~ImageCorrectorBase() = default;
        // The correction at a column of the block, from one variable pair per term, in term
        // order (ignored terms included).
        virtual double correction(std::span<const VariablePair> pairs, double reflectance, int column) const = 0;
    };

    template <class Interpolation>
    class ImageCorrector : public ImageCorrectorBase {
    public:
        explicit ImageCorrector(std::vector<ArtifactRowTerm> terms) : terms_(std::move(terms)) {}
        // The sum over the terms covering the column of the interpolated variable times the
        // spatial basis; the reflectance is not used.
        double correction(std::span<const VariablePair> pairs, double, int column) const override
        {
            double sum = 0.0;
            const size_t n = std::min(terms_.size(), pairs.size());
            for (size_t i = 0; i < n; ++i) {
                const ArtifactRowTerm& t = terms_[i];
                const int d = column - t.columnOffset;
                if (d < 0 || d >= t.columnCount)
                    continue;
                const size_t k = t.paramIndex(d);
                const double w = t.weight;
                const double v = w * pairs[i].second[k] + (1.0 - w) * pairs[i].first[k];
                sum += v * (*t.spatialBases()[k])[column];
            }
            return sum;
        }
        const std::vector<ArtifactRowTerm>& getTerms() const noexcept { return terms_; }

    protected:
        std::vector<ArtifactRowTerm> terms_;
    };

    class ArtifactBlock {
    public:
        ArtifactBlock(int start, int end, std::set<uint64_t> indices)
            : startCol(start), endCol(end), artifactIndices(std::move(indices))
        {
        }
        virtual ~ArtifactBlock() = default;
        ArtifactBlock(const ArtifactBlock&) = delete;
        ArtifactBlock& operator=(const ArtifactBlock&) = delete;

        // The plain block: the linear corrector over a copy of the terms.
        virtual std::shared_ptr<ImageCorrectorBase> createImageCorrector(ApdArtifactsCompSetup& setup, int row,
                                                                         const std::vector<ArtifactRowTerm>& terms,
                                                                         const std::vector<double*>& variables);
        // The plain block has nothing to fit: a deferred true.
        virtual std::future<bool> solve();
        // Whether the terms need spectral bases (a fit does; an evaluation does not).
        virtual bool needsSpectralBases() const { return false; }

        int width() const noexcept { return endCol - startCol; }
        // The corrector of an image row and its variable pairs; null when the row has none.
        const ImageCorrectorBase* correctorOfRow(int row, std::span<const VariablePair>& pairs) const noexcept
        {
            if (row < 0 || static_cast<size_t>(row) >= rowTable_.size() || !rowTable_[static_cast<size_t>(row)])
                return nullptr;
            const size_t n = artifactIndices.size();
            pairs = std::span<const VariablePair>(pairs_.data() + static_cast<size_t>(row) * n, n);
            return rowTable_[static_cast<size_t>(row)];
        }

        int startCol;
        int endCol;  // exclusive
        std::set<uint64_t> artifactIndices;
        std::map<int, std::shared_ptr<ImageCorrectorBase>> rowCorrectors;

    private:
        friend class ApdArtifactsCompSetup;
        // rowCorrectors by row, and per row one variable pair per artifact: the per-pixel
        // evaluation takes neither a map lookup nor an allocation.
        std::vector<const ImageCorrectorBase*> rowTable_;
        std::vector<VariablePair> pairs_;
    };

    ApdArtifactsCompSetup(const std::set<ApdArtifact>& artifacts, int width, int height,
                          std::shared_ptr<IProgress> progress = {}, std::shared_ptr<ICancelInfo> cancelInfo = {});
    ~ApdArtifactsCompSetup() override;
    ApdArtifactsCompSetup(const ApdArtifactsCompSetup&) = delete;
    ApdArtifactsCompSetup& operator=(const ApdArtifactsCompSetup&) = delete;
    ApdArtifactsCompSetup(ApdArtifactsCompSetup&&) = default;
    ApdArtifactsCompSetup& operator=(ApdArtifactsCompSetup&&) = default;

    // Builds the blocks, their row correctors and runs their solves. True when a block
    // remains; false without one, and on a cancellation seen after the blocks were determined.
    bool setup();
    // The correction of one image pixel: the sum over the blocks covering the column that
    // hold a corrector for the row; 0 elsewhere.
    double calcCorrectionForPixel(double reflectance, int row, int column) const override;
    // The artifacts of the remaining blocks with their variables as they stand, as a set.
    std::set<ApdArtifact> getOptimizedArtifacts() const override;
    // The model of the compensation (the factory installed at load): a plain setup of the
    // artifacts, set up; null when no block remains.
    static std::unique_ptr<ApdCorrectionModel> makeModel(const std::set<ApdArtifact>& artifacts, int width, int height);

    int getWidth() const noexcept { return width; }
    int getHeight() const noexcept { return height; }
    const std::vector<ApdArtifact>& getArtifacts() const noexcept { return artifacts; }
    const std::vector<std::shared_ptr<ArtifactBlock>>& getBlocks() const noexcept { return blocks; }

    // The in-place radix-2 decimation-in-time transform, unnormalised; N must be a power of
    // two (std::invalid_argument otherwise), N < 2 is left as it is.
    static void fftRadix2(ComplexRow& x);
    // Process-wide impulse bases of a block width w at position p (0 <= p < w), made on first
    // use: 1 at p and 0 elsewhere; and its transform divided by w.
    static std::shared_ptr<const RealRow> spatialImpulse(int w, int p);
    static std::shared_ptr<const ComplexRow> spectralImpulse(int w, int p);

protected:
    // The block kind of this setup; the plain one has no row correctors yet.
    virtual std::shared_ptr<ArtifactBlock> createArtifactBlock(int startCol, int endCol,
                                                               const std::set<uint64_t>& artifactIndices);

    std::shared_ptr<IProgress> progress;
    std::shared_ptr<ICancelInfo> cancelInfo;
    int width;
    int height;
    // A copy of the given set, in set order; an artifact's position is its identity here.
    std::vector<ApdArtifact> artifacts;
    std::vector<std::shared_ptr<ArtifactBlock>> blocks;

private:
    std::vector<std::shared_ptr<ArtifactBlock>> determineArtifactBlocks();
    // Whether the artifact can take part: a known type, two interpolation rows or more, each
    // with enough variables (or none at all), and columns inside the image.
    bool isUsable(const ApdArtifact& a) const;
    void buildRows(ArtifactBlock& block);
};

} // namespace Tz
