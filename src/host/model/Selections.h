#pragma once
// Point selections over one point set: a rectangle of cells, and a polygon of cells.
//
// Cells are (column, row). A rectangle (c0, r0, c1, r1) holds the cells c0 <= c < c1,
// r0 <= r < r1, clipped to the point set. A polygon holds exactly the cells whose centre
// (c + 0.5, r + 0.5) lies inside it (even-odd rule); its vertices are cell corners.
#include "host/base/BaseNode.h"
#include "host/base/ClassMacros.h"
#include "host/base/Point2dSet.h"
#include "host/base/Vec.h"
#include "host/model/PointSet.h"
#include "host/model/ScanPtVisitor.h"
#include "host/model/SelectionEntry.h"

#include <vector>

namespace Tz {

class ScanDataInterf;

// A vertex in cell coordinates: x = column, y = row.
using IntPoint2d = Kr_1_1::SVec2d<int>;

class RectSelection : public SelectionEntry {
public:
    TZ_HOST_CLASS();

    RectSelection() = default;
    RectSelection(PointSet* pointSet, int c0, int r0, int c1, int r1);
    RectSelection(const ScanDataInterf* interf, int c0, int r0, int c1, int r1);

    PointSet* getPointSet() const noexcept override { return pointSet_.get(); }
    Kr_1_1::SmartPtr<ScanDataInterf> getScanDataInterf() const;
    // The point-data access object on which callers lock the selected points.
    Kr_1_1::SmartPtr<PtDataScan> scan() const;
    Kr_1_1::SmartPtr<PtDataScan> const_scan() const;

    // The rectangle as given, and its size.
    const CRect& getRect() const noexcept { return rect_; }
    long sizeCols() const noexcept { return rect_.right - rect_.left; }
    long sizeRows() const noexcept { return rect_.bottom - rect_.top; }

    // Whether the cell is selected (and inside the point set).
    virtual bool contains(int col, int row) const;
    // The point of a selected cell; index -1 for a cell that is not selected or has no point.
    SelectItem hitTest(const Kr_1_1::SVec2d<int>& cell) const;
    PointSet::ScanPt getScanPt(const SelectItem& item) const;
    // The number of selected cells that hold a point.
    uint64_t countPoints() const;

    // Hands the selected points to the visitor row by row, like PointSet::runVisitor; the
    // flag is recorded. Locks are the caller's.
    int visit(ScanPtVisitor& visitor, bool flag) override;
    int runVisitor(ScanPtVisitor& visitor, int flags) { return visit(visitor, flags != 0); }
    bool lastVisitFlag() const noexcept { return lastVisitFlag_; }
    // The selection as a point formula (a reference to itself); the flag is the host's.
    Kr_1_1::SmartPtr<SelectionEntry> createWrapperFormula(bool) { return Kr_1_1::SmartPtr<SelectionEntry>(this); }

protected:
    // The cells that may be selected: the rectangle clipped to the point set.
    CRect clippedBounds() const;
    // Whether a cell of the clipped rectangle belongs to the selection's shape.
    virtual bool insideShape(int, int) const { return true; }
    void setRect(const CRect& r) noexcept { rect_ = r; }

private:
    Kr_1_1::SmartPtr<PointSet> pointSet_;
    CRect rect_;
    bool lastVisitFlag_ = false;
};

class PolySelection : public RectSelection {
public:
    TZ_HOST_CLASS();

    using RectSelection::RectSelection;

    // Replaces the polygon; the rectangle becomes its bounding box. Fewer than three vertices
    // select nothing. The flag is recorded.
    void setPolygon(const Point2dSet& vertices, bool flag);
    const Point2dSet& getPolygon() const noexcept { return polygon_; }

    bool contains(int col, int row) const override;

protected:
    bool insideShape(int col, int row) const override;

private:
    Point2dSet polygon_;
    bool flag_ = false;
};

} // namespace Tz
