#pragma once
// The stand-in of the panoramic camera accessory's imaging library: its records, the
// colouring call and its version texts. The colour computation is this stand-in's own (a
// pinhole camera per image at the scanner origin, see Camera.h).
#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// A grid cell: column, row.
struct int2 {
    int32_t x = 0;
    int32_t y = 0;
};
struct double3 {
    double x = 0.0, y = 0.0, z = 0.0;
};

namespace Imvex {

namespace Utility {

struct ProgressStatus {
    double fraction = 0.0;  // 0 to 1
    std::string stage;      // "start", "decoded", "colouring", "done"
};

namespace System {
// Readies the GPU compute; the stand-in only counts its calls (host::imvex::initCount()).
void initializeCppAMP();
} // namespace System

} // namespace Utility

namespace Imaging {

// Text values of a result image ("imagesDecoded", "imagesSkipped", "coveredCells",
// "yawOffset").
class Metadata {
public:
    Metadata() = default;
    Metadata(const Metadata&) = default;
    Metadata(Metadata&&) noexcept = default;
    Metadata& operator=(const Metadata&) = default;
    Metadata& operator=(Metadata&&) noexcept = default;
    ~Metadata() = default;

    void set(const std::string& key, const std::string& value) { values_[key] = value; }
    // Empty when absent.
    std::string get(const std::string& key) const
    {
        const auto it = values_.find(key);
        return it == values_.end() ? std::string() : it->second;
    }
    const std::map<std::string, std::string>& values() const noexcept { return values_; }

private:
    std::map<std::string, std::string> values_;
};

namespace Pixel {
// Bytes blue, green, red, alpha (coverage).
struct RGBA32 {
    uint8_t b = 0, g = 0, r = 0, a = 0;
};
static_assert(sizeof(RGBA32) == 4);
} // namespace Pixel

} // namespace Imaging

namespace Coloring {

// One raw image: a name (a key, never a path), its open stream (owned by the caller), its
// pose (3 x 4 row-major, scanner to camera) and four values the library does not read.
struct Image {
    std::string name;
    std::istream* stream = nullptr;
    std::array<double, 12> pose{};
    uint64_t reserved0 = 0;
    uint64_t reserved1 = 0;
    double reserved2 = 0.0;
    double reserved3 = 1.0;
};

struct ScanGeometry {
    int32_t columns = 0;
    int32_t rows = 0;
    double startHorizontal = 0.0;
    double startVertical = 0.0;
    double horizontalRange = 0.0;
    double verticalRange = 0.0;
    std::array<int32_t, 4> overlap{};
};

struct Input {
    std::string scanName;
    std::string scanUuid;
    ScanGeometry geometry;
    std::function<double3(int2)> pointSampler;
    std::function<float(int2)> intensitySampler;
    int32_t panoramaWidth = 0;
    int32_t panoramaHeight = 0;
    std::function<Imaging::Pixel::RGBA32(int2)> panoramaSampler;
    std::vector<Image> images;
    std::string mountId;
    std::string serialNumber;
    int32_t reserved = 0;
    std::vector<std::string> calibrations;
    // 0: a given calibration is required; 1: a given one when there is one, else none;
    // 2: the calibration is estimated from the images and the panorama.
    int32_t calibrationMode = 2;
    // false: calibration only (an empty output image).
    bool option = true;
};

struct Output {
    int32_t calibrationMode = 0;
    std::string calibration;  // the calibration text used or computed; empty when none
    struct Picture {
        Imaging::Metadata metadata;
        int32_t width = 0;
        int32_t height = 0;
        std::vector<Imaging::Pixel::RGBA32> pixels;  // row-major, one per grid cell
    } image;
};

class CalibrationFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Colours the scan's grid from the images. The callback runs on the calling thread; its
// exception leaves unchanged. Throws CalibrationFailed when no calibration can be had.
Output colorizeScan(Input input, std::function<void(const Utility::ProgressStatus&)> callback);

} // namespace Coloring

namespace ComputeEngine::Version {
extern const std::string longString;   // "0.0.0-standin"
extern const std::string description;  // "standin"
} // namespace ComputeEngine::Version

} // namespace Imvex

namespace host::imvex {
// Calls of initializeCppAMP so far.
int initCount();
} // namespace host::imvex
