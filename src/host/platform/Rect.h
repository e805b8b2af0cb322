/*
 * Adds constructors, operators and edge arithmetic to plain integer structs through derived
 * classes that hold no data of their own, so a CRect can be passed wherever a RECT pointer is
 * expected. Intersection and union are worked out in two free functions, and the CRect methods and
 * operators forward to them. Edges are stored as given: a rectangle with swapped edges counts as
 * empty until NormalizeRect is called. Coordinates must be small enough for their sums and
 * differences to fit the integer type.
 */
#pragma once
// Points, sizes and rectangles. A point's x is the column and y the row. A rectangle's right
// and bottom edges are exclusive: Width() = right - left.
#include "host/platform/WinTypes.h"

#include <algorithm>

struct POINT {
    LONG x;
    LONG y;
};

struct SIZE {
    LONG cx;
    LONG cy;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

class CPoint : public POINT {
public:
    CPoint() noexcept : POINT{0, 0} {}
    CPoint(int column, int row) noexcept : POINT{column, row} {}
    // Left implicit so that a plain POINT can be used where a CPoint is wanted.
    CPoint(POINT p) noexcept : POINT(p) {}

    void Offset(int dx, int dy) noexcept
    {
        x += dx;
        y += dy;
    }
    bool operator==(const POINT& o) const noexcept { return x == o.x && y == o.y; }
    bool operator!=(const POINT& o) const noexcept { return !(*this == o); }
    CPoint operator+(const POINT& o) const noexcept { return {x + o.x, y + o.y}; }
    CPoint operator-(const POINT& o) const noexcept { return {x - o.x, y - o.y}; }
    CPoint& operator+=(const POINT& o) noexcept
    {
        Offset(o.x, o.y);
        return *this;
    }
    CPoint& operator-=(const POINT& o) noexcept
    {
        Offset(-o.x, -o.y);
        return *this;
    }
};

class CSize : public SIZE {
public:
    CSize() noexcept : SIZE{0, 0} {}
    CSize(int cx_, int cy_) noexcept : SIZE{cx_, cy_} {}
    bool operator==(const SIZE& o) const noexcept { return cx == o.cx && cy == o.cy; }
    bool operator!=(const SIZE& o) const noexcept { return !(*this == o); }
};

// Empty (non-positive width or height) rectangles intersect nothing; an empty result is all
// zero. Returns whether the result is non-empty.
inline BOOL IntersectRect(LPRECT dst, LPCRECT a, LPCRECT b) noexcept
{
    // Built in a local first, because dst may be one of the operands, as it is in operator&=. For
    // example {0,0,10,10} and {5,5,20,20} give {5,5,10,10}.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    // Rectangles that only share an edge end here: spans 0 to 10 and 10 to 20 give left 10 and
    // right 10.
    if (r.left >= r.right || r.top >= r.bottom) {
        *dst = RECT{0, 0, 0, 0};
        return FALSE;
    }
    *dst = r;
    return TRUE;
}

// The bounding rectangle; an empty operand is left out. Returns whether it is non-empty.
inline BOOL UnionRect(LPRECT dst, LPCRECT a, LPCRECT b) noexcept
{
    const bool aEmpty = a->left >= a->right || a->top >= a->bottom;
    const bool bEmpty = b->left >= b->right || b->top >= b->bottom;
    if (aEmpty && bEmpty) {
        *dst = RECT{0, 0, 0, 0};
        return FALSE;
    }
    // Without this case an empty operand would stretch the result: {0,0,0,0} with {5,5,10,10}
    // would give {0,0,10,10} instead of {5,5,10,10}.
    if (aEmpty || bEmpty) {
        *dst = aEmpty ? *b : *a;
        return TRUE;
    }
    *dst = RECT{std::min(a->left, b->left), std::min(a->top, b->top),
                std::max(a->right, b->right), std::max(a->bottom, b->bottom)};
    return TRUE;
}

class CRect : public RECT {
public:
    CRect() noexcept : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) noexcept : RECT{l, t, r, b} {}
    CRect(const RECT& r) noexcept : RECT(r) {}
    CRect(POINT topLeft, SIZE size) noexcept
        : RECT{topLeft.x, topLeft.y, topLeft.x + size.cx, topLeft.y + size.cy}
    {
    }
    // The second point is taken as the exclusive corner, and the two points aren't put in order.
    CRect(POINT topLeft, POINT bottomRight) noexcept
        : RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y}
    {
    }

    int Width() const noexcept { return right - left; }
    int Height() const noexcept { return bottom - top; }
    CSize Size() const noexcept { return {Width(), Height()}; }
    CPoint TopLeft() const noexcept { return {left, top}; }
    CPoint BottomRight() const noexcept { return {right, bottom}; }
    // Integer division drops the fraction toward zero: edges 0 and 5 give 2, edges -5 and 0 give
    // -2.
    CPoint CenterPoint() const noexcept { return {(left + right) / 2, (top + bottom) / 2}; }

    // Wider than IsRectNull: {5,5,5,5} is empty but not null, and so is a rectangle with swapped
    // edges.
    BOOL IsRectEmpty() const noexcept { return Width() <= 0 || Height() <= 0; }
    BOOL IsRectNull() const noexcept { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    BOOL PtInRect(POINT p) const noexcept
    {
        // For {0,0,10,10} the point (9,9) is inside and (10,10) is not. An empty rectangle
        // contains no point.
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    BOOL EqualRect(LPCRECT r) const noexcept
    {
        return left == r->left && top == r->top && right == r->right && bottom == r->bottom;
    }

    void SetRect(int l, int t, int r, int b) noexcept { *this = CRect(l, t, r, b); }
    void SetRectEmpty() noexcept { SetRect(0, 0, 0, 0); }
    void OffsetRect(int dx, int dy) noexcept
    {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    // Moves both opposite edges, so the width changes by twice dx. Negative values shrink and can
    // swap the edges: width 10 with dx -6 becomes -2.
    void InflateRect(int dx, int dy) noexcept
    {
        left -= dx;
        right += dx;
        top -= dy;
        bottom += dy;
    }
    // Turns {10,0,0,5} into {0,0,10,5}. Call it before the tests and set operations when corners
    // may come in any order.
    void NormalizeRect() noexcept
    {
        if (left > right)
            std::swap(left, right);
        if (top > bottom)
            std::swap(top, bottom);
    }
    // The leading :: is needed: inside the class the bare name finds this two-argument method and
    // hides the free function.
    BOOL IntersectRect(LPCRECT a, LPCRECT b) noexcept { return ::IntersectRect(this, a, b); }
    BOOL UnionRect(LPCRECT a, LPCRECT b) noexcept { return ::UnionRect(this, a, b); }

    // Compares edges, not area, so two empty rectangles with different edges are unequal.
    bool operator==(const RECT& r) const noexcept { return EqualRect(&r) != FALSE; }
    bool operator!=(const RECT& r) const noexcept { return !(*this == r); }
    CRect operator&(const RECT& r) const noexcept
    {
        CRect out;
        out.IntersectRect(this, &r);
        return out;
    }
    CRect operator|(const RECT& r) const noexcept
    {
        CRect out;
        out.UnionRect(this, &r);
        return out;
    }
    CRect& operator&=(const RECT& r) noexcept
    {
        IntersectRect(this, &r);
        return *this;
    }
    CRect& operator|=(const RECT& r) noexcept
    {
        UnionRect(this, &r);
        return *this;
    }
};
