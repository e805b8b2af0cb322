#pragma once
// The camera-to-scan colour mapping. For now its runtime class, its attribute table and
// constant, and the host registration of the scans' colour mapping operation.
#include "core/LibraryClass.h"

#include "host/model/AttrContainer.h"
#include "host/model/Attribute.h"

namespace Tz {

class Picture;
class PointSet;

class ColorMapping : public AttrContainer {
public:
    KELVO_CLASS();
    using AttrContainer::AttrContainer;

    // "Status" (1), then the closing row; built when the library loads.
    static const AttrDefinition attrDefs[2];
    // The least distance of a usable scan point from the scanner: the host's own constant,
    // copied when the library loads.
    static double MIN_PT_DISTANCE;

    // The scans' entry in the host's colour mapping registry, and its removal (the library's
    // own entry only).
    static void registerColorMapping();
    static void unregisterColorMapping();

    // The operation registered for scans: the camera matrix of one picture of a scan.
    static int mapPictureOfScan(PointSet* pointSet, Picture* picture);
};

} // namespace Tz
