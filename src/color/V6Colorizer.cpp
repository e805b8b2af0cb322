/*
 * Colours a scan from its pictures, in one pass over the points or in two. Loading adds the
 * pictures to a visitor with a shared state, then makes a further state and visitor for each
 * picture group and fetches the HDR image and its panoramas. A colorization runs its own visitors
 * on one of these states. With two passes, the first gathers colours along the seams, nextPass
 * merges them and computes the gains, and the second runs with those gains in place; finish comes
 * last, unloads the pictures and merges the visitors' results.
 */
#include "color/V6Colorizer.h"

#include "color/ColorizerPictures.h"

#include "core/Results.h"
#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/model/Object.h"
#include "host/model/PointSet.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/TreeObjects.h"
#include "host/model/UiStubs.h"
#include "host/scanner/AppSettings.h"
#include "host/scanner/ScannerFields.h"
#include "host/scanner/ScannerParam.h"
#include "host/storage/ModelStrings.h"
#include "scan/Scan2DataBase.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Tz {

namespace {

constexpr uint32_t TWO_PASS_SETTING = 45, SUBSAMPLING_SETTING = 52;
// These index the camera record, not the application settings, so the two 52s have nothing to do
// with each other.
constexpr uint32_t HDR_EXPOSURE_TIMES_ATTR = 50, HDR_MODE_ATTR = 52;
constexpr int LDR_PANORAMA_FOLDER_NAME = 38;

// A boolean application setting; the host has kept some as ints. False without settings.
bool boolSetting(uint32_t index)
{
    const Kr_1_1::SmartPtr<AttrContainer> app = Models::getApplicationSettings();
    if (!app)
        return false;
    if (app->getAttr<bool>(index))
        return app->getAttrValue<bool>(index);
    return app->getAttrValue<int32_t>(index) != 0;
}

// Application setting 52, 0 when it is absent.
int subsamplingSetting()
{
    const Kr_1_1::SmartPtr<AttrContainer> app = Models::getApplicationSettings();
    if (!app || !app->getAttr<int32_t>(SUBSAMPLING_SETTING))
        return 0;
    return app->getAttrValue<int32_t>(SUBSAMPLING_SETTING);
}

Scan2DataBase* asScan(PointSet* set)
{
    // The class is checked first, which is what makes the static_cast valid. A null set gives
    // null.
    return set && set->isKindOf(Scan2DataBase::Class()) ? static_cast<Scan2DataBase*>(set) : nullptr;
}

// The camera record of the scan object's scan (null when any link is missing).
Kr_1_1::SmartPtr<const CmosCameraField> cameraRecord(PtSetObject* object)
{
    if (!object)
        return {};
    const Kr_1_1::SmartPtr<PointSet> set = object->getPointSet();
    const Scan2DataBase* scan = asScan(set.get());
    if (!scan)
        return {};
    const Kr_1_1::SmartPtr<const ScannerParam> param = scan->getScannerParam();
    if (!param)
        return {};
    return param->getField<CmosCameraField>(ScannerParam::CAMERA_FIELD);
}

// Loads the picture's data; its image, null when it has none.
Kr_1_1::SmartPtr<BitmapPS> loadedImage(Picture& picture)
{
    // If getImage reports an error or gives no image, the bitmap the picture already holds is
    // used, which may be null.
    const auto [code, image] = picture.getImage(true);
    if (code == 0 && image)
        return image;
    return picture.getBitmap();
}

} // namespace

// ---- the colorization -------------------------------------------------------------------

V6Colorizer::V6Colorization::V6Colorization(int visitors, bool baseFlag, const Kr_1_1::SmartPtr<ScanDataInterf>& scan,
                                            const Kr_1_1::SmartPtr<Shared>& shared, bool twoPass,
                                            const Kr_1_1::SmartPtr<ColorizePointsAdapter>& adapter)
    : twoPass_(twoPass), scan_(scan), shared_(shared)
{
    // An absent setting reads 0, which no grid walk can step by.
    const int s = twoPass && visitors >= 2 ? std::max(subsamplingSetting(), 1) : 1;
    // With a setting of 4 the first pass steps by 4 in both directions, about one point in 16.
    // This applies only to two passes with at least two visitors; otherwise the step is 1 from the
    // start.
    firstSubsampling_ = s;
    // The visitors see the shared state as const. Each gathers seam samples in its own maps, and
    // mergeSeamSamples brings them together between the passes.
    const Kr_1_1::SmartPtr<const Shared> state(shared.get());
    for (int i = 0; i < visitors; ++i) {
        owned_.push_back(std::make_unique<Visitor>(scan, state, baseFlag, twoPass, adapter));
        owned_.back()->setSubsampling({s, s});
        visitors_.push_back(owned_.back().get());
    }
}

V6Colorizer::V6Colorization::~V6Colorization()
{
    // visitors_ holds plain pointers into owned_, so it is emptied before the objects are
    // destroyed.
    visitors_.clear();
    owned_.clear();
}

void V6Colorizer::V6Colorization::mergeSeamSamples()
{
    if (!shared_)
        return;
    // Only edges the shared state already knows take samples. emplace does not overwrite: if two
    // visitors sampled the same position, the earlier visitor's colours stay and the position is
    // counted once.
    const auto merge = [this](Shared::EdgeMap& into, const Shared::EdgeMap& from) {
        for (const auto& [key, edge] : from) {
            if (edge.samples.empty())
                continue;
            const auto it = into.find(key);
            if (it == into.end())
                continue;
            for (const auto& [position, sample] : edge.samples)
                if (it->second.samples.emplace(position, sample).second)
                    ++mergedSamples_;
        }
    };
    for (const std::unique_ptr<Visitor>& v : owned_) {
        merge(shared_->getVerticalSeams(), v->getVerticalSeams());
        merge(shared_->getHorizontalSeams(), v->getHorizontalSeams());
    }
}

// Call this after each pass; the result tells whether another one follows. With two passes it is
// true when the count reaches 1 and false from 2 on; with one pass it is false from 1 on.
bool V6Colorizer::V6Colorization::nextPass()
{
    for (const std::unique_ptr<Visitor>& v : owned_) {
        // The second pass visits every point, whatever step the first one used. nextPhase runs
        // before the merge below, so it must leave the visitors' seam samples in place.
        v->setSubsampling({1, 1});
        v->nextPhase();
    }
    ++passCount_;
    if (!twoPass_)
        return passCount_ < 1;
    if (passCount_ == 1 && shared_) {
        mergeSeamSamples();
        // Vertical seams go first, because the horizontal ones are fitted on colours that already
        // include the vertical gains.
        shared_->smoothCompensations(scan_.get(), true);
        shared_->smoothCompensations(scan_.get(), false);
    }
    return passCount_ < 2;
}

int V6Colorizer::V6Colorization::finish()
{
    if (shared_)
        shared_->unloadPictures();
    // The flag is shared by all pictures, so this clears it for the whole process and not just for
    // this colorization.
    Picture::NoProgressBar.store(false);
    int result = 0;
    for (const std::unique_ptr<Visitor>& v : owned_)
        result = combineResults(result, v->getResult());
    return result;
}

// ---- the colorizer ----------------------------------------------------------------------

V6Colorizer::V6Colorizer(PtSetObject* scanObject)
    : object_(scanObject),
      unloadList_(std::make_unique<std::vector<Kr_1_1::SmartPtr<Picture>>>()),
      hdrExposureTimes_(getHDRExposureTimes(scanObject)),
      twoPass_(boolSetting(TWO_PASS_SETTING))
{
}

V6Colorizer::~V6Colorizer()
{
    replaceUnloadList(nullptr);
    groupVisitors_.clear();
    visitor_.reset();
}

void V6Colorizer::replaceUnloadList(std::unique_ptr<std::vector<Kr_1_1::SmartPtr<Picture>>> next)
{
    // The member is valid again before the first picture is told to unload, and null leaves an
    // empty list behind. loadPictures relies on that when it appends the HDR image and the
    // panoramas.
    std::unique_ptr<std::vector<Kr_1_1::SmartPtr<Picture>>> old = std::move(unloadList_);
    unloadList_ = next ? std::move(next) : std::make_unique<std::vector<Kr_1_1::SmartPtr<Picture>>>();
    if (old)
        markUnloaded(*old);
}

Kr_1_1::SmartPtr<ScanDataInterf> V6Colorizer::scanInterf() const
{
    return object_ ? object_->getScanDataInterf() : Kr_1_1::SmartPtr<ScanDataInterf>();
}

// Gives the times in ascending order, or an empty list when the camera record or its attribute is
// missing. The constructor stores the result once.
std::vector<double> V6Colorizer::getHDRExposureTimes(PtSetObject* scanObject)
{
    AllocMain hold(true);
    const Kr_1_1::SmartPtr<const CmosCameraField> camera = cameraRecord(scanObject);
    if (!camera || !camera->getAttr<std::vector<double>>(HDR_EXPOSURE_TIMES_ATTR))
        return {};
    std::vector<double> times = camera->getAttrValue<std::vector<double>>(HDR_EXPOSURE_TIMES_ATTR);
    std::sort(times.begin(), times.end());
    return times;
}

bool V6Colorizer::isHDRMode() const
{
    const Kr_1_1::SmartPtr<const CmosCameraField> camera = cameraRecord(object_);
    // Modes 0 and 1 count as no HDR, just like a missing record or attribute.
    return camera && camera->getAttr<int32_t>(HDR_MODE_ATTR) && camera->getAttrValue<int32_t>(HDR_MODE_ATTR) > 1;
}

int V6Colorizer::enableColorAdjustment(bool& enabled)
{
    AllocMain hold(true);
    const Kr_1_1::SmartPtr<AttrContainer> app = Models::getApplicationSettings();
    if (!app)
        return 3;
    AttrContainer* scanSettings = app->getContainer(AppInterface::SCAN_SETTINGS_FIELD);
    const auto* adjustment = scanSettings ? dynamic_cast<const BitmapColorAdjustmentSettings*>(scanSettings->fieldAt(
                                                ScanSettings::BITMAP_COLOR_ADJUSTMENT_FIELD))
                                          : nullptr;
    // enabled keeps the caller's value here although 0 is returned, so callers should set it
    // beforehand.
    if (!adjustment)
        return 0;
    const BitmapColorAdjustmentSettings::DataPackage package = adjustment->getData();
    // Both the bit with value 2 and the package's own switch are needed: flags of 3 pass the first
    // test, flags of 1 do not.
    enabled = (package.flags & 2) != 0 && package.enabled;
    return 0;
}

// Adds a single picture without a full load, creating the state and visitor on first use. A later
// loadPictures replaces both, and what was added here goes with them.
int V6Colorizer::addPicture(const Kr_1_1::SmartPtr<Picture>& picture)
{
    if (!object_)
        return 3;
    if (!shared_) {
        const Kr_1_1::SmartPtr<PointSet> set = object_->getPointSet();
        if (!asScan(set.get()))
            return 3;
        shared_ = Kr_1_1::SmartPtr<Shared>(new Shared());
        visitor_ = std::make_unique<Visitor>(scanInterf(), Kr_1_1::SmartPtr<const Shared>(shared_.get()), true, twoPass_);
    }
    return visitor_->addPicture(picture);
}

int V6Colorizer::loadPictures()
{
    const Kr_1_1::SmartPtr<PointSet> set = object_ ? object_->getPointSet() : Kr_1_1::SmartPtr<PointSet>();
    if (!set)
        return 27;
    // The model context is held for the reads of the tree only: never while waiting for the
    // point data (a visitor that holds it may be loading a picture under the context).
    std::vector<Kr_1_1::SmartPtr<Picture>> pictures;
    {
        AllocMain hold(true);
        auto next = std::make_unique<std::vector<Kr_1_1::SmartPtr<Picture>>>();
        collectUnloadedPictures(*object_, *next);
        replaceUnloadList(std::move(next));
        pictures = picturesOf(*object_);
    }
    if (pictures.empty())
        return 186;
    if (const int skipped = reportPictureLoading(pictures.size()))
        return skipped;
    if (ProgressBar::isOperationSkipped())
        return 24;

    // Everything from the previous load is dropped before the new state is made. A colorization
    // created earlier has its own reference to its state and is not cut off by this.
    groupStates_.clear();
    groupVisitors_.clear();
    ldrBitmaps_.clear();
    hdrBitmap_ = nullptr;
    const Kr_1_1::SmartPtr<ScanDataInterf> interf = scanInterf();
    visitor_.reset();
    shared_ = Kr_1_1::SmartPtr<Shared>(new Shared());
    visitor_ = std::make_unique<Visitor>(interf, Kr_1_1::SmartPtr<const Shared>(shared_.get()), true, twoPass_);

    int result = 0;
    {
        // The read lock covers adding the pictures and preparing the colorization. It is released
        // at the end of the block, before the groups are made and the HDR images are loaded.
        PtDataAccessLock lock(set->scan().get(), PtDataAccess::LOCK_READ, 2);
        if (lock.getStatus() != 0)
            return lock.getStatus();
        for (const Kr_1_1::SmartPtr<Picture>& p : pictures) {
            // The user's skip ends the load as a skip, not as the warning the merge filters out.
            if (ProgressBar::isOperationSkipped())
                return 24;
            const int r = visitor_->addPicture(p);
            result = combineResults(result, r);
            // A warning also stops the adding, but the groups below are still built from the state
            // as it is by then.
            if (r != 0)
                break;
        }
        if (twoPass_)
            visitor_->prepareColorization(interf.get());
    }

    // A new state clears the verbose flag that prepareColorization just read from the
    // settings; the group states must not switch the colorization's log off.
    const bool verbose = Shared::verboseColorizationLog;
    for (const std::vector<Shared::PictureEntry>& group : shared_->getGroups()) {
        // States and visitors are appended in step, so a group number means the same group in both
        // lists.
        Kr_1_1::SmartPtr<Shared> state(new Shared(group));
        groupVisitors_.push_back(
            std::make_shared<Visitor>(interf, Kr_1_1::SmartPtr<const Shared>(state.get()), true, twoPass_));
        groupStates_.push_back(state);
    }
    Shared::verboseColorizationLog = verbose;

    Kr_1_1::SmartPtr<Picture> hdr;
    {
        AllocMain hold(true);
        hdr = Kr_1_1::SmartPtr<Picture>(dynamic_cast<Picture*>(object_->findHDRRadianceMap().get()));
    }
    if (hdr) {
        // The picture is listed before its image is loaded, so it is told to unload later even if
        // no image was found.
        unloadList_->push_back(hdr);
        hdrBitmap_ = loadedImage(*hdr);
    }
    // The panoramas are looked up only when the HDR image itself is there.
    if (hdrBitmap_) {
        std::vector<Kr_1_1::SmartPtr<Picture>> panoramas;
        {
            // The context is held just to gather the pictures by the start of their names; their
            // images are loaded after it is released.
            AllocMain hold(true);
            FindObject folder(ObjNames::key(LDR_PANORAMA_FOLDER_NAME), Transform::Class(), 1, 1);
            if (folder.search(object_))
                for (const Kr_1_1::SmartPtr<Object>& child : folder.getMatch()->getChildList())
                    if (auto* p = dynamic_cast<Picture*>(child.get()); p && p->getName().toUtf8().rfind("LDRPanorama", 0) == 0)
                        panoramas.emplace_back(p);
        }
        // Names are compared as text, so LDRPanorama10 comes before LDRPanorama2. Pictures with
        // equal names keep their order in the tree.
        std::stable_sort(panoramas.begin(), panoramas.end(), [](const auto& a, const auto& b) {
            return a->getName().toUtf8() < b->getName().toUtf8();
        });
        for (const Kr_1_1::SmartPtr<Picture>& p : panoramas) {
            // A panorama without an image leaves no hole in the list.
            if (Kr_1_1::SmartPtr<BitmapPS> image = loadedImage(*p))
                ldrBitmaps_.push_back(image);
            unloadList_->push_back(p);
        }
    }
    return toErrorResult(result);
}

std::unique_ptr<IColorizer::Colorization> V6Colorizer::createColorization(bool baseFlag)
{
    // A single visitor on the state of all pictures. With just one visitor, the first of two
    // passes is not thinned out either.
    return createRectColorization(1, -1, baseFlag, Kr_1_1::SmartPtr<ColorizePointsAdapter>());
}

std::unique_ptr<IColorizer::Colorization> V6Colorizer::createRectColorization(
    int visitors, int group, bool baseFlag, const Kr_1_1::SmartPtr<ColorizePointsAdapter>& adapter)
{
    if (!object_ || !object_->getPointSet())
        return nullptr;
    Kr_1_1::SmartPtr<Shared> state;
    // -1 picks the state of all pictures. It is null until pictures were added or loaded;
    // V6Colorization accepts that and then skips the merging and unloading.
    if (group == -1)
        state = shared_;
    else if (group >= 0 && static_cast<size_t>(group) < groupStates_.size())
        state = groupStates_[static_cast<size_t>(group)];
    else
        return nullptr;
    // A negative visitor count becomes 0, which gives a colorization without visitors whose finish
    // returns 0.
    return std::make_unique<V6Colorization>(std::max(visitors, 0), baseFlag, scanInterf(), state, twoPass_, adapter);
}

IPointSetColorizer::PointColorizer* V6Colorizer::getPointColorizer(int group)
{
    // Null until a picture was added or loaded. An unknown group throws below, while
    // createRectColorization answers it with null.
    if (group == -1)
        return visitor_.get();
    if (group < 0 || static_cast<size_t>(group) >= groupVisitors_.size())
        throw std::out_of_range("V6Colorizer::getPointColorizer: no picture group " + std::to_string(group));
    return groupVisitors_[static_cast<size_t>(group)].get();
}

void V6Colorizer::unloadCaches()
{
    // Only the pictures' data is unloaded; the states, visitors and unload list stay, so group
    // numbers remain valid.
    for (const Kr_1_1::SmartPtr<Shared>& s : groupStates_)
        if (s)
            s->unloadPictures();
    if (shared_)
        shared_->unloadPictures();
}

} // namespace Tz
