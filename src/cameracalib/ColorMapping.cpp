#include "cameracalib/ColorMapping.h"

#include "frame/OperationRegistration.h"
#include "frame/ScanClass.h"

#include "host/model/Picture.h"

namespace Tz {

KELVO_CLASS_DEFINE(ColorMapping, AttrContainer, "ColorMapping")

void ColorMapping::registerColorMapping()
{
    frame::insertOperation(Picture::colorMappingOperation, frame::scanClass(), &mapPictureOfScan);
}

void ColorMapping::unregisterColorMapping()
{
    frame::removeOperation(Picture::colorMappingOperation, frame::scanClass(), &mapPictureOfScan);
}

int ColorMapping::mapPictureOfScan(PointSet*, Picture*)
{
    return frame::notAvailableYet(Picture::colorMappingOperation);
}

} // namespace Tz
