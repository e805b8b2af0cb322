/*
 * Builds one scene in a fixed order of dependent steps: the camera field enters the record before
 * the scan takes it, and the scan's own camera field and hardware then place and render the
 * pictures hung below the object.
 */
#include "synthetic/CameraRoom.h"

#include "host/scanner/ScannerFields.h"
#include "synthetic/SceneScan.h"

#include <stdexcept>

namespace kelvo::test {

CameraRoom::CameraRoom(int rows, int cols, int pictureWidth, int pictureHeight, const RenderOptions& options)
{
    Tz::Scan2DataBase::initStatics();
    auto record = Tz::testsupport::sceneRecord(rows, cols);
    CameraScene::setNominalCameraField(*record, 0, pictureWidth, pictureHeight);
    scan = Kr_1_1::SmartPtr<Tz::Scan2DataXYZ>(new Tz::Scan2DataXYZ);
    scan->validateData();
    if (scan->setScannerParam(record) != 0)
        throw std::runtime_error("the scan takes no room record");
    Tz::testsupport::fillScene(*scan);
    object = Kr_1_1::SmartPtr<Tz::PtSetObject>(new Tz::PtSetObject());
    object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
    interf = Kr_1_1::SmartPtr<Tz::ScanDataInterf>(new Tz::ScanDataInterf(scan.get()));
    auto* field = scan->getScannerParam()->getField<Tz::CmosCameraField>(Tz::ScannerParam::CAMERA_FIELD).get();
    Tz::ScannerHW* hardware = scan->getHardwareNonConst().get();
    // Three bands of 0.4 rad put the rings at theta -0.25, 0.15 and 0.55; with the zenith that
    // makes 25 pictures.
    const auto placements = CameraScene::placements(*hardware, 24, 3, true, -0.45, 0.75);
    pictures = CameraScene::addPictures(*object, placements, field, hardware, options);
}

} // namespace kelvo::test
