/*
 * Builds a small project tree in memory: a scan object with a fixed name, id and recording time,
 * an optional point set with scanner parameters, and binary data objects as children. The specific
 * add methods fill in content type, kind and name and pass through add(), while addFile() makes
 * its object from a path instead of bytes. Both attach the object to the scan before returning it.
 */
#include "support/OrvixScene.h"

#include "color/orvix/OrvixNames.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "synthetic/OrvixImages.h"

#include "host/scanner/ScannerParam.h"
#include "host/testkit/RecordBuilder.h"

namespace kelvo::test {

OrvixScene::OrvixScene(const OrvixSceneOptions& options) : scan_(new Tz::PtSetObject())
{
    scan_->setName(Kr_1_1::String("Scan 001"));
    scan_->setScanId(Tz::Uuid::fromStr(std::string_view("1b4e28ba-2fa1-11d2-883f-0016d3cca427")).value());
    scan_->setRecordingTime(1000.0);
    // The scan keeps its name, id and time here, but calibrationAttr and scannerId have no effect,
    // as there is no record to hold them.
    if (options.withoutPointSet)
        return;
    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> points(new Tz::Scan2DataXYZ());
    Kr_1_1::SmartPtr<Tz::ScannerParam> param = host::scanner::makeScannerParam({});
    // Attribute 50 belongs to the sensor field container, whereas attribute 40 below sits on the
    // record itself.
    if (options.calibrationAttr)
        param->getContainer(Tz::ScannerParam::SENSOR_FIELD)->set<int32_t>(50, *options.calibrationAttr);
    if (options.scannerId)
        param->set<Kr_1_1::String>(40, Kr_1_1::String(*options.scannerId));
    points->scannerParam = param;
    scan_->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(points.get()));
}

// Only the point set is detached. A scan kept through scanPtr() beyond the scene loses its points
// but keeps its children.
OrvixScene::~OrvixScene() { scan_->setPointSet(nullptr); }

Kr_1_1::SmartPtr<Tz::GenericBinaryObjectV2> OrvixScene::add(const std::string& bytes, const std::string& contentType,
                                                            const std::string& kind, const std::string& name)
{
    // Copied by length, so zero bytes inside the string are kept.
    auto o = Tz::GenericBinaryObjectV2::createFrom(std::vector<char>(bytes.begin(), bytes.end()),
                                                   Kr_1_1::String(contentType), Kr_1_1::String(kind),
                                                   Kr_1_1::String(name), Kr_1_1::String(L""), false);
    scan_->addChild(Kr_1_1::SmartPtr<Tz::Object>(o.get()), Tz::Object::ADD_CHILD_48);
    return o;
}

Kr_1_1::SmartPtr<Tz::GenericBinaryObjectV2> OrvixScene::addIndex(const std::string& text)
{
    return add(text, "application/json", "ORVIX_METADATA", "Orvix/index.json");
}

Kr_1_1::SmartPtr<Tz::GenericBinaryObjectV2> OrvixScene::addIndexOf(int images)
{
    return addIndex(orvixIndexText(images));
}

Kr_1_1::SmartPtr<Tz::GenericBinaryObjectV2> OrvixScene::addImage(const std::string& name, const std::string& bytes)
{
    // The prefix is added here, so callers pass the bare name: "img00.tif" becomes
    // "Orvix/img00.tif".
    return add(bytes, "image/x-adobe-dng", "ORVIX_PICTURE", "Orvix/" + name);
}

Kr_1_1::SmartPtr<Tz::GenericBinaryObjectV2> OrvixScene::addCalibration(const std::string& bytes)
{
    // The name is fixed, so two calibrations added to one scene differ in content and order but
    // not in name.
    return add(bytes, "application/json", "ORVIX_CALIBRATION", "calibration");
}

Kr_1_1::SmartPtr<Tz::GenericBinaryObjectV2> OrvixScene::addFile(const std::string& file, const std::string& contentType,
                                                                const std::string& kind, const std::string& name)
{
    Tz::FileInfo info;
    info.stringPath = Kr_1_1::String(file);
    auto o = Tz::GenericBinaryObjectV2::createFrom(info, Kr_1_1::String(contentType), Kr_1_1::String(kind),
                                                   Kr_1_1::String(name), Kr_1_1::String(L""), false, false);
    scan_->addChild(Kr_1_1::SmartPtr<Tz::Object>(o.get()), Tz::Object::ADD_CHILD_48);
    return o;
}

void OrvixScene::addComplete(int images)
{
    // The index goes in first: for 2 images the children are the index, image 0 and image 1; for 0
    // images just the index.
    addIndexOf(images);
    for (int k = 0; k < images; ++k)
        addImage(orvixImageName(k));
}

} // namespace kelvo::test
