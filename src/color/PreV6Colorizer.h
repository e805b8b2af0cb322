#pragma once
// The point-set colorizer of the earlier scanner generation (sensor types 1 to 9): it hands
// the scan's pictures to the host's own picture colorizer, after recomputing the camera
// matrices when the application asks for it (setting 42).
#include "host/base/BaseNode.h"
#include "host/base/String.h"
#include "host/model/BitmapPS.h"
#include "host/model/Colorizers.h"
#include "host/model/Picture.h"
#include "host/model/PictureColorizer.h"
#include "host/model/PointSet.h"

#include <memory>
#include <vector>

namespace Tz {

class PtSetObject;

class PreV6Colorizer : public IPointSetColorizer, public IColorizer {
public:
    // The camera-matrix computation of the earlier camera: 0 when the matrices of the scan's
    // pictures were stored. The camera mapping installs it when the library loads; without
    // it the recomputation answers 3.
    using CameraMatrices = int (*)(const Kr_1_1::SmartPtr<PtSetObject>& scan, const Kr_1_1::String& logName);
    static void setCameraMatrices(CameraMatrices compute) noexcept;

    explicit PreV6Colorizer(PointSet* pointSet);
    ~PreV6Colorizer() override;
    PreV6Colorizer(const PreV6Colorizer&) = delete;
    PreV6Colorizer& operator=(const PreV6Colorizer&) = delete;

    // ---- the host's slots, in its order ---------------------------------------------------
    // Both forwarded to the host colorizer; null (and an error logged) before loadPictures.
    std::unique_ptr<IColorizer::Colorization> createRectColorization(
        int visitors, int group, bool baseFlag, const Kr_1_1::SmartPtr<ColorizePointsAdapter>& adapter) override;
    std::unique_ptr<IColorizer::Colorization> createColorization(bool baseFlag) override;
    int enableColorAdjustment(bool& enabled) override;
    std::vector<double> getHDRExposureTimes() const override;
    bool isHDRMode() const override { return false; }
    // The merged result of adding the pictures, warnings as 0; 27 without a point set, its
    // scan object or a picture's image, 186 without pictures, 24 when the user skipped, a
    // lock's status, the camera matrices' result.
    int loadPictures() override;
    PointColorizer* getPointColorizer(int) override { return nullptr; }
    std::vector<Kr_1_1::SmartPtr<BitmapPS>> getLDRBitmaps() const override { return {}; }
    Kr_1_1::SmartPtr<BitmapPS> getHDRBitmap() const override { return nullptr; }
    void unloadCaches() override {}

    // ---- more -----------------------------------------------------------------------------
    const PictureColorizer* getPictureColorizer() const noexcept { return colorizer_.get(); }
    const std::vector<Kr_1_1::SmartPtr<Picture>>& getUnloadList() const noexcept { return *unloadList_; }

private:
    // Replaces the unload list; each picture of the old one is told to drop its data.
    void replaceUnloadList(std::unique_ptr<std::vector<Kr_1_1::SmartPtr<Picture>>> next);

    std::unique_ptr<std::vector<Kr_1_1::SmartPtr<Picture>>> unloadList_;
    std::unique_ptr<PictureColorizer> colorizer_;
    Kr_1_1::SmartPtr<PointSet> pointSet_;
};

} // namespace Tz
