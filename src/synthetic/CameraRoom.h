#pragma once
// The room scan with camera pictures of it from the scan's own eye: 8 azimuths in 3 rings and
// one looking up, filed below a point-set object as a load files them.
#include "synthetic/CameraScene.h"

#include "host/model/Picture.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanDataInterf.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <vector>

namespace kelvo::test {

struct CameraRoom {
    // Throws std::runtime_error when the scan refuses the room's record.
    CameraRoom(int rows, int cols, int pictureWidth, int pictureHeight, const RenderOptions& options = {});

    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> scan;
    Kr_1_1::SmartPtr<Tz::PtSetObject> object;
    Kr_1_1::SmartPtr<Tz::ScanDataInterf> interf;
    std::vector<Kr_1_1::SmartPtr<Tz::Picture>> pictures;
};

} // namespace kelvo::test
