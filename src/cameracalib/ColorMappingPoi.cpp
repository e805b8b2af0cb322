// Points of interest of the scan and their correspondence candidates in a picture.
#include "cameracalib/ColorMapping.h"

#include "color/KelvoPicture.h"
#include "core/GeometryHelpers.h"
#include "core/RigidTrafo.h"

#include "host/base/CyclicValue.h"
#include "host/imaging/OpenCVHelpers.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/ObjectMarker.h"
#include "host/model/Picture.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/ScanPolar3dGen.h"
#include "host/model/Selections.h"
#include "host/numerics/CameraProjection.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <numbers>

namespace Tz {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

Kr_1_1::String sizeText(int w, int h)
{
    return Kr_1_1::String::number(w) + Kr_1_1::String(L" x ") + Kr_1_1::String::number(h);
}

} // namespace

int ColorMapping::pixelOf(double v)
{
    // Infinities and NaN become the smallest int, which the test for negative pixels in
    // qualifyCorrCand turns away.
    if (!std::isfinite(v))
        return std::numeric_limits<int>::min();
    const double r = std::round(v);
    // Converting a double outside the int range is undefined in C++, so large values are clamped
    // first. Rounding is to the nearest pixel: 0.9996 of a width of 1024 gives 1024, already one
    // past the last column.
    return r >= 2147483647.0 ? std::numeric_limits<int>::max()
                             : (r <= -2147483648.0 ? std::numeric_limits<int>::min() : int(r));
}

// Fills pois with scan cells from one of two sources. Object markers below the scan come first; if
// there is even one, they are used alone. Otherwise the scan is cut into 20 by 20 tiles, each
// painted as a grey image and searched for corners, which spreads the points over the whole scan.
// Appends to pois, so callers clear it first. Returns 26 when an image cannot be created,
// otherwise 0, even if no point was found.
int ColorMapping::findScanPoi()
{
    outputDebug(Kr_1_1::String(L"--- findScanPoi() called ---"), 2);
    {
        AllocMain hold;
        if (ptSetObject) {
            CreateList<const Object> list(0, 0xFFFFFFFFu);
            ptSetObject->classTypeVisitor(list, ObjectMarker::Class(), 1);
            for (const auto& object : list.objects()) {
                if (!object || !object->getClassType()->isDerivedFrom(ObjectMarker::Class()))
                    continue;
                // Column first, then row. Marker cells are not tested against the window margin
                // here; qualifyCorrCand rejects a window that leaves the scan.
                const IntPair cell = attrValueRef<IntPair>(object->getAttribute(ObjectMarker::ATTR_SCAN_CELL));
                pois.emplace_back(cell.first, cell.second);
            }
        }
    }
    if (!pois.empty() || !scanSelection)
        return 0;

    const int cellsPerDir = 20;
    // Rounded down, so the remainder at the right and lower edge is not searched: 1010 columns
    // give tiles of 50 and leave out the last 10.
    const int tileW = int(scanSelection->sizeCols()) / cellsPerDir;
    const int tileH = int(scanSelection->sizeRows()) / cellsPerDir;
    const int half = imageSize / 2;
    std::vector<cv::Point2f> corners;
    for (int j = 0; j < cellsPerDir; ++j) {
        ProgressBar::progress(double(5 * j));
        // Tiles of no width or height cannot hold a corner search.
        if (tileW == 0 || tileH == 0)
            continue;
        for (int i = 0; i < cellsPerDir; ++i) {
            const Kr_1_1::String size = sizeText(tileW, tileH);
            outputDebug(Kr_1_1::String(L"ColorMapping::findScanPoi() create scan image - ") + size, 0);
            cv::Mat grey = OpenCVHelpers::createImage(tileW, tileH);
            if (grey.empty()) {
                outputDebug(Kr_1_1::String(L"ColorMapping::findScanPoi() Out of Memory: scan image - ") + size, 4);
                return 26;
            }
            {
                AllocMain hold;
                paintCellImage(grey, Kr_1_1::SVec2d<int>(i * tileW, j * tileH));
            }
            outputDebug(Kr_1_1::String(L"ColorMapping::findScanPoi() create eigen image - ") + size, 0);
            cv::Mat eigen = OpenCVHelpers::createImage(tileW, tileH);
            if (eigen.empty()) {
                outputDebug(Kr_1_1::String(L"ColorMapping::findScanPoi() Out of Memory: eigen image - ") + size, 4);
                return 26;
            }
            outputDebug(Kr_1_1::String(L"ColorMapping::findScanPoi() create temporary image - ") + size, 0);
            cv::Mat temp = OpenCVHelpers::createImage(tileW, tileH);
            if (temp.empty()) {
                outputDebug(Kr_1_1::String(L"ColorMapping::findScanPoi() Out of Memory: temporary image - ") + size, 4);
                return 26;
            }
            // The eigenvalue and temporary images are the C interface's working memory; the
            // detector keeps its own.
            corners.clear();
            // The quality level is the double epsilon, so even corners far weaker than the tile's
            // strongest pass; the limits that count are MAX_CELL_POIS per tile and the spacing
            // MIN_POI_DIST.
            cv::goodFeaturesToTrack(grey, corners, MAX_CELL_POIS, 2.220446049250313e-16, double(MIN_POI_DIST),
                                    cv::noArray(), 3, false, 0.04);
            for (const cv::Point2f& c : corners) {
                const int x = int(c.x);
                const int y = int(c.y);
                if (x == 0 && y == 0)
                    break;
                // From tile to scan cells: x = 7 in tile i = 3 of width 50 is column 157.
                const int column = x + i * tileW;
                const int row = y + j * tileH;
                // Leaves room for a whole window around the point at subsampling 1: with half = 32
                // and 1000 columns, columns 32 to 967 pass. Wider spacing is checked when the
                // window is built.
                if (column >= half && column <= int(scanSelection->sizeCols()) - half - 1 && row >= half &&
                    row <= int(scanSelection->sizeRows()) - half - 1)
                    pois.emplace_back(column, row);
            }
        }
    }
    ProgressBar::progress(100.0);
    return 0;
}

// Projects each point of pois into the picture and keeps those that land in it as corrCand, which
// qualifyCorrCand works through next. The offset is the camera's phi. The list is rebuilt on each
// call, since the matrix has changed between rounds.
int ColorMapping::findCorrCand(int, const CameraProjectionInterface& projection, double offset)
{
    if (debugOutput)
        outputDebug(Kr_1_1::String(L"-- findCorrCand() called --\n #pois = ") + Kr_1_1::String::number(uint64_t(pois.size())), 1);
    int width = 0;
    int height = 0;
    if (picture) {
        if (isV6) {
            const KelvoPicture* kp = KelvoPicture::get(picture.get());
            width = kp ? kp->getCachedV6Values().width : 0;
            height = kp ? kp->getCachedV6Values().height : 0;
        } else {
            width = picture->getWidth();
            height = picture->getHeight();
        }
    }
    corrCand.clear();
    int outOfPicture = 0;
    // The scan's own polar kind, by its point set's class.
    const PointSet* polarOf = scanSelection ? scanSelection->getPointSet() : nullptr;
    for (const Kr_1_1::SVec2d<int>& p : pois) {
        AllocMain hold;
        Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>> pt;
        // Cells without a usable measurement are passed over and not counted as out of the
        // picture.
        if (!getValidScanPt(p, pt))
            continue;
        const Kr_1_1::SVec3d<double> xyz(pt.x, pt.y, pt.z);
        if (debugOutput && !isV6 && picture) {
            // The classical projection, for the log only: M23 * inverse(M9) * Rz(head angle).
            Kr_1_1::Mat4d<double> m9 = picture->getAttrValue<Kr_1_1::Mat4d<double>>(Picture::REFERENCE_MATRIX_ATTR);
            // The inversion works in place. If it fails, only this log line is missing; the
            // candidates do not depend on it.
            if (invertMat4d(m9)) {
                Kr_1_1::Mat4d<double> rz = identityMatrix();
                setRotationAboutAxis4d(rz, Kr_1_1::Vec3d<double>(0.0, 0.0, 1.0), picture->getHorizontalAngle());
                const Kr_1_1::Mat4d<double> m = picture->getCameraMatrix() * m9 * rz;
                double h[4];
                const double in[4] = {xyz.x, xyz.y, xyz.z, 1.0};
                for (int r = 0; r < 4; ++r) {
                    h[r] = 0.0;
                    for (int c = 0; c < 4; ++c)
                        h[r] += m(r, c) * in[c];
                }
                // Dividing by a fourth component near 0 is avoided; the log then shows the
                // undivided values.
                if (std::round(h[3] * 100000.0) != 0.0)
                    for (int r = 0; r < 3; ++r)
                        h[r] /= h[3];
                outputDebug(Kr_1_1::String::format(" classical projection to 2d point (%g,%g,%g)", h[0], h[1], h[2]), 1);
            }
        }
        double weight = 1.0;
        Kr_1_1::SVec2d<double> vw(0.0, 0.0);
        projection.project3dTo2d(xyz, vw, &weight);
        if (isV6) {
            if (weight == 0.0 || std::isnan(weight)) {
                ++outOfPicture;
                continue;
            }
        } else {
            // Leaves a margin of 2 percent on each side, so in a picture 1000 pixels wide 20 to
            // 980 pass. Written as a negated range so that NaN counts as outside.
            if (!(vw.x >= 0.02 && vw.x <= 0.98 && vw.y >= 0.02 && vw.y <= 0.98)) {
                ++outOfPicture;
                continue;
            }
            const auto polar = ScanPolar3dGen<double>::makePolar3d(polarOf, Kr_1_1::Vec3d<double>(xyz.x, xyz.y, xyz.z));
            // The point's angle against the viewing direction, brought to the half turn on either
            // side of 0. The projection formula also maps points behind the camera into the
            // picture, hence the limit of a quarter turn. Offset 1.0 and phi 4.0 give 5.0, so
            // -1.28, and the point stays; phi 2.0 gives 3.0 and it goes.
            double a = CyclicValue<double>(offset + polar->phi(), TWO_PI).getValue();
            if (a > std::numbers::pi)
                a -= TWO_PI;
            else if (a <= -std::numbers::pi)
                a += TWO_PI;
            if (std::fabs(a) >= 1.5707963267948966) {
                ++outOfPicture;
                continue;
            }
        }
        const int column = pixelOf(width * vw.x);
        const int row = pixelOf(height * vw.y);
        // The scan cell is what counts later: qualifyCorrCand projects its window cells anew and
        // uses the pixel in its reject messages only.
        corrCand.push_back(CorrCand{p, Kr_1_1::SVec2d<int>(column, row)});
        if (debugOutput)
            outputDebug(Kr_1_1::String::format("scan point (xy: %d / %d, xyz: %10.8f / %10.8f / %10.8f) mapped to picture "
                                               "point (0-1xy: %10.8f / %10.8f, %d / %d)",
                                               p.x, p.y, xyz.x, xyz.y, xyz.z, vw.x, vw.y, column, row),
                        1);
    }
    // The two counts need not add up to the number of points, as cells without a usable
    // measurement are in neither.
    if (debugOutput)
        outputDebug(Kr_1_1::String(L"#outOfPicture = ") + Kr_1_1::String::number(outOfPicture) +
                        Kr_1_1::String(L" #corrCands = ") + Kr_1_1::String::number(uint64_t(corrCand.size())),
                    1);
    return 0;
}

// True if the cell has a record with a position at least MIN_PT_DISTANCE from the origin. The
// point may be overwritten even when the answer is false, so it is to be read after true only.
bool ColorMapping::getValidScanPt(const Kr_1_1::SVec2d<int>& cell, Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& point) const
{
    if (!scanSelection)
        return false;
    const SelectItem item = scanSelection->hitTest(cell);
    if (item.index == -1)
        return false;
    point = scanSelection->getScanPt(item);
    if (point.isNullPosition())
        return false;
    const double d = std::sqrt(double(point.x) * point.x + double(point.y) * point.y + double(point.z) * point.z);
    return d >= MIN_PT_DISTANCE;
}

} // namespace Tz
