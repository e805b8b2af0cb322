#pragma once
// Pixels of the scan line image and the scan's own addressing.
//
// The scan line image has one column per scan line and both halves stacked, N = numRows:
//   image rows 0 .. N - 1     the second half, upside down: image row y is row N - 1 - y;
//   image rows N .. 2N - 1    the first half: image row y is row y - N;
//   image column x            scan column startCol + x in the first half and
//                             startCol + x + indexEndFirstHalf + 1 in the second.
// Along an image column the points were measured from row 2N - 1 up to row 0, then on at the
// bottom of the next column. The two conversions are exact inverses on every pixel.
#include "bus/ScanHalf.h"

#include "host/base/BaseNode.h"
#include "host/model/AllocMain.h"

#include <opencv2/core/types.hpp>

namespace Tz {

class ColRowConverter {
public:
    struct ScanHalfCoordinate {
        ScanHalf half = FIRST_SCAN_HALF;  // any value but 0 is the second half
        int row = 0;
        int col = 0;
    };

    ColRowConverter() = default;
    ColRowConverter(int startCol, int numRows, int numCols, int indexEndFirstHalf)
        : indexEndFirstHalf_(indexEndFirstHalf), numRows_(numRows), numCols_(numCols), startCol_(startCol)
    {
    }
    // Sizes from the scan's data interface, the end of the first half from its calibration
    // (read under the model-context hold). Without a scan, with a negative start column or
    // without a calibration every field is 0. Scan is the scan container's class, which
    // stands above the calibration.
    template <class Scan>
    ColRowConverter(const Kr_1_1::SmartPtr<Scan>& scan, int startCol)
    {
        if (!scan || startCol < 0)
            return;
        {
            AllocMain hold(true);
            const auto calib = scan->getCalib();
            if (!calib)
                return;
            indexEndFirstHalf_ = calib->getIndexEndFirstHalf();
        }
        const auto size = scan->sizeColRows();
        numCols_ = size.x;
        numRows_ = size.y;
        startCol_ = startCol;
    }

    ScanHalfCoordinate toScanHalfCoordinate(const cv::Point& p) const noexcept
    {
        const int c = startCol_ + p.x;
        if (p.y < numRows_)
            return {SECOND_SCAN_HALF, numRows_ - p.y - 1, c + indexEndFirstHalf_ + 1};
        return {FIRST_SCAN_HALF, p.y - numRows_, c};
    }
    cv::Point toCoordinate(const ScanHalfCoordinate& h) const noexcept
    {
        if (h.half != FIRST_SCAN_HALF)
            return {h.col - startCol_ - indexEndFirstHalf_ - 1, numRows_ - h.row - 1};
        return {h.col - startCol_, h.row + numRows_};
    }

    int getIndexEndFirstHalf() const noexcept { return indexEndFirstHalf_; }
    int getStartCol() const noexcept { return startCol_; }
    int getNumRows() const noexcept { return numRows_; }
    int getNumCols() const noexcept { return numCols_; }

private:
    int indexEndFirstHalf_ = 0;
    int numRows_ = 0;
    int numCols_ = 0;
    int startCol_ = 0;
};

} // namespace Tz
