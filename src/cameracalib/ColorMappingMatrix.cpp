// The camera matrix of the earlier camera's pictures: one picture refined against its scan,
// and all pictures of a scan combined over the camera's rigid mount.
#include "cameracalib/ColorMapping.h"

#include "cameracalib/ExternalCameraMatrixFit.h"
#include "cameracalib/HtmlReport.h"

#include "host/base/CyclicValue.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/Models.h"
#include "host/model/Picture.h"
#include "host/model/PointSet.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/Selections.h"
#include "host/model/UiStubs.h"
#include "host/numerics/CameraProjection.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Tz {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;
// Id of the application setting that calcMatrixPict reads its list of subsampling factors from.
constexpr uint32_t SUBSAMPLE_LIST_ATTR = 43;

// a - a0 wrapped into [-pi, pi).
double wrappedDifference(double a, double a0)
{
    // The half turn is added before the wrap and taken off after it, which centres the range on 0.
    // For a = 6.2 and a0 = 0.1 the difference 6.1 becomes 9.24, wraps to 2.96 and ends as -0.18.
    return CyclicValue<double>(a - a0 + std::numbers::pi, TWO_PI).getValue() - std::numbers::pi;
}

Kr_1_1::String parametersText(const CameraProjection& p)
{
    double tx, ty, tz, phi, theta, alpha;
    p.getExternalParameters(tx, ty, tz, phi, theta, alpha);
    Kr_1_1::String s(L"tx=");
    s += tx;
    s += L" ty=";
    s += ty;
    s += L" tz=";
    s += tz;
    s += L" phi=";
    s += phi;
    s += L" theta=";
    s += theta;
    s += L" alpha=";
    s += alpha;
    return s;
}

Kr_1_1::String parameterBlock(const char* title, double tx, double ty, double tz, double phi, double theta,
                              double alpha)
{
    return Kr_1_1::String::format("%s\ntx = %20.18f \nty = %20.18f \ntz = %20.18f \nphi = %20.18f \ntheta = %20.18f "
                                  "\nalpha = %20.18f",
                                  title, tx, ty, tz, phi, theta, alpha);
}

Kr_1_1::String mappingOf(const Kr_1_1::SmartPtr<Picture>& picture, int subsample)
{
    // A null picture gives an empty name, so the line can be built without one.
    return Kr_1_1::String(L"ColorMapping of ") + (picture ? picture->getName() : Kr_1_1::String(L"")) +
           Kr_1_1::String(L", subsampled with ") + Kr_1_1::String::number(subsample);
}

// The gate calcMatrices uses before it stores anything: one NaN or infinity among the 16 elements
// fails the matrix.
bool finiteMatrix(const Kr_1_1::Mat4d<double>& m)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(m(r, c)))
                return false;
    return true;
}

Kr_1_1::SmartPtr<RectSelection> wholeScan(const Kr_1_1::SmartPtr<ScanDataInterf>& interf)
{
    // Null in, null out: calcMatrix and calcMatrices turn a null selection into code 27.
    if (!interf)
        return nullptr;
    return Kr_1_1::SmartPtr<RectSelection>(
        new RectSelection(interf.get(), 0, 0, int(interf->sizeCols()), int(interf->sizeRows())));
}

} // namespace

const Kr_1_1::Mat4d<double>& ColorMapping::identityMatrix()
{
    // Built once, on the first call, and alive until the program ends, so callers may keep the
    // reference. The loop sets the diagonal alone; the other elements rely on the braces that
    // initialise m.
    static const Kr_1_1::Mat4d<double> identity = [] {
        Kr_1_1::Mat4d<double> m{};
        for (int i = 0; i < 4; ++i)
            m(i, i) = 1.0;
        return m;
    }();
    return identity;
}

// Orders by the summed squares of all six components, so both shifts weigh the same and no root is
// needed. A pair (3,0,0) and (0,4,0) counts 25. calcMatrices sorts with it to cut off the longest
// shifts.
bool ColorMapping::CMShiftsComp(const ShiftPair& a, const ShiftPair& b)
{
    auto length2 = [](const ShiftPair& s) {
        return s.x.x * s.x.x + s.x.y * s.x.y + s.x.z * s.x.z + s.y.x * s.y.x + s.y.y * s.y.y + s.y.z * s.y.z;
    };
    return length2(a) < length2(b);
}

// Refines the matrix of one picture: find the scan, collect its points in pois, load the picture,
// fit, store. Returns 27 without a picture, scan or selection, 24 when the user cancelled or data
// is missing, and passes on errors of the lock and the point search. A fit that fails or is
// rejected still returns 0; the picture then keeps the matrix it had.
int ColorMapping::calcMatrix(Picture* pict, PointSet* pointSet, Kr_1_1::String)
{
    if (!pict)
        return 27;
    // Held through the call except in the inner blocks, where ReleaseAllocMain gives it up around
    // the long steps.
    AllocMain hold;
    ProgressBar bar(hostText(792));
    ProgressBar::setNumTasks(2);
    outputDebug(Kr_1_1::String(L"=== ColorMapping::calcMatrix() called ==="), 2);
    ptSetObject = nullptr;
    if (pointSet) {
        ptSetObject = Kr_1_1::SmartPtr<PtSetObject>(pointSet->getContainer());
    } else {
        FindObject find(PtSetObject::Class(), 0, 0xFFFFFFFFu);
        // Without a point set the scan is looked for above the picture in the object tree. No
        // match leaves ptSetObject null, which ends in code 27 below.
        if (find.searchUpwards(pict))
            ptSetObject = Kr_1_1::SmartPtr<PtSetObject>(dynamic_cast<PtSetObject*>(find.getMatch().get()));
    }
    const Kr_1_1::SmartPtr<ScanDataInterf> interf = ptSetObject ? ptSetObject->getScanDataInterf() : nullptr;
    if (!interf || !interf->getPointSet())
        return 27;
    outputDebug(Kr_1_1::String(L"ColorMapping starts for ") + ptSetObject->getName(), 2);
    if (ProgressBar::isOperationSkipped() || !interf->getPointSet()->hasValidData())
        return 24;
    scanSelection = wholeScan(interf);
    if (!scanSelection)
        return 27;

    int r;
    // findScanPoi appends, and it skips its corner search when the list already holds points, so
    // it has to start from an empty list.
    pois.clear();
    {
        ReleaseAllocMain released(hold);
        PtDataAccessLock lock(scanSelection->scan().get(), PtDataAccess::LOCK_READ, 2);
        // A lock that was not granted skips the search, and its status becomes the result.
        r = lock.getStatus() == 0 ? findScanPoi() : lock.getStatus();
    }
    if (r != 0) {
        outputDebug(Kr_1_1::String(L"ColorMapping::calcMatrix - error findScanPoi - ") + Kr_1_1::String::number(r), 4);
        return r;
    }
    if (ProgressBar::isOperationSkipped())
        return 24;
    outputPoisDebug();
    {
        ReleaseAllocMain released(hold);
        loadPict(Kr_1_1::SmartPtr<Picture>(pict));
    }
    // The load is judged by whether the picture has its data now, not by the return value of
    // loadPict.
    if (ProgressBar::isOperationSkipped() || !pict->isDataLoaded())
        return 24;

    CameraProjection projection;
    projection.setCameraMatrix(pict->getCameraMatrix());
    {
        ReleaseAllocMain released(hold);
        // The start is passed by value, so the same object can serve as the result.
        r = calcMatrixPict(projection, &projection);
    }
    if (r == 0) {
        pict->setCameraMatrix(projection.getCameraMatrix(), identityMatrix(), false);
        outputDebug(mappingOf(picture, subsample) + Kr_1_1::String(L", stored single matrix: ") +
                        parametersText(projection),
                    1);
    } else {
        outputDebug(Kr_1_1::String(L"Single camera matrix is out of specified range"), 3);
    }
    return 0;
}

// Runs the fit once per subsampling factor, each run starting from the last accepted result. With
// factors 4, 2, 1, where 4 is accepted and 2 rejected, factor 1 starts from the result of 4. One
// accepted run makes the outcome 0; otherwise it is the first code other than 1, or 1 if all runs
// were merely rejected. *result then holds the starting matrix.
int ColorMapping::calcMatrixPict(CameraProjection initial, CameraProjection* result)
{
    AllocMain hold;
    std::vector<int32_t> factors;
    if (const Kr_1_1::SmartPtr<AttrContainer> settings = Models::getApplicationSettings())
        if (const Attribute* a = settings->getAttribute(SUBSAMPLE_LIST_ATTR))
            factors = attrIntVectorValue(a);
    // No setting, or an empty list, means one run on every scan cell.
    if (factors.empty())
        factors.push_back(1);
    *result = initial;
    ReleaseAllocMain released(hold);
    PtDataAccessLock lock(scanSelection ? scanSelection->scan().get() : nullptr, PtDataAccess::LOCK_READ, 2);
    if (lock.getStatus() != 0)
        return lock.getStatus();
    int outcome = 1;
    for (const int32_t f : factors) {
        // A member, because qualifyCorrCand spaces its window cells by it and the log texts name
        // it; it keeps the last factor after the loop. Zero and negative settings count as 1.
        subsample = std::max(int(f), 1);
        CameraProjection candidate;
        const int r = calcMatrixPictIntern(*result, &candidate);
        if (r == 0) {
            *result = candidate;
            outcome = 0;
        } else if (outcome == 1) {
            outcome = r;
        }
    }
    return outcome;
}

// Repeats three steps MATRIX_RECALC_NUM times, each round on the matrix of the one before:
// findCorrCand projects the points, qualifyCorrCand turns them into corrected pairs, and the fit
// makes a new matrix from these. Returns 0 if the end result is accepted, 1 if it is rejected, or
// the code of a failed step. *result is written on rejection too, so the caller has to look at the
// return value before using it.
int ColorMapping::calcMatrixPictIntern(CameraProjection initial, CameraProjection* result)
{
    AllocMain hold;
    outputDebug(Kr_1_1::String(L"--- calcMatrixPictIntern() called ---"), 1);
    outputDebug(Kr_1_1::String::format("subsample = %d", subsample), 1);
    ProgressBar::setTextAndClearProgress(hostText(870));
    // The starting values stay fixed over the rounds: the thresholds at the end bound the total
    // drift, not the change of one round.
    double tx0, ty0, tz0, phi0, theta0, alpha0;
    initial.getExternalParameters(tx0, ty0, tz0, phi0, theta0, alpha0);
    CameraProjection current = initial;
    int fitResult = 0;
    for (int i = 0; i < MATRIX_RECALC_NUM; ++i) {
        // Integer division: rounds 0, 1 and 2 show 0, 33 and 66, and the half steps below 16, 50
        // and 83.
        ProgressBar::progress(double(i * 200 / 6));
        int r;
        {
            ReleaseAllocMain released(hold);
            double tx, ty, tz, phi, theta, alpha;
            current.getExternalParameters(tx, ty, tz, phi, theta, alpha);
            // phi is handed over separately because findCorrCand needs it to tell points in front
            // of the camera from those behind it.
            r = findCorrCand(i, current, phi);
        }
        if (r != 0)
            return r;
        ProgressBar::progress(double((i * 200 + 100) / 6));
        std::vector<PointPair> pairs;
        std::vector<Kr_1_1::SVec2d<int>> shifts;
        {
            ReleaseAllocMain released(hold);
            HtmlReport report;
            r = qualifyCorrCand(pairs, shifts, current, i, &report);
        }
        if (r != 0)
            return r;
        ExternalCameraMatrixFit fit;
        fit.setInternalParameters(current.getInternalParameters());
        fit.applyPointList(pairs);
        // Outliers are removed here in the first round only; for later rounds qualifyCorrCand
        // drops the pairs with the longest shifts itself.
        if (i == 0)
            fit.removeOutliers(2.0, &current);
        // A copy, since the call below writes to current while it takes the starting matrix from
        // its second argument.
        const CameraProjection start = current;
        // Overwritten in each round, so acceptance below depends on the last fit.
        fitResult = fit.calculateCameraMatrix(current, &start);
        if (debugOutput) {
            double tx, ty, tz, phi, theta, alpha;
            current.getExternalParameters(tx, ty, tz, phi, theta, alpha);
            outputDebug(parameterBlock("initial:", tx0, ty0, tz0, phi0, theta0, alpha0), 1);
            outputDebug(parameterBlock("current:", tx, ty, tz, phi, theta, alpha), 1);
            outputDebug(parameterBlock("delta:", tx - tx0, ty - ty0, tz - tz0, wrappedDifference(phi, phi0),
                                       wrappedDifference(theta, theta0), wrappedDifference(alpha, alpha0)),
                        1);
        }
    }
    ProgressBar::progress(100.0);
    *result = current;
    double tx, ty, tz, phi, theta, alpha;
    current.getExternalParameters(tx, ty, tz, phi, theta, alpha);
    // Each axis and each angle has to stay within its own bound. The angles are compared on the
    // circle: from 0.01 to 6.28 is a change of -0.013, not 6.27. A NaN translation fails its
    // comparison and so rejects the matrix.
    const bool improved = fitResult == 1 && std::fabs(tx - tx0) <= POS_THRESHOLD &&
                          std::fabs(ty - ty0) <= POS_THRESHOLD && std::fabs(tz - tz0) <= POS_THRESHOLD &&
                          std::fabs(wrappedDifference(phi, phi0)) <= PHI_THRESHOLD &&
                          std::fabs(wrappedDifference(theta, theta0)) <= THETA_THRESHOLD &&
                          std::fabs(wrappedDifference(alpha, alpha0)) <= ALPHA_THRESHOLD;
    if (Models::isLogOn()) {
        const CameraProjection initialCopy(initial.getInternalParameters(), tx0, ty0, tz0, phi0, theta0, alpha0);
        Kr_1_1::String text = mappingOf(picture, subsample) + Kr_1_1::String(L",\ninitial matrix: ") +
                              parametersText(initialCopy) + Kr_1_1::String(L",\n");
        text += improved ? Kr_1_1::String(L"improved matrix: ") + parametersText(current)
                         : Kr_1_1::String(L"rejected matrix.");
        Models::appendLogMsgExt(text, 5, "ColorMapping", __LINE__);
    }
    outputDebug(mappingOf(picture, subsample) +
                    Kr_1_1::String(improved ? L", improved matrix: " : L", rejected matrix: ") + parametersText(current),
                1);
    return improved ? 0 : 1;
}

bool ColorMapping::checkMappedCoordinates()
{
    const int n = imageSize;
    if (n < 2 || mappedCoords.size() < std::size_t(n))
        return false;
    const auto& g = mappedCoords;
    std::vector<double> xSteps, ySteps;
    for (int i = 1; i < n; ++i)
        xSteps.push_back(g[i][n / 2].x - g[i - 1][n / 2].x);
    for (int j = 1; j < n; ++j)
        ySteps.push_back(g[n / 2][j].y - g[n / 2][j - 1].y);
    std::sort(xSteps.begin(), xSteps.end());
    std::sort(ySteps.begin(), ySteps.end());
    // There are n - 1 steps, so for n = 2 the index 1 is clamped to the single entry 0. The
    // medians come from the middle row and the middle column.
    const double xMedian = xSteps[std::min(xSteps.size() - 1, std::size_t(n / 2))];
    const double yMedian = ySteps[std::min(ySteps.size() - 1, std::size_t(n / 2))];
    outputDebug(Kr_1_1::String::format(" checkMappedCoordinates: xMedian = %f, yMedian = %f", xMedian, yMedian), 1);
    // The medians are divisors below; a window that projects to almost one spot is refused here.
    if (std::fabs(xMedian) < 1e-5 || std::fabs(yMedian) < 1e-5)
        return false;
    for (int j = 1; j < n; ++j) {
        for (int i = 1; i < n; ++i) {
            const double cx = (g[i][j].x - g[i - 1][j].x) / xMedian;
            const double cy = (g[i][j].y - g[i][j - 1].y) / yMedian;
            if (std::fabs(cx) > 10.0 || std::fabs(cy) > 10.0) {
                outputDebug(Kr_1_1::String::format(", c: %f/%f, c2: %f/%f", g[i][j].x, g[i][j].y, g[i - 1][j].x,
                                                   g[i][j - 1].y),
                            1);
                return false;
            }
        }
    }
    return true;
}

// Fits each picture of the scan by itself, then uses the rigid mount: head angle plus camera phi
// is the same for all pictures, and the camera's offset splits into two shifts common to all. The
// averaged mount replaces the single results when enough pairs of pictures exist. Returns 27
// without a scan or selection, 1 for isV6, 24 on cancel or missing data, 26 if a picture fails to
// load, 4 for a matrix that is not finite. Pictures are changed in the last loop only.
int ColorMapping::calcMatrices(Kr_1_1::SmartPtr<PtSetObject> scan, Kr_1_1::String logPath)
{
    if (!scan)
        return 27;
    if (isV6)
        return 1;
    AllocMain hold;
    // The result is not checked: a log that cannot be written does not stop the mapping.
    prepareLogFile(logPath);
    outputDebug(Kr_1_1::String(L"ColorMapping starts for ") + scan->getName(), 2);
    ptSetObject = scan;
    ProgressBar bar(hostText(792));
    CreateList<Picture> list(1, 0xFFFFFFFFu);
    scan->classTypeVisitor(list, Picture::Class(), 1);
    const std::vector<Kr_1_1::SmartPtr<Picture>> pictures = list.objects();
    ProgressBar::setNumTasks(int(2 * pictures.size()));
    outputDebug(Kr_1_1::String(L"=== ColorMapping::calcMatrices() called ==="), 2);
    const Kr_1_1::SmartPtr<ScanDataInterf> interf = scan->getScanDataInterf();
    if (ProgressBar::isOperationSkipped())
        return 24;
    if (!interf || !interf->getPointSet() || !interf->getPointSet()->hasValidData())
        return 24;
    scanSelection = wholeScan(interf);
    if (!scanSelection)
        return 27;
    // The points belong to the scan, so one search serves all pictures.
    pois.clear();
    int r = findScanPoi();
    if (r != 0) {
        outputDebug(Kr_1_1::String(L"ColorMapping::calcMatrices - findScanPoi returned - ") + Kr_1_1::String::number(r), 1);
        return r;
    }
    if (ProgressBar::isOperationSkipped())
        return 24;
    outputPoisDebug();

    std::vector<CameraProjection> projections;
    std::vector<bool> valid;
    CameraProjection projection;
    for (const Kr_1_1::SmartPtr<Picture>& pict : pictures) {
        {
            ReleaseAllocMain released(hold);
            if (loadPict(pict) != 0)
                return 26;
        }
        if (ProgressBar::isOperationSkipped() || !pict->isDataLoaded())
            return 24;
        projection.setCameraMatrix(pict->getCameraMatrix());
        {
            ReleaseAllocMain released(hold);
            r = calcMatrixPict(projection, &projection);
        }
        // A rejected picture gets its entries as well. That keeps valid and projections on the
        // same index as pictures, while the flag keeps its values out of the means.
        valid.push_back(r == 0);
        if (r != 0)
            outputDebug(Kr_1_1::String(L"Camera matrix is out of specified range"), 3);
        projections.push_back(projection);
    }

    // The mean rotation of the camera against the head.
    const std::size_t count = pictures.size();
    // Filled for rejected pictures too, since the averaged mount is turned to their angle and
    // stored for them further down.
    std::vector<double> angles(count);
    double sumPhi = 0.0, sumTheta = 0.0, sumAlpha = 0.0, firstPhi = 0.0;
    int n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        double a = pictures[i]->getHorizontalAngle();
        if (a < 0.0)
            a += TWO_PI;
        angles[i] = a;
        if (!valid[i])
            continue;
        double tx, ty, tz, phi, theta, alpha;
        projections[i].getExternalParameters(tx, ty, tz, phi, theta, alpha);
        // When the head turns, phi goes back by the same angle, so the sum describes the mount.
        // Head angle 0.5 with phi 1.0 and head angle 1.5 with phi 0.0 both give 1.5.
        double p = a + phi;
        outputDebug(Kr_1_1::String::format("phi = %20.18f theta = %20.18f alpha = %20.18f", p, theta, alpha), 1);
        outputDebug(Kr_1_1::String::format("tx = %20.18f ty = %20.18f tz = %20.18f", tx, ty, tz), 1);
        if (p < 0.0)
            p += TWO_PI;
        if (p > TWO_PI)
            p -= TWO_PI;
        // A mount whose azimuth lies near 0 gives values on both sides of 2 pi: they are
        // averaged on the circle, around the first one.
        if (n == 0)
            firstPhi = p;
        else if (p - firstPhi > std::numbers::pi)
            p -= TWO_PI;
        else if (firstPhi - p > std::numbers::pi)
            p += TWO_PI;
        sumPhi += p;
        sumTheta += theta;
        sumAlpha += alpha;
        ++n;
    }
    // The unwrapped sum can give a mean outside one turn, so it is folded back. Samples 6.2 and
    // 0.1 enter as 6.2 and 6.383; their mean 6.2916 becomes 0.0084, where a plain mean would give
    // 3.15. Without an accepted picture the zeros are not used.
    const double meanPhi = n > 0 ? CyclicValue<double>(sumPhi / n, TWO_PI).getValue() : 0.0;
    const double meanTheta = n > 0 ? sumTheta / n : 0.0;
    const double meanAlpha = n > 0 ? sumAlpha / n : 0.0;
    outputDebug(Kr_1_1::String::format("meanPhi = %20.18f meanTheta = %20.18f meanAlpha = %20.18f", meanPhi, meanTheta,
                                       meanAlpha),
                1);

    // Static shifts of every pair of accepted pictures at different angles.
    std::vector<ShiftPair> shiftPairs;
    CameraProjection a, b;
    for (std::size_t i = 0; i < count; ++i) {
        if (!valid[i])
            continue;
        double tx, ty, tz, phi, theta, alpha;
        projections[i].getExternalParameters(tx, ty, tz, phi, theta, alpha);
        // The picture's own translation with the mean rotation: two such cameras then differ only
        // by head angle and position, which is what the split into shifts needs.
        a.setExternalParameters(tx, ty, tz, meanPhi - angles[i], meanTheta, meanAlpha);
        for (std::size_t j = i + 1; j < count; ++j) {
            if (!valid[j])
                continue;
            projections[j].getExternalParameters(tx, ty, tz, phi, theta, alpha);
            b.setExternalParameters(tx, ty, tz, meanPhi - angles[j], meanTheta, meanAlpha);
            // meanPhi cancels out, leaving the difference of the head angles. Below 0.000005 rad
            // it rounds to 0, and two pictures from the same head position cannot separate a shift
            // that turns with the head from one that does not.
            if (std::round(((meanPhi - angles[i]) - (meanPhi - angles[j])) * 100000.0) == 0.0)
                continue;
            ShiftPair s;
            a.calculateStaticShifts(b, s.x, s.y);
            shiftPairs.push_back(s);
            outputDebug(Kr_1_1::String::format("rotShift = %g %g %g  statShift %g %g %g ", s.x.x, s.x.y, s.x.z, s.y.x,
                                               s.y.y, s.y.z),
                        1);
        }
    }
    // The count before trimming; it also decides below which matrices are stored. Two accepted
    // pictures give at most one pair and so no averaging, three at different angles give three
    // pairs.
    const std::size_t m = shiftPairs.size();
    Kr_1_1::Vec3d<double> meanRot(0.0, 0.0, 0.0), meanStat(0.0, 0.0, 0.0);
    if (m >= 2) {
        std::sort(shiftPairs.begin(), shiftPairs.end(), CMShiftsComp);
        // Drops the longest 16 percent, rounded down: 10 pairs lose 1, 6 pairs lose none. At least
        // two remain, so the division by k is sound.
        shiftPairs.resize(m - std::size_t(double(m) * 0.16));
        Kr_1_1::String text;
        for (const ShiftPair& s : shiftPairs) {
            text += Kr_1_1::String::format("staticShifts = %g %g %g  %g %g %g ", s.x.x, s.x.y, s.x.z, s.y.x, s.y.y, s.y.z);
            meanRot = Kr_1_1::Vec3d<double>(meanRot.x + s.x.x, meanRot.y + s.x.y, meanRot.z + s.x.z);
            meanStat = Kr_1_1::Vec3d<double>(meanStat.x + s.y.x, meanStat.y + s.y.y, meanStat.z + s.y.z);
        }
        outputDebug(text, 1);
        const double k = double(shiftPairs.size());
        meanRot = Kr_1_1::Vec3d<double>(meanRot.x / k, meanRot.y / k, meanRot.z / k);
        meanStat = Kr_1_1::Vec3d<double>(meanStat.x / k, meanStat.y / k, meanStat.z / k);
    }

    // Every matrix is built and checked before any picture is changed.
    struct Store {
        // Index into pictures. The from member is the projection the matrix was taken from, kept
        // for the log texts.
        std::size_t picture;
        Kr_1_1::Mat4d<double> matrix;
        CameraProjection from;
    };
    std::vector<Store> stores;
    for (std::size_t i = 0; i < count; ++i) {
        // With fewer than two pairs each accepted picture gets its own fitted matrix and the
        // others are left alone. Otherwise every picture, rejected ones included, gets the mean
        // mount turned to its head angle.
        if (m < 2) {
            if (valid[i])
                stores.push_back(Store{i, projections[i].getCameraMatrix(), projections[i]});
        } else {
            a.setParamsStaticShifts(meanRot, meanStat, meanPhi - angles[i], meanTheta, meanAlpha);
            stores.push_back(Store{i, a.getCameraMatrix(), a});
        }
    }
    // One matrix that is not finite ends the call with all pictures unchanged.
    for (const Store& s : stores)
        if (!finiteMatrix(s.matrix))
            return 4;
    for (const Store& s : stores) {
        const Kr_1_1::SmartPtr<Picture>& pict = pictures[s.picture];
        pict->setCameraMatrix(s.matrix, identityMatrix(), false);
        const Kr_1_1::String text = mappingOf(pict, subsample) +
                                    Kr_1_1::String(m < 2 ? L", stored mapped matrix: " : L", stored mean matrix: ") +
                                    parametersText(s.from);
        if (Models::isLogOn())
            Models::appendLogMsgExt(text, 5, "ColorMapping", __LINE__);
        outputDebug(text, 1);
        if (m >= 2) {
            double tx, ty, tz, phi, theta, alpha;
            s.from.getExternalParameters(tx, ty, tz, phi, theta, alpha);
            // The title says median, but the values come from the trimmed means above.
            outputDebug(parameterBlock("medianProjection ", tx, ty, tz, phi, theta, alpha), 1);
        }
    }
    return 0;
}

} // namespace Tz
