#include "targets/CBFit.h"

#include "core/ScanPolar.h"

#include <algorithm>
#include <climits>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Tz {

namespace {

constexpr double PI = 3.141592653589793;
// Cells judged at once, and what a slot buffer holds beyond its last slot for their reads.
constexpr long RING_BLOCK = 16;
constexpr size_t SLOT_PAD = 2 * RING_BLOCK;

// The slots keep grey values as signed numbers, g - 32768: the same order and differences,
// and signed 16-bit minima and maxima are single vector instructions on every x86-64.
int16_t slotValue(uint16_t grey) { return static_cast<int16_t>(grey ^ 0x8000u); }

} // namespace

CBCandidateFinderVisitor::CBCandidateFinderVisitor(Kr_1_1::SmartPtr<ScanDataInterf> s, double minDistance,
                                                   double maxDistance, double minPhi_, double maxPhi_)
    : ScanPtVisitor(0, 0xFFFFFFFFu), minDistSq(minDistance * minDistance), maxDistSq(maxDistance * maxDistance),
      minPhi(minPhi_), maxPhi(maxPhi_), scan(std::move(s)), set_(scan ? scan->getPointSet() : nullptr),
      size_(set_ ? set_->sizeColRows() : PointSet::SVec2i(0, 0)), cols_(size_.x), rows_(size_.y),
      fullTurn_(minPhi_ <= 0.0 && maxPhi_ >= 2.0 * PI), seenLo_(LONG_MAX), seenHi_(LONG_MIN)
{
    setColRowInfoRequested(true);
    for (int dx = -20; dx < 20; dx += 3) {
        const int dy = static_cast<int>(std::sqrt(static_cast<double>(400 - dx * dx)));
        ringOffsets.emplace_back(dx, dy);
        ringOffsets.emplace_back(dx, -dy);
    }
}

void CBCandidateFinderVisitor::widenGreyColumns(long col)
{
    // Known from the first row on, the band's columns and the ring's reach beyond them rarely
    // change after it; the slots are dropped then and read again where needed.
    long lo = std::min(col, seenLo_) - ringRadius, hi = std::max(col, seenHi_) + ringRadius + 1;
    if (greyHi_ > greyLo_)
        lo = std::min(lo, greyLo_), hi = std::max(hi, greyHi_);
    greyLo_ = std::max(lo, 0L);
    greyHi_ = std::max(std::min(hi, cols_), greyLo_);
    planeWidth_ = greyHi_ > greyLo_ ? ((greyHi_ - 1) >> 1) - (greyLo_ >> 1) + 1 : 0;
    grey_.assign(static_cast<size_t>(GREY_SLOTS * 2 * planeWidth_) + SLOT_PAD, 0);
    greyRowOfSlot_.assign(GREY_SLOTS, -1);
    slotVisited_.assign(GREY_SLOTS, 0);
    visitSlot_ = nullptr;
}

int16_t* CBCandidateFinderVisitor::slotOf(long row)
{
    return grey_.data() + (row & (GREY_SLOTS - 1)) * 2 * planeWidth_;
}

void CBCandidateFinderVisitor::readGrey(long row, long from, long to)
{
    int16_t* out = slotOf(row);
    PointRun run;
    for (long col = from; col < to;) {
        if (const long n = set_->pointRun(row, col, to - col, size_, run); n > 0) {
            storeGrey(out, run, col, col + n);
            col += n;
            continue;
        }
        const SelectItem item = set_->hitTestInRun(row, col, size_);
        out[at(col)] = slotValue(pointGreyValue(item.index < 0 ? PointContainer::nullScanPt : set_->getScanPt(item)));
        ++col;
    }
}

const int16_t* CBCandidateFinderVisitor::greyRow(long row)
{
    const size_t slot = static_cast<size_t>(row & (GREY_SLOTS - 1));
    if (greyRowOfSlot_[slot] != row || slotVisited_[slot] == VISITING) {
        if (visitSlot_ == slotOf(row))
            visitSlot_ = nullptr;  // the row being visited loses its slot; it is read when needed
        readGrey(row, greyLo_, greyHi_);
        greyRowOfSlot_[slot] = row;
        slotVisited_[slot] = COMPLETE;
    }
    return slotOf(row);
}

void CBCandidateFinderVisitor::beginRow(long row)
{
    if (visitSlot_)
        slotVisited_[static_cast<size_t>(visitRow_ & (GREY_SLOTS - 1))] = COMPLETE;
    visitSlot_ = nullptr;
    // Candidates whose ring rows have all been visited; all of them when the rows go back.
    evaluatePending(row < visitRow_ ? LONG_MAX : row - ringRadius - 1);
    visitRow_ = row;
    if (greyHi_ <= greyLo_ || (seenLo_ - ringRadius < greyLo_ && greyLo_ > 0) ||
        (seenHi_ + ringRadius >= greyHi_ && greyHi_ < cols_))
        widenGreyColumns(seenLo_);
    // The row's grey values come with its visits; the columns beyond those visited so far
    // (the neighbours' bands) are read, a cell without a point is the null point's.
    const size_t slot = static_cast<size_t>(row & (GREY_SLOTS - 1));
    const long inLo = std::clamp(seenLo_, greyLo_, greyHi_), inHi = std::clamp(seenHi_ + 1, inLo, greyHi_);
    readGrey(row, greyLo_, inLo);
    // Both parities' stretches of [inLo, inHi) lie side by side in their planes.
    const int16_t null = slotValue(pointGreyValue(PointContainer::nullScanPt));
    for (const long parity : {0L, 1L}) {
        const long a = inLo + ((inLo ^ parity) & 1), n = inHi > a ? (inHi - a + 1) / 2 : 0;
        std::fill_n(slotOf(row) + at(a), n, null);
    }
    readGrey(row, inHi, greyHi_);
    greyRowOfSlot_[slot] = row;
    slotVisited_[slot] = VISITING;
    visitSlot_ = slotOf(row);
}

void CBCandidateFinderVisitor::storeGrey(int16_t* slot, const PointRun& run, long from, long to) const
{
    const auto grey = [&](long c) { return slotValue(pointGreyValue(run[static_cast<int>(c - run.col)])); };
    long c = from;
    if (c < to && (c & 1) != 0) {
        slot[at(c)] = grey(c);
        ++c;
    }
    // Pairs of an even and an odd column, each to its plane.
    int16_t* even = slot + at(c);
    int16_t* odd = even + planeWidth_;
    for (; c + 1 < to; c += 2) {
        *even++ = grey(c);
        *odd++ = grey(c + 1);
    }
    if (c < to)
        slot[at(c)] = grey(c);
}

bool CBCandidateFinderVisitor::inAngles(const FloatPoint& p) const
{
    const double phi = scanPolarFromCartesian(p.position()).y;
    return phi >= minPhi && phi <= maxPhi + PI && (phi <= maxPhi || phi >= minPhi + PI);
}

void CBCandidateFinderVisitor::evaluatePending(long lastRow)
{
    size_t i = pendingHead_;
    while (i < pending_.size() && pending_[i].y <= lastRow) {
        // A band's cells of one row come left to right; a stretch of them is judged at once.
        size_t j = i + 1;
        while (j < pending_.size() && pending_[j].y == pending_[i].y && pending_[j].x > pending_[j - 1].x)
            ++j;
        evaluateRow(i, j);
        i = j;
    }
    pendingHead_ = i;
    if (pendingHead_ == pending_.size()) {
        pending_.clear();
        pendingHead_ = 0;
    } else if (pendingHead_ > 4096 && 2 * pendingHead_ > pending_.size()) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingHead_));
        pendingHead_ = 0;
    }
}

void CBCandidateFinderVisitor::evaluateRow(size_t from, size_t to)
{
    const long r = pending_[from].y, first = pending_[from].x, last = pending_[to - 1].x;
    if (first - ringRadius < greyLo_ || last + ringRadius >= greyHi_) {
        widenGreyColumns(first);
        widenGreyColumns(last);
    }
    // Cell 2m + 1's sample at column 2m + 1 + dx: with dx odd an even column, m + (dx + 1) / 2
    // in the even plane; with dx even an odd one, m + dx / 2 in the odd plane.
    ringAt_.resize(ringOffsets.size());
    for (size_t o = 0; o < ringOffsets.size(); ++o) {
        const long dx = ringOffsets[o].x;
        ringAt_[o] = greyRow(r + ringOffsets[o].y) + ((dx & 1) ? (dx + 1) / 2 : planeWidth_ + dx / 2) - (greyLo_ >> 1);
    }
    const long m0 = first >> 1;
    for (size_t next = from; next < to;) {
        // The block of RING_BLOCK cells that holds the next one, from m0 on.
        const long mb = m0 + ((pending_[next].x >> 1) - m0) / RING_BLOCK * RING_BLOCK;
        const uint32_t bright = ringContrastBits(mb);
        if (bright == 0) {
            while (next < to && (pending_[next].x >> 1) < mb + RING_BLOCK)
                ++next;
            continue;
        }
        for (; next < to && (pending_[next].x >> 1) < mb + RING_BLOCK; ++next)
            if ((bright >> ((pending_[next].x >> 1) - mb)) & 1u)
                candidates.emplace_back(pending_[next].x, static_cast<int>(r));
    }
}

uint32_t CBCandidateFinderVisitor::ringContrastBits(long mb) const
{
    const int limit = static_cast<int>(CBFit::minBrightDarkDiff);
#if defined(__SSE2__)
    // Two blocks of eight, each with its own minimum and maximum: four chains side by side.
    __m128i lo0 = _mm_set1_epi16(INT16_MAX), lo1 = lo0, hi0 = _mm_set1_epi16(INT16_MIN), hi1 = hi0;
    for (const int16_t* p : ringAt_) {
        const __m128i g0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + mb));
        const __m128i g1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + mb + 8));
        lo0 = _mm_min_epi16(lo0, g0);
        hi0 = _mm_max_epi16(hi0, g0);
        lo1 = _mm_min_epi16(lo1, g1);
        hi1 = _mm_max_epi16(hi1, g1);
    }
    // hi - lo of the unsigned values (exact: hi >= lo), then above the limit or not.
    const __m128i sign = _mm_set1_epi16(INT16_MIN), over = _mm_set1_epi16(static_cast<int16_t>(limit)), zero = _mm_setzero_si128();
    const auto dim = [&](__m128i lo, __m128i hi) {  // all ones where hi - lo <= limit
        const __m128i d = _mm_subs_epu16(_mm_xor_si128(hi, sign), _mm_xor_si128(lo, sign));
        return _mm_cmpeq_epi16(_mm_subs_epu16(d, over), zero);
    };
    return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(dim(lo0, hi0), dim(lo1, hi1)))) & 0xFFFFu;
#else
    uint32_t out = 0;
    for (long k = 0; k < RING_BLOCK; ++k) {
        int lo = INT16_MAX, hi = INT16_MIN;
        for (const int16_t* p : ringAt_) {
            lo = std::min<int>(lo, p[mb + k]);
            hi = std::max<int>(hi, p[mb + k]);
        }
        if (hi - lo > limit)
            out |= 1u << k;
    }
    return out;
#endif
}

int CBCandidateFinderVisitor::visit(const FloatPoint& p)
{
    const int c = getCurrentCol(), r = getCurrentRow();
    seenLo_ = std::min<long>(seenLo_, c);
    seenHi_ = std::max<long>(seenHi_, c);
    if (r != visitRow_)
        beginRow(r);
    if (visitSlot_ && c >= greyLo_ && c < greyHi_)
        visitSlot_[at(c)] = slotValue(pointGreyValue(p));
    if ((c & 1) == 0 || (r & 1) == 0)
        return 0;
    if (c < ringRadius || r < ringRadius || c + ringRadius > cols_ - 1 || r + ringRadius > rows_ - 1)
        return 0;
    // The ring's contrast is judged once its last row has been visited.
    if (passes(p))
        pending_.emplace_back(c, r);
    return 0;
}

int CBCandidateFinderVisitor::visitRun(const PointRun& run)
{
    if (run.count <= 0)
        return 0;
    const long r = run.row, c0 = run.col, c1 = run.col + run.count;
    seenLo_ = std::min(seenLo_, c0);
    seenHi_ = std::max(seenHi_, c1 - 1);
    if (r != visitRow_)
        beginRow(r);
    if (visitSlot_) {
        storeGrey(visitSlot_, run, std::max(c0, greyLo_), std::min(c1, greyHi_));
    }
    if ((r & 1) == 0 || r < ringRadius || r + ringRadius > rows_ - 1)
        return 0;
    for (long c = std::max(c0, static_cast<long>(ringRadius)) | 1, end = std::min(c1, cols_ - ringRadius); c < end;
         c += 2)
        if (passes(run[static_cast<int>(c - c0)]))
            pending_.emplace_back(static_cast<int>(c), static_cast<int>(r));
    return 0;
}

void CBCandidateFinderVisitor::visitDone()
{
    if (visitSlot_)
        slotVisited_[static_cast<size_t>(visitRow_ & (GREY_SLOTS - 1))] = COMPLETE;
    visitSlot_ = nullptr;
    evaluatePending(LONG_MAX);
    // Another run may see other points.
    visitRow_ = -1;
    greyRowOfSlot_.assign(GREY_SLOTS, -1);
}

} // namespace Tz
