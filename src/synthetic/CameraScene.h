#pragma once
// CameraScene: pictures of the built-in camera in the synthetic room. Nominal camera fields of
// calibration versions 0, 1 and 2, placements of the pictures as encoder indices, and a
// renderer that casts every pixel's ray of a prepared picture into the room and colours it by
// the direction from the scanner origin (AnalyticTexture), so that a picture's colours are
// known wherever it looks.
#include "color/KelvoPicture.h"
#include "host/base/Vec.h"
#include "host/model/Picture.h"
#include "host/model/PtSetObject.h"
#include "host/scanner/ScannerParam.h"
#include "host/scanner/ScannerViews.h"
#include "synthetic/OrvixImages.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace kelvo::test {

struct CameraPlacement {
    uint32_t horizontalEncoder = 0;
    uint32_t mirrorEncoder = 0;
    double azimuth = 0.0;  // the horizontal angle asked for (rad)
    double theta = 0.0;    // the vertical angle asked for (rad)
    int ring = 0;          // -1 for the picture looking up
};

struct RenderOptions {
    AnalyticTexture texture;
    // Per-picture gain ramps along the picture's columns and rows:
    // x (1 + g (u - w/2) / (w/2)) (1 + r (v - h/2) / (h/2)).
    double gainRamp = 0.0;
    double rowGainRamp = 0.0;
    double exposure = 1.0;
    int group = 0;  // the HDR bracket of the host picture
};

class CameraScene {
public:
    // fx = fy = width / FOCAL_DIVISOR: the scale of the nominal pixel mapping.
    static constexpr double FOCAL_DIVISOR = 1.0791414453770536;
    // Below this width the default picture border crosses itself.
    static constexpr int MIN_WIDTH = 400;

    // Field 6 of the record becomes the nominal camera of the version (0, 1 or 2): identity
    // pose, scale 1, offset 0, fx = fy = width / FOCAL_DIVISOR, centred, no distortion.
    static void setNominalCameraField(Tz::ScannerParam& record, int version, int width, int height);
    // RecordBuilder::v6() (zero adjustments, rows over -1.2 .. 1.2 rad) with that camera field.
    static Kr_1_1::SmartPtr<Tz::ScannerParam> record(int version, int width, int height);

    // n pictures in `rings` rings (ceil(n / rings) azimuths each, spread over the turn), the
    // rings' vertical angles spread evenly over [thetaLow, thetaHigh], plus one looking up
    // when zenith. Encoder indices through the hardware's mappers.
    static std::vector<CameraPlacement> placements(const Tz::ScannerHW& hardware, int n, int rings, bool zenith,
                                                   double thetaLow, double thetaHigh);

    // The picture's pixels (BGR, 8 bits) as its camera model sees the room. The picture must
    // be prepared.
    static cv::Mat render(const Tz::KelvoPicture& picture, const RenderOptions& options);

    // A PNG reference picture: flat (every pixel 200) or vignetted (darker towards the edges).
    static std::vector<uint8_t> referencePng(bool vignette, int width, int height);

    // A host picture at the placement (attributes 26, 27, 33, 34, 11, 12, 15 as the raw load
    // sets them), prepared with the field and hardware given, rendered and JPEG-coded; null
    // when it cannot be prepared.
    static Kr_1_1::SmartPtr<Tz::Picture> makePicture(const CameraPlacement& placement, Tz::CmosCameraField* field,
                                                     const Tz::ScannerHW* hardware, const RenderOptions& options,
                                                     std::vector<uint8_t>* jpeg = nullptr, int index = 0);
    // makePicture for every placement, each added to the object's pictures folder (group as
    // its HDR bracket, attribute 1 of the picture's name order). Returns the pictures.
    static std::vector<Kr_1_1::SmartPtr<Tz::Picture>> addPictures(Tz::PtSetObject& object,
                                                                  const std::vector<CameraPlacement>& placements,
                                                                  Tz::CmosCameraField* field,
                                                                  const Tz::ScannerHW* hardware,
                                                                  const RenderOptions& options);
};

} // namespace kelvo::test
