#pragma once
// The colorizer of panoramic camera accessory scans: one call of the imaging library colours
// the whole grid from the accessory's raw images; the colorization's visitor copies those
// colours into the scan's points, and finishing attaches the calibration the library used or
// computed to the scan.
#include "host/base/BaseNode.h"
#include "host/imvex/Imvex.h"
#include "host/model/BitmapPS.h"
#include "host/model/Colorizers.h"
#include "host/model/IOResult.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanDataInterf.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tz {

class Scan2DataBase;

namespace Orvix {

// Thrown by the library's progress callback when the user skipped the operation: no
// std::exception, so that nothing in the library mistakes it for a failure of its own.
struct CancelObject {};

// Copies the library's output image into the scan's points.
class ColorizationVisitor : public ColorizePointsVisitorBase {
public:
    // The mask is the application record's attribute 307 (0 when absent), read here.
    ColorizationVisitor(Kr_1_1::SmartPtr<ScanDataInterf> interf, Imvex::Coloring::Output::Picture image);

    using ColorizePointsVisitorBase::visit;
    // The cell's pixel colours its point when (alpha AND mask) is not 0; cells outside the
    // image are left as they are. Always goes on.
    int visit(const FloatPoint& point) override;

    uint32_t getMask() const noexcept { return mask_; }
    const Imvex::Coloring::Output::Picture& getImage() const noexcept { return image_; }

private:
    Kr_1_1::SmartPtr<ScanDataInterf> interf_;
    Imvex::Coloring::Output::Picture image_;
    uint32_t mask_ = 0;
};

class Colorization : public IColorizer::Colorization {
public:
    Colorization(Kr_1_1::SmartPtr<PtSetObject> scan, std::string mountId, std::unique_ptr<ColorizationVisitor> visitor,
                 std::vector<char> calibration, bool flag);
    ~Colorization() override;
    bool nextPass() override { return false; }
    // Attaches the calibration once (its result); 0 when there is none (left).
    int finish() override;
    int getFlags() const override { return flag_ ? 16 : 0; }

    const std::string& getMountId() const noexcept { return mountId_; }
    const std::vector<char>& getCalibration() const noexcept { return calibration_; }
    ColorizationVisitor* getVisitor() const noexcept { return visitor_.get(); }

private:
    Kr_1_1::SmartPtr<PtSetObject> scan_;
    std::string mountId_;
    std::unique_ptr<ColorizationVisitor> visitor_;
    std::vector<char> calibration_;
    bool flag_;
};

// A colorization that could not be made: no visitors, finish gives the code.
class FailedColorization : public IColorizer::Colorization {
public:
    explicit FailedColorization(int32_t code) : code_(code) {}
    bool nextPass() override { return false; }
    int finish() override { return code_; }
    int getFlags() const override { return 16; }

private:
    int32_t code_;
};

class PointSetColorizer : public IPointSetColorizer, public IColorizer {
public:
    PointSetColorizer(Kr_1_1::SmartPtr<Scan2DataBase> pointSet, Kr_1_1::SmartPtr<PtSetObject> scanObject);
    PointSetColorizer(const PointSetColorizer&);
    PointSetColorizer(PointSetColorizer&&) noexcept;
    PointSetColorizer& operator=(const PointSetColorizer&);
    PointSetColorizer& operator=(PointSetColorizer&&) noexcept;

    // ---- the host's slots, in its order ---------------------------------------------------
    // createColorization; the other arguments are not read.
    std::unique_ptr<IColorizer::Colorization> createRectColorization(
        int visitors, int group, bool baseFlag, const Kr_1_1::SmartPtr<ColorizePointsAdapter>& adapter) override;
    // Runs the library over the scan's images. Null when the input cannot be made (logged);
    // a FailedColorization when the library fails or the user skips (23, 278 or 1).
    std::unique_ptr<IColorizer::Colorization> createColorization(bool baseFlag) override;
    // false, 0.
    int enableColorAdjustment(bool& enabled) override;
    ~PointSetColorizer() override;
    std::vector<double> getHDRExposureTimes() const override;
    bool isHDRMode() const override { return false; }
    int loadPictures() override { return 0; }
    PointColorizer* getPointColorizer(int) override { return nullptr; }
    std::vector<Kr_1_1::SmartPtr<BitmapPS>> getLDRBitmaps() const override { return {}; }
    Kr_1_1::SmartPtr<BitmapPS> getHDRBitmap() const override { return nullptr; }
    void unloadCaches() override {}

    // The process-wide empty list getHDRExposureTimes copies.
    static const std::vector<double>& noExposureTimes();

    const Kr_1_1::SmartPtr<Scan2DataBase>& getPointSet() const noexcept { return pointSet_; }
    const Kr_1_1::SmartPtr<PtSetObject>& getScanObject() const noexcept { return scanObject_; }

private:
    Kr_1_1::SmartPtr<Scan2DataBase> pointSet_;
    Kr_1_1::SmartPtr<PtSetObject> scanObject_;
};

} // namespace Orvix
} // namespace Tz
