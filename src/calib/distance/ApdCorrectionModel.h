#pragma once
// The correction model of APD artifacts over a scan line image, as the APD artifacts
// compensation uses it. The model is built by the APD code (its compensation setup), which
// installs the factory at load, so the distance calibration does not depend on it.
#include "calib/distance/ApdArtifact.h"

#include <functional>
#include <memory>
#include <set>

namespace Tz {

class ApdCorrectionModel {
public:
    // The model of the artifacts for an image of `width` columns (scan lines) and `height`
    // rows (both halves); null when it holds nothing to correct.
    using Factory = std::function<std::unique_ptr<ApdCorrectionModel>(const std::set<ApdArtifact>& artifacts,
                                                                      int width, int height)>;

    virtual ~ApdCorrectionModel() = default;
    // The correction of one image pixel in grey values; 0 where the model corrects nothing.
    // Concurrent calls are safe.
    virtual double calcCorrectionForPixel(double reflectance, int row, int column) const = 0;
    // The artifacts the model corrects, with their variables.
    virtual std::set<ApdArtifact> getOptimizedArtifacts() const = 0;

    // Installs the factory (empty: none); the library installs the APD code's at load.
    static void setFactory(Factory factory);
    // A model from the installed factory; null without one.
    static std::unique_ptr<ApdCorrectionModel> create(const std::set<ApdArtifact>& artifacts, int width, int height);
};

} // namespace Tz
