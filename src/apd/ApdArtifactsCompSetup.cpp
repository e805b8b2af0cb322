/*
 * Turns a set of artifacts into blocks of image columns with one corrector per image row, and sums
 * their corrections for a pixel. setup() drives the work: column ranges are grouped, split and
 * resized, missing variables become zeros, buildRows fills the row tables, and the result of a
 * block's solve decides whether it stays. The tables hold raw pointers into the variable arrays of
 * `artifacts`, so the zeros must exist before buildRows and the arrays must not be reallocated
 * after it. calcCorrectionForPixel only reads those tables and gives 0 before setup() has run. The
 * impulse bases come from two caches shared by all setups.
 */
#include "apd/ApdArtifactsCompSetup.h"

#include "host/model/Models.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <unordered_map>

namespace Tz {

namespace {

constexpr const char* SOURCE = "ApdArtifactsCompSetup";
constexpr int MARGIN = 10;  // columns added on both sides of an artifact when grouping

// The caller passes its own __LINE__; taken in here it would be the same for both messages.
void warn(const char* text, int line)
{
    Models::appendLogMsgExt(text, host::log::Warning, SOURCE, line, "Tz::ApdArtifactsCompSetup::setup");
}

// Entries made on demand and kept for the life of the library. A miss is built outside the
// lock; when two threads build the same entry, the first insert wins and both get it.
template <class Row>
class ImpulseCache {
public:
    template <class Build>
    std::shared_ptr<const Row> get(int w, int p, Build build)
    {
        // Width in the high half, position in the low half. The step through uint32_t keeps a
        // negative p from sign-extending into the width's bits.
        const uint64_t key = (uint64_t(uint32_t(w)) << 32) | uint32_t(p);
        {
            std::lock_guard lock(mutex_);
            if (auto it = map_.find(key); it != map_.end())
                return it->second;
        }
        // If build throws, nothing has been inserted and the next call for the key tries again.
        std::shared_ptr<const Row> made = build();
        std::lock_guard lock(mutex_);
        return map_.emplace(key, std::move(made)).first->second;
    }

private:
    std::mutex mutex_;
    std::unordered_map<uint64_t, std::shared_ptr<const Row>> map_;
};

ImpulseCache<ApdArtifactsCompSetup::RealRow>& spatialCache()
{
    // A function-local static is made on the first call, and the language makes that safe when
    // several threads arrive together.
    static ImpulseCache<ApdArtifactsCompSetup::RealRow> c;
    return c;
}

ImpulseCache<ApdArtifactsCompSetup::ComplexRow>& spectralCache()
{
    static ImpulseCache<ApdArtifactsCompSetup::ComplexRow> c;
    return c;
}

// The transform of a real row divided by its length.
std::shared_ptr<const ApdArtifactsCompSetup::ComplexRow> spectrumOf(const ApdArtifactsCompSetup::RealRow& row)
{
    auto s = std::make_shared<ApdArtifactsCompSetup::ComplexRow>(row.size());
    for (Eigen::Index i = 0; i < row.size(); ++i)
        (*s)[i] = ApdArtifactsCompSetup::Complex<double>(row[i], 0.0);
    ApdArtifactsCompSetup::fftRadix2(*s);
    const double n = static_cast<double>(row.size());
    for (Eigen::Index i = 0; i < s->size(); ++i)
        (*s)[i] = ApdArtifactsCompSetup::Complex<double>((*s)[i].real / n, (*s)[i].imag / n);
    return s;
}

// The test for w > 0 comes first because the lowest int, read as unsigned, has a single bit set
// and would pass.
bool isPowerOfTwo(int w) { return w > 0 && std::has_single_bit(static_cast<unsigned>(w)); }

// The interpolation rows around a row: the first one above it (the last one when none is; the
// second when that is the first) and the one before that; weight is the upper row's share.
struct Bracket {
    int lower = 0, upper = 0;
    double weight = 0.0;
};

// Needs at least two rows, which isUsable ensures. With rows {0, 10, 20}, row 14 gives 10, 20 and
// weight 0.4; row 10 gives 10, 20 and weight 0; row 25 gives 10, 20 and weight 1.5. With rows {5,
// 15}, row 0 gives 5, 15 and weight -0.5. A weight outside 0 to 1 is what extrapolates.
Bracket bracketOf(const std::set<int>& rows, int r)
{
    auto u = rows.upper_bound(r);
    if (u == rows.end())
        u = std::prev(rows.end());
    if (u == rows.begin())
        u = std::next(u);
    const auto l = std::prev(u);
    return {*l, *u, (double(r) - double(*l)) / (double(*u) - double(*l))};
}

} // namespace

// ---- blocks --------------------------------------------------------------------------------

std::shared_ptr<ApdArtifactsCompSetup::ImageCorrectorBase>
ApdArtifactsCompSetup::ArtifactBlock::createImageCorrector(ApdArtifactsCompSetup&, int,
                                                           const std::vector<ArtifactRowTerm>& terms,
                                                           const std::vector<double*>&)
{
    // The variables are not kept here: correction() receives the row's pairs at each call, as
    // correctorOfRow hands them out.
    return std::make_shared<ImageCorrector<ApdArtifactsLinearInterpolation>>(terms);
}

std::future<bool> ApdArtifactsCompSetup::ArtifactBlock::solve()
{
    // Deferred means no thread is started; the lambda runs inside the get() in setup().
    return std::async(std::launch::deferred, [] { return true; });
}

// ---- the setup -----------------------------------------------------------------------------

ApdArtifactsCompSetup::ApdArtifactsCompSetup(const std::set<ApdArtifact>& set, int w, int h,
                                             std::shared_ptr<IProgress> p, std::shared_ptr<ICancelInfo> c)
    : progress(std::move(p)), cancelInfo(std::move(c)), width(w), height(h), artifacts(set.begin(), set.end())
{
}

ApdArtifactsCompSetup::~ApdArtifactsCompSetup() = default;

std::shared_ptr<ApdArtifactsCompSetup::ArtifactBlock>
ApdArtifactsCompSetup::createArtifactBlock(int startCol, int endCol, const std::set<uint64_t>& indices)
{
    return std::make_shared<ArtifactBlock>(startCol, endCol, indices);
}

// The later steps index without further checks and rely on these conditions: bracketOf on two
// rows, the coverage array on columns inside the image, and the correctors on enough variables per
// row.
bool ApdArtifactsCompSetup::isUsable(const ApdArtifact& a) const
{
    if (a.type != ApdArtifactType::PerColumn && a.type != ApdArtifactType::Uniform)
        return false;
    if (a.rows.size() < 2 || a.width() <= 0 || a.firstCol < 0 || a.lastCol > width)
        return false;
    if (a.variables.empty())
        return true;  // setup gives it zeros
    // A PerColumn artifact reads one variable per column, a Uniform one reads index 0 for every
    // column.
    const Eigen::Index needed = a.type == ApdArtifactType::PerColumn ? a.width() : 1;
    for (int r : a.rows) {
        const auto it = a.variables.find(r);
        if (it == a.variables.end() || it->second.size() < needed)
            return false;
    }
    return true;
}

std::vector<std::shared_ptr<ApdArtifactsCompSetup::ArtifactBlock>> ApdArtifactsCompSetup::determineArtifactBlocks()
{
    // Artifacts that cannot be evaluated join no block, so no block sees an array twice or
    // reads past one.
    std::set<uint64_t> remaining;
    bool leftOut = false;
    for (uint64_t i = 0; i < artifacts.size(); ++i) {
        if (isUsable(artifacts[i]))
            remaining.insert(i);
        else
            leftOut = true;
    }
    if (leftOut)
        warn("APD artifact left out of the compensation setup.", __LINE__);

    // 1. Grouping: an artifact joins when its columns overlap the group's widened range.
    std::vector<std::shared_ptr<ArtifactBlock>> result;
    while (!remaining.empty()) {
        // The lowest remaining index seeds the group, so block order follows artifact order before
        // the later steps rearrange it.
        const uint64_t v = *remaining.begin();
        remaining.erase(remaining.begin());
        std::set<uint64_t> group{v};
        int start = std::max(0, artifacts[v].firstCol - MARGIN);
        int end = std::min(width, artifacts[v].lastCol + MARGIN);
        for (bool joined = true; joined;) {
            joined = false;
            for (auto it = remaining.begin(); it != remaining.end(); ++it) {
                const ApdArtifact& a = artifacts[*it];
                // Only the group's range is widened, not the candidate's. In a wide image a group
                // of columns 100 to 110 (end exclusive) spans 90 to 120: an artifact starting at
                // 119 joins, one starting at 120 does not.
                if (a.firstCol < end && a.lastCol > start) {
                    group.insert(*it);
                    start = std::min(start, std::max(0, a.firstCol - MARGIN));
                    end = std::max(end, std::min(width, a.lastCol + MARGIN));
                    // The erase invalidates the iterator, and the wider range may now reach
                    // artifacts already passed over, so the scan starts again from the beginning.
                    remaining.erase(it);
                    joined = true;
                    break;
                }
            }
        }
        result.push_back(createArtifactBlock(start, end, group));
    }

    // 2. Splitting of blocks wider than a quarter of the image at their widest gap.
    const int limit = width / 4;
    std::vector<std::shared_ptr<ArtifactBlock>> work, kept;
    // Blocks within the limit are final here; the wider ones form a queue that grows while it is
    // worked through.
    for (auto& b : result)
        (b->width() > limit ? work : kept).push_back(std::move(b));
    result = std::move(kept);
    for (size_t next = 0; next < work.size(); ++next) {
        // A copy of the pointer, since the push_back below may reallocate work while b is still in
        // use.
        const std::shared_ptr<ArtifactBlock> b = work[next];
        if (b->artifactIndices.size() == 1)
            continue;
        // Marks columns with 1 instead of counting artifacts, so that overlapping artifacts still
        // give differences of only -1, 0 or 1.
        std::vector<int> coverage(static_cast<size_t>(width), 0);
        for (uint64_t i : b->artifactIndices)
            std::fill(coverage.begin() + artifacts[i].firstCol, coverage.begin() + artifacts[i].lastCol, 1);
        std::map<int, std::pair<int, int>> gaps;  // by length; a later one of a length replaces
        // Stays -1 until the first covered stretch ends, so the empty columns before the first
        // artifact are no gap. Those after the last one have no rising edge and are not recorded
        // either.
        int gapStart = -1;
        for (int c = 1; c < width; ++c) {
            const int diff = coverage[size_t(c)] - coverage[size_t(c - 1)];
            if (diff == -1)
                gapStart = c;
            else if (diff == 1 && gapStart != -1)
                gaps[c - gapStart] = {gapStart, c};
        }
        if (gaps.empty())
            continue;
        // The widest gap, and the rightmost among equals. Artifacts at 10-20, 50-60 and 70-80
        // leave gaps {20, 50} and {60, 70}; the first is chosen, the left part ends at 50 and the
        // right part begins at 20.
        const auto [gs, ge] = gaps.rbegin()->second;
        // No artifact covers a column of the gap, so each falls on exactly one side and neither
        // side is empty. Both parts keep the gap columns and so overlap there, which is harmless
        // to the sum because an artifact belongs to one part only.
        std::set<uint64_t> left, right;
        for (uint64_t i : b->artifactIndices) {
            if (artifacts[i].lastCol < ge)
                left.insert(i);
            if (artifacts[i].firstCol > gs)
                right.insert(i);
        }
        // A part that is still too wide goes back into the queue. It has fewer artifacts than its
        // parent, so the splitting ends.
        for (auto part : {createArtifactBlock(b->startCol, ge, left), createArtifactBlock(gs, b->endCol, right)})
            (part->width() > limit ? work : result).push_back(part);
    }

    // 3. Power-of-two widths, at least 64 unless the width already is a power of two.
    std::vector<std::shared_ptr<ArtifactBlock>> sized;
    for (auto& b : result) {
        const int w = b->width();
        // Computed in 64 bits because the next power of two may not fit an int; it is narrowed
        // only after the comparison with the image width.
        const int64_t target =
            isPowerOfTwo(w) ? w : std::max<int64_t>(64, static_cast<int64_t>(std::bit_ceil(static_cast<uint64_t>(w))));
        if (target > width) {
            warn("APD artifact block wider than the image dropped.", __LINE__);
            continue;
        }
        // The added columns go half to each side, the odd one to the right: width 37 becomes 64
        // with 13 columns on the left and 14 on the right.
        const int d = static_cast<int>(target) - w;
        b->startCol -= d / 2;
        b->endCol += d - d / 2;
        // At an image edge the block is shifted instead of cut, which keeps the power-of-two
        // width. It fits because target is at most the image width, and it still covers its old
        // columns.
        if (b->startCol < 0) {
            b->startCol = 0;
            b->endCol = static_cast<int>(target);
        } else if (b->endCol > width) {
            b->startCol = width - static_cast<int>(target);
            b->endCol = width;
        }
        sized.push_back(std::move(b));
    }
    return sized;
}

// Bases are built once per artifact and shared by its terms in every row; weights, ignore flags
// and variable pointers are set per row. Requires final block columns and an array in `variables`
// for each interpolation row.
void ApdArtifactsCompSetup::buildRows(ArtifactBlock& b)
{
    const int bw = b.width();
    // Ascending index order. Terms and pairs both use position j in this list, and correction()
    // matches them by that position.
    const std::vector<uint64_t> members(b.artifactIndices.begin(), b.artifactIndices.end());
    const size_t n = members.size();
    std::vector<std::shared_ptr<const TermBases>> bases;
    bases.reserve(n);
    for (uint64_t i : members) {
        const ApdArtifact& a = artifacts[i];
        auto t = std::make_shared<TermBases>();
        // Not negative, and offset plus the artifact's width stays within bw, because a block
        // covers its artifacts completely.
        const int offset = a.firstCol - b.startCol;
        if (a.type == ApdArtifactType::PerColumn) {
            for (int c = 0; c < a.width(); ++c) {
                t->spatial.push_back(spatialImpulse(bw, offset + c));
                if (b.needsSpectralBases())
                    t->spectral.push_back(spectralImpulse(bw, offset + c));
            }
        } else {
            auto box = std::make_shared<RealRow>(RealRow::Zero(bw));
            // The box sums to 1, as an impulse does: with width 4, a variable of 8 adds 2 in each
            // of the four columns.
            box->segment(offset, a.width()).setConstant(1.0 / a.width());
            if (b.needsSpectralBases())
                t->spectral.push_back(spectrumOf(*box));
            // Moved last, since spectrumOf above still reads the box.
            t->spatial.push_back(std::move(box));
        }
        bases.push_back(std::move(t));
    }

    b.rowTable_.assign(static_cast<size_t>(height), nullptr);
    b.pairs_.assign(static_cast<size_t>(height) * n, VariablePair{nullptr, nullptr});
    // Reused and overwritten for each row, so a createImageCorrector override must copy the terms
    // it wants to keep.
    std::vector<ArtifactRowTerm> terms(n);
    std::vector<double*> variables;
    for (int r = 0; r < height; ++r) {
        variables.clear();
        for (size_t j = 0; j < n; ++j) {
            ApdArtifact& a = artifacts[members[j]];
            const Bracket k = bracketOf(a.rows, r);
            ArtifactRowTerm& t = terms[j];
            t.weight = k.weight;
            t.paramIndex = ParamIndex{a.type == ApdArtifactType::Uniform};
            t.bases = bases[j];
            t.columnOffset = a.firstCol - b.startCol;
            t.columnCount = a.width();
            t.ignored = a.rowsToIgnore.count(r) != 0;
            t.origin = static_cast<int>(a.origin);
            // These addresses are what ties a fit to the evaluation: values written through them
            // in place are seen by later calls of correction() without a rebuild.
            double* lower = a.variables.at(k.lower).data();
            double* upper = a.variables.at(k.upper).data();
            b.pairs_[static_cast<size_t>(r) * n + j] = {lower, upper};
            // An ignored row offers its variables to no fit, but its term and pair remain, so the
            // linear corrector still corrects that row.
            if (!t.ignored) {
                variables.push_back(lower);
                variables.push_back(upper);
            }
        }
        std::shared_ptr<ImageCorrectorBase> c = b.createImageCorrector(*this, r, terms, variables);
        // The table holds a plain pointer for fast access; rowCorrectors below owns the corrector
        // and keeps it alive.
        b.rowTable_[static_cast<size_t>(r)] = c.get();
        b.rowCorrectors[r] = std::move(c);
    }
}

bool ApdArtifactsCompSetup::setup()
{
    blocks = determineArtifactBlocks();
    if (cancelInfo && cancelInfo->isCancelled())
        return false;
    if (progress)
        progress->setProgress(0.05);
    // The first 0.05 is already reported, so the blocks share the other 0.95: four blocks advance
    // by 0.2375 each.
    const double step = blocks.empty() ? 0.0 : 0.95 / static_cast<double>(blocks.size());

    for (const auto& b : blocks) {
        for (uint64_t i : b->artifactIndices) {
            ApdArtifact& a = artifacts[i];
            // Variables already present are kept as they are, whether as stored values or as the
            // start of a fit.
            if (!a.variables.empty())
                continue;
            const Eigen::Index columns = a.type == ApdArtifactType::PerColumn ? a.width() : 1;
            for (int r : a.rows)
                a.variables[r] = Eigen::MatrixXd::Zero(1, columns);
        }
    }

    std::vector<std::future<bool>> solves;
    solves.reserve(blocks.size());
    for (const auto& b : blocks) {
        // The rows must be complete before solve() is called, which may start work on them at
        // once. No two blocks share an artifact, so their solves have separate variables.
        buildRows(*b);
        solves.push_back(b->solve());
    }
    // Backwards, so that erasing block i leaves the lower indices of blocks and solves matching.
    for (size_t i = blocks.size(); i-- > 0;) {
        bool ok = false;
        try {
            // get() rethrows what the solve threw; such a block is dropped like one whose solve
            // gave false, and the others go on.
            ok = solves[i].get();
        } catch (...) {
            ok = false;
        }
        if (progress)
            progress->advance(step);
        if (cancelInfo && cancelInfo->isCancelled())
            return false;
        if (!ok)
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return !blocks.empty();
}

double ApdArtifactsCompSetup::calcCorrectionForPixel(double reflectance, int row, int column) const
{
    double sum = 0.0;
    // Blocks may overlap after splitting and widening, so the search does not stop at the first
    // match.
    for (const auto& b : blocks) {
        if (column < b->startCol || column >= b->endCol)
            continue;
        std::span<const VariablePair> pairs;
        // The column is passed relative to the block, because the bases and term offsets count
        // from the block's first column.
        if (const ImageCorrectorBase* c = b->correctorOfRow(row, pairs))
            sum += c->correction(pairs, reflectance, column - b->startCol);
    }
    return sum;
}

std::unique_ptr<ApdCorrectionModel> ApdArtifactsCompSetup::makeModel(const std::set<ApdArtifact>& artifacts, int width,
                                                                  int height)
{
    // Without progress and cancel objects, setup() can return false here only for want of a block.
    auto s = std::make_unique<ApdArtifactsCompSetup>(artifacts, width, height);
    if (!s->setup())
        return nullptr;
    return s;
}

// Artifacts that joined no block, or whose block was dropped on the way or failed its solve, are
// absent from the result.
std::set<ApdArtifact> ApdArtifactsCompSetup::getOptimizedArtifacts() const
{
    std::set<ApdArtifact> out;
    for (const auto& b : blocks)
        for (uint64_t i : b->artifactIndices)
            out.insert(artifacts[i]);
    return out;
}

// ---- transforms and bases ------------------------------------------------------------------

void ApdArtifactsCompSetup::fftRadix2(ComplexRow& x)
{
    const Eigen::Index n = x.size();
    if (n < 2)
        return;
    // Lengths beyond int are capped at the largest int, which is no power of two, so they are
    // rejected too.
    if (!isPowerOfTwo(static_cast<int>(std::min<Eigen::Index>(n, std::numeric_limits<int>::max()))))
        throw std::invalid_argument("fftRadix2: the length is no power of two");
    const Eigen::Index h = n / 2;
    // Separate copies of both halves, which is why the loop below can overwrite x while it
    // combines them.
    ComplexRow even(h), odd(h);
    for (Eigen::Index i = 0; i < h; ++i) {
        even[i] = x[2 * i];
        odd[i] = x[2 * i + 1];
    }
    fftRadix2(even);
    fftRadix2(odd);
    // One product serves two outputs, since the factor for k + h is the negative of that for k.
    // With n = 4 and k = 1 the angle is -pi/2, so the factor is -i.
    for (Eigen::Index k = 0; k < h; ++k) {
        const double a = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        const Complex<double> t = Complex<double>(std::cos(a), std::sin(a)) * odd[k];
        x[k] = even[k] + t;
        x[k + h] = even[k] - t;
    }
}

std::shared_ptr<const ApdArtifactsCompSetup::RealRow> ApdArtifactsCompSetup::spatialImpulse(int w, int p)
{
    if (w < 1 || p < 0 || p >= w)
        throw std::invalid_argument("spatialImpulse: the position is outside the width");
    return spatialCache().get(w, p, [&] {
        auto r = std::make_shared<RealRow>(RealRow::Zero(w));
        (*r)[p] = 1.0;
        return std::shared_ptr<const RealRow>(std::move(r));
    });
}

std::shared_ptr<const ApdArtifactsCompSetup::ComplexRow> ApdArtifactsCompSetup::spectralImpulse(int w, int p)
{
    // The build runs outside the cache's lock and uses the other cache for the impulse. A bad
    // position or a width that is no power of two throws from there, and nothing is stored.
    return spectralCache().get(w, p, [&] { return spectrumOf(*spatialImpulse(w, p)); });
}

} // namespace Tz
