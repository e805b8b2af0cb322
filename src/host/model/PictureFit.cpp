/*
 * Holds the matched points of a scan and a picture as three lists joined by index, with the
 * indexes of unused pairs in a set. Lists are copied out and replaced whole under one mutex; to
 * change a pair, a caller reads a list, edits it and sets it back. Each call locks by itself, so
 * two lists read in turn may belong to different moments.
 */
#include "host/model/PictureFit.h"

#include "host/model/Picture.h"

TZ_HOST_CLASS_DEFINE(Tz::PictureFit, Tz::Object, "ViDir")

namespace Tz {

void PictureFit::init(int createType, const PictureFit* source)
{
    Object::init(createType, source);
    // Copying from itself would lock the same mutex twice.
    if (!source || source == this)
        return;
    // Locks both without deadlock, even when two fits copy from each other at once.
    std::scoped_lock lock(mutex_, source->mutex_);
    scanPoints_ = source->scanPoints_;
    picturePoints_ = source->picturePoints_;
    shifts_ = source->shifts_;
    unused_ = source->unused_;
}

Picture* PictureFit::getPicture() const
{
    Object* parent = getParent();
    return parent && parent->isKindOf(Picture::Class()) ? static_cast<Picture*>(parent) : nullptr;
}

std::vector<Kr_1_1::Vec3d<double>> PictureFit::getScanPoints() const
{
    std::lock_guard lock(mutex_);
    return scanPoints_;
}

std::vector<Kr_1_1::SVec2d<double>> PictureFit::getPicturePoints() const
{
    std::lock_guard lock(mutex_);
    return picturePoints_;
}

std::vector<Kr_1_1::SVec2d<int>> PictureFit::getShifts() const
{
    std::lock_guard lock(mutex_);
    return shifts_;
}

void PictureFit::setScanPoints(std::vector<Kr_1_1::Vec3d<double>> points)
{
    std::lock_guard lock(mutex_);
    scanPoints_ = std::move(points);
}

void PictureFit::setPicturePoints(std::vector<Kr_1_1::SVec2d<double>> points)
{
    std::lock_guard lock(mutex_);
    picturePoints_ = std::move(points);
}

void PictureFit::setShifts(std::vector<Kr_1_1::SVec2d<int>> shifts)
{
    std::lock_guard lock(mutex_);
    shifts_ = std::move(shifts);
}

void PictureFit::setPairUsed(std::size_t index, bool used)
{
    std::lock_guard lock(mutex_);
    if (used)
        unused_.erase(index);
    else
        unused_.insert(index);
}

bool PictureFit::isPairUsed(std::size_t index) const
{
    std::lock_guard lock(mutex_);
    // Just the exceptions are stored, so an index beyond the lists counts as used too.
    return unused_.count(index) == 0;
}

std::vector<std::size_t> PictureFit::getUnusedPairs() const
{
    std::lock_guard lock(mutex_);
    return {unused_.begin(), unused_.end()};
}

} // namespace Tz
