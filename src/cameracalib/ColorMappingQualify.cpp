// Candidate qualification: the scan window around a candidate against the picture where the
// projection puts the same scan points; the shift between them gives a corrected point pair.
#include "cameracalib/ColorMapping.h"

#include "cameracalib/HtmlReport.h"
#include "scan/Scan2DataBase.h"

#include "host/imaging/OpenCVHelpers.h"
#include "host/imaging/OutputMasks.h"
#include "host/imaging/PictureFFT.h"
#include "host/imaging/PictureFitter.h"
#include "host/model/AllocMain.h"
#include "host/model/Picture.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/ScanPolar3dGen.h"
#include "host/model/Selections.h"
#include "host/numerics/CameraProjection.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>

namespace Tz {

namespace {

// Given to picture pixels above MAX_GREY or not finite; it lies in the middle of the range that
// the grey factor below produces.
constexpr float NEUTRAL_GREY = 1023.0f;
// Both windows have to exceed this quality, as a window without texture gives no shift to rely on.
constexpr double TEXTURE_THRESHOLD = 0.08;

// True for horizontal angles within 0.02 rad of 0, of pi and of a full turn. 3.13 is in the band,
// 3.17 is not. The angle is expected between 0 and 2 pi.
bool inSeamBand(double phi)
{
    return (phi >= 0.0 && phi < 0.02) || (phi > 3.121592653589793 && phi < 3.161592653589793) ||
           (phi > 6.263185307179587 && phi <= 6.283185307179586);
}

// cvSmooth's Gaussian: square kernel, sigma from the size, replicated border.
void smooth(const cv::Mat& src, cv::Mat& dst, int kernel)
{
    cv::GaussianBlur(src, dst, cv::Size(kernel, kernel), 0.0, 0.0, cv::BORDER_REPLICATE);
}

} // namespace

// Builds the name of a candidate's report image. Column 120, row 45, picture "Pic 1", subsampling
// 2, iteration 0 and run 7 give 120_45_Pic_1_s2_i0_007.jpg. Characters other than plain letters,
// digits, dot, hyphen and underscore are replaced, so a picture name cannot bring a path separator
// into the file name.
Kr_1_1::String ColorMapping::maskFileName(int column, int row, const Kr_1_1::String& pictureName, int subsample,
                                          int iteration, int run)
{
    std::wstring name = pictureName.wstr();
    for (wchar_t& c : name) {
        const bool safe = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                          c == L'.' || c == L'-' || c == L'_';
        if (!safe)
            c = L'_';
    }
    return Kr_1_1::String::number(column) + Kr_1_1::String(L"_") + Kr_1_1::String::number(row) +
           Kr_1_1::String(L"_") + Kr_1_1::String(name) + Kr_1_1::String(L"_s") + Kr_1_1::String::number(subsample) +
           Kr_1_1::String(L"_i") + Kr_1_1::String::number(iteration) + Kr_1_1::String(L"_") +
           Kr_1_1::String::format("%03d", run) + Kr_1_1::String(L".jpg");
}

// For each candidate, paints one window with the scan's greys and one with the picture's greys at
// the projected places of the same cells. If the matrix were exact, both would show the same; the
// shift that makes them match tells how far it is off. Each accepted candidate adds a scan point
// with its corrected picture position to pairs. Returns 27 without scan data, picture or a window
// of at least 2, and 26 when an image cannot be created; pairs may then already hold new entries.
int ColorMapping::qualifyCorrCand(std::vector<PointPair>& pairs, std::vector<Kr_1_1::SVec2d<int>>& shifts,
                                  const CameraProjectionInterface& projection, int iteration, HtmlReport* report)
{
    const bool reporting = report && report->enabled;
    if (reporting) {
        report->stream << "Qualify point pairs to use<br>\n";
        report->stream << "Found candidates" << corrCand.size() << "<br>\n";
    }
    const int n = imageSize;
    const int h = n / 2;
    PictureFFT fft;
    fft.init(h, h);
    auto* scan = scanSelection ? dynamic_cast<Scan2DataBase*>(scanSelection->getPointSet()) : nullptr;
    if (!scan || !picture || n < 2)
        return 27;
    const PointSet* polarOf = scan;
    const int width = picture->getWidth();
    const int height = picture->getHeight();
    const int cols = int(scanSelection->sizeCols());
    const int rows = int(scanSelection->sizeRows());
    const int maxShift = iteration == 0 ? MAX_SHIFT_1 : MAX_SHIFT_2;
    const Kr_1_1::String pictureName = picture->getName();
    double defaultDistance = scan->getDefaultDistance();
    // The negated comparison also catches NaN.
    if (!(defaultDistance >= 0.001))
        defaultDistance = isV6 ? 3.0 : 120.0;
    const double minDist2 = MIN_PT_DISTANCE * MIN_PT_DISTANCE;
    // The same test as getValidScanPt for an item already looked up, on squared lengths to save
    // the root for each window cell.
    auto usable = [&](const SelectItem& item, Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& p) {
        if (item.index == -1)
            return false;
        p = scanSelection->getScanPt(item);
        return !p.isNullPosition() && double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z >= minDist2;
    };
    auto cellItem = [&](int x, int y) {
        // The search for neighbours below reaches up to 90 cells past the window, so cells outside
        // the scan have to be caught before hitTest.
        return (x < 0 || y < 0 || x >= cols || y >= rows) ? SelectItem() : scanSelection->hitTest(Kr_1_1::SVec2d<int>(x, y));
    };
    auto rejectLine = [&](const Kr_1_1::String& text) {
        if (debugOutput && reporting)
            report->stream << text.toUtf8() << "<br>\n";
    };

    // Horizontal angles by cell: the windows of the candidates overlap, and the scan's angle
    // lookup is the costly part of a window cell.
    std::vector<double> phiCache(std::size_t(cols) * std::size_t(rows), std::numeric_limits<double>::quiet_NaN());
    // Takes the row first, unlike cellItem. NaN marks a cell not yet looked up; cells outside the
    // scan have no slot and go straight to the scan.
    auto phiAt = [&](int row, int col) {
        if (row < 0 || col < 0 || row >= rows || col >= cols)
            return scan->getPhi(row, col);
        double& v = phiCache[std::size_t(row) * std::size_t(cols) + std::size_t(col)];
        if (std::isnan(v))
            v = scan->getPhi(row, col);
        return v;
    };
    // Pairs on entry stay as they are; the shift list is this call's.
    const std::size_t firstPair = pairs.size();
    shifts.clear();
    // Grows in step with shifts: pairs[firstPair + k], shifts[k] and pairRuns[k] belong together,
    // which the filter at the end relies on.
    std::vector<int> pairRuns;
    int runNr = 0;
    std::unique_ptr<Polar3d<double>> polar = ScanPolar3dGen<double>::makePolar3d(polarOf);
    for (const CorrCand& c : corrCand) {
        const int cx = c.scanCell.x;
        const int cy = c.scanCell.y;
        std::unique_ptr<OutputMasks> masks;
        Kr_1_1::String maskName;
        if (reporting) {
            maskName = maskFileName(cx, cy, pictureName, subsample, iteration, runNr);
            const std::filesystem::path folder(report->directory.wstr());
            std::filesystem::path file = folder / maskName.wstr();
            masks = std::make_unique<OutputMasks>(n, 6, 5, Kr_1_1::String(file.wstring()));
        }
        // Cells in a row, in reading order through this window, for which no distance could be
        // found nearby.
        int failures = 0;
        cv::Mat scanWin = OpenCVHelpers::createImage(n, n);
        cv::Mat pictWin = OpenCVHelpers::createImage(n, n);
        if (scanWin.empty() || pictWin.empty())
            return 26;
        bool rejected = false;
        {
            AllocMain hold;
            for (int i = 0; i < n && !rejected; ++i) {
                float* scanRow = scanWin.ptr<float>(i);
                float* pictRow = pictWin.ptr<float>(i);
                for (int j = 0; j < n; ++j) {
                    // The window is centred on the candidate and spaced by the subsampling. With n
                    // = 64, subsample = 2 and cx = 100 it runs from column 36 to 162.
                    const int sx = (j - h) * subsample + cx;
                    const int sy = (i - h) * subsample + cy;
                    if (sx < 0 || sy < 0 || sx >= cols || sy >= rows) {
                        rejectLine(Kr_1_1::String::format("Rejected mask: Out of scan at x/yCoor = %d / %d", sx, sy));
                        rejected = true;
                        break;
                    }
                    Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>> p;
                    const SelectItem item = cellItem(sx, sy);
                    Kr_1_1::SVec3d<double> xyz;
                    if (usable(item, p)) {
                        xyz = Kr_1_1::SVec3d<double>(p.x, p.y, p.z);
                        failures = 0;
                    } else {
                        double distance = 0.0;
                        // A cell without a usable point borrows a distance from four neighbours at
                        // 10, 20 and up to 90 cells. After 10 failures in a row the search is
                        // skipped until a usable cell resets the count, because a large empty area
                        // would otherwise cost up to 36 lookups per cell.
                        if (failures < 10) {
                            bool found = false;
                            for (int l = 1; l <= 9 && !found; ++l) {
                                const std::array<std::pair<int, int>, 4> ring{
                                    {{sx + 10 * l, sy}, {sx, sy + 10 * l}, {sx - 10 * l, sy}, {sx, sy - 10 * l}}};
                                double sum = 0.0;
                                int count = 0;
                                for (const auto& [nx, ny] : ring) {
                                    Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>> q;
                                    if (usable(cellItem(nx, ny), q)) {
                                        sum += std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z);
                                        ++count;
                                    }
                                }
                                // The nearest ring with two usable neighbours decides: distances 4
                                // and 6 give 5.
                                if (count >= 2) {
                                    distance = sum / count;
                                    failures = distance == 0.0 ? 1 : 0;
                                    found = true;
                                }
                            }
                            if (!found)
                                ++failures;
                        }
                        if (distance == 0.0)
                            distance = defaultDistance;
                        // Puts a point on the cell's own direction at the borrowed distance, so
                        // the cell can be projected like a measured one. An error in the distance
                        // moves it in the picture only by the parallax between scanner and camera.
                        // The one polar object is reused for all cells.
                        polar->y = phiAt(sy, sx);
                        polar->z = scan->getTheta(sy, sx, 1.0);
                        polar->x = distance;
                        const Kr_1_1::Vec3d<double> v = polar->toCartesian();
                        xyz = Kr_1_1::SVec3d<double>(v.x, v.y, v.z);
                        // The grey of the record found, even an unusable one.
                        p = item.index != -1 ? scanSelection->getScanPt(item) : Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>();
                    }
                    // A cell without a record is black.
                    scanRow[j] = item.index != -1 ? scanPointGrey(p) : 0.0f;

                    double weight = 1.0;
                    Kr_1_1::SVec2d<double> vw(0.0, 0.0);
                    projection.project3dTo2d(xyz, vw, &weight);
                    // Column first, the reverse of the images' row and column order. Each
                    // candidate overwrites the grid.
                    mappedCoords[std::size_t(j)][std::size_t(i)] = vw;
                    const int px = pixelOf(width * vw.x);
                    const int py = pixelOf(height * vw.y);
                    if (isV6 && (weight == 0.0 || std::isnan(weight))) {
                        rejectLine(Kr_1_1::String::format(
                                       "Rejected mask: Out of picture because of weighting in V6., p2d = %20.18f / %20.18f "
                                       "cand.second = %d / %d from p3d = %20.18f / %20.18f / %20.18f cand.first = %d / %d",
                                       vw.x, vw.y, c.picturePixel.x, c.picturePixel.y, xyz.x, xyz.y, xyz.z, cx, cy) +
                                   Kr_1_1::String::format(" current position in mask is %d / %d, absolute scan pos is %d/%d",
                                                          j, i, sx, sy));
                        rejected = true;
                        break;
                    }
                    // One cell outside the picture rejects the whole window. The test also keeps
                    // the uint16_t conversion below exact for pictures up to 65536 pixels a side.
                    if (px < 0 || px >= width || py < 0 || py >= height) {
                        rejectLine(Kr_1_1::String::format("Rejected mask: Out of picture at p2d = %20.18f / %20.18f "
                                                          "cand.second = %d / %d from p3d = %20.18f / %20.18f / %20.18f "
                                                          "cand.first = %d / %d",
                                                          vw.x, vw.y, c.picturePixel.x, c.picturePixel.y, xyz.x, xyz.y,
                                                          xyz.z, cx, cy) +
                                   Kr_1_1::String::format(" current position in mask is %d / %d", j, i));
                        rejected = true;
                        break;
                    }
                    // The band test steps one cell per window cell whatever the subsampling.
                    const double phi = phiAt(cy - h + i, cx - h + j);
                    if (inSeamBand(phi)) {
                        rejectLine(Kr_1_1::String::format("Rejected Mask: Phi is %g and around 0 degre or 180 degree at "
                                                          "p2d = %20.18f / %20.18f cand.second = %d / %d from p3d = "
                                                          "%20.18f / %20.18f / %20.18f cand.first = %d / %d",
                                                          phi, vw.x, vw.y, c.picturePixel.x, c.picturePixel.y, xyz.x,
                                                          xyz.y, xyz.z, cx, cy) +
                                   Kr_1_1::String::format(" current position in mask is %d / %d", j, i));
                        rejected = true;
                        break;
                    }
                    const int rgb = picture->getPixelColor(uint16_t(px), uint16_t(py));
                    const int sum = (rgb & 0xFF) + ((rgb >> 8) & 0xFF) + ((rgb >> 16) & 0xFF);
                    // The three colour bytes are summed and stretched: white gives 765, so about
                    // 2047.
                    const float grey = float(sum) * 2.675817f;
                    pictRow[j] = (!std::isfinite(grey) || grey > float(MAX_GREY)) ? NEUTRAL_GREY : grey;
                }
            }
        }
        // Leaves before the run number is raised, so the next candidate takes the same number.
        if (rejected)
            continue;

        std::array<cv::Mat, 10> work;
        for (cv::Mat& m : work) {
            m = OpenCVHelpers::createImage(n, n);
            if (m.empty())
                return 26;
        }
        cv::Mat& cutScan = work[0];
        cv::Mat& cutPict = work[1];
        cv::Mat& normScan = work[2];
        cv::Mat& normPict = work[3];
        cut(scanWin, cutScan);
        cut(pictWin, cutPict);
        normalize(cutScan, normScan);
        normalize(cutPict, normPict);
        // Each normalized window is smoothed weakly and strongly, and the difference of the two
        // keeps structures of middle size. Fine noise and slow changes of brightness drop out,
        // which is what makes a scan's intensity comparable with a photograph.
        smooth(normScan, work[4], 3);
        smooth(normScan, work[5], 7);
        smooth(normPict, work[6], 3);
        smooth(normPict, work[7], 7);
        difference(work[4], work[5], work[8]);
        difference(work[6], work[7], work[9]);
        cv::Mat bandScan = OpenCVHelpers::createImage(n, n);
        cv::Mat bandPict = OpenCVHelpers::createImage(n, n);
        if (bandScan.empty() || bandPict.empty())
            return 26;
        normalize(work[8], bandScan);
        normalize(work[9], bandPict);

        // Only the middle half is transformed, in line with the size given to init: for n = 64 the
        // range 16 to 48, 32 by 32.
        fft.transformPicture(bandScan, n / 4, n / 4, 3 * n / 4, 3 * n / 4);
        const double q1 = fft.calcQuality(4);
        cv::Mat fftScan, fftPict, specScan, specPict;
        // Read out here because the one fft object is used again for the picture window below.
        if (reporting) {
            fftScan = cv::Mat::zeros(n, n, CV_32FC1);
            specScan = cv::Mat::zeros(n, n, CV_32FC1);
            fft.outputPicture(fftScan);
            plotSpectrum(specScan, fft.directionSpectrum());
        }
        fft.transformPicture(bandPict, n / 4, n / 4, 3 * n / 4, 3 * n / 4);
        const double q2 = fft.calcQuality(4);
        if (reporting) {
            fftPict = cv::Mat::zeros(n, n, CV_32FC1);
            specPict = cv::Mat::zeros(n, n, CV_32FC1);
            fft.outputPicture(fftPict);
            const std::vector<double> spectrum = fft.directionSpectrum();
            plotSpectrum(specPict, spectrum);
            if (spectrum.size() >= 2)
                outputDebug(Kr_1_1::String::format("dicCountCol = [%g,%g,...]", spectrum[0], spectrum[1]), 1);
        }
        const bool good = q1 > TEXTURE_THRESHOLD && q2 > TEXTURE_THRESHOLD;
        Kr_1_1::SVec2d<int> shift(0, 0);
        // Without enough texture the shift stays 0/0. The rest still runs for the log and the
        // report, but such a candidate is not accepted.
        if (good) {
            PictureFitter fitter(bandScan, bandPict);
            fitter.minimize(&shift, 10);
        }

        // The earlier camera's windows step `subsample` cells per window cell, its shift is
        // taken as whole cells all the same (factor 1).
        const int f = isV6 ? subsample : 1;
        bool found = false;
        Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>> pt, shiftPt;
        // Looks for a cell where both the point and its shifted partner are usable: first the
        // candidate itself, as all four offsets coincide at r = 0, then diagonally 10 to 90 cells
        // away. Both move together, so the shift between them is kept. Cell 100/50 with shift 3/-2
        // and factor 1 has its partner at 97/52.
        for (int r = 0; r < 100 && !found; r += 10) {
            AllocMain hold;
            const std::array<std::pair<int, int>, 4> offsets{{{r, r}, {-r, r}, {-r, -r}, {r, -r}}};
            for (const auto& [ox, oy] : offsets) {
                const Kr_1_1::SVec2d<int> p1(cx + ox, cy + oy);
                if (!getValidScanPt(p1, pt))
                    continue;
                const Kr_1_1::SVec2d<int> p2(p1.x - f * shift.x, p1.y - f * shift.y);
                if (getValidScanPt(p2, shiftPt)) {
                    found = true;
                    break;
                }
            }
        }
        // The limit itself still passes; the first round has its own limit, separate from that of
        // the later ones.
        const bool withinLimit = std::abs(shift.x) <= maxShift && std::abs(shift.y) <= maxShift;
        const bool accepted = good && withinLimit && found;
        if (accepted) {
            double weight = 0.0;
            Kr_1_1::SVec2d<double> vw(0.0, 0.0);
            // The picture content that belongs to pt lies where the present matrix puts shiftPt.
            // Pairing pt with that place makes the fit pull the matrix towards it.
            projection.project3dTo2d(Kr_1_1::SVec3d<double>(shiftPt.x, shiftPt.y, shiftPt.z), vw, &weight);
            // The weight starts at 0, so a pair is used only if the projection reports a positive
            // one.
            if (weight > 0.0) {
                pairs.emplace_back(Kr_1_1::SVec3d<double>(pt.x, pt.y, pt.z), vw);
                shifts.push_back(shift);
                pairRuns.push_back(runNr);
            }
            if (debugOutput) {
                outputDebug(Kr_1_1::String::format(" runNr = %d shift = %d / %d  cand->first = %d / %d", runNr, shift.x,
                                                   shift.y, cx, cy),
                            1);
                outputDebug(Kr_1_1::String::format(" p2d = %f /%f. Weight=%f", vw.x, vw.y, weight), 1);
                outputDebug(Kr_1_1::String::format(" pt->pos = %20.18f / %20.18f / %20.18f shiftPt->pos = %20.18f / "
                                                   "%20.18f / %20.18f",
                                                   double(pt.x), double(pt.y), double(pt.z), double(shiftPt.x),
                                                   double(shiftPt.y), double(shiftPt.z)),
                            1);
                const auto a1 = ScanPolar3dGen<double>::makePolar3d(polarOf, Kr_1_1::Vec3d<double>(pt.x, pt.y, pt.z));
                const auto a2 =
                    ScanPolar3dGen<double>::makePolar3d(polarOf, Kr_1_1::Vec3d<double>(shiftPt.x, shiftPt.y, shiftPt.z));
                // 0.01745329 rad is one degree. This is a log message only; the pair stays in the
                // list.
                if (a1->phi() - a2->phi() > 0.01745329 || a1->theta() - a2->theta() > 0.01745329)
                    outputDebug(Kr_1_1::String::format("\n Angular shift is too big:  phi1 = %g theta1 = %g phi2 = %g "
                                                       "theta2 = %g",
                                                       a1->phi(), a1->theta(), a2->phi(), a2->theta()),
                                1);
            }
        } else if (debugOutput) {
            outputDebug(Kr_1_1::String::format(" runNr = %d left out : shift = %d/%d cand->first = %d %d ", runNr, shift.x,
                                               shift.y, cx, cy),
                        1);
        }
        // The masks exist exactly when reporting is on, the same condition under which the
        // transform and spectrum images were filled.
        if (masks) {
            masks->setMask(0, 0, scanWin);
            masks->setMask(1, 0, pictWin);
            masks->setHistogram(2, 0, scanWin);
            masks->setMask(0, 1, normScan);
            masks->setMask(1, 1, normPict);
            masks->setHistogram(2, 2, normScan);
            masks->setMask(0, 2, bandScan);
            masks->setMask(1, 2, bandPict);
            masks->setMask(0, 3, fftScan);
            masks->setMask(1, 3, fftPict);
            masks->setMask(0, 4, specScan);
            masks->setMask(1, 4, specPict);
            masks->setMergeMask(4, 0, bandScan, bandPict, shift);
            masks->setLight(0, good && withinLimit ? 2 : 0);
            masks->setLight(1, found ? 2 : 0);
            masks->setLight(3, q1 > TEXTURE_THRESHOLD ? 2 : 0);
            masks->setLight(4, q2 > TEXTURE_THRESHOLD ? 2 : 0);
            masks->setLight(6, accepted ? 2 : 0);
            masks->setValue(4, q1);
            masks->setValue(3, q2);
            report->addLine(maskName);
            report->addPictureRef(maskName);
            masks->writeOut();
        }
        ++runNr;
    }
    outputDebug(Kr_1_1::String(L"qualified points (preselection) = ") + Kr_1_1::String::number(uint64_t(pairs.size())), 1);

    // Later rounds start from a better matrix, so the pairs with the longest shifts are taken for
    // mismatches and dropped. Fewer than 7 pairs are all kept.
    if (iteration != 0 && shifts.size() >= 7) {
        std::vector<int> lengths(shifts.size());
        for (std::size_t k = 0; k < shifts.size(); ++k)
            lengths[k] = shifts[k].x * shifts[k].x + shifts[k].y * shifts[k].y;
        std::vector<int> sorted = lengths;
        std::sort(sorted.begin(), sorted.end());
        // Index of the 95 percent mark, rounded down. With 7 shifts it is 6, the longest; with 40
        // it is 38. As the test below is strict, the shift at the mark and any equal to it go too:
        // squared lengths 0, 1, 1, 2, 4, 5, 50 lose the 50.
        const int threshold = sorted[sorted.size() * 95 / 100];
        outputDebug(Kr_1_1::String(L" shifts.size() = ") + Kr_1_1::String::number(uint64_t(shifts.size())) +
                        Kr_1_1::String(L" shiftLengths.size() = ") + Kr_1_1::String::number(uint64_t(lengths.size())),
                    1);
        std::vector<PointPair> keptPairs;
        std::vector<Kr_1_1::SVec2d<int>> keptShifts;
        // Pairs the caller brought along have no entry in shifts, so they are carried over
        // unfiltered.
        keptPairs.assign(pairs.begin(), pairs.begin() + std::ptrdiff_t(firstPair));
        for (std::size_t k = 0; k < shifts.size(); ++k) {
            // A threshold of 0 means nearly every window already agrees: those pairs are the
            // best there are, so only the shifted ones go.
            if (lengths[k] < threshold || (threshold == 0 && lengths[k] == 0)) {
                keptPairs.push_back(pairs[firstPair + k]);
                keptShifts.push_back(shifts[k]);
            } else {
                outputDebug(Kr_1_1::String(L" filtered runNr = ") + Kr_1_1::String::number(pairRuns[k]), 1);
            }
        }
        pairs.swap(keptPairs);
        shifts.swap(keptShifts);
    }
    if (reporting)
        report->stream << "qualified points (final) = " << pairs.size() << "<br>\n";
    return 0;
}

} // namespace Tz
