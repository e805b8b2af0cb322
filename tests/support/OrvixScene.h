#pragma once
// A scan object as the panoramic camera accessory's code finds it in the project tree: a scan
// point set with its scanner parameters, and below the scan object the index, raw images and
// calibrations as data objects. Objects are added in call order.
#include "host/model/PtSetObject.h"
#include "host/model/TreeObjects.h"

#include <optional>
#include <string>
#include <vector>

namespace kelvo::test {

struct OrvixSceneOptions {
    // Sensor field attribute 50; none: not set.
    std::optional<int> calibrationAttr;
    // Record attribute 40; none: not set.
    std::optional<std::string> scannerId = std::string("SCANNER-7");
    // No point set at all.
    bool withoutPointSet = false;
};

class OrvixScene {
public:
    explicit OrvixScene(const OrvixSceneOptions& options = {});
    ~OrvixScene();
    OrvixScene(const OrvixScene&) = delete;
    OrvixScene& operator=(const OrvixScene&) = delete;

    Tz::PtSetObject& scan() { return *scan_; }
    const Kr_1_1::SmartPtr<Tz::PtSetObject>& scanPtr() const { return scan_; }

    // Data objects with attributes 10 (content type), 11 (kind) and 12 (name).
    Kr_1_1::SmartPtr<Tz::GenericBinaryObjectV2> add(const std::string& bytes, const std::string& contentType,
                                                    const std::string& kind, const std::string& name);
    // The index of orvixIndexText(n) (or the text given) as "ORVIX_METADATA" JSON.
    Kr_1_1::SmartPtr<Tz::GenericBinaryObjectV2> addIndex(const std::string& text);
    Kr_1_1::SmartPtr<Tz::GenericBinaryObjectV2> addIndexOf(int images);
    // A raw image "Orvix/<name>".
    Kr_1_1::SmartPtr<Tz::GenericBinaryObjectV2> addImage(const std::string& name, const std::string& bytes = "tiff");
    Kr_1_1::SmartPtr<Tz::GenericBinaryObjectV2> addCalibration(const std::string& bytes);
    // A file object (no data of its own) of the given file and roles.
    Kr_1_1::SmartPtr<Tz::GenericBinaryObjectV2> addFile(const std::string& file, const std::string& contentType,
                                                        const std::string& kind, const std::string& name);
    // The index and n raw images (img00.tif ...): a complete accessory scan.
    void addComplete(int images);

private:
    Kr_1_1::SmartPtr<Tz::PtSetObject> scan_;
};

} // namespace kelvo::test
