#include "color/ColorizePoinstVisitorSharedHelper.h"

#include "host/model/ScanDataInterf.h"

namespace Tz {

KELVO_CLASS_DEFINE(ColorizePoinstVisitorSharedHelper, Kr_1_1::BaseNode, "ColorizePoinstVisitorSharedHelper")

std::atomic<bool> ColorizePoinstVisitorSharedHelper::verboseColorizationLog{false};

ColorizePoinstVisitorSharedHelper::ColorizePoinstVisitorSharedHelper() { verboseColorizationLog = false; }

ColorizePoinstVisitorSharedHelper::ColorizePoinstVisitorSharedHelper(const std::vector<PictureEntry>& entries)
    : entries_(entries)
{
    verboseColorizationLog = false;
}

ColorizePoinstVisitorSharedHelper::~ColorizePoinstVisitorSharedHelper() = default;

int ColorizePoinstVisitorSharedHelper::addPicture(const Kr_1_1::SmartPtr<Picture>& picture)
{
    return picture ? 0 : 27;
}

void ColorizePoinstVisitorSharedHelper::prepareColorization(const ScanDataInterf*) {}

int ColorizePoinstVisitorSharedHelper::loadPictureImage(const PictureEntry&, Kr_1_1::SmartPtr<BitmapPS>& image) const
{
    image = nullptr;
    return 17;
}

int ColorizePoinstVisitorSharedHelper::loadPictureImage(size_t index, Kr_1_1::SmartPtr<BitmapPS>& image) const
{
    if (index >= entries_.size()) {
        image = nullptr;
        return 27;
    }
    return loadPictureImage(entries_[index], image);
}

void ColorizePoinstVisitorSharedHelper::unloadPictures() const {}

void ColorizePoinstVisitorSharedHelper::unloadPicture(const PictureEntry&) const {}

int ColorizePoinstVisitorSharedHelper::getRightNeighbour(size_t index) const noexcept
{
    return index < rightNeighbours_.size() ? rightNeighbours_[index] : -1;
}

int ColorizePoinstVisitorSharedHelper::getUpperNeighbour(size_t index) const noexcept
{
    return index < upperNeighbours_.size() ? upperNeighbours_[index] : -1;
}

bool ColorizePoinstVisitorSharedHelper::isUnloaded() const
{
    std::lock_guard lock(imageMutex_);
    return unloaded_;
}

} // namespace Tz
