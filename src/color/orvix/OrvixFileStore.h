#pragma once
// The accessory's calibrations in the application's data store (IDataStoreService through the
// ServiceLocator), so that a later scan of the same device on the same mount finds them.
// Without the service every function does nothing and says so (false, empty).
#include "host/base/VersionNum.h"
#include "host/model/PtSetObject.h"

#include <string>
#include <vector>

namespace Tz::OrvixFileStore {

// Stores the calibration with the scan's metadata ("ScanUUID", "ScanName", "OrvixId",
// "MountId", "TRAVOVersion", "ImvexVersion", "ScannerId", "ScanRecordingTime",
// "NumDNGImages"), kind and content type copied from the scan's index object. True when
// stored, or when an item of this scan and this imaging library version is there already.
// False without the service or without a device record.
bool addCalibration(const PtSetObject& scan, const std::vector<char>& bytes);

// The best stored calibration for the scan: the first non-empty set of items of this scan,
// of its mount, of its device on its scanner, of its device; of those the one recorded
// nearest in time, then the one of the newest host release. Empty when none. Throws
// std::out_of_range when a candidate lacks "ScanRecordingTime" or "TRAVOVersion", and
// std::invalid_argument when its recording time is no finite number; both before sorting.
std::string getCalibration(const PtSetObject& scan);

// The items of this scan stored by the current imaging library version, in store order.
std::vector<std::string> getCalibWithUUIDandIMlibVer(const PtSetObject& scan);

// Removes every item of kind "ORVIX_METADATA", also those that other components stored
// under that kind. False without the service.
bool removeAllCalibrations();

} // namespace Tz::OrvixFileStore

namespace Tz::Orvix {

// What orders two candidate calibrations: the distance of their recording time from the
// scan's, and the host release that stored them.
struct CalibrationRecency {
    double timeDistance = 0.0;
    VersionNum hostVersion;
};
// a before b: nearer in time, or as near and of a newer release. A strict weak order.
bool compareCalibrationRecency(const CalibrationRecency& a, const CalibrationRecency& b);

// Scanner parameter attribute 40 of the scan's point set, UTF-8; empty when the scan has no
// scan point set or no record.
std::string scannerIdOf(const PtSetObject& scan);

// "%f" in the C form, whatever the locale: 1.5 -> "1.500000".
std::string recordingTimeText(double seconds);
// The C form back; std::invalid_argument for anything but a finite number.
double parseRecordingTime(const std::string& text);

} // namespace Tz::Orvix
