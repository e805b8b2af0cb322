// Where a picture lies in its scan's grid, and the seam positions between neighbours. A scan
// covers a full turn, so columns wrap: a picture near the last column neighbours one near the
// first.
#include "color/KelvoPicture.h"

#include "host/model/AllocMain.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/ScanPolar3dGen.h"
#include "scan/Scan2DataBase.h"
#include "scan/ScanPolar3d.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <typeinfo>

namespace Tz {

namespace {

// Works out where a picture's middle lies in the scan grid and derives distances, seam points and
// gain offsets from it. columnsPerTurn gives the length of a full turn, and handleWrapAround uses
// it to choose between copies of a column one turn apart. calcPictureMidPtInScan needs the view
// direction in cached_ and must run before the distance and seam methods, which read the stored
// middle. For the topmost picture, initTopmostPicture sets the span and vector that
// getVectorOffsetForTopmostPicture divides up.
Scan2DataBase* scanOf(PointSet* set)
{
    return set && set->isKindOf(Scan2DataBase::Class()) ? static_cast<Scan2DataBase*>(set) : nullptr;
}

} // namespace

// Divides a full circle by the angle per column: 1000 columns over half a turn give 2000. Returns
// 0 without points or columns. If the angles are unusable it falls back to the plain column count
// and says why in problem, which is left untouched otherwise.
int KelvoPicture::columnsPerTurn(const ScanDataInterf* scan, std::string* problem)
{
    PointSet* set = scan ? scan->getPointSet() : nullptr;
    if (!set)
        return 0;
    const long columns = set->sizeCols();
    if (columns <= 0)
        return 0;
    Scan2DataBase* s = scanOf(set);
    const long overlap = s ? s->sizeOverlapPriorToCol(static_cast<int>(columns)) : 0;
    const double range = s ? s->getPhiRange() : set->getPhiPerCol() * static_cast<double>(columns);
    const long usable = columns - overlap;
    if (usable <= 0) {
        if (problem)
            *problem = "no columns outside the overlap";
        return static_cast<int>(columns);
    }
    if (!std::isfinite(range) || range <= 0.0) {
        if (problem)
            *problem = "no angle range";
        return static_cast<int>(columns);
    }
    const double n = std::round(2.0 * std::numbers::pi / (range / static_cast<double>(usable)));
    // The negated test also catches NaN, and the upper limit leaves room to add a turn to a column
    // within an int.
    if (!(n >= 1.0) || n > std::numeric_limits<int>::max() / 4) {
        if (problem)
            *problem = "no turn of columns";
        return static_cast<int>(columns);
    }
    return static_cast<int>(n);
}

void KelvoPicture::calcPictureMidPtInScan(const ScanDataInterf* scan)
{
    AllocMain hold(true);
    Kr_1_1::SVec2d<int> m(-1, -1);
    // Stored so that getCompensatedColor need not derive the turn again for every pixel.
    cached_.placedColumnsPerTurn = columnsPerTurn(scan);
    if (Scan2DataBase* s = scanOf(scan ? scan->getPointSet() : nullptr)) {
        std::unique_ptr<Polar3d<double>> p = ScanPolar3dGen<double>::makePolar3d(s, cached_.viewDirection);
        // Without the scan's kind in the host's registry the plain convention comes back,
        // which the scan's grid does not read.
        if (const Polar3d<double>* made = p.get(); !made || typeid(*made) == typeid(Polar3d<double>))
            p = std::make_unique<Scan2DataBase::ScanPolar3d<double>>(cached_.viewDirection);
        const CPoint c = s->getColRow(
            Polar3d<float>(static_cast<float>(p->x), static_cast<float>(p->y), static_cast<float>(p->z)));
        m = Kr_1_1::SVec2d<int>(c.x, c.y);
        // (-1, -1) is no place; moved, it would look like one.
        if (m != Kr_1_1::SVec2d<int>(-1, -1))
            handleWrapAround(cached_.placedColumnsPerTurn, &m, nullptr);
    }
    cached_.pictureMidPtInScan = m;
}

bool KelvoPicture::handleWrapAround(const ScanDataInterf* scan, Kr_1_1::SVec2d<int>* point,
                                    const Kr_1_1::SVec2d<int>* reference)
{
    if (!point || !scan)
        return false;
    return handleWrapAround(columnsPerTurn(scan), point, reference);
}

// With a reference, moves the point by one turn if that copy is at least as near. For n = 1000,
// point 990 and reference 10 it becomes -10, so the result may lie outside the grid on purpose.
// Without a reference it is brought back by at most one turn, and x equal to n stays.
bool KelvoPicture::handleWrapAround(int n, Kr_1_1::SVec2d<int>* point, const Kr_1_1::SVec2d<int>* reference) noexcept
{
    if (!point || n <= 0)
        return false;
    if (reference) {
        const int64_t alternative = point->x <= reference->x ? int64_t(point->x) + n : int64_t(point->x) - n;
        if (std::llabs(int64_t(reference->x) - point->x) >= std::llabs(int64_t(reference->x) - alternative)) {
            point->x = static_cast<int>(alternative);
            return true;
        }
        return false;
    }
    if (point->x > n) {
        point->x -= n;
        return true;
    }
    if (point->x < 0) {
        point->x += n;
        return true;
    }
    return false;
}

// The middle is moved, not the point, so the signed distance takes the short way: middle 990 and
// point 10 in a turn of 1000 give 20.
Kr_1_1::SVec2d<int> KelvoPicture::calcDistanceToMidPt(const ScanDataInterf* scan,
                                                      const Kr_1_1::SVec2d<int>& point) const
{
    if (!scan)
        return {-1, -1};
    Kr_1_1::SVec2d<int> m = cached_.pictureMidPtInScan;
    handleWrapAround(scan, &m, &point);
    return {point.x - m.x, point.y - m.y};
}

Kr_1_1::SVec2d<int> KelvoPicture::calcEdgePtToPicture(const ScanDataInterf* scan, const KelvoPicture& other,
                                                      bool horizontal) const
{
    AllocMain hold(true);
    const Kr_1_1::SVec2d<int> a = cached_.pictureMidPtInScan;
    Kr_1_1::SVec2d<int> o = other.cached_.pictureMidPtInScan;
    // Averaging needs both columns on the same side of the wrap. With n = 1000, columns 990 and 30
    // become 990 and 1030, average 1010, and the last call brings that back to 10; unwrapped they
    // would give 510.
    handleWrapAround(scan, &o, &a);
    Kr_1_1::SVec2d<int> r = horizontal ? Kr_1_1::SVec2d<int>((a.x + o.x) / 2, a.y)
                                       : Kr_1_1::SVec2d<int>(a.x, (a.y + o.y) / 2);
    handleWrapAround(scan, &r, nullptr);
    return r;
}

// Finds the entry of the long rowGainsHigh vector at which the other picture's block begins. With
// 40 entries over a span of 1000, a start 330 further on gives 13.2, floored to 13 and rounded to
// the multiple 10 for 10 entries per picture.
int KelvoPicture::getVectorOffsetForTopmostPicture(const KelvoPicture& other) const
{
    const CachedV6Values& c = cached_;
    if (c.verticalEnd == c.verticalStart)
        return 0;
    const int64_t product =
        static_cast<int64_t>(c.rowGainsHigh.size()) * (int64_t(other.cached_.verticalStart) - c.verticalStart);
    const double share = static_cast<double>(product) / static_cast<double>(int64_t(c.verticalEnd) - c.verticalStart);
    const int offset = static_cast<int>(other.cached_.mirrorAngle < std::numbers::pi ? std::floor(share)
                                                                                       : std::ceil(share));
    const int e = other.cached_.compensationEntryCount;
    // Without an entry count there is no multiple to round to.
    if (e <= 0 || offset % e == 0)
        return offset;
    return e * static_cast<int>(std::round(static_cast<double>(offset) / e));
}

// Reserves one block of compensationEntryCount entries per picture, so 4 pictures of 10 entries
// give 40. Entries already present keep their values and new ones are 0. An invalid span or count
// changes nothing.
void KelvoPicture::initTopmostPicture(int start, int end, int pictureCount)
{
    CachedV6Values& c = cached_;
    if (end < start || pictureCount <= 0)
        return;
    const int64_t size = int64_t(pictureCount) * std::max(c.compensationEntryCount, 0);
    c.rowGainsHigh.resize(static_cast<size_t>(size), Kr_1_1::Vec3d<double>(0.0, 0.0, 0.0));
    c.verticalStart = start;
    c.verticalEnd = end;
}

} // namespace Tz
