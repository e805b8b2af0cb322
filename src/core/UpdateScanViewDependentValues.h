#pragma once
// Estimates the host shows before a scan is recorded: file size (MiB), point counts, point
// distance and scan and colour times (seconds), from the scanner parameter record, its
// hardware view and view definition, and the camera field (field 6).
//
// Effective subsampling s = trigger subsampling x oversampling, an oversampling of 0 or less
// counting as 1 and a product of 0 or less as 1; points per mirror revolution P = vertical
// encoder steps / s. A null record or hardware view gives 0, a null view definition 0, and a
// measurement rate of 0 or less counts as the base rate 122070.3125 Hz.
#include "core/ScanDurationParams.h"

#include "host/base/BaseNode.h"
#include "host/scanner/ScannerFields.h"
#include "host/scanner/ScannerParam.h"
#include "host/scanner/ScannerViews.h"

namespace Tz {

class UpdateScanViewDependentValues {
public:
    // a x b points, with the size flag at 2.4 bytes a point, else 3.25, plus 3 MiB.
    static double estimateFileSize(int a, int b, bool sizeFlag);
    // The view's rows x columns as above, plus the colour pictures when withColor is set and
    // the record has fields 5 and 6.
    static double estimateFileSize(const Kr_1_1::SmartPtr<const ScannerParam>& record, bool sizeFlag, bool withColor);
    // The pictures of the view's horizontal range, n exposures each (at least 1), large or
    // small.
    static double estimateExtraScanSizeColorV6(const Kr_1_1::SmartPtr<const ScanViewDef>& view, int n, bool large);
    static double estimateFileSizeHelical(const ScannerHW* hardware, int n, bool sizeFlag);
    // Points of n helical lines.
    static double estimateHelicalPoints(const ScannerHW* hardware, int n);
    // Points of one vertical line over the angle (rad).
    static int estimateNumberOfPoints(const ScannerHW* hardware, double angle);
    // 2 pi x 10000 / P.
    static double pointDistance(const ScannerHW* hardware);
    // A scan over the horizontal angle (rad); a half turn or less takes its share of the turn.
    static double estimateScanTime(const ScannerHW* hardware, double angle, const ScanDurationParams& params);
    static double estimateScanTimeHelical(const ScannerHW* hardware, int n);
    // The pictures' extra time; a null camera field reads as one with every attribute 0.
    static double estimateExtraScanTimeColorV6(const Kr_1_1::SmartPtr<const ScanViewDef>& view,
                                               const Kr_1_1::SmartPtr<const CmosCameraField>& camera,
                                               const ScanDurationParams& params);
    // Helical modes (2:108 is 1 or 2): the helical time of the view's columns. Otherwise the
    // scan time, plus the colour time when 2:50 is set; std::runtime_error without field 6.
    static double estimateTotalScanTime(const Kr_1_1::SmartPtr<ScannerParam>& record, const ScanDurationParams& params);

    // Fits the view to the scanner's encoder (rows and columns multiples of the oversampling,
    // the first rows of both halves into the hardware record, the offset of the first saved
    // row) and stores the file size (to hundredths) and both times. Nothing unless enabled and
    // the trigger mode is not 0. Built with the encoder angle mappers, in
    // bus/UpdateFromAngles.cpp.
    void updateFromAngles(ScanViewDef* view, ScannerHW* hardware, const Kr_1_1::SmartPtr<const CmosCameraField>& camera,
                          bool enabled, bool keepColumns, bool sizeFlag);

    double getFileSize() const noexcept { return fileSize; }
    double getScanTime() const noexcept { return scanTime; }
    double getColorScanTime() const noexcept { return colorScanTime; }

protected:
    double fileSize = 0.0;
    double scanTime = 0.0;
    double colorScanTime = 0.0;
};

} // namespace Tz
