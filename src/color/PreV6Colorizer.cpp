/*
 * Loads a scan's pictures, adds them to a PictureColorizer and lets that object create the
 * colorizations. A load first notes the pictures whose data it will have to bring in, then brings
 * every image into memory and only then builds the colorizer. The create methods depend on that
 * order: as long as there is no colorizer they log an error and return null. The noted pictures
 * are told to drop their data when the next load replaces the list or the object is destroyed.
 */
#include "color/PreV6Colorizer.h"

#include "color/ColorizerPictures.h"

#include "core/Results.h"
#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/model/Object.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/PtSetObject.h"
#include "host/model/UiStubs.h"
#include "host/storage/ModelStrings.h"

#include <atomic>

namespace Tz {

namespace {

constexpr uint32_t RECOMPUTE_MAPPING_SETTING = 42;
constexpr int LOAD_STATE_STRING = 5;
constexpr const char* NOT_LOADED = "Requires that pictures have been loaded first.";

// One pointer for all instances, null until setCameraMatrices runs. It is atomic, so installing it
// on one thread does not race with a load on another.
std::atomic<PreV6Colorizer::CameraMatrices> cameraMatrices{nullptr};

int intSetting(uint32_t index)
{
    const Kr_1_1::SmartPtr<AttrContainer> app = Models::getApplicationSettings();
    // Without application settings the value is 0, which loadPictures takes as no recomputation.
    return app ? app->getAttrValue<int32_t>(index) : 0;
}

void logNotLoaded(const char* function, int line)
{
    Models::appendLogMsgExt(NOT_LOADED, host::log::Error, "PreV6Colorizer", line, function);
}

} // namespace

void PreV6Colorizer::setCameraMatrices(CameraMatrices compute) noexcept { cameraMatrices.store(compute); }

PreV6Colorizer::PreV6Colorizer(PointSet* pointSet)
    : unloadList_(std::make_unique<std::vector<Kr_1_1::SmartPtr<Picture>>>()), pointSet_(pointSet)
{
}

PreV6Colorizer::~PreV6Colorizer()
{
    // The colorizer goes first, so that it no longer exists when the pictures it was given are
    // told to unload.
    colorizer_.reset();
    replaceUnloadList(nullptr);
}

void PreV6Colorizer::replaceUnloadList(std::unique_ptr<std::vector<Kr_1_1::SmartPtr<Picture>>> next)
{
    // The old list is moved out and the member refilled before any picture is marked. A null
    // argument becomes an empty list, so getUnloadList can always dereference the member.
    std::unique_ptr<std::vector<Kr_1_1::SmartPtr<Picture>>> old = std::move(unloadList_);
    unloadList_ = next ? std::move(next) : std::make_unique<std::vector<Kr_1_1::SmartPtr<Picture>>>();
    if (old)
        markUnloaded(*old);
}

std::unique_ptr<IColorizer::Colorization> PreV6Colorizer::createRectColorization(
    int visitors, int group, bool baseFlag, const Kr_1_1::SmartPtr<ColorizePointsAdapter>& adapter)
{
    if (!colorizer_) {
        logNotLoaded("Tz::PreV6Colorizer::createRectColorization", __LINE__);
        return nullptr;
    }
    return colorizer_->createRectColorization(visitors, group, baseFlag, adapter);
}

std::unique_ptr<IColorizer::Colorization> PreV6Colorizer::createColorization(bool baseFlag)
{
    if (!colorizer_) {
        logNotLoaded("Tz::PreV6Colorizer::createColorization", __LINE__);
        return nullptr;
    }
    return colorizer_->createColorization(baseFlag);
}

int PreV6Colorizer::enableColorAdjustment(bool& enabled) { return PictureColorizer::colorAdjustmentEnabled(enabled); }

std::vector<double> PreV6Colorizer::getHDRExposureTimes() const
{
    static const std::vector<double> none;
    return none;
}

int PreV6Colorizer::loadPictures()
{
    // The model context is held for the reads and writes of the tree only, never while
    // waiting for the point data.
    std::vector<Kr_1_1::SmartPtr<Picture>> pictures;
    Kr_1_1::SmartPtr<PtSetObject> container;
    int recompute = 0;
    {
        AllocMain hold(true);
        if (!pointSet_ || !pointSet_->getContainer())
            return 27;
        container = Kr_1_1::SmartPtr<PtSetObject>(pointSet_->getContainer());
        recompute = intSetting(RECOMPUTE_MAPPING_SETTING);
        auto next = std::make_unique<std::vector<Kr_1_1::SmartPtr<Picture>>>();
        collectUnloadedPictures(*container, *next);
        replaceUnloadList(std::move(next));
        pictures = picturesOf(*container);
    }
    if (pictures.empty())
        return 186;
    if (const int skipped = reportPictureLoading(pictures.size()))
        return skipped;

    if (recompute != 0) {
        // The write lock ends with this block. It must be gone before the read lock for adding the
        // pictures is requested further down.
        PtDataAccessLock lock(pointSet_->scan().get(), PtDataAccess::LOCK_WRITE, 2);
        if (lock.getStatus() != 0)
            return lock.getStatus();
        const CameraMatrices compute = cameraMatrices.load();
        const int mapped = compute ? compute(container, Kr_1_1::String(L"log.log")) : 3;
        if (mapped != 0)
            return mapped;
    }

    if (ProgressBar::isOperationSkipped())
        return 24;
    for (const Kr_1_1::SmartPtr<Picture>& p : pictures) {
        if (ProgressBar::isOperationSkipped())
            return 24;
        // A picture that already has its bitmap skips the state change and the load, but still
        // gets afterImageAccess.
        if (!p->getBitmap()) {
            AllocMain hold(true);
            p->set<Kr_1_1::String>(Picture::STATE_ATTR, AttrStrings::key(LOAD_STATE_STRING));
            {
                // Lets what the state change started under the context run before the load.
                ReleaseAllocMain sync(hold);
            }
            // The returned code is not used; whether the load worked is judged by the bitmap being
            // there afterwards.
            p->getImage(true);
            if (!p->getBitmap())
                return 27;
        }
        p->afterImageAccess();
    }

    // From here on the create methods find a colorizer, even when the lock, a skip or a picture
    // ends this load early.
    colorizer_ = std::make_unique<PictureColorizer>(pointSet_.get());
    int result = 0;
    PtDataAccessLock lock(pointSet_->scan().get(), PtDataAccess::LOCK_READ, 2);
    if (lock.getStatus() != 0)
        return lock.getStatus();
    for (const Kr_1_1::SmartPtr<Picture>& p : pictures) {
        if (ProgressBar::isOperationSkipped())
            return 24;
        const int r = colorizer_->addPicture(p);
        result = combineResults(result, r);
        // The first non-zero result, a warning included, ends the loop, and the pictures after it
        // are not added.
        if (r != 0)
            break;
    }
    return toErrorResult(result);
}

} // namespace Tz
