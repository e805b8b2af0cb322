/*
 * Finds checkerboard targets in a scan and adds them to the scan's object as model children.
 * findCBs drives it: visitors collect cells with a contrasting ring around them, and stages run in
 * parallel over the candidates then test grey levels, quadrant pattern and planarity before a
 * simulated board is fitted to the centre. The stages share one candidate vector and pass results
 * on in its fields (window, levels, centre, normal), so their order matters. Each parallel stage
 * sets `auxiliary` on the candidates that passed, and flagged() keeps only those. Calibration
 * caches are prepared before workers start, and errors end in a message box, not in the caller.
 */
#include "targets/CBFit.h"

#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "core/Points.h"
#include "core/RigidTrafo.h"
#include "core/ScanPolar.h"
#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/Checkerboard.h"
#include "host/model/ModelContext.h"
#include "host/model/Models.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/PtSetObject.h"
#include "host/model/Selections.h"
#include "host/model/UiStubs.h"
#include "host/numerics/HistogramPowerOf2.h"
#include "host/numerics/PlaneFit.h"
#include "host/scanner/AppSettings.h"
#include "scan/Scan2DataBase.h"

#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <memory>
#include <numbers>

namespace Tz {

KELVO_CLASS_DEFINE(CBFit, Kr_1_1::BaseNode, "CBFit")

const uint32_t CBFit::maxRefl = 2200;
// The limit is strict in both places that use it: a contrast of 130 fails and 131 passes. The
// candidate visitor applies it to the ring, acceptPeaks to the two histogram peaks, and
// FilterCandidates relies on it to keep its bright and dark bands apart.
const uint32_t CBFit::minBrightDarkDiff = 130;
const uint32_t CBFit::reflBinBits = 5;
// Bounds both the deviation of the plane fit and the distance of the centre from that plane, in
// the units of the scan's positions. createCBs passes its own, looser limit.
const double CBFit::planarityLimit = 0.005;

namespace {

constexpr const char* SOURCE = "CheckerboardFinder";
constexpr double PI = 3.141592653589793;
using ScanPt = PointSet::ScanPt;
using Vec3f = Kr_1_1::Vec3d<float>;
using Mat4f = Kr_1_1::Mat4d<float>;

// Ends a stage by throwing. From a worker the exception travels through the parallel loop to
// findCBs, which shows its text to the user.
[[noreturn]] void fail(const wchar_t* message, const char* function)
{
    throw InternalErrorException(Kr_1_1::String(message), function, SOURCE, 0);
}

// Grid reads of one stage call: the point set's hit test with the grid size taken once (the
// size query locks the scan, a hit test per cell would serialise the workers on it).
class Grid {
public:
    // Keeps a bare pointer and the size read here, so the scan must outlive the Grid and the size
    // is not refreshed. A scan without a point set gives a grid of 0 by 0.
    explicit Grid(const ScanDataInterf& scan)
        : set_(scan.getPointSet()), size_(set_ ? set_->sizeColRows() : PointSet::SVec2i(0, 0))
    {
    }
    long cols() const noexcept { return size_.x; }
    long rows() const noexcept { return size_.y; }
    // Without a point set the default item is returned; at() and point() touch the set only for an
    // index of 0 or more, so they depend on that default being negative.
    SelectItem item(long col, long row) const { return set_ ? set_->hitTestInRun(row, col, size_) : SelectItem(); }
    // The record of a cell; the null point outside the grid.
    ScanPt at(long col, long row) const
    {
        const SelectItem i = item(col, row);
        return i.index < 0 ? PointContainer::nullScanPt : set_->getScanPt(i);
    }
    // False outside the grid and for a cell without a measurement.
    bool point(double col, double row, ScanPt& out) const
    {
        // The cast cuts towards zero, so -0.5 would land in cell 0 and not outside the grid.
        // Callers round or truncate first, whichever cell they mean.
        const SelectItem i = item(static_cast<long>(col), static_cast<long>(row));
        if (i.index < 0)
            return false;
        out = set_->getScanPt(i);
        return !out.isNullPosition();
    }

private:
    const PointSet* set_;
    PointSet::SVec2i size_;
};

long roundl(double v) { return std::lround(v); }

// Null for a missing scan as well as for a point set of another type; callers turn both into the
// same error.
Scan2DataBase* scan2data(const ScanDataInterf* scan)
{
    return scan ? dynamic_cast<Scan2DataBase*>(scan->getPointSet()) : nullptr;
}

// The calling thread's holds on the current model context, given back for a scope, so workers
// that enter AllocMain meanwhile cannot deadlock against the waiting caller.
class ModelHoldsGivenBack {
public:
    ModelHoldsGivenBack() : ctx_(Models::context(-1))
    {
        if (!ctx_)
            return;
        // Exclusive holds are released and counted first, so the second loop counts only what is
        // left, the shared ones. The two counts are what the destructor needs to restore the same
        // state.
        while (ctx_->isHeldExclusivelyByThisThread()) {
            ctx_->releaseHold(true);
            ++exclusive_;
        }
        while (ctx_->isHeldByThisThread()) {
            ctx_->releaseHold(false);
            ++shared_;
        }
    }
    // Runs on exceptions too, so the caller gets its holds back in every case. Exclusive holds
    // return before shared ones: asking for exclusive access while already holding a shared one
    // can leave two threads waiting for each other. Without a context both counts are 0 and ctx_
    // is not touched.
    ~ModelHoldsGivenBack()
    {
        for (int i = 0; i < exclusive_; ++i)
            ctx_->acquireHold(true);
        for (int i = 0; i < shared_; ++i)
            ctx_->acquireHold(false);
    }
    ModelHoldsGivenBack(const ModelHoldsGivenBack&) = delete;
    ModelHoldsGivenBack& operator=(const ModelHoldsGivenBack&) = delete;

private:
    Kr_1_1::SmartPtr<ModelContext> ctx_;
    int exclusive_ = 0, shared_ = 0;
};

// Runs body(i) for every candidate index: grain 1, auto partitioner, an own context whose
// exceptions reach the caller unchanged.
template <class Body>
void forEachCandidate(size_t n, const Body& body)
{
    if (n == 0)
        return;
    const ModelHoldsGivenBack given;
    // Isolated, so cancelling an enclosing task group does not stop this loop. When one body
    // throws, ranges not yet started are cancelled and the exception is rethrown here.
    tbb::task_group_context context(tbb::task_group_context::isolated);
    // Bodies run at the same time and share the candidate vector. That works because body(i)
    // writes only element i; a body must not add or remove elements.
    tbb::parallel_for(
        tbb::blocked_range<int>(0, static_cast<int>(n), 1),
        [&](const tbb::blocked_range<int>& r) {
            for (int i = r.begin(); i != r.end(); ++i)
                body(i);
        },
        tbb::auto_partitioner(), context);
}

// Copies in the same order, which filterCloseCandidates depends on. The flag stays set in the
// copies, so each stage clears it before its own tests.
std::vector<CBFit::CB1> flagged(const std::vector<CBFit::CB1>& in)
{
    std::vector<CBFit::CB1> out;
    for (const CBFit::CB1& cb : in)
        if (cb.auxiliary)
            out.push_back(cb);
    return out;
}

// Returns 0 when the settings are not of the application's type; findCandidates then makes no
// visitor and finds nothing.
int workerThreads()
{
    const Kr_1_1::SmartPtr<AttrContainer> settings = Models::getApplicationSettings();
    if (const auto* app = dynamic_cast<const AppInterface*>(settings.get()))
        return app->getNumWorkerThreads();
    return 0;
}

// The scan's polar values of a point, as the angular calibration takes them.
ScanElevationPolar3d<float> polarOf(const Vec3f& p) { return scanPolarFromCartesian(p); }

} // namespace

// ---- transforms ---------------------------------------------------------------------------

void setRotationIdentity4f(Mat4f& m)
{
    // Writes only the rotation part, stored by columns (element 4 * c + r). Translation and last
    // row keep their values, so the caller starts from a full identity.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            m[static_cast<size_t>(4 * c + r)] = r == c ? 1.0f : 0.0f;
}

// Turns a onto b and returns the angle. Both must have unit length, because the length of the
// cross product is taken as the sine and the dot product as the cosine.
float setRotationFromTo4f(Mat4f& m, const Vec3f& a, const Vec3f& b)
{
    const Vec3f c = a.cross(b);
    float s = c.length();
    // Below a sine of about 0.000005 the cross product gives no usable axis. Equal directions need
    // no turn; opposite ones need half a turn about some axis perpendicular to a.
    if (std::lround(s * 100000.0) == 0) {
        if (a.dot(b) >= 0.0f) {
            setRotationIdentity4f(m);
            return 0.0f;
        }
        // Picks the axis where a has its smallest component, so the cross product below cannot
        // vanish. For a = (0, 0, 1), e becomes 1 and stays so, and a x (0, 1, 0) gives the axis
        // (-1, 0, 0).
        int e = std::fabs(a.y) <= std::fabs(a.x) ? 1 : 0;
        if (std::fabs(a.z) < std::fabs(a[static_cast<size_t>(e)]))
            e = 2;
        Vec3f unit;
        unit[static_cast<size_t>(e)] = 1.0f;
        Vec3f axis = a.cross(unit);
        normalizeVec3f(axis);
        setRotationAxisAngle4f(m, axis, 3.1415927f);
        return 3.1415927f;
    }
    s = std::clamp(s, -1.0f, 1.0f);
    const float d = std::clamp(a.dot(b), -1.0f, 1.0f);
    float angle;
    // Uses whichever inverse function is steep at this angle, as acos loses digits near 0 and 180
    // degrees and asin near 90. At 170 degrees s is 0.17 and d is -0.98: asin gives 10 degrees,
    // and the negative cosine turns that into 180 - 10.
    if (std::fabs(d) <= s)
        angle = std::acos(d);
    else {
        angle = std::asin(s);
        if (d < 0.0f)
            angle = static_cast<float>(PI) - angle;
    }
    setRotationAxisAngle4f(m, c / c.length(), angle);
    return angle;
}

// Transposes the rotation in place, then sets the translation to minus the old one turned by that
// transposed part. This is an inverse only for a rotation with a translation; with a scale it
// would not be.
void invertRigidMat4f(Mat4f& m)
{
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            std::swap(m[static_cast<size_t>(i * 4 + j)], m[static_cast<size_t>(j * 4 + i)]);
    const Vec3f t(m[12], m[13], m[14]);
    const Vec3f r = m.transformVector(t);
    m[12] = -r.x;
    m[13] = -r.y;
    m[14] = -r.z;
}

// ---- object -------------------------------------------------------------------------------

CBFit::CBFit(const Kr_1_1::SmartPtr<ScanDataInterf>& s) : scan(s) {}
CBFit::CBFit(const Kr_1_1::SmartPtr<ScanDataInterf>& s, CheckerboardCriteria c) : criteria(c), scan(s) {}
// Copies the criteria and shares the scan. The node base is built anew, so nothing of the other
// node's own state comes along.
CBFit::CBFit(const CBFit& other) : Kr_1_1::BaseNode(), criteria(other.criteria), scan(other.scan) {}
CBFit::CBFit(CBFit&& other) noexcept : Kr_1_1::BaseNode(), criteria(other.criteria), scan(std::move(other.scan))
{
    other.scan = nullptr;
}
CBFit::~CBFit() = default;

// ---- candidate search ---------------------------------------------------------------------

ScanPtVisitor* CBFit::makeCandidateVisitor(double minDistance, double maxDistance, double minPhi,
                                           double maxPhi) const
{
    // The caller owns the visitor and must delete it.
    return new CBCandidateFinderVisitor(scan, minDistance, maxDistance, minPhi, maxPhi);
}

// Appends to `out` and leaves earlier entries alone. Only col and row are set; window, levels and
// centre come from the later stages.
void CBFit::findCandidates(double minDistance, double maxDistance, double minPhi, double maxPhi,
                           std::vector<CB1>& out)
{
    Kr_1_1::String name;
    if (const PtSetObject* object = scan ? scan->getPtSetObject() : nullptr)
        name = attrStringValue(attrAt(object, 0));
    const ProgressBar bar(Kr_1_1::String(L"Finding candidates \n") + name, nullptr, 0);
    const int threads = workerThreads();
    std::list<ScanPtVisitor*> visitors;
    // Deletes the visitors on every way out, including the early return and a throw from the
    // visit. The lists merged below point into the visitors, so the merge has to finish within
    // this scope.
    struct Owner {
        std::list<ScanPtVisitor*>& list;
        ~Owner()
        {
            for (ScanPtVisitor* v : list)
                delete v;
        }
    } owner{visitors};
    for (int i = 0; i < threads; ++i)
        visitors.push_back(makeCandidateVisitor(minDistance, maxDistance, minPhi, maxPhi));
    if (visitors.empty() || !scan || !scan->getPointSet())
        return;
    {
        const ModelHoldsGivenBack given;
        scan->getPointSet()->runVisitorParallel(visitors, 16, nullptr);
    }
    using Cell = Kr_1_1::SVec2d<int>;
    std::vector<std::vector<Cell>*> lists;
    for (ScanPtVisitor* v : visitors) {
        auto* finder = dynamic_cast<CBCandidateFinderVisitor*>(v);
        if (!finder)
            fail(L"Unexpected visitor type after running parallel visit.", "Tz::CBFit::findCandidates");
        lists.push_back(&finder->candidates);
    }
    // The order of a one-thread visit, whatever the split: the close filter depends on it.
    // A visitor's own list is in that order unless its rows came out of order; the lists are
    // then merged, a tie going to the earlier visitor (as a stable sort of them one after
    // another would).
    const auto before = [](const Cell& a, const Cell& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; };
    size_t total = 0;
    for (std::vector<Cell>* list : lists) {
        // Sorting is skipped for a list already in row and column order, the usual case, which
        // costs one pass over it.
        if (!std::is_sorted(list->begin(), list->end(), before))
            std::stable_sort(list->begin(), list->end(), before);
        total += list->size();
    }
    out.reserve(out.size() + total);
    const auto append = [&out](const Cell& c) {
        CB1& cb = out.emplace_back();
        cb.col = static_cast<double>(c.x);
        cb.row = static_cast<double>(c.y);
    };
    std::vector<size_t> at(lists.size(), 0);
    // Each round moves one stretch. With list 0 holding (col 1, row 5), (3, 5), (1, 7) and list 1
    // holding (41, 5), the first round takes (1, 5) and (3, 5) and stops at (1, 7), which comes
    // after (41, 5). The second round takes (41, 5) from list 1, the third (1, 7).
    for (;;) {
        // The list with the first head, and the first head of the others: its stretch up to
        // there goes at once (within a row, the bands come left to right).
        size_t best = lists.size(), bound = lists.size();
        for (size_t k = 0; k < lists.size(); ++k) {
            if (at[k] == lists[k]->size())
                continue;
            const Cell& head = (*lists[k])[at[k]];
            if (best == lists.size() || before(head, (*lists[best])[at[best]])) {
                // The former best comes no later than any other head looked at so far, so it is
                // the right bound without another search.
                bound = best;
                best = k;
            } else if (bound == lists.size() || before(head, (*lists[bound])[at[bound]]))
                bound = k;
        }
        if (best == lists.size())
            break;
        const std::vector<Cell>& from = *lists[best];
        size_t i = at[best];
        // The head goes without a test, so each round consumes at least one cell and the loop
        // ends.
        append(from[i++]);
        // With no other list left the whole rest goes. Otherwise the stretch ends at the bound's
        // head, and a cell equal to that head still goes only if this list has the lower index.
        if (bound == lists.size())
            for (; i < from.size(); ++i)
                append(from[i]);
        else
            for (const Cell& limit = (*lists[bound])[at[bound]];
                 i < from.size() && (before(from[i], limit) || (!before(limit, from[i]) && best < bound)); ++i)
                append(from[i]);
        at[best] = i;
    }
}

// ---- local geometry -----------------------------------------------------------------------

bool CBFit::calcCoordSystemOfCB(Kr_1_1::SmartPtr<ScanDataInterf> s, CB1& cb, double size)
{
    // Builds the local frame at the candidate's cell and measures the window anew. On entry
    // windowRows and windowCols hold an estimate of the window in cells; cb is written only after
    // the last check, so a false result leaves it as it was.
    Scan2DataBase* set = scan2data(s.get());
    if (!set)
        fail(L"Works only with scan2data scans.", "Tz::CBFit::calcCoordSystemOfCB");
    const uint32_t R = cb.windowRows, C = cb.windowCols;
    const Grid grid(*s);
    ScanPt p0, probe, pc, pd;
    if (!grid.point(static_cast<double>(roundl(cb.col)), static_cast<double>(roundl(cb.row)), p0))
        return false;
    // Only the existence of these two points matters: there must be a measurement half a window
    // away along the column and along the row. The vectors are taken at a quarter of the window,
    // nearer to the centre.
    if (!grid.point(std::trunc(cb.col), std::trunc(cb.row + R / 2), probe) ||
        !grid.point(std::trunc(cb.col + C / 2), std::trunc(cb.row), probe))
        return false;
    if (!grid.point(std::trunc(cb.col), std::trunc(cb.row + R / 4), pc) ||
        !grid.point(std::trunc(cb.col + C / 4), std::trunc(cb.row), pd))
        return false;
    const Vec3f P0 = p0.position();
    const Vec3f u = pd.position() - P0, v = pc.position() - P0;
    const float lu = u.length(), lv = v.length();
    if (!(lu > 0.0f) || !(lv > 0.0f))
        return false;
    Vec3f n = v.cross(u);
    normalizeVec3f(n);
    // lv is the length over R / 4 rows, so this is the number of rows that span `size`. With R =
    // 100, lv = 0.05 and size = 0.2 it gives 0.2 / 0.05 * 100 * 0.25 = 100. The range check also
    // rejects NaN and keeps the later cast to 32 bits defined.
    const double rows = std::trunc(size / lv * R * 0.25), cols = std::trunc(size / lu * C * 0.25);
    if (!(rows >= 0.0 && rows < 4.0e9 && cols >= 0.0 && cols < 4.0e9))
        return false;
    // n x v lies in the surface, at right angles to the row direction and on the side of
    // increasing columns. Q is half a window from the centre along it; the cell where the scan
    // sees Q shows how far the grid is sheared there.
    const Vec3f w = n.cross(v);
    const float lw = w.length();
    if (!(lw > 0.0f))
        return false;
    const Vec3f Q = P0 + w * (static_cast<float>(size * 0.5) / lw);
    const Kr_1_1::SmartPtr<Scan2DataCalib> calib = set->getCalib();
    if (!calib)
        return false;
    Kr_1_1::SVec2d<double> out;
    if (!calib->getFractionalColRowInScanHalf(polarOf(Q), calib->getScanHalfFromColumn(static_cast<int>(roundl(cb.col))),
                                              out, -1) ||
        !(out.x >= 0.0) || !(out.y >= 0.0))
        return false;
    const double ratio = (out.y - cb.row) / (out.x - cb.col);
    // Rows gained per column along that perpendicular, cut to a whole number: 0.8 becomes 0 and
    // -2.3 becomes -2. A Q in the same column would divide by zero and counts as no slope.
    cb.slope = out.x != cb.col && std::isfinite(ratio) ? std::trunc(ratio) : 0.0;
    cb.windowRows = static_cast<uint32_t>(rows);
    cb.windowCols = static_cast<uint32_t>(cols);
    cb.normal = n;
    cb.centre = P0;
    cb.rowVector = v;
    return true;
}

// Fits a plane to the window around the cell and accepts it when both the fit's deviation and the
// cell's distance from the plane are within the limit. The result replaces the normal that
// calcCoordSystemOfCB took from three points.
bool CBFit::getNormalOfCB(Kr_1_1::SmartPtr<ScanDataInterf> s, CB1& cb, double limit)
{
    if (cb.windowRows < 2 || cb.windowCols < 2 || !s)
        return false;
    const Grid grid(*s);
    // Whole-number halves: a window of 51 reaches 25 cells to each side. The corners are then cut
    // to the grid, so a window at the border is fitted with fewer points.
    const double R2 = cb.windowRows / 2, C2 = cb.windowCols / 2;
    const long c0 = roundl(std::max(cb.col - C2, 0.0));
    const long c1 = roundl(std::min(cb.col + C2, static_cast<double>(grid.cols() - 1)));
    const long r0 = roundl(std::max(cb.row - R2, 0.0));
    const long r1 = roundl(std::min(cb.row + R2, static_cast<double>(grid.rows() - 1)));
    // Both bounds belong to the window.
    const Kr_1_1::SmartPtr<RectSelection> rect(new RectSelection(s.get(), static_cast<int>(c0), static_cast<int>(r0),
                                                                 static_cast<int>(c1 + 1), static_cast<int>(r1 + 1)));
    PtReference reference(0);
    reference.init(0, nullptr);
    reference.setSelection(rect->createWrapperFormula(false));
    const Kr_1_1::SmartPtr<Plane> plane = PlaneFit::createFitTo(reference, nullptr);
    if (!plane)
        return false;
    {
        const AllocMain hold(true);
        // The plane is moved by the inverse of the object's trafo, because its point and normal
        // are compared below with the cell's position as the scan stores it.
        Kr_1_1::Mat4d<double> inverse = Kr_1_1::Mat4d<double>::identity();
        if (const PtSetObject* object = s->getPtSetObject())
            inverse = object->calcTrafoTo(nullptr);
        if (!invertMat4d(inverse))
            return false;
        plane->applyTrafo(inverse);
    }
    const PlaneFit* fit = PlaneFit::getActiveIn(plane.get(), false);
    if (!fit)
        fail(L"Could not access plane fit.", "Tz::CBFit::getNormalOfCB");
    const double d = fit->getDeviation();
    if (d > limit)
        return false;
    // From here on cb changes even when the result is false: normal and distance are stored before
    // the last test.
    cb.planeDeviation = d;
    const ScanPt p = grid.at(roundl(cb.col), roundl(cb.row));
    const Kr_1_1::Vec3d<double> q = fit->getPoint(), nd = plane->getNormal();
    const Vec3f qf(static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z));
    const Vec3f n(static_cast<float>(nd.x), static_cast<float>(nd.y), static_cast<float>(nd.z));
    cb.normal = n;
    cb.centreDistance = std::fabs((p.position() - qf).dot(n));
    return cb.centreDistance <= limit;
}

// ---- filters ------------------------------------------------------------------------------

std::vector<CBFit::Peak> CBFit::getPeaksAtWindow(CB1 cb, Kr_1_1::SmartPtr<ScanDataInterf> s, double size)
{
    // Works on its own copy of cb, so the window that calcCoordSystemOfCB writes does not reach
    // the caller. An empty result stands for a bad frame, a window that is too small or too few
    // points, and acceptPeaks rejects it.
    if (!s)
        fail(L"No scan given.", "Tz::CBFit::getPeaksAtWindow");
    std::vector<Peak> peaks;
    if (!calcCoordSystemOfCB(s, cb, size))
        return peaks;
    const int R = static_cast<int>(cb.windowRows), C = static_cast<int>(cb.windowCols);
    // A window under 8 cells would give a step of 0 and loops that never end. For 100 cells the
    // step is 12 and the samples run from -50 to 46, nine per direction and 81 in all.
    const int rowStep = R / 8, colStep = C / 8;
    if (rowStep == 0 || colStep == 0)
        return peaks;
    HistogramPowerOf2 histogram(maxRefl, reflBinBits);
    const Grid grid(*s);
    ScanPt p;
    for (int c = -(C / 2); c < C / 2; c += colStep)
        for (int f = -(R / 2); f < R / 2; f += rowStep) {
            // Shifts the row by the slope for every column away from the centre, so the sampled
            // area follows the shear of the grid.
            const double h = static_cast<double>(roundl(c * cb.slope + f));
            if (grid.point(std::trunc(c + cb.col), std::trunc(h + cb.row), p))
                histogram.add(pointGreyValue(p));
        }
    if (histogram.getNumEntries() < 32)
        return peaks;
    // A bin belongs to a peak when it holds at least an eighth of the samples: 10 of 81. As fewer
    // than 32 entries have been rejected, the threshold is at least 4.
    const uint32_t threshold = histogram.getNumEntries() / 8;
    for (uint32_t i = 0; i < histogram.size();) {
        if (histogram.getValue(i) < threshold || histogram.getValue(i) == 0) {
            ++i;
            continue;
        }
        Peak peak;
        peak.firstBin = histogram.getBinValue(i);
        uint64_t weighted = 0;
        // Neighbouring bins above the threshold merge into one peak, whose mean is weighted by
        // their counts. The first bin has passed the same test, so the count is not zero in the
        // division. Peaks come out in the order of their bins.
        for (; i < histogram.size() && histogram.getValue(i) >= threshold && histogram.getValue(i) != 0; ++i) {
            peak.lastBin = histogram.getBinValue(i);
            peak.count += histogram.getValue(i);
            weighted += static_cast<uint64_t>(histogram.getValue(i)) * histogram.getBinValue(i);
        }
        peak.mean = static_cast<uint32_t>(weighted / peak.count);
        peaks.push_back(peak);
    }
    return peaks;
}

CBFit::FilterCandidatesByReflStats::FilterCandidatesByReflStats(Kr_1_1::SmartPtr<ScanDataInterf> s,
                                                                std::vector<CB1>* candidates, double windowSize)
    : scan_(std::move(s)), windowSize_(windowSize), candidates_(candidates)
{
    if (!scan_)
        fail(L"No scan given.", "Tz::CBFit::FilterCandidatesByReflStats::FilterCandidatesByReflStats");
}

void CBFit::FilterCandidatesByReflStats::operator()(int i) const
{
    CB1& cb = (*candidates_)[static_cast<size_t>(i)];
    // Cleared first, so that each early return below means rejected.
    cb.auxiliary = false;
    const long c = roundl(cb.col), r = roundl(cb.row);
    const Grid grid(*scan_);
    // Cell spacing is measured over ten cells towards lower rows and columns. A missing neighbour
    // is read as the null point and distorts the spacing; there is no separate test for it.
    const Vec3f a = grid.at(c, r - 10).position();
    const Vec3f b = grid.at(c - 10, r).position();
    const Vec3f o = grid.at(c, r).position();
    const float rowSpacing = 0.1f * (a - o).length(), colSpacing = 0.1f * (b - o).length();
    // For a window of 0.2 and a spacing of 0.002 this gives 100 cells. A spacing of zero makes the
    // quotient infinite or NaN, and the comparisons below, written to fail on NaN, reject both.
    const double rows = std::round(windowSize_ / rowSpacing), cols = std::round(windowSize_ / colSpacing);
    if (!(rows >= 10.0 && rows < 1.0e6) || !(cols >= 10.0 && cols < 1.0e6))
        return;
    cb.windowRows = static_cast<uint32_t>(rows);
    cb.windowCols = static_cast<uint32_t>(cols);
    if (!acceptPeaks(getPeaksAtWindow(cb, scan_, windowSize_), cb))
        return;
    cb.centre = o;
    cb.auxiliary = true;
}

// Compares only the first and the last peak, the darkest and the brightest; peaks between them are
// ignored.
bool CBFit::acceptPeaks(const std::vector<Peak>& peaks, CB1& cb)
{
    if (peaks.size() < 2)
        return false;
    // Both colours should cover similar areas. 30 dark and 50 bright samples give 0.6 and pass, 20
    // and 60 give 0.33 and fail. The limits are each other's reciprocals, so swapping the colours
    // changes nothing.
    const double ratio = static_cast<double>(peaks.front().count) / static_cast<double>(peaks.back().count);
    if (!(ratio > 0.4 && ratio < 2.5))
        return false;
    cb.midLevel = (peaks.back().mean + peaks.front().mean) / 2;
    cb.darkLevel = peaks.front().mean;
    cb.brightLevel = peaks.back().mean;
    // The levels are unsigned, so the order is tested before the difference, which would otherwise
    // wrap to a huge value.
    return cb.brightLevel > cb.darkLevel && cb.brightLevel - cb.darkLevel > minBrightDarkDiff;
}

CBFit::FilterCandidates::FilterCandidates(std::vector<CB1>* candidates, Kr_1_1::SmartPtr<ScanDataInterf> s,
                                          double windowSize)
    : scan_(std::move(s)), windowSize_(windowSize), candidates_(candidates)
{
    if (!scan_)
        fail(L"No scan given.", "Tz::CBFit::FilterCandidates::FilterCandidates");
    // A bare pointer into the scan, valid as long as scan_ holds it. Checking here raises the
    // error before any worker starts.
    scan2data_ = scan2data(scan_.get());
    if (!scan2data_)
        fail(L"Works only with scan2data format.", "Tz::CBFit::FilterCandidates::FilterCandidates");
}

void CBFit::FilterCandidates::operator()(int i) const
{
    // Sorts samples near the centre into the four quadrants of the local frame and counts how they
    // fit either colouring of a board. Needs the levels and the window from
    // FilterCandidatesByReflStats.
    CB1& cb = (*candidates_)[static_cast<size_t>(i)];
    cb.auxiliary = false;
    int all[4] = {}, pattern[4] = {}, inverse[4] = {};
    if (!calcCoordSystemOfCB(scan_, cb, windowSize_))
        return;
    Mat4f m = Mat4f::identity();
    // Turns the normal onto z, so that x and y of a transformed point are its position in the
    // board's plane relative to the centre.
    setRotationFromTo4f(m, cb.normal, Vec3f(0.0f, 0.0f, 1.0f));
    // A window under 25 cells gives a step of 0 and is rejected, as the loops would not advance.
    // With 100 cells the step is 4 over 25 cells to each side, 13 samples per direction.
    const uint32_t colStep = cb.windowCols / 25, rowStep = cb.windowRows / 25;
    if (colStep == 0 || rowStep == 0)
        return;
    const double qc = cb.windowCols / 4, qr = cb.windowRows / 4;
    // 65 is half of minBrightDarkDiff, so the two bands cannot overlap once acceptPeaks has
    // passed. With levels 400 and 1000, values below 465 are dark and above 935 bright; those
    // between, often at an edge, do not vote.
    const double bright = static_cast<double>(cb.brightLevel) - 65.0, dark = static_cast<double>(cb.darkLevel) + 65.0;
    const Grid grid(*scan_);
    ScanPt p;
    for (double c = cb.col - qc; c < cb.col + qc; c += colStep)
        for (double r = cb.row - qr; r < cb.row + qr; r += rowStep) {
            if (!grid.point(std::trunc(c), static_cast<double>(roundl(r + colStep * cb.slope)), p))
                continue;
            const double g = pointGreyValue(p);
            const bool isBright = g > bright, isDark = g < dark;
            if (!isBright && !isDark)
                continue;
            const Vec3f local = m.transformVector(p.position() - cb.centre);
            if (local.x == 0.0f || local.y == 0.0f)
                continue;
            // Quadrants are numbered around the centre, so 0 and 2 lie opposite each other, as do
            // 1 and 3. Points exactly on an axis have been skipped, since they belong to none.
            const int q = local.x > 0.0f ? (local.y > 0.0f ? 0 : 1) : (local.y < 0.0f ? 2 : 3);
            ++all[q];
            // `pattern` counts votes for 0 and 2 bright with 1 and 3 dark, `inverse` votes for the
            // opposite colouring. The frame is not aligned with the board, so a good candidate may
            // have votes in both.
            const bool agrees = (q == 0 || q == 2) ? isBright : isDark;
            ++(agrees ? pattern : inverse)[q];
        }
    // A quarter of a percent of the samples a full window would give at these steps. For 100 by
    // 100 cells and steps of 4 that is 1.56, so each quadrant needs at least 2.
    const double least = 0.0025 * cb.windowCols * cb.windowRows / (static_cast<double>(colStep) * rowStep);
    cb.auxiliary = acceptQuadrants(all, pattern, inverse, least, cb);
}

bool CBFit::acceptQuadrants(const int all[4], const int pattern[4], const int inverse[4], double least, CB1& cb)
{
    for (int q = 0; q < 4; ++q)
        if (all[q] == 0)
            return false;
    // Next come the balance tests: each quadrant against the mean of all four, then each against
    // the opposite one. They reject candidates whose points are missing on one side.
    const int mean = (all[0] + all[1] + all[2] + all[3]) / 4;
    for (int q = 0; q < 4; ++q)
        if (!(all[q] >= 0.3 * mean && all[q] <= 3.3333333333333335 * mean))
            return false;
    if (!(all[0] >= 0.4 * all[2] && all[0] <= 2.5 * all[2] && all[1] >= 0.4 * all[3] && all[1] <= 2.5 * all[3]))
        return false;
    const int sp = pattern[0] + pattern[1] + pattern[2] + pattern[3];
    const int si = inverse[0] + inverse[1] + inverse[2] + inverse[3];
    // With more than 50 votes for the stronger colouring, its votes must also balance between the
    // halves x > 0 and x < 0 and between y > 0 and y < 0. With fewer votes the ratios would be too
    // noisy to judge by.
    if (std::max(sp, si) > 50) {
        const int* D = sp > si ? pattern : inverse;
        const double a = D[0] + D[1], b = D[2] + D[3], c = D[0] + D[3], d = D[1] + D[2];
        if (!(a >= 0.6 * b && a <= 1.6666666666666667 * b && c >= 0.6 * d && c <= 1.6666666666666667 * d))
            return false;
    }
    double sum = 0.0, sumSq = 0.0;
    for (int q = 0; q < 4; ++q) {
        if (!(all[q] >= least))
            return false;
        // Turns the share of votes into an angle from 0 (all inverse) to PI / 2 (all pattern). On
        // a real corner the four quadrants agree: 30 to 10 in each gives 1.25 four times and no
        // spread. With one quadrant at 10 to 30 the spread is about 0.40, and the candidate fails.
        const double estimate = inverse[q] == 0 ? PI / 2.0 : std::atan(static_cast<double>(pattern[q]) / inverse[q]);
        sum += estimate;
        sumSq += estimate * estimate;
    }
    const double mean4 = sum / 4.0;
    // Rounding can make the variance slightly negative when all four estimates are equal; the
    // maximum keeps the root from becoming NaN.
    const double spread = std::sqrt(std::max(0.0, sumSq / 4.0 - mean4 * mean4));
    if (spread >= 0.20943951023931956)
        return false;
    // The spread serves as the quality measure in filterCloseCandidates, where the smaller one
    // wins.
    cb.angle = mean4;
    cb.angleSpread = spread;
    return true;
}

std::vector<CBFit::CB1> CBFit::filterCloseCandidates(std::vector<CB1>& candidates, Kr_1_1::SmartPtr<ScanDataInterf>,
                                                     double size)
{
    const std::vector<CB1> work = candidates;
    // The square of a quarter of the window, compared with squared lengths: for a size of 0.2 the
    // radius is 0.05 and r2 is 0.0025.
    const float r2 = static_cast<float>(size * size * 0.0625);
    std::vector<bool> removed(work.size(), false);
    std::vector<CB1> out;
    for (size_t p = 0; p < work.size(); ++p) {
        if (removed[p])
            continue;
        CB1 best = work[p];
        bool replaced = false;
        for (size_t k = p + 1; k < work.size(); ++k) {
            if (removed[k])
                continue;
            if ((best.centre - work[k].centre).squaredLength() < r2) {
                // A close neighbour is dropped whether or not it takes over. If it does, later
                // distances are measured from its centre, so the group can move and the result
                // depends on the order of the candidates.
                removed[k] = true;
                if (best.angleSpread > work[k].angleSpread) {
                    best = work[k];
                    replaced = true;
                }
            }
        }
        // Here the flag says that a later candidate took the place of the first, not that a test
        // was passed. The list must therefore be used as it is, without flagged().
        best.auxiliary = replaced;
        out.push_back(best);
    }
    return out;
}

CBFit::FilterNonPlanarCandidates::FilterNonPlanarCandidates(Kr_1_1::SmartPtr<ScanDataInterf> s,
                                                            std::vector<CB1>* candidates, double limit)
    : scan_(std::move(s)), candidates_(candidates), limit_(limit)
{
}

void CBFit::FilterNonPlanarCandidates::operator()(int i) const
{
    CB1& cb = (*candidates_)[static_cast<size_t>(i)];
    cb.auxiliary = getNormalOfCB(scan_, cb, limit_);
}

// ---- optimisation -------------------------------------------------------------------------

double CBFit::getSpotSizeInRad(double w, double d, double lambda)
{
    // The radius of a Gaussian beam of waist w at distance d, seen as an angle from the scanner.
    // The inner quotient is d over the Rayleigh length PI * w * w / lambda; far away the result
    // tends to atan(lambda / (PI * w)).
    return std::atan(std::sqrt(std::pow(d / ((w / lambda) * (w * PI)), 2.0) + 1.0) * w / d);
}

void CBFit::getSimulatedCheckerboard2D(const Kr_1_1::SmartPtr<const Scan2DataDistCalib>& calib,
                                       Kr_1_1::SVec2d<double> offset, const SampleGrid& grid, double angle,
                                       uint16_t dark, uint16_t bright, double spotCols, double spotRows,
                                       cv::Mat_<double>& image)
{
    // Renders the signal a board at this offset and angle would give in the cells of `grid`. The
    // image must already have the grid's size; it is addressed by row and column, while the grid
    // is a list of columns. The levels go through the distance calibration because the samples
    // hold signals, not grey values.
    const double sd = calib->refl2PMOutputSignal(dark), sb = calib->refl2PMOutputSignal(bright);
    const double ca = std::cos(angle), sa = std::sin(angle);
    const size_t rows = grid.empty() ? 0 : grid[0].size();
    // Each cell is rendered with the share of its footprint on either side of the two lines:
    // a point sample would make the cost a step function of the offset, so the fit could only
    // land on the cell grid.
    const auto valid = [](const Vec3f& e) { return e.y != 0.0f || e.z != 0.0f; };
    // Mean steps in the board's plane from one column to the next (cu, cv) and from one row to the
    // next (ru, rv), taken along the middle row and column. Pairs with an unmeasured cell are left
    // out, as their zeros are no positions.
    double cu = 0.0, cv = 0.0, ru = 0.0, rv = 0.0;
    int nc = 0, nr = 0;
    if (rows > 0) {
        const size_t jm = grid.size() / 2, km = rows / 2;
        for (size_t j = 0; j + 1 < grid.size(); ++j)
            if (km < grid[j].size() && km < grid[j + 1].size() && valid(grid[j][km]) && valid(grid[j + 1][km])) {
                cu += grid[j + 1][km].y - grid[j][km].y, cv += grid[j + 1][km].z - grid[j][km].z;
                ++nc;
            }
        for (size_t k = 0; k + 1 < grid[jm].size(); ++k)
            if (valid(grid[jm][k]) && valid(grid[jm][k + 1])) {
                ru += grid[jm][k + 1].y - grid[jm][k].y, rv += grid[jm][k + 1].z - grid[jm][k].z;
                ++nr;
            }
    }
    if (nc > 0)
        cu /= nc, cv /= nc;
    if (nr > 0)
        ru /= nr, rv /= nr;
    // Half the footprint's extent across each line (a box of one column by one row).
    const double h1 = 0.5 * (std::fabs(cu * ca + cv * sa) + std::fabs(ru * ca + rv * sa));
    const double h2 = 0.5 * (std::fabs(-cu * sa + cv * ca) + std::fabs(-ru * sa + rv * ca));
    // The part of a cell on the positive side of a line at distance d from its middle: 0.5 for d =
    // 0, 0.75 for d = h / 2, and 1 from d = h on. Without an extent it falls back to a hard step.
    const auto share = [](double d, double h) {
        return h > 0.0 ? std::clamp(0.5 + 0.5 * d / h, 0.0, 1.0) : (d >= 0.0 ? 1.0 : 0.0);
    };
    for (size_t j = 0; j < grid.size(); ++j)
        for (size_t k = 0; k < rows && k < grid[j].size(); ++k) {
            const double du = grid[j][k].y - offset.x, dv = grid[j][k].z - offset.y;
            const double p1 = share(du * ca + dv * sa, h1), p2 = share(-du * sa + dv * ca, h2);
            // A cell is bright when it lies on the same side of both lines. Shares of 1 and 1 or 0
            // and 0 give 1, shares of 1 and 0 give 0, and a cell halved by either line gives 0.5.
            const double bright = p1 * p2 + (1.0 - p1) * (1.0 - p2);
            image(static_cast<int>(k), static_cast<int>(j)) = sd + (sb - sd) * bright;
        }
    // Smears the image by the laser spot, whose size in cells is used as the sigma in each
    // direction. The passes add up, and the one of size 1 leaves the image unchanged.
    for (const int size : {1, 3, 5, 7, 9})
        cv::GaussianBlur(image, image, cv::Size(size, size), spotCols, spotRows, cv::BORDER_REFLECT_101);
}

double CBFit::simulationCost(const SampleGrid& grid, const cv::Mat_<double>& image)
{
    double cost = 0.0;
    const size_t rows = grid.empty() ? 0 : grid[0].size();
    for (size_t j = 0; j < grid.size(); ++j)
        for (size_t k = 0; k < rows && k < grid[j].size(); ++k) {
            const Vec3f& e = grid[j][k];
            // Both coordinates zero mark a cell without a measurement; its dark filler value must
            // not count. Callers divide the sum by the number of pixels.
            if (e.y == 0.0f && e.z == 0.0f)
                continue;
            const double d = e.x - image(static_cast<int>(k), static_cast<int>(j));
            cost += d * d;
        }
    return cost;
}

namespace {

// Three passes of a one-dimensional search: the first of count0 values from lo in steps of
// step, then 20 around the best in tenths of the previous step.
template <class Eval>
double searchThreePasses(double lo, double step, int count0, Eval eval, double& best)
{
    // Only a strictly lower cost replaces the best, so a tie goes to the earlier value. If no cost
    // is below DBL_MAX, the result stays 0.
    best = DBL_MAX;
    double bestValue = 0.0;
    int count = count0;
    for (int pass = 0; pass < 3; ++pass) {
        for (int i = 0; i < count; ++i) {
            const double x = lo + i * step;
            const double cost = eval(x);
            if (cost < best) {
                best = cost;
                bestValue = x;
            }
        }
        // The next pass runs from one old step below the best to nine tenths of a step above it.
        // For angles with the best at 36 degrees, the second pass covers 18 to 52.2 in steps of
        // 1.8, and the third uses steps of 0.18.
        lo = bestValue - step;
        step /= 10.0;
        count = 20;
    }
    return bestValue;
}

} // namespace

void CBFit::optimizeCandidateAngle(const Kr_1_1::SmartPtr<const Scan2DataDistCalib>& calib, CB1& cb,
                                   const SampleGrid& grid, double spotCols, double spotRows)
{
    cv::Mat_<double> image(static_cast<int>(cb.windowRows), static_cast<int>(cb.windowCols));
    const double pixels = static_cast<double>(cb.windowRows) * cb.windowCols;
    const Kr_1_1::SVec2d<double> offset(cb.col, cb.row);
    double best = DBL_MAX;
    // Ten steps of 18 degrees cover half a turn, after which a board looks the same; a quarter
    // turn would swap its colours. A best value near 0 can end up slightly negative in the finer
    // passes.
    const double a = searchThreePasses(
        0.0, 18.0, 10,
        [&](double degrees) {
            getSimulatedCheckerboard2D(calib, offset, grid, degrees * 0.017453292519943295,
                                       static_cast<uint16_t>(cb.darkLevel), static_cast<uint16_t>(cb.brightLevel),
                                       spotCols, spotRows, image);
            return simulationCost(grid, image);
        },
        best);
    cb.angle = a * 0.017453292519943295;
    cb.fitCost = best / pixels;
}

namespace {

// Here col and row of cb are offsets in the board's plane, not cells. One of them is searched
// while the other keeps its value.
void optimizeOffset(const Kr_1_1::SmartPtr<const Scan2DataDistCalib>& calib, CBFit::CB1& cb,
                    const CBFit::SampleGrid& grid, double spotCols, double spotRows, bool alongU)
{
    double range = 0.0;
    for (const auto& column : grid)
        for (const Vec3f& e : column)
            range = std::max(range, static_cast<double>(std::fabs(alongU ? e.y : e.z)));
    cv::Mat_<double> image(static_cast<int>(cb.windowRows), static_cast<int>(cb.windowCols));
    const double pixels = static_cast<double>(cb.windowCols) * cb.windowRows;
    double best = DBL_MAX;
    double value = 0.0;
    // The search covers the samples' extent: for a range of 0.1 it runs from -0.1 to 0.09 in steps
    // of 0.01 and ends with steps of 0.0001. A range of 0 means that no cell was measured; the
    // offset is then 0 and the cost stays at the huge start value.
    if (range > 0.0) {
        value = searchThreePasses(
            -range, range * 0.1, 20,
            [&](double x) {
                const Kr_1_1::SVec2d<double> offset = alongU ? Kr_1_1::SVec2d<double>(x, cb.row)
                                                             : Kr_1_1::SVec2d<double>(cb.col, x);
                CBFit::getSimulatedCheckerboard2D(calib, offset, grid, cb.angle, static_cast<uint16_t>(cb.darkLevel),
                                                  static_cast<uint16_t>(cb.brightLevel), spotCols, spotRows, image);
                return CBFit::simulationCost(grid, image);
            },
            best);
    }
    (alongU ? cb.col : cb.row) = value;
    cb.fitCost = best / pixels;
}

} // namespace

void CBFit::optimizeCandidateX(const Kr_1_1::SmartPtr<const Scan2DataDistCalib>& calib, CB1& cb,
                               const SampleGrid& grid, double spotCols, double spotRows)
{
    optimizeOffset(calib, cb, grid, spotCols, spotRows, true);
}

void CBFit::optimizeCandidateY(const Kr_1_1::SmartPtr<const Scan2DataDistCalib>& calib, CB1& cb,
                               const SampleGrid& grid, double spotCols, double spotRows)
{
    optimizeOffset(calib, cb, grid, spotCols, spotRows, false);
}

CBFit::OptimizeCandidates::OptimizeCandidates(std::vector<CB1>* candidates, Kr_1_1::SmartPtr<ScanDataInterf> s)
    : scan_(std::move(s)), candidates_(candidates)
{
    if (!scan_)
        fail(L"No scan given.", "Tz::CBFit::OptimizeCandidates::OptimizeCandidates");
    scan2data_ = scan2data(scan_.get());
    if (!scan2data_)
        fail(L"Works only with scan2data format.", "Tz::CBFit::OptimizeCandidates::OptimizeCandidates");
    if (!scan2data_->getDistCalib())
        fail(L"No Distance calib object.", "Tz::CBFit::OptimizeCandidates::OptimizeCandidates");
}

void CBFit::OptimizeCandidates::operator()(int i) const
{
    CB1& cb = (*candidates_)[static_cast<size_t>(i)];
    cb.auxiliary = false;
    const Kr_1_1::SmartPtr<Scan2DataCalib> calib = scan2data_->getCalib();
    const Kr_1_1::SmartPtr<const Scan2DataDistCalib> dist(scan2data_->getDistCalib().get());
    if (!calib || !dist)
        return;
    const Grid cells(*scan_);
    int iteration = 0;
    float moved = 0.0f;
    // Each round fits the plane, samples the window, fits the simulated board and moves the
    // centre. The next round starts from the new cell, since the plane and the samples depend on
    // where the window lies.
    do {
        ++iteration;
        const Vec3f previous = cb.centre;
        if (!getNormalOfCB(scan_, cb, planarityLimit))
            return;
        Mat4f m = Mat4f::identity();
        // The normal goes onto x this time, so the position in the plane is in y and z, and x of
        // each sample is free to carry the signal.
        setRotationFromTo4f(m, cb.normal, Vec3f(1.0f, 0.0f, 0.0f));
        const long c0 = roundl(cb.col), r0 = roundl(cb.row);
        ScanPt p;
        if (!cells.point(static_cast<double>(c0), static_cast<double>(r0), p))
            return;
        // The window always becomes odd: 100 gives 50 cells to each side and 101 columns, and 101
        // gives the same again, so it does not grow from round to round.
        const long hc = cb.windowCols / 2, hr = cb.windowRows / 2;
        const float darkSignal = static_cast<float>(dist->refl2PMOutputSignal(cb.darkLevel));
        SampleGrid grid;
        grid.reserve(static_cast<size_t>(2 * hc + 1));
        for (long col = c0 - hc; col <= c0 + hc; ++col) {
            std::vector<Vec3f>& column = grid.emplace_back();
            column.reserve(static_cast<size_t>(2 * hr + 1));
            for (long row = r0 - hr; row <= r0 + hr; ++row) {
                if (!cells.point(static_cast<double>(col), static_cast<double>(row), p)) {
                    // The dark signal fills the gap, and the zero coordinates mark it for the cost
                    // and for the mean steps. Each column needs its full length because the image
                    // is sized by the first one.
                    column.emplace_back(darkSignal, 0.0f, 0.0f);
                    continue;
                }
                const Vec3f local = m.transformVector(p.position() - cb.centre);
                column.emplace_back(static_cast<float>(dist->refl2PMOutputSignal(pointGreyValue(p))), local.y,
                                    local.z);
            }
        }
        cb.windowCols = static_cast<uint32_t>(grid.size());
        cb.windowRows = grid.empty() ? 0 : static_cast<uint32_t>(grid[0].size());
        if (cb.windowCols == 0 || cb.windowRows == 0)
            return;
        // The fit works on a copy whose col and row start at 0 and mean offsets from cb.centre, so
        // that cb keeps its cell until the result has been mapped back.
        CB1 work = cb;
        work.col = 0.0;
        work.row = 0.0;
        double spotCols, spotRows;
        {
            const AllocMain hold(true);
            const double phiStep = scan2data_->getPhiPerCol();
            const double thetaStep = std::fabs(scan2data_->getThetaRange() / cells.rows());
            const double theta = scanPolarFromCartesian(cb.centre).z;
            const double s = getSpotSizeInRad(BEAM_WAIST, cb.centre.length(), WAVELENGTH);
            // Converts the spot's angle into cells. Away from the horizon neighbouring columns
            // move closer together by the cosine of the elevation, so the spot covers more of
            // them.
            spotCols = s / (std::cos(theta) * phiStep);
            spotRows = s / thetaStep;
        }
        // The angle comes first because both offset searches use it, and the second offset search
        // starts from the result of the first.
        optimizeCandidateAngle(dist, work, grid, spotCols, spotRows);
        optimizeCandidateX(dist, work, grid, spotCols, spotRows);
        optimizeCandidateY(dist, work, grid, spotCols, spotRows);
        Mat4f back = m;
        invertRigidMat4f(back);
        // The fitted offset is turned back from the board's frame into scan coordinates and added
        // to the centre the samples were taken around.
        const Vec3f centre =
            cb.centre + back.transformVector(Vec3f(0.0f, static_cast<float>(work.col), static_cast<float>(work.row)));
        Kr_1_1::SVec2d<double> out;
        if (calib->getFractionalColRowInScanHalf(polarOf(centre), calib->getScanHalfFromColumn(static_cast<int>(c0)),
                                                 out, -1)) {
            cb.col = out.x;
            cb.row = out.y;
            cb.fitCost = work.fitCost;
            cb.centre = centre;
        }
        moved = (previous - cb.centre).length();
    } while (moved > 0.0001f && iteration < 6);
    // The loop runs six rounds at most. A candidate that settles only in the sixth is rejected
    // like one that never settles.
    cb.auxiliary = moved <= 0.0001f && iteration <= 5;
}

// ---- targets ------------------------------------------------------------------------------

void CBFit::createCBs(std::vector<CB1> candidates)
{
    // Works on its own copy of the candidates, as getNormalOfCB writes to them. Without a point
    // set or its object nothing is created.
    PtSetObject* object = scan && scan->getPointSet() ? scan->getPointSet()->getContainer() : nullptr;
    if (!object)
        return;
    std::vector<Kr_1_1::SmartPtr<Object>> kept;
    const Grid grid(*scan);
    for (CB1& cb : candidates) {
        ScanPt p;
        if (!grid.point(static_cast<double>(roundl(cb.col)), static_cast<double>(roundl(cb.row)), p))
            continue;
        Kr_1_1::SmartPtr<Checkerboard> board(new Checkerboard(0));
        board->init(0, nullptr);
        board->setPosition(Kr_1_1::Vec3d<double>(cb.centre.x, cb.centre.y, cb.centre.z));
        // Fits the plane once more at the final cell, for the normal and the deviation the target
        // carries. The limit is far wider than planarityLimit, as planarity has been tested
        // before.
        if (!getNormalOfCB(object->getScanDataInterf(), cb, 0.1))
            continue;
        board->setNormal(Kr_1_1::Vec3d<double>(cb.normal.x, cb.normal.y, cb.normal.z));
        board->setDeviation(cb.planeDeviation);
        kept.emplace_back(board.get());
    }
    // All boards are complete before the hold is taken, so the plane fits above run outside it and
    // only the adding happens under it.
    const AllocMain hold(true);
    for (const Kr_1_1::SmartPtr<Object>& board : kept)
        object->addChild(board, Object::ADD_CHILD_48);
}

// ---- driver -------------------------------------------------------------------------------

void CBFit::findCBs()
{
    try {
        if (!scan)
            fail(L"No scan data interface given.", "Tz::CBFit::findCBs");
        Scan2DataBase* set = scan2data(scan.get());
        if (!set)
            fail(L"Only works with scan2data scans", "Tz::CBFit::findCBs");
        if (!set->hasThreadSafeScanPoints())
            fail(L"Only works with thread safe points", "Tz::CBFit::findCBs");
        const Kr_1_1::SmartPtr<PtDataScan> access = set->scan();
        {
            // The exclusive lock covers just this block: the caches and calibration tables are
            // filled once by this thread, before the workers read them.
            PtDataAccessLock lock(access.get(), PtDataAccess::LOCK_EXCLUSIVE, 2);
            if (!lock.isLocked())
                fail(L"Could not lock the scan's points.", "Tz::CBFit::findCBs");
            const AllocMain hold(true);
            set->validateCalibCache();
            const Kr_1_1::SmartPtr<Scan2DataDistCalib> dist = set->getDistCalib();
            if (!dist)
                fail(L"No dist calib object.", "Tz::CBFit::findCBs");
            dist->prepareForCalibration(false);
            const Kr_1_1::SmartPtr<Scan2DataCalib> calib = set->getCalib();
            if (!calib)
                fail(L"No calib object.", "Tz::CBFit::findCBs");
            calib->setupPhiCache();
        }
        // The upper end of the angle range is a full turn unless the scanner parameters give
        // another value. A value that rounds to 0 at five decimals counts as not set.
        double upper = 6.283185307179586;
        {
            const AllocMain hold(true);
            const Kr_1_1::SmartPtr<const ScannerParam> params = set->getScannerParam();
            if (!params)
                fail(L"Could not access scanner params.", "Tz::CBFit::findCBs");
            const double value = attrDoubleValue(fieldAt(params.get(), 12));
            if (std::lround(value * 100000.0) != 0)
                upper = value;
        }
        std::vector<CB1> candidates;
        findCandidates(criteria.minDistance, criteria.maxDistance, 0.0, upper, candidates);

        // Held until the targets are created, so the points stay readable through all the filter
        // stages.
        PtDataAccessLock lock(access.get(), PtDataAccess::LOCK_READ, 2);
        if (!lock.isLocked())
            fail(L"Could not lock the scan's points.", "Tz::CBFit::findCBs");
        const ProgressBar bar(Kr_1_1::String(L"Filtering candidates"), nullptr, 1);
        ProgressBar::setProgress(0);
        const double size = criteria.windowSize;

        // The stages build on each other: this one sets the window and levels, the quadrant test
        // needs both and adds frame and spread, and the close filter needs centre and spread. Each
        // functor keeps a pointer to `candidates`, so the vector is replaced only between two
        // parallel runs.
        const FilterCandidatesByReflStats refl(scan, &candidates, size);
        forEachCandidate(candidates.size(), refl);
        candidates = flagged(candidates);
        const FilterCandidates quadrants(&candidates, scan, size);
        forEachCandidate(candidates.size(), quadrants);
        candidates = flagged(candidates);
        ProgressBar::setProgress(20);
        ProgressBar::setTextAndClearProgress(Kr_1_1::String(L"Filtering close candidates"));

        // Runs before the plane fits and the optimiser, the costly stages, so that they see one
        // candidate per corner and not a cluster.
        candidates = filterCloseCandidates(candidates, scan, size);
        ProgressBar::setProgress(40);
        ProgressBar::setTextAndClearProgress(Kr_1_1::String(L"Filtering non planar candidates"));

        const FilterNonPlanarCandidates planar(scan, &candidates, planarityLimit);
        forEachCandidate(candidates.size(), planar);
        candidates = flagged(candidates);
        ProgressBar::setProgress(60);
        ProgressBar::setTextAndClearProgress(Kr_1_1::String(L"Optimizing candidates"));

        const OptimizeCandidates optimize(&candidates, scan);
        forEachCandidate(candidates.size(), optimize);
        candidates = flagged(candidates);
        ProgressBar::setProgress(80);

        // The second pattern check re-derives the local frame from the rounded cell; the
        // optimised centres are kept.
        std::vector<Vec3f> optimised;
        for (const CB1& cb : candidates)
            optimised.push_back(cb.centre);
        const FilterCandidates again(&candidates, scan, size);
        forEachCandidate(candidates.size(), again);
        // Restored before flagged() shortens the list, while the indices still match.
        for (size_t i = 0; i < candidates.size(); ++i)
            candidates[i].centre = optimised[i];
        std::vector<CB1> passed = flagged(candidates);
        // Filtered for closeness again, because the optimiser may have moved neighbouring
        // candidates onto the same corner, which would give two targets.
        createCBs(filterCloseCandidates(passed, scan, size));
    } catch (const InternalErrorException& e) {
        SyncMessageBoxUserInform(Kr_1_1::String(L"Error: ") + e.getDesc(), 0, 0);
    } catch (const std::exception& e) {
        // Anything else a stage throws (a worker's bad_alloc, an OpenCV error) is reported the
        // same way: the caller of a command must not see it.
        const InternalErrorException wrapped(Kr_1_1::String(std::string(e.what())), "Tz::CBFit::findCBs", SOURCE, 0);
        SyncMessageBoxUserInform(Kr_1_1::String(L"Error: ") + wrapped.getDesc(), 0, 0);
    }
}

} // namespace Tz
