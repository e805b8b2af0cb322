/*
 * Turns a rectangle or polygon of cells into the points behind them. Both shapes share one path:
 * clippedBounds() cuts the rectangle to the grid, the virtual insideShape() drops cells outside
 * the shape, and the point set tells whether a cell holds a point. A polygon stores its bounding
 * box as the rectangle and overrides insideShape(), so counting and visiting work for it
 * unchanged. Until setPolygon() has run, a polygon selects nothing, even when it was constructed
 * with a rectangle.
 */
#include "host/model/Selections.h"

#include "host/model/ScanDataInterf.h"

#include <algorithm>
#include <climits>

namespace Tz {

RectSelection::RectSelection(PointSet* pointSet, int c0, int r0, int c1, int r1)
    : pointSet_(pointSet), rect_(c0, r0, c1, r1)
{
}

RectSelection::RectSelection(const ScanDataInterf* interf, int c0, int r0, int c1, int r1)
    : RectSelection(interf ? interf->getPointSet() : nullptr, c0, r0, c1, r1)
{
}

Kr_1_1::SmartPtr<ScanDataInterf> RectSelection::getScanDataInterf() const
{
    return pointSet_ ? pointSet_->getScanDataInterf() : nullptr;
}

Kr_1_1::SmartPtr<PtDataScan> RectSelection::scan() const { return pointSet_ ? pointSet_->scan() : nullptr; }
Kr_1_1::SmartPtr<PtDataScan> RectSelection::const_scan() const
{
    return pointSet_ ? pointSet_->const_scan() : nullptr;
}

CRect RectSelection::clippedBounds() const
{
    if (!pointSet_)
        return CRect();
    // On a grid of 100 columns and 50 rows, the rectangle (-5, 10, 120, 60) becomes (0, 10, 100,
    // 50).
    const auto size = pointSet_->sizeColRows();
    const int left = std::max(0, static_cast<int>(rect_.left));
    const int top = std::max(0, static_cast<int>(rect_.top));
    const int right = std::min(size.x, static_cast<int>(rect_.right));
    const int bottom = std::min(size.y, static_cast<int>(rect_.bottom));
    // An inverted rectangle, or one wholly off the grid, becomes the empty one, so loops over the
    // bounds do not run.
    if (right <= left || bottom <= top)
        return CRect();
    return CRect(left, top, right, bottom);
}

bool RectSelection::contains(int col, int row) const
{
    const CRect b = clippedBounds();
    return col >= b.left && col < b.right && row >= b.top && row < b.bottom;
}

SelectItem RectSelection::hitTest(const Kr_1_1::SVec2d<int>& cell) const
{
    if (!pointSet_ || !contains(cell.x, cell.y))
        return SelectItem();
    // The point set takes the row first, while cells here are (column, row).
    return pointSet_->hitTest(cell.y, cell.x);
}

PointSet::ScanPt RectSelection::getScanPt(const SelectItem& item) const
{
    // A miss from hitTest() has index -1 and may be passed straight in; it yields the null point.
    return pointSet_ && item.index >= 0 ? pointSet_->getScanPt(item) : PointContainer::nullScanPt;
}

uint64_t RectSelection::countPoints() const
{
    uint64_t n = 0;
    const CRect b = clippedBounds();
    const PointSet::SVec2i size = pointSet_->sizeColRows();
    for (int row = b.top; row < b.bottom; ++row)
        for (int col = b.left; col < b.right; ++col)
            if (insideShape(col, row) && pointSet_->hitTestInRun(row, col, size).index >= 0)
                ++n;
    return n;
}

int RectSelection::visit(ScanPtVisitor& visitor, bool flag)
{
    // Recorded before the point set is checked, so the flag is kept even when 27 is returned.
    lastVisitFlag_ = flag;
    if (!pointSet_)
        return 27;
    auto* progress = dynamic_cast<DriveProgressbar*>(&visitor);
    // A full counting pass runs before the first visit, so the announced size matches the number
    // of points an uninterrupted run hands over.
    visitor.setAnnouncedSize(countPoints());
    const CRect b = clippedBounds();
    const PointSet::SVec2i size = pointSet_->sizeColRows();
    int result = 0;
    // The breaks below leave only the column loop; the test on result ends the row loop as well.
    for (int row = b.top; row < b.bottom && result == 0; ++row) {
        for (int col = b.left; col < b.right; ++col) {
            if (!insideShape(col, row))
                continue;
            const SelectItem item = pointSet_->hitTestInRun(row, col, size);
            if (item.index < 0)
                continue;
            const PointSet::ScanPt p = pointSet_->getScanPt(item);
            visitor.setCurrent(col, row, item);
            if (visitor.visit(p) != 0) {
                // Marks a stop asked for by the visitor. It ends both loops but is returned as 0,
                // unlike 24, which reports a stop asked for through progressVisit().
                result = -1;
                break;
            }
            if (progress && progress->progressVisit(p) == 2) {
                result = 24;
                break;
            }
        }
    }
    // Reached after an early stop too, but not when the point set is null.
    visitor.visitDone();
    return result < 0 ? 0 : result;
}

void PolySelection::setPolygon(const Point2dSet& vertices, bool flag)
{
    polygon_ = vertices;
    flag_ = flag;
    if (polygon_.size() < 3) {
        // The empty rectangle replaces the box of an earlier polygon, which would otherwise still
        // bound the selection.
        setRect(CRect());
        return;
    }
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (const IntPoint2d& v : polygon_) {
        left = std::min(left, v.x);
        top = std::min(top, v.y);
        right = std::max(right, v.x);
        bottom = std::max(bottom, v.y);
    }
    // Cells are [c, c + 1): a vertex on column c bounds the cells below c.
    setRect(CRect(left, top, right, bottom));
}

bool PolySelection::contains(int col, int row) const { return RectSelection::contains(col, row) && insideShape(col, row); }

bool PolySelection::insideShape(int col, int row) const
{
    if (polygon_.size() < 3)
        return false;
    // Even-odd test of the cell centre; doubled coordinates keep it in integers.
    const int64_t px = 2 * int64_t(col) + 1;
    // A centre becomes odd and a vertex even: row 1 gives 3, a vertex at y = 1 gives 2. A vertex
    // therefore never lies on the centre's row, and the comparisons below have no ties to settle.
    const int64_t py = 2 * int64_t(row) + 1;
    bool inside = false;
    // j trails i by one and starts at the last vertex, so the closing edge is tested too.
    for (size_t i = 0, j = polygon_.size() - 1; i < polygon_.size(); j = i++) {
        const int64_t xi = 2 * int64_t(polygon_[i].x), yi = 2 * int64_t(polygon_[i].y);
        const int64_t xj = 2 * int64_t(polygon_[j].x), yj = 2 * int64_t(polygon_[j].y);
        if ((yi > py) != (yj > py)) {
            // The edge crosses the centre's row; is the crossing right of the centre?
            const int64_t lhs = (px - xi) * (yj - yi);
            const int64_t rhs = (xj - xi) * (py - yi);
            // Multiplying by yj - yi avoids a division but reverses the comparison when that
            // difference is negative. For cell (1, 1) and the edge (4, 0) to (4, 4), read with i
            // first, lhs is (3 - 8) * 8 = -40 and rhs is 0, so the crossing lies to the right and
            // toggles inside.
            if (yj > yi ? lhs < rhs : lhs > rhs)
                inside = !inside;
        }
    }
    return inside;
}

} // namespace Tz

TZ_HOST_CLASS_DEFINE(Tz::RectSelection, Tz::SelectionEntry, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::PolySelection, Tz::RectSelection, "ViDir")
