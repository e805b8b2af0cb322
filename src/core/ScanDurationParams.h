#pragma once
// The time constants of a scan recording (seconds), the same for every camera type.
namespace Tz {

struct ScanDurationParams {
    // Logs a warning for a camera type other than 2; the values stay the same.
    explicit ScanDurationParams(int cameraType);

    double scanBaseTime;       // fixed part of every scan time
    double exposureTime;       // one picture exposure
    double colorBaseTime;      // fixed part of the colour time
    double colorTurnTime;      // per started turn when the camera asks for turns
    double pictureTime;        // per picture position
    double extraExposureTime;  // each further exposure of one picture
    double modeFactor1;        // exposure factor of camera exposure mode 53
    double modeFactor2;        // exposure factor of camera exposure mode 54
};

} // namespace Tz
