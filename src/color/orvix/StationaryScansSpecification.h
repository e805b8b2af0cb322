#pragma once
// The stationary-scan source kind: the accessory's data lies in generic binary objects
// directly below the scan object, one index (JSON), the raw images and the calibrations. The
// objects' roles are told by attributes 10 (content type), 11 (kind) and 12 (name).
#include "color/orvix/SourceSpecification.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace Tz::Orvix {

// The panoramic camera index of a scan.
struct OrvixIndex {
    std::string serialNumber;
    std::string mountId;
    std::unordered_map<std::string, int32_t> horAngles;  // image name -> horizontal steps
    double stepSize = 0.0;                                 // radians per step
};

// The schema resource the index is validated against (theModule(), type METADATA).
inline constexpr const wchar_t* ORVIX_INDEX_SCHEMA = L"OrvixIndexSchema";

class StationaryScansOrvixSourceSpecification final : public IOrvixSourceSpecification {
public:
    IOMessages::IOResult attachCalibration(PtSetObject& scan, std::vector<char> bytes) const override;
    bool isRawImage(const GenericBinaryObjectV2& object) const override;
    bool isCalibrationObject(const GenericBinaryObjectV2& object) const override;
    Kr_1_1::SmartPtr<const GenericBinaryObjectV2> findIndex(const PtSetObject& scan) const override;
    Kr_1_1::String getImageName(const GenericBinaryObjectV2& object) const override;
    std::optional<DeviceInfo> extractDeviceInfo(const PtSetObject& scan) const override;
    bool hasColorizationFlag() const override { return true; }
    bool usesCalibrationForAllScans() const override { return false; }
    IOMessages::IOResult prepareInput(const PtSetObject& scan, Imvex::Coloring::Input& input,
                                      std::function<bool(OrvixImage&)>& imageInitializer) const override;
    bool hasIndex(const PtSetObject& scan) const override;

    // Reads and validates the scan's index: 0; 27 no index object, 32 another content type
    // than JSON, 9 no stream, the reader's code when it does not parse ("Could not parse
    // OrvixIndex file", level 2), 95 when it breaks the schema or a step count is outside
    // 32 bits ("Could not validate OrvixIndex file", level 2).
    IOMessages::IOResult getIndex(const PtSetObject& scan, OrvixIndex& index) const;
};

// Parses and validates an index stream as getIndex does (0, the reader's code or 95).
IOMessages::IOResult readOrvixIndex(std::istream& stream, OrvixIndex& index);

// The pose of an image taken at `steps` steps of `stepSize`: the rotation about z by
// -steps * stepSize, 3 x 4 row-major, no translation.
std::array<double, 12> imagePose(int32_t steps, double stepSize);

} // namespace Tz::Orvix
