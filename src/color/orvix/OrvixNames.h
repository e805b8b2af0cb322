#pragma once
// Names of the panoramic camera accessory's data: the data objects of its data store, their
// content types and the keys of its calibration metadata.
#include "host/base/String.h"

#include <string>

namespace Tz::Orvix {

struct DataObjectNames {
    static const Kr_1_1::String calibration;  // "ORVIX_CALIBRATION"
    static const Kr_1_1::String metadata;     // "ORVIX_METADATA"
    static const Kr_1_1::String picture;      // "ORVIX_PICTURE"
};

struct ContentTypes {
    static const Kr_1_1::String json;  // "application/json"
    static const Kr_1_1::String dng;   // "image/x-adobe-dng"
};

struct MetadataKeys {
    static const std::string orvixId;            // "OrvixId"
    static const std::string mountId;            // "MountId"
    static const std::string calibrationId;      // "CalibrationId"
    static const std::string hostVersion;        // "TRAVOVersion"
    static const std::string imagingVersion;     // "ImvexVersion"
    static const std::string scannerId;          // "ScannerId"
    static const std::string scanRecordingTime;  // "ScanRecordingTime"
    static const std::string numDngImages;       // "NumDNGImages"
    static const std::string scanUuid;           // "ScanUUID"
    static const std::string scanName;           // "ScanName"
};

} // namespace Tz::Orvix
