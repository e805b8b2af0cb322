#include "color/KelvoPicture.h"

#include "host/imaging/BitmapPS.h"
#include "host/model/Colorizers.h"

namespace Tz {
namespace {

Picture::CustomData* makeKelvoPicture(Picture* picture)
{
    return new KelvoPicture(Kr_1_1::SmartPtr<Picture>(picture));
}

} // namespace

KelvoPicture::KelvoPicture(Kr_1_1::SmartPtr<Picture> picture) : picture_(std::move(picture)) {}

KelvoPicture::~KelvoPicture() = default;

std::pair<int, Kr_1_1::SmartPtr<BitmapPS>> KelvoPicture::loadData(Kr_1_1::SVec2d<int>, bool)
{
    return {3, Kr_1_1::SmartPtr<BitmapPS>()};
}

std::unique_ptr<IColorizer> KelvoPicture::createPictureColorizer(PointSet*)
{
    return nullptr;
}

void KelvoPicture::registerCustomData()
{
    Picture::CustomData::customDataGenerator[ORIENTATION_TYPE] = makeKelvoPicture;
}

void KelvoPicture::unregisterCustomData()
{
    Picture::CustomData::customDataGenerator.erase(ORIENTATION_TYPE);
}

} // namespace Tz
