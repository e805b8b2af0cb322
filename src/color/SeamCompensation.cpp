// The compensation between neighbouring pictures: from the colour samples the first pass
// gathered along every seam, each picture's gain per seam segment and channel, fitted so that
// both pictures' compensated colours meet on the seam, then smoothed along the seam.
#include "color/ColorizePoinstVisitorSharedHelper.h"

#include "host/model/Models.h"
#include "host/model/ScanDataInterf.h"
#include "host/numerics/Minimizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>

namespace Tz {

namespace {

constexpr const char* SOURCE = "SeamCompensation.cpp";
constexpr const char* FILTER_FUNCTION = "Tz::ColorizePoinstVisitorSharedHelper::filterOutliers";
// The histogram of filterOutliers collects differences up to this size.
constexpr int MAX_DIFFERENCE = 75;
// Differences are counted in steps of 5, so the bins are the multiples of 5 from -75 to 75.
constexpr int BIN = 5;
// The fit: iteration limit and the gradient, relative to 1 + value, that ends it.
constexpr int MAX_ITERATIONS = 100;
constexpr double GRADIENT_TOLERANCE = 1e-9;

// Gain vector kinds of KelvoPicture::setGain.
constexpr int LEFT_KIND = 0, RIGHT_KIND = 1, LOWER_KIND = 2, UPPER_KIND = 3;

void logLine(const std::string& text, int level, int line, const char* function = nullptr)
{
    Models::appendLogMsgExt(Kr_1_1::String(text), level, SOURCE, line, function);
}

void verboseLine(const std::string& text, int line) { logLine(text, host::log::State, line); }

template <class... A>
std::string format(const char* f, A... a)
{
    // Text beyond 255 characters is cut off, never written past the buffer; snprintf still ends it
    // with a zero.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, f, a...);
    return buffer;
}

// Null stands both for a missing picture and for custom data of another class, so callers need
// just one check.
KelvoPicture* dataOf(const Kr_1_1::SmartPtr<Picture>& picture)
{
    return picture ? dynamic_cast<KelvoPicture*>(picture->getCustomData()) : nullptr;
}

} // namespace

// Fits the two gains of one seam segment, the first picture's and the second's. NaN means that
// there is no gain: both are NaN when the segment has too few terms, and smoothCompensations hands
// them to setGain unchanged, before the vectors are smoothed.
std::pair<double, double> ColorizePoinstVisitorSharedHelper::fitSegment(CompensationSum& segment)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (segment.sum.getNumFunctions() < MIN_SEGMENT_TERMS)
        return {nan, nan};
    // The fit starts from 0 and 0, the same value smoothCompensations writes to reset a
    // compensation.
    Tz_Linalg::SVec<double> x(2, 0.0);
    MinimizerLevMar minimizer;
    minimizer.setMaxIter(MAX_ITERATIONS);
    // Only the gradient ends the fit before the limit: the parameters are about 1e-4, far
    // below what the relative step and decrease rules would call converged.
    minimizer.setFtol(0.0);
    minimizer.setXtol(0.0);
    minimizer.setGtolRelative(GRADIENT_TOLERANCE);
    // Whatever its code, the end point is the best the fit found.
    minimizer.minimize(segment.sum, x);
    // Each gain is checked on its own, so one can be NaN while the other is kept.
    const auto finite = [](double v) { return std::isfinite(v) ? v : nan; };
    return {finite(x[0]), finite(x[1])};
}

// Works in two rounds: the first finds the most frequent difference between the two pictures, the
// second erases the samples too far from it. The erasing is done in the edge itself, so a sample
// removed for one channel is gone for the others too.
void ColorizePoinstVisitorSharedHelper::filterOutliers(PictureEdge& edge, int channel) const
{
    const KelvoPicture* first = dataOf(edge.first);
    if (!first || channel < 0 || channel > 2)
        return;
    const size_t ch = static_cast<size_t>(channel);
    const bool verbose = verboseColorizationLog;
    // Colours of a sample are 0..255; anything else is no colour at all.
    const auto value = [](double v, int& out) {
        // NaN fails both comparisons and is refused here. The bounds also keep the cast to int
        // defined; it cuts the fraction, so 12.9 becomes 12.
        if (!(v > -1e6 && v < 1e6))
            return false;
        out = static_cast<int>(v);
        return true;
    };

    std::map<int, int> histogram;
    int best = 0, m = 0;
    for (const auto& [position, sample] : edge.samples) {
        int a = 0, b = 0;
        if (!value(sample.first[ch], a) || !value(sample.second[ch], b))
            continue;
        // Values at either end of the scale may be clipped, so their difference says little and is
        // not counted. This only keeps them out of the histogram: the erasing round below looks at
        // the difference alone and can keep such a sample.
        if (a <= 0 || a >= 255 || b <= 0 || b >= 255 || std::abs(a - b) > MAX_DIFFERENCE)
            continue;
        // Integer division cuts toward zero: 7 goes to bin 5, -7 to bin -5, and everything from -4
        // to 4 to bin 0, which is therefore nine values wide instead of five.
        const int bin = (a - b) / BIN * BIN;
        const int count = ++histogram[bin];
        // With equal counts the bin that got there first stays. If no sample was counted, m stays
        // 0 and the samples are filtered around equal colours.
        if (count > best) {
            best = count;
            m = bin;
        }
    }
    // A deviation is huge in either direction.
    if (std::abs(m) >= MAX_DIFFERENCE) {
        // Only a bin of exactly 75 or -75 gets here, as larger differences were not counted. It is
        // only logged; the filtering goes on around that bin.
        logLine("Accumulation point has huge deviation", host::log::Warning, __LINE__, FILTER_FUNCTION);
        if (verbose)
            verboseLine("Accumulation point has huge deviation", __LINE__);
    }
    if (verbose) {
        verboseLine("\nfilterOutliers: histogram:", __LINE__);
        for (const auto& [bin, count] : histogram)
            verboseLine(bin == m ? format("\t[%i]=%i \t<== accumulation point", bin, count)
                                 : format("\t[%i]=%i", bin, count),
                        __LINE__);
    }

    // The first picture's tolerance decides for both sides of the edge.
    const int64_t tolerance = first->getCachedV6Values().outlierTolerance;
    for (auto it = edge.samples.begin(); it != edge.samples.end();) {
        int a = 0, b = 0;
        const bool numbers = value(it->second.first[ch], a) && value(it->second.second[ch], b);
        // With m = 10 and a tolerance of 8, differences from 2 to 18 stay. erase returns the next
        // element, so the loop advances in both branches.
        if (!numbers || std::llabs(int64_t(a) - b - m) > tolerance)
            it = edge.samples.erase(it);
        else
            ++it;
    }
}

// Sorts the samples of one edge and channel into the segments along the seam, one sum per
// compensation entry of the first picture. If a picture's data is missing, the sums are emptied,
// and the caller then finds no terms and fits nothing.
void ColorizePoinstVisitorSharedHelper::fillCompensationTerms(const ScanDataInterf* scan, const PictureEdge& edge,
                                                              bool vertical, int channel,
                                                              CompensationSums& sums) const
{
    const KelvoPicture* first = dataOf(edge.first);
    const KelvoPicture* second = dataOf(edge.second);
    if (!first || !second || channel < 0 || channel > 2) {
        sums.clear();
        return;
    }
    const KelvoPicture::CachedV6Values& c1 = first->getCachedV6Values();
    const int n = std::max(c1.compensationEntryCount, 0);
    // Sums the caller has already made, with their reserved room, are kept; only empty slots get a
    // new one.
    sums.resize(static_cast<size_t>(n));
    for (std::unique_ptr<CompensationSum>& s : sums)
        if (!s)
            s = std::make_unique<CompensationSum>();

    // The seam's extent along itself: rows of a vertical seam, columns of a horizontal one.
    const int b = vertical ? c1.horizontalStart : c1.verticalStart;
    const int c = vertical ? c1.horizontalEnd : c1.verticalEnd;
    if (c <= b) {
        if (verboseColorizationLog)
            verboseLine(format("\tSeam range %i .. %i is empty: nothing is fitted", b, c), __LINE__);
        // The sums stay, but without terms, so the caller leaves the gains alone. Leaving here
        // also keeps the division below from a zero span.
        return;
    }
    const double perSpan = 1.0 / (static_cast<double>(c) - b);
    const size_t ch = static_cast<size_t>(channel);
    // The scan's turn once for the edge: asking the scan per sample costs more than the rest.
    const int turn = KelvoPicture::columnsPerTurn(scan);
    const Kr_1_1::SVec2d<int> mid1 = first->getPictureMidPtInScan(), mid2 = second->getPictureMidPtInScan();
    // calcDistanceToMidPt with that turn.
    const auto offset = [turn, scan](Kr_1_1::SVec2d<int> mid, const Kr_1_1::SVec2d<int>& p) {
        if (!scan)
            return Kr_1_1::SVec2d<int>(-1, -1);
        KelvoPicture::handleWrapAround(turn, &mid, &p);
        return Kr_1_1::SVec2d<int>(p.x - mid.x, p.y - mid.y);
    };
    for (const auto& [position, sample] : edge.samples) {
        // A picture across the end of the turn has its seam columns on its own side of it,
        // as the compensation reads them.
        Kr_1_1::SVec2d<int> p = position;
        // Only columns wrap around the turn; the rows of a vertical seam can be used as they are.
        if (!vertical)
            KelvoPicture::handleWrapAround(turn, &p, &mid1);
        const int d = vertical ? p.y : p.x;
        // Rounding alone would take in the half segment before the range.
        if (d < b || d >= c)
            continue;
        // With the range 0 to 100 and n = 10, position 4 gives 0.4 and segment 0, while 14 gives
        // 1.4 and segment 1. Position 96 gives 9.6, rounds to 10 and is dropped by the next check,
        // which keeps the index inside sums. The product is taken in 64 bits so that it cannot
        // overflow an int.
        const double e = std::round(static_cast<double>((int64_t(d) - b) * n) * perSpan);
        if (!(e >= 0.0 && e <= n - 1))
            continue;
        // The unshifted position is used, as offset does its own wrapping for each picture. It
        // takes the middle by value, so mid1 and mid2 stay unchanged for the next sample.
        const Kr_1_1::SVec2d<int> o1 = offset(mid1, position);
        const Kr_1_1::SVec2d<int> o2 = offset(mid2, position);
        CompensationSum& segment = *sums[static_cast<size_t>(e)];
        ColorCompensation_FailureFunction& term = segment.terms.emplace_back();
        // The distance is measured across the seam: columns for a vertical seam, rows for a
        // horizontal one. At column 105, between middles at columns 50 and 160, the distances are
        // 55 and -55.
        term.setDistances(vertical ? o1.x : o1.y, vertical ? o2.x : o2.y);
        term.setValues(sample.first[ch], sample.second[ch]);
        // The sum is given the address of a term held in the same segment, so the two belong
        // together and the term is filled in first.
        segment.sum.addFunction(&term);
    }
}

// Handles the seams of one direction: each edge is filtered, fitted per channel and segment, and
// its gains are stored in both pictures and then smoothed. Run it for the vertical seams before
// the horizontal ones.
void ColorizePoinstVisitorSharedHelper::smoothCompensations(const ScanDataInterf* scan, bool vertical)
{
    if (!scan) {
        logLine("No scan: the seams are not compensated", host::log::Warning, __LINE__);
        return;
    }
    const bool verbose = verboseColorizationLog;
    const int firstKind = vertical ? LEFT_KIND : LOWER_KIND;
    const int secondKind = vertical ? RIGHT_KIND : UPPER_KIND;
    KelvoPicture* topmost = nullptr;
    CompensationSums sums;

    // The edges are changed in place: outliers are erased, and horizontal samples are overwritten
    // with compensated colours. A second run over the same horizontal samples would compensate
    // them twice.
    for (auto& [key, edge] : vertical ? verticalSeams_ : horizontalSeams_) {
        KelvoPicture* first = dataOf(edge.first);
        KelvoPicture* second = dataOf(edge.second);
        if (!first || !second || edge.samples.empty())
            continue;
        if (verbose)
            verboseLine(format("\n---------------------------------------------------------------------------------\n"
                               "\tEdge between %i and %i",
                               edge.firstIndex, edge.secondIndex),
                        __LINE__);
        // The first picture's entry count sets the number of segments for both sides. From here on
        // n is at least 1, which the division for room relies on.
        const int n = first->getCachedV6Values().compensationEntryCount;
        if (n < 1) {
            if (verbose)
                verboseLine(format("\tPicture %i has no compensation entries: the edge is skipped", edge.firstIndex),
                            __LINE__);
            continue;
        }
        const bool upperIsTopmost = second->isTopmostPicture();

        // The vertical seams were compensated first: their gains count on the horizontal ones.
        if (!vertical)
            for (auto& [position, sample] : edge.samples) {
                // This has to come before the filtering, so that outliers are judged by the
                // colours the vertical gains leave.
                first->getCompensatedColor(scan, position, sample.first);
                second->getCompensatedColor(scan, position, sample.second);
            }

        const size_t before = edge.samples.size();
        // All three channels are filtered before the first is fitted, so every channel is fitted
        // on the same samples.
        for (int channel = 0; channel < 3; ++channel)
            filterOutliers(edge, channel);
        if (verbose)
            verboseLine(format("\nPoints left after filtering: %i (%i before)", static_cast<int>(edge.samples.size()),
                               static_cast<int>(before)),
                        __LINE__);

        // The topmost picture keeps the gains for all the pictures below it in one vector, each at
        // its own offset. With an offset of 20, segment 3 of this edge goes to entry 23.
        const int offset = !vertical && upperIsTopmost ? second->getVectorOffsetForTopmostPicture(*first) : 0;
        for (int channel = 0; channel < 3; ++channel) {
            if (verbose)
                verboseLine(format("\n########## Channel: %i ##########", channel), __LINE__);
            // Half as much again as the average per segment: 1000 samples on 10 segments reserve
            // 150. It only sizes the reservation and does not limit the terms.
            const size_t room = static_cast<size_t>(std::lround(static_cast<double>(edge.samples.size()) * 1.5 / n));
            sums.clear();
            for (int i = 0; i < n; ++i) {
                sums.push_back(std::make_unique<CompensationSum>());
                sums.back()->sum.reserve(room);
            }
            fillCompensationTerms(scan, edge, vertical, channel, sums);
            bool anyTerm = false;
            for (const std::unique_ptr<CompensationSum>& s : sums)
                anyTerm = anyTerm || s->sum.getNumFunctions() > 0;
            // Without a single term the stored gains are left as they are. As soon as one segment
            // has terms, all n are written, the sparse ones as NaN.
            if (anyTerm) {
                for (int i = 0; i < n; ++i) {
                    const auto [x1, x2] = fitSegment(*sums[static_cast<size_t>(i)]);
                    if (verbose)
                        verboseLine(format("\t Compensation: \t x: %f and %f", x1, x2), __LINE__);
                    first->setGain(firstKind, i, channel, x1);
                    second->setGain(secondKind, i + offset, channel, x2);
                }
            }
            sums.clear();
        }

        const auto smooth = [&](KelvoPicture& picture, int index, int kind) {
            if (verbose)
                verboseLine(format("\nSmooth compensation for pic %i:", index), __LINE__);
            return picture.smoothCompensationVector(kind);
        };
        bool ok = smooth(*first, edge.firstIndex, firstKind);
        if (vertical) {
            // If the first picture failed, the second is not smoothed, since the failure resets
            // the gains below anyway.
            ok = ok && smooth(*second, edge.secondIndex, secondKind);
        } else if (upperIsTopmost) {
            // Its vector spans every picture below it: smoothed once, after the last edge.
            topmost = second;
        } else {
            const bool upper = smooth(*second, edge.secondIndex, secondKind);
            ok = ok && upper;
        }
        if (!ok) {
            if (verbose)
                verboseLine("One or both pictures have too many compensation outliers. Resetting compensations of "
                            "both pictures to 0",
                            __LINE__);
            for (int i = 0; i < n; ++i)
                for (int channel = 0; channel < 3; ++channel) {
                    first->setGain(firstKind, i, channel, 0.0);
                    // Entry i of the topmost picture may belong to another picture below it, as
                    // this edge wrote at i + offset. Its vector is therefore left alone and only
                    // the lower picture is reset.
                    if (!upperIsTopmost)
                        second->setGain(secondKind, i, channel, 0.0);
                }
        }
    }

    if (topmost) {
        if (verbose)
            verboseLine("\nSmooth compensation for topmost picture:", __LINE__);
        topmost->smoothCompensationVector(UPPER_KIND);
    }
}

} // namespace Tz
