#pragma once
// Colours the points of a scan of the newer scanner generation from its camera pictures. The
// colorization runs several of these visitors at once, each over its own points; they share
// the pictures, their images and the seam graph (ColorizePoinstVisitorSharedHelper) and keep
// their own copies of the seams, into which the first pass of a two-pass run files colour
// samples. The visitor also colours single points (PointColorizer).
//
// Passes: one-pass mode colours in pass 0; two-pass mode gathers seam samples in pass 0 and
// colours with the compensated colours in pass 1. Later passes only count progress.
#include "color/ColorizePoinstVisitorSharedHelper.h"
#include "host/base/BaseNode.h"
#include "host/base/Polar3d.h"
#include "host/base/Vec.h"
#include "host/model/Colorizers.h"
#include "host/model/ScanPtVisitor.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace Tz {

class BitmapPS;
class PointSet;
class Picture;
class Scan2DataBase;
class ScanDataInterf;

class ColorizePointsVisitorV6 : public ColorizePointsVisitorBase, public IPointSetColorizer::PointColorizer {
public:
    using Shared = ColorizePoinstVisitorSharedHelper;
    using Colour = Kr_1_1::Color4d<unsigned char>;

    // Over the scan's point set; blendColours from application setting 44.
    ColorizePointsVisitorV6(const Kr_1_1::SmartPtr<ScanDataInterf>& scan, const Kr_1_1::SmartPtr<const Shared>& shared,
                            bool baseFlag, bool twoPass,
                            const Kr_1_1::SmartPtr<ColorizePointsAdapter>& adapter = Kr_1_1::SmartPtr<ColorizePointsAdapter>());
    ~ColorizePointsVisitorV6() override;
    ColorizePointsVisitorV6(const ColorizePointsVisitorV6&) = delete;
    ColorizePointsVisitorV6& operator=(const ColorizePointsVisitorV6&) = delete;

    using ColorizePointsVisitorBase::visit;
    // 2 when the user skipped, else the base's result (the progress step).
    int visit(const FloatPoint& point) override;

    int colorizePoint(const Kr_1_1::Vec3d<double>& position, Colour& colour, Kr_1_1::SVec2d<int>& pixel) override;

    // The shared state's (only while no visitor of it runs: it is built, not read).
    int addPicture(const Kr_1_1::SmartPtr<Picture>& picture);
    void prepareColorization(const ScanDataInterf* scan);
    void nextPhase();

    // The covering picture of the largest weight (the later one on ties) and its pixel:
    // 0; index -1 and 27 when no picture covers the position.
    int getImageIdxAndPixelPos(const Kr_1_1::Vec3d<double>& position, int& index, Kr_1_1::SVec2d<int>& pixel) const;
    // Every picture's image as a matrix, in entry order: 0; 27 for an entry without
    // scanner-camera data; else the first non-zero code of getOpencvImg.
    int getImagesList(std::vector<cv::Mat>& images) const;
    int getResult() const noexcept { return result_; }
    int getPass() const noexcept { return pass_; }
    bool isTwoPass() const noexcept { return twoPass_; }
    bool isBlendColours() const noexcept { return blendColours_; }
    void setBlendColours(bool on) noexcept { blendColours_ = on; }

    // The seam copies with this visitor's samples (the colorization merges them).
    const Shared::EdgeMap& getVerticalSeams() const noexcept { return verticalSeams_; }
    const Shared::EdgeMap& getHorizontalSeams() const noexcept { return horizontalSeams_; }
    const Kr_1_1::SmartPtr<const Shared>& getSharedState() const noexcept { return shared_; }

    // The colour of a position from the covering pictures (colRow: its scan position): 0 with
    // colour written, 1 without a colour. An image that cannot be loaded ends the search with
    // 0 and colour unchanged.
    int colorOfPosition(const Kr_1_1::Vec3d<double>& position, const Kr_1_1::SVec2d<int>& colRow, Colour& colour,
                        Kr_1_1::SVec2d<int>& pixel, bool gather);

private:
    // The image of entry i, fetched from the shared state once per visitor (null: none).
    const BitmapPS* image(size_t i);
    void fileSamples(const Kr_1_1::SVec2d<int>& colRow);
    bool colours() const noexcept { return twoPass_ ? pass_ <= 1 : pass_ <= 0; }

    uint8_t pointCounter_ = 0;
    bool blendColours_ = false;
    int32_t guessCounter_ = 0;
    Kr_1_1::SmartPtr<PointSet> pointSet_;
    Kr_1_1::SmartPtr<ColorizePointsAdapter> adapter_;
    PointSet* pointData_ = nullptr;
    Kr_1_1::SmartPtr<ScanDataInterf> scanInterf_;
    std::unique_ptr<Polar3d<double>> converter_;
    int32_t pass_ = 0;
    bool twoPass_ = false;
    Kr_1_1::SmartPtr<const Shared> shared_;
    const std::vector<Shared::PictureEntry>* entries_ = nullptr;
    int32_t result_ = 0;
    Shared::EdgeMap verticalSeams_;
    Shared::EdgeMap horizontalSeams_;

    Scan2DataBase* scan_ = nullptr;  // the point set as a scan (null: no scan)
    enum class ImageState : uint8_t { Unknown, Loaded, Missing };
    std::vector<ImageState> imageStates_;
    std::vector<Kr_1_1::SmartPtr<BitmapPS>> images_;
    // The pictures that saw the point in the gathering pass, with their colours.
    struct Seen {
        int index;
        Kr_1_1::Vec3d<double> colour;
    };
    std::vector<Seen> seen_;
};

} // namespace Tz
