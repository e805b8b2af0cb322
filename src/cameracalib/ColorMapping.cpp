#include "cameracalib/ColorMapping.h"

#include "core/OperationRegistration.h"
#include "scan/Scan2DataBase.h"

#include "host/model/Picture.h"

namespace Tz {

KELVO_CLASS_DEFINE(ColorMapping, AttrContainer, "ColorMapping")

void ColorMapping::registerColorMapping()
{
    frame::insertOperation(Picture::colorMappingOperation, Scan2DataBase::Class(), &mapPictureOfScan);
}

void ColorMapping::unregisterColorMapping()
{
    frame::removeOperation(Picture::colorMappingOperation, Scan2DataBase::Class(), &mapPictureOfScan);
}

int ColorMapping::mapPictureOfScan(PointSet*, Picture*)
{
    return frame::notAvailableYet(Picture::colorMappingOperation);
}

} // namespace Tz
