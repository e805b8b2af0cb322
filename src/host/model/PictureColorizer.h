#pragma once
// The host's own colorizer of the earlier scanner generation: the pictures added to it colour
// the point set's points, each point from the picture whose horizontal angle (attribute 24)
// lies nearest the point's. A picture covers 2π / n horizontally (n pictures) and π / 2
// vertically around the horizon; the point's direction picks the pixel linearly in both.
// The stand-in records its calls, so that callers can be checked.
#include "host/base/BaseNode.h"
#include "host/model/Colorizers.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tz {

class Picture;
class PointSet;

class PictureColorizer {
public:
    explicit PictureColorizer(PointSet* pointSet);
    ~PictureColorizer();
    PictureColorizer(const PictureColorizer&) = delete;
    PictureColorizer& operator=(const PictureColorizer&) = delete;

    // 0 with the picture kept; 27 for a null picture or one without a bitmap.
    int addPicture(const Kr_1_1::SmartPtr<Picture>& picture);
    // Null without a point set or without pictures.
    std::unique_ptr<IColorizer::Colorization> createColorization(bool baseFlag);
    // visitors visitors (at least one); the group is not read; colours go to the adapter
    // when one is given.
    std::unique_ptr<IColorizer::Colorization> createRectColorization(
        int visitors, int group, bool baseFlag, const Kr_1_1::SmartPtr<ColorizePointsAdapter>& adapter);

    // The application's colour adjustment switch (host::setPictureColorAdjustment): 0.
    static int colorAdjustmentEnabled(bool& enabled);

    const std::vector<Kr_1_1::SmartPtr<Picture>>& getPictures() const noexcept { return pictures_; }
    // "addPicture <name>", "createColorization", "createRectColorization <visitors>", in order.
    std::vector<std::string> calls() const;

private:
    Kr_1_1::SmartPtr<PointSet> pointSet_;
    std::vector<Kr_1_1::SmartPtr<Picture>> pictures_;
    mutable std::mutex callsMutex_;
    std::vector<std::string> calls_;
};

} // namespace Tz

namespace host {
// The switch PictureColorizer::colorAdjustmentEnabled answers (false until set).
void setPictureColorAdjustment(bool on);
// PictureColorizer objects made so far in the process.
int pictureColorizersMade();
} // namespace host
