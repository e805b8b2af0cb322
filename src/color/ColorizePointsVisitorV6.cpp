/*
 * Looks each visited point up in the prepared pictures and turns the pixel colours found there
 * into the point's colour or into seam samples. visit settles a position for the point,
 * colorOfPosition collects the colours of the covering pictures, and fileSamples stores them in
 * pairs while gathering. The current pass decides between the two, so nextPhase has to be called
 * between passes. Images are fetched on first need and kept by the visitor, while the seam maps
 * are its own copies, taken at construction and again by prepareColorization.
 */
#include "color/ColorizePointsVisitorV6.h"

#include "host/model/BitmapPS.h"
#include "host/model/Models.h"
#include "host/model/Picture.h"
#include "host/model/PointSet.h"
#include "host/model/ProgressBar.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/ScanPolar3dGen.h"
#include "scan/Scan2DataBase.h"

#include <algorithm>
#include <cmath>

namespace Tz {

namespace {

// Application setting 44: blend the colours of all covering pictures.
bool blendSetting()
{
    // The setting may be held as a bool or as an integer: the bool is tried first, otherwise a
    // non-zero integer turns blending on. Without application settings nothing is blended.
    const Kr_1_1::SmartPtr<AttrContainer> app = Models::getApplicationSettings();
    if (!app)
        return false;
    if (app->getAttr<bool>(44))
        return app->getAttrValue<bool>(44);
    return app->getAttrValue<int32_t>(44) != 0;
}

// Truncated into 0..255; NaN (a compensation without its fit) gives 0.
unsigned char toByte(double v)
{
    // The comparison is negated because NaN fails every comparison: a test for v <= 0 would let it
    // reach the cast, which is undefined for it.
    if (!(v > 0.0))
        return 0;
    return v >= 255.0 ? 255 : static_cast<unsigned char>(v);
}

// The lowest byte becomes x and the top byte is dropped: 0x00332211 gives (17, 34, 51).
Kr_1_1::Vec3d<double> unpack(uint32_t packed)
{
    return {double(packed & 0xFFu), double(packed >> 8 & 0xFFu), double(packed >> 16 & 0xFFu)};
}

// f(index, picture, picture coordinates, pixel, weight) for every picture that sees the
// position, in entry order; f answers false to stop.
template <class F>
void forEachCoveringPicture(const std::vector<ColorizePoinstVisitorSharedHelper::PictureEntry>& entries,
                            const Kr_1_1::Vec3d<double>& position, F&& f)
{
    const double r = std::sqrt(position.x * position.x + position.y * position.y + position.z * position.z);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Entries without camera data are skipped but still counted, so that i stays the index
        // used by images_ and by the seam keys.
        const KelvoPicture* k = entries[i].kelvo;
        if (!k)
            continue;
        Kr_1_1::Vec3d<double> q;
        Kr_1_1::SVec2d<int> px;
        double w = 0.0;
        if (!k->inqPositionForScanPoint(position, r, &q, &px, &w, nullptr))
            continue;
        if (!f(i, *k, q, px, w))
            return;
    }
}

} // namespace

// entries_ points into the shared state, which shared_ keeps alive. pointData_ and converter_ are
// made from pointSet_, so its declaration has to stay ahead of theirs in the class.
ColorizePointsVisitorV6::ColorizePointsVisitorV6(const Kr_1_1::SmartPtr<ScanDataInterf>& scan,
                                                 const Kr_1_1::SmartPtr<const Shared>& shared, bool baseFlag,
                                                 bool twoPass, const Kr_1_1::SmartPtr<ColorizePointsAdapter>& adapter)
    : ColorizePointsVisitorBase(Kr_1_1::SmartPtr<PointSet>(scan ? scan->getPointSet() : nullptr), baseFlag),
      blendColours_(blendSetting()),
      pointSet_(scan ? scan->getPointSet() : nullptr),
      adapter_(adapter),
      pointData_(pointSet_.get()),
      scanInterf_(scan),
      converter_(ScanPolar3dGen<double>::makePolar3d(pointSet_.get())),
      twoPass_(twoPass),
      shared_(shared),
      entries_(shared ? &shared->getPictureEntries() : nullptr)
{
    if (shared_) {
        // Samples go into these copies, so visitors running side by side need no lock for them.
        verticalSeams_ = shared_->getVerticalSeams();
        horizontalSeams_ = shared_->getHorizontalSeams();
    }
    if (pointSet_ && pointSet_->isKindOf(Scan2DataBase::Class()))
        scan_ = static_cast<Scan2DataBase*>(pointSet_.get());
    setColRowInfoRequested(true);
    setPointInfoRequested(true);
    const size_t n = entries_ ? entries_->size() : 0;
    imageStates_.assign(n, ImageState::Unknown);
    images_.resize(n);
    seen_.reserve(8);
}

ColorizePointsVisitorV6::~ColorizePointsVisitorV6() = default;

int ColorizePointsVisitorV6::visit(const FloatPoint& point)
{
    if (!colours())
        return progressStep();
    // Counts the points since the last guess, this one included; guessDistance gets the count and
    // it starts again from 0.
    ++guessCounter_;
    const int col = getCurrentCol(), row = getCurrentRow();
    bool placed = true;
    Kr_1_1::Vec3d<double> position(point.x, point.y, point.z);
    // A point with all three coordinates below 0.05 in size, or NaN, counts as having no measured
    // position: (0.04, 0, 0.03) gets a guessed one, (0.05, 0, 0) is used as it is.
    if (!(std::fabs(point.x) >= 0.05 || std::fabs(point.y) >= 0.05 || std::fabs(point.z) >= 0.05)) {
        double distance = guessDistance(pointSet_.get(), guessCounter_);
        guessCounter_ = 0;
        if (scan_ && converter_) {
            if (distance < MIN_PT_DISTANCE)
                distance = 120.0;
            converter_->x = distance;
            // Only the distance is a guess. The direction comes from the scan's own angles for
            // this row and column.
            converter_->y = scan_->getPhi(row, col);
            converter_->z = scan_->getTheta(row, col, 1.0);
            position = converter_->toCartesian();
        } else {
            placed = false;
        }
    }
    if (placed) {
        Colour colour = point.color;
        Kr_1_1::SVec2d<int> pixel;
        const Kr_1_1::SVec2d<int> colRow(col, row);
        // 0 is also the answer when an image is missing. colour then still holds the point's own
        // colour, so the write below changes nothing.
        if (colorOfPosition(position, colRow, colour, pixel, twoPass_ && pass_ == 0) == 0) {
            if (adapter_) {
                adapter_->setColor(colRow, colour);
            } else if (scan_) {
                scan_->setColor(getSelectItem(), colour);
            } else if (pointData_) {
                // setScanPt takes a whole point, so the other fields are carried over from the
                // visited one.
                FloatPoint p = point;
                p.color = colour;
                pointData_->setScanPt(getSelectItem(), p);
            }
        }
    }
    if (isLockYield())
        yieldWriteLock();
    // The counter has 8 bits and wraps to 0 at every 256th point, which keeps the skip query rare.
    if (++pointCounter_ == 0 && ProgressBar::isOperationSkipped())
        return 2;
    return ColorizePointsVisitorBase::visit(point);
}

const BitmapPS* ColorizePointsVisitorV6::image(size_t i)
{
    // Only Unknown goes to the shared state, so later points avoid its mutex. A failed load is
    // remembered as Missing, and images_ keeps a loaded bitmap alive behind the returned pointer.
    switch (imageStates_[i]) {
    case ImageState::Loaded:
        return images_[i].get();
    case ImageState::Missing:
        return nullptr;
    case ImageState::Unknown:
        break;
    }
    Kr_1_1::SmartPtr<BitmapPS> img;
    const int code = shared_->loadPictureImage(i, img);
    if (code == 0 && img) {
        images_[i] = img;
        imageStates_[i] = ImageState::Loaded;
        return images_[i].get();
    }
    imageStates_[i] = ImageState::Missing;
    return nullptr;
}

int ColorizePointsVisitorV6::colorOfPosition(const Kr_1_1::Vec3d<double>& position, const Kr_1_1::SVec2d<int>& colRow,
                                             Colour& colour, Kr_1_1::SVec2d<int>& pixel, bool gather)
{
    if (!entries_)
        return 1;
    // Both results are built in one walk. Weights 1 and 3 with red 100 and 200 give sum 700 and
    // total 4, so a blend yields 175 and the best picture 200.
    Kr_1_1::Vec3d<double> sum(0.0, 0.0, 0.0), best(0.0, 0.0, 0.0);
    double total = 0.0, bestWeight = 0.0;
    bool covered = false, imageMissing = false;
    seen_.clear();
    forEachCoveringPicture(*entries_, position, [&](size_t i, const KelvoPicture& k, const Kr_1_1::Vec3d<double>& q,
                                                    const Kr_1_1::SVec2d<int>& px, double w) {
        pixel = px;
        const BitmapPS* img = image(i);
        if (!img) {
            imageMissing = true;
            // Ends the walk; what was summed up so far is dropped below.
            return false;
        }
        Kr_1_1::Vec3d<double> c = unpack(img->getColorAt(q.x, q.y));
        // Samples are taken before compensation, because the compensation is fitted from them.
        if (gather) {
            seen_.push_back({static_cast<int>(i), c});
            return true;
        }
        if (twoPass_ && pass_ >= 1)
            k.getCompensatedColor(scanInterf_.get(), colRow, c);
        sum = sum + c * w;
        total += w;
        // The first covering picture is taken whatever its weight; after that only a larger weight
        // wins, so the earlier picture keeps a tie.
        if (!covered || w > bestWeight) {
            bestWeight = w;
            best = c;
        }
        covered = true;
        return true;
    });
    if (imageMissing)
        return 0;
    if (gather) {
        fileSamples(colRow);
        return 1;
    }
    if (!covered)
        return 1;
    // The test of total avoids a division by zero. toByte cuts off fractions, so the single
    // picture's colour is rounded first: 127.6 becomes 128.
    if (blendColours_ && total > 0.0)
        colour = Colour(toByte(sum.x / total), toByte(sum.y / total), toByte(sum.z / total), 1);
    else
        colour = Colour(toByte(std::round(best.x)), toByte(std::round(best.y)), toByte(std::round(best.z)), 1);
    return 0;
}

void ColorizePointsVisitorV6::fileSamples(const Kr_1_1::SVec2d<int>& colRow)
{
    // Each pair is looked at once: three pictures give (0,1), (0,2) and (1,2).
    for (size_t a = 0; a < seen_.size(); ++a)
        for (size_t b = a + 1; b < seen_.size(); ++b) {
            const Seen& k = seen_[a];
            const Seen& l = seen_[b];
            Shared::PictureEdge* edge = nullptr;
            bool reversed = false;
            const auto find = [](Shared::EdgeMap& map, int first, int second) -> Shared::PictureEdge* {
                const auto it = map.find({first, second});
                return it == map.end() ? nullptr : &it->second;
            };
            if (!(edge = find(verticalSeams_, k.index, l.index)) && !(edge = find(horizontalSeams_, k.index, l.index))) {
                // A seam is keyed by picture and neighbour, and the neighbour may have the lower
                // index. For pictures 2 and 5 with the seam under (5, 2), picture 5 is the first
                // one, so the colours are swapped when stored.
                reversed = true;
                if (!(edge = find(verticalSeams_, l.index, k.index)))
                    edge = find(horizontalSeams_, l.index, k.index);
            }
            // Pictures can overlap without being neighbours in the seam graph; such a pair has no
            // seam to fill.
            if (!edge)
                continue;
            // Creates the sample or overwrites it, so a scan position met again keeps its latest
            // colours.
            Shared::EdgeSample& s = edge->samples[colRow];
            s.first = reversed ? l.colour : k.colour;
            s.second = reversed ? k.colour : l.colour;
        }
}

int ColorizePointsVisitorV6::colorizePoint(const Kr_1_1::Vec3d<double>& position, Colour& colour,
                                           Kr_1_1::SVec2d<int>& pixel)
{
    // The compensation has no complete samples yet in the gathering pass, so no colour is given.
    if (twoPass_ && pass_ == 0)
        return 1;
    return colorOfPosition(position, Kr_1_1::SVec2d<int>(getCurrentCol(), getCurrentRow()), colour, pixel, false);
}

int ColorizePointsVisitorV6::addPicture(const Kr_1_1::SmartPtr<Picture>& picture)
{
    if (!shared_)
        return 27;
    const int code = const_cast<Shared*>(shared_.get())->addPicture(picture);
    // entries_ points to the vector itself and stays valid when that grows. New pictures are
    // appended, so the images already held keep their index.
    imageStates_.resize(entries_->size(), ImageState::Unknown);
    images_.resize(entries_->size());
    return code;
}

void ColorizePointsVisitorV6::prepareColorization(const ScanDataInterf* scan)
{
    if (!shared_)
        return;
    auto* shared = const_cast<Shared*>(shared_.get());
    shared->prepareColorization(scan);
    // Replaces the copies, and with them any samples this visitor has gathered.
    verticalSeams_ = shared->getVerticalSeams();
    horizontalSeams_ = shared->getHorizontalSeams();
}

void ColorizePointsVisitorV6::nextPhase()
{
    ++pass_;
    // In two-pass mode the images survive the step to pass 1, which reads them again. Unknown
    // rather than Missing lets a later colorizePoint fetch them anew.
    if (!colours()) {
        // Nothing more to colour: the images go back to the shared state's care.
        std::fill(imageStates_.begin(), imageStates_.end(), ImageState::Unknown);
        std::fill(images_.begin(), images_.end(), Kr_1_1::SmartPtr<BitmapPS>());
    }
}

int ColorizePointsVisitorV6::getImageIdxAndPixelPos(const Kr_1_1::Vec3d<double>& position, int& index,
                                                    Kr_1_1::SVec2d<int>& pixel) const
{
    index = -1;
    if (!entries_)
        return 27;
    double bestWeight = 0.0;
    forEachCoveringPicture(*entries_, position, [&](size_t i, const KelvoPicture&, const Kr_1_1::Vec3d<double>&,
                                                    const Kr_1_1::SVec2d<int>& px, double w) {
        // Needs projection and weight only, no image. A tie goes to the later picture.
        if (index < 0 || w >= bestWeight) {
            bestWeight = w;
            index = static_cast<int>(i);
            pixel = px;
        }
        return true;
    });
    return index < 0 ? 27 : 0;
}

int ColorizePointsVisitorV6::getImagesList(std::vector<cv::Mat>& images) const
{
    images.clear();
    if (!entries_)
        return 0;
    int result = 0;
    // Decodes each picture afresh instead of using images_, so the matrices carry no colour
    // correction. After a failure the walk goes on and the first code is kept.
    for (const Shared::PictureEntry& e : *entries_) {
        cv::Mat m;
        const int code = e.kelvo ? e.kelvo->getOpencvImg(m) : 27;
        if (code != 0 && result == 0)
            result = code;
        // An empty matrix keeps the list in entry order.
        images.push_back(code == 0 ? m : cv::Mat());
    }
    return result;
}

} // namespace Tz
