#pragma once
// Source source kinds of the panoramic camera accessory: how a scan's accessory data lies
// in the project tree, the process-wide registry of them by name, and the queries the rest
// of the library asks about a scan.
#include "color/orvix/OrvixImage.h"

#include "host/base/String.h"
#include "host/model/IOResult.h"
#include "host/model/PtSetObject.h"
#include "host/model/TreeObjects.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Tz::Orvix {

struct DeviceInfo {
    std::string serialNumber;  // the accessory's
    std::string mountId;       // the mount it sat on
};

using ObjectList = std::vector<Kr_1_1::SmartPtr<const GenericBinaryObjectV2>>;

// Held as a shared pointer made for the concrete type, so no virtual destructor is needed.
class IOrvixSourceSpecification {
public:
    // Stores calibration bytes under the scan.
    virtual IOMessages::IOResult attachCalibration(PtSetObject& scan, std::vector<char> bytes) const = 0;
    virtual bool isRawImage(const GenericBinaryObjectV2& object) const = 0;
    virtual bool isCalibrationObject(const GenericBinaryObjectV2& object) const = 0;
    // Null when the scan has none.
    virtual Kr_1_1::SmartPtr<const GenericBinaryObjectV2> findIndex(const PtSetObject& scan) const = 0;
    // Empty when the object has no image name.
    virtual Kr_1_1::String getImageName(const GenericBinaryObjectV2& object) const = 0;
    virtual std::optional<DeviceInfo> extractDeviceInfo(const PtSetObject& scan) const = 0;
    virtual bool hasColorizationFlag() const = 0;
    virtual bool usesCalibrationForAllScans() const = 0;
    // Fills the index part of the colouring input and hands out the per-image initializer.
    virtual IOMessages::IOResult prepareInput(const PtSetObject& scan, Imvex::Coloring::Input& input,
                                              std::function<bool(OrvixImage&)>& imageInitializer) const = 0;
    virtual bool hasIndex(const PtSetObject& scan) const = 0;

    // The objects below the scan that are raw images, in visit order.
    ObjectList findRawImages(const PtSetObject& scan) const;
    // An index and at least one raw image.
    bool scanMatchesSpecification(const PtSetObject& scan) const;
    // The generic binary objects below the scan that `accept` takes, in visit order, visited
    // under the model-context hold.
    ObjectList findObjects(const PtSetObject& scan,
                           const std::function<bool(const GenericBinaryObjectV2&)>& accept) const;

protected:
    IOrvixSourceSpecification() = default;
    ~IOrvixSourceSpecification() = default;
};

class SourceSpecification {
public:
    using Pointer = std::shared_ptr<const IOrvixSourceSpecification>;

    // Inserts the name, or replaces the one held under it.
    static void registerSpecification(const std::string& name, const Pointer& source);
    // Removes the name; nothing when it is not there.
    static void unregisterSpecification(const std::string& name);
    // The names held, in name order.
    static std::vector<std::string> names();
    // The first source kind in name order that matches the scan; null when none does. The
    // registry stays locked while the source kinds are asked, so a source kind must not
    // call the registry.
    static Pointer findSpecification(const PtSetObject& scan);

    // The registry, built when the library loads.
    static std::mutex registryMutex;
    static std::map<std::string, Pointer> registry;
};

// The source kind of stationary scans (the frame registers it as "StationaryScan").
std::shared_ptr<const IOrvixSourceSpecification> createStationaryScansSourceSpecification();

// The queries; each first finds the scan's source kind and answers "no" without one.
bool isOrvixScan(const PtSetObject& scan);
// An accessory scan whose scanner parameters mark it a calibration scan (sensor field
// attribute 50 non-zero).
bool isOrvixCalibrationScan(const PtSetObject& scan);
std::optional<DeviceInfo> extractDeviceInfo(const PtSetObject& scan);
Kr_1_1::SmartPtr<const GenericBinaryObjectV2> findIndex(const PtSetObject& scan);
ObjectList findRawImages(const PtSetObject& scan);
ObjectList findCalibrationGBOs(const PtSetObject& scan);
// 27 without a source kind.
IOMessages::IOResult attachCalibration(PtSetObject& scan, std::vector<char> bytes);
// The SHA-1 of the bytes as 40 lower-case hex digits followed by a NUL: 41 characters.
std::string computeCalibrationId(const std::vector<char>& bytes);
// Appends the text of every calibration object to out (bytes unchanged); an object without
// stream gives 209. Calibration streams above 16 MiB are not read (209 too). The objects'
// results merged in order.
IOMessages::IOResult getCalibrationsFromTree(const PtSetObject& scan, std::vector<std::string>& out);

} // namespace Tz::Orvix
