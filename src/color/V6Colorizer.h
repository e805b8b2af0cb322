#pragma once
// The point-set colorizer of scans of the newer scanner generation: it loads the scan's camera
// pictures into a colouring shared state, builds colorizations (runs of V6 point visitors over
// the scan, in one pass or two with the compensation between neighbouring pictures in
// between), one state and visitor per picture group (the exposures of an HDR scan), the scan's
// HDR radiance map and LDR panoramas, and single-point colorizers.
//
// Not thread-safe itself: the host calls it from one thread; the visitors of a colorization run
// on the runner's threads during a pass, nextPass and finish between and after passes.
#include "color/ColorizePoinstVisitorSharedHelper.h"
#include "color/ColorizePointsVisitorV6.h"
#include "color/KelvoPicture.h"
#include "host/base/BaseNode.h"
#include "host/model/BitmapPS.h"
#include "host/model/Colorizers.h"
#include "host/model/Picture.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Tz {

class PtSetObject;
class ScanDataInterf;

class V6Colorizer : public IPointSetColorizer, public IColorizer {
public:
    using Shared = ColorizePoinstVisitorSharedHelper;
    using Visitor = ColorizePointsVisitorV6;

    // One run over the scan with n visitors on one shared state.
    class V6Colorization : public IColorizer::Colorization {
    public:
        // The first pass is subsampled by application setting 52 (at least 1) in the two-pass
        // mode with two visitors or more; otherwise every cell is visited.
        V6Colorization(int visitors, bool baseFlag, const Kr_1_1::SmartPtr<ScanDataInterf>& scan,
                       const Kr_1_1::SmartPtr<Shared>& shared, bool twoPass,
                       const Kr_1_1::SmartPtr<ColorizePointsAdapter>& adapter);
        // Every visitor to subsampling 1 and its next phase. After the gathering pass of the
        // two-pass mode the visitors' seam samples go into the shared state (visitors in list
        // order; a scan position already merged is kept) and the compensations are fitted,
        // vertical seams first. Whether another pass follows.
        bool nextPass() override;
        // Drops the images, lets picture loads show progress again; the visitors' codes merged.
        int finish() override;
        int getFlags() const override { return 16; }
        ~V6Colorization() override;

        int getPassCount() const noexcept { return passCount_; }
        // The subsampling of the first pass (both directions).
        int getFirstSubsampling() const noexcept { return firstSubsampling_; }
        bool isTwoPass() const noexcept { return twoPass_; }
        const std::vector<std::unique_ptr<Visitor>>& getOwnedVisitors() const noexcept { return owned_; }
        const Kr_1_1::SmartPtr<Shared>& getSharedState() const noexcept { return shared_; }
        // Seams and samples merged by the gathering pass.
        size_t mergedSamples() const noexcept { return mergedSamples_; }

    private:
        void mergeSeamSamples();

        std::vector<std::unique_ptr<Visitor>> owned_;
        bool twoPass_;
        int32_t passCount_ = 0;
        Kr_1_1::SmartPtr<ScanDataInterf> scan_;
        Kr_1_1::SmartPtr<Shared> shared_;
        size_t mergedSamples_ = 0;
        int firstSubsampling_ = 1;
    };

    // Over the scan object (not owned: it must outlive the colorizer). Reads the scan's HDR
    // exposure times and the two-pass setting (application setting 45).
    explicit V6Colorizer(PtSetObject* scanObject);

    // ---- the host's slots, in its order ---------------------------------------------------
    // Null without the scan object or its point set, or for a group that does not exist (-1
    // is every picture).
    std::unique_ptr<IColorizer::Colorization> createRectColorization(
        int visitors, int group, bool baseFlag, const Kr_1_1::SmartPtr<ColorizePointsAdapter>& adapter) override;
    // One visitor over every picture.
    std::unique_ptr<IColorizer::Colorization> createColorization(bool baseFlag) override;
    // The colour adjustment switch of the application settings (its flags must allow it): 0;
    // 3 without application settings. enabled stays as it is when the adjustment settings are
    // missing.
    int enableColorAdjustment(bool& enabled) override;
    ~V6Colorizer() override;
    std::vector<double> getHDRExposureTimes() const override { return hdrExposureTimes_; }
    // The scan's camera record asks for HDR (attribute 52 above 1).
    bool isHDRMode() const override;
    // Loads the pictures of the scan's pictures folder and builds the states, the visitors and
    // the HDR and LDR images anew: the merged result of adding the pictures with warnings as 0;
    // 27 without a point set, 186 without pictures, 24 when the user skipped, the lock's
    // status when the point data cannot be locked.
    int loadPictures() override;
    // The main visitor for -1 (null before pictures are added), else the group's. A group
    // outside 0 .. group count - 1 (other than -1) throws std::out_of_range.
    PointColorizer* getPointColorizer(int group) override;
    std::vector<Kr_1_1::SmartPtr<BitmapPS>> getLDRBitmaps() const override { return ldrBitmaps_; }
    Kr_1_1::SmartPtr<BitmapPS> getHDRBitmap() const override { return hdrBitmap_; }
    // Drops the images of every group's state, then of the main one.
    void unloadCaches() override;

    // ---- more -----------------------------------------------------------------------------
    // Adds one picture to the main state (made on first use): its result; 3 without a scan
    // object or when its point set is not a scan.
    int addPicture(const Kr_1_1::SmartPtr<Picture>& picture);
    // The scan's HDR exposure times (camera record attribute 50), ascending; empty when any
    // link is missing.
    static std::vector<double> getHDRExposureTimes(PtSetObject* scanObject);

    bool isTwoPass() const noexcept { return twoPass_; }
    const Kr_1_1::SmartPtr<Shared>& getSharedState() const noexcept { return shared_; }
    const std::vector<Kr_1_1::SmartPtr<Shared>>& getGroupStates() const noexcept { return groupStates_; }
    const std::vector<Kr_1_1::SmartPtr<Picture>>& getUnloadList() const noexcept { return *unloadList_; }

private:
    // Replaces the unload list; each picture of the old one is told to drop its data.
    void replaceUnloadList(std::unique_ptr<std::vector<Kr_1_1::SmartPtr<Picture>>> next);
    Kr_1_1::SmartPtr<ScanDataInterf> scanInterf() const;

    PtSetObject* object_;
    Kr_1_1::SmartPtr<Shared> shared_;
    std::unique_ptr<Visitor> visitor_;
    std::vector<Kr_1_1::SmartPtr<Shared>> groupStates_;
    std::vector<std::shared_ptr<Visitor>> groupVisitors_;
    std::vector<Kr_1_1::SmartPtr<BitmapPS>> ldrBitmaps_;
    Kr_1_1::SmartPtr<BitmapPS> hdrBitmap_;
    std::unique_ptr<std::vector<Kr_1_1::SmartPtr<Picture>>> unloadList_;
    std::vector<double> hdrExposureTimes_;
    bool twoPass_ = true;
    KelvoPicture::WeightCacheTablesUser weightTables_;
};

} // namespace Tz
