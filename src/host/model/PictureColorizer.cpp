/*
 * Colours scan points from pictures placed around them, one nearest picture per point. Pictures
 * are added first; createRectColorization then takes their angles and bitmaps once, so a picture
 * added or given another bitmap later does not affect a colorization already made. Its visitors
 * turn each point into a direction, look up a pixel and write the colour to the adapter or back
 * into the point set. They read a list of views that the colorization owns, so they must not
 * outlive it.
 */
#include "host/model/PictureColorizer.h"

#include "host/model/BitmapPS.h"
#include "host/model/Picture.h"
#include "host/model/PointSet.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace Tz {

namespace {

std::atomic<bool> adjustment{false};
std::atomic<int> made{0};

// One picture as the visitors read it: its angle and bitmap, taken once.
struct View {
    double angle = 0.0;
    Kr_1_1::SmartPtr<BitmapPS> bitmap;
};

double wrapped(double a)
{
    // Gives -π to π, so directions on either side of ±π are neighbours: 3.0 and -3.0 differ by
    // 6.0, which becomes about -0.283.
    a = std::remainder(a, 2.0 * std::numbers::pi);
    return a;
}

class NearestPictureVisitor : public ColorizePointsVisitorBase {
public:
    NearestPictureVisitor(const Kr_1_1::SmartPtr<PointSet>& set, bool baseFlag, const std::vector<View>& views,
                          const Kr_1_1::SmartPtr<ColorizePointsAdapter>& adapter)
        : ColorizePointsVisitorBase(set, baseFlag), set_(set.get()), views_(views), adapter_(adapter),
          width_(2.0 * std::numbers::pi / static_cast<double>(std::max<size_t>(views.size(), 1)))
    {
    }

    using ColorizePointsVisitorBase::visit;
    int visit(const FloatPoint& p) override
    {
        const int step = ColorizePointsVisitorBase::visit(p);
        if (p.isNullPosition())
            return step;
        const double phi = std::atan2(p.y, p.x);
        const double theta = std::atan2(p.z, std::hypot(p.x, p.y));
        const View* best = nullptr;
        double bestOff = 0.0;
        for (const View& v : views_) {
            const double off = wrapped(phi - v.angle);
            // On a tie the picture added first wins. bestOff keeps its sign, which later tells the
            // left half from the right.
            if (!best || std::fabs(off) < std::fabs(bestOff)) {
                best = &v;
                bestOff = off;
            }
        }
        // There is no second choice: if the nearest picture has no bitmap, the point keeps its
        // colour.
        if (!best || !best->bitmap || best->bitmap->isEmpty())
            return step;
        const BitmapPS& b = *best->bitmap;
        // Left of the picture is the larger angle, as a camera looking out sees it.
        const double u = (0.5 - bestOff / width_) * (b.getWidth() - 1);
        // An elevation of π/4 is the top row; points higher up give a negative v.
        const double v = (0.5 - theta / (std::numbers::pi / 2.0)) * (b.getHeight() - 1);
        const uint32_t px = b.getColorAt(u, v);
        const Kr_1_1::Color4d<unsigned char> colour(static_cast<unsigned char>(px & 0xFF),
                                                     static_cast<unsigned char>(px >> 8 & 0xFF),
                                                     static_cast<unsigned char>(px >> 16 & 0xFF), 1);
        if (adapter_) {
            adapter_->setColor({getCurrentCol(), getCurrentRow()}, colour);
        } else {
            // The copy keeps the point's other values; just its colour is replaced.
            FloatPoint q = p;
            q.color = colour;
            set_->setScanPt(getSelectItem(), q);
        }
        if (isLockYield())
            yieldWriteLock();
        return step;
    }

private:
    PointSet* set_;
    const std::vector<View>& views_;
    Kr_1_1::SmartPtr<ColorizePointsAdapter> adapter_;
    double width_;
};

class NearestPictureColorization : public IColorizer::Colorization {
public:
    NearestPictureColorization(int visitors, const Kr_1_1::SmartPtr<PointSet>& set, bool baseFlag,
                               std::vector<View> views, const Kr_1_1::SmartPtr<ColorizePointsAdapter>& adapter)
        : views_(std::move(views))
    {
        for (int i = 0; i < std::max(visitors, 1); ++i) {
            // The visitors need the member views_: the parameter has been moved from and ends with
            // the constructor.
            owned_.push_back(std::make_unique<NearestPictureVisitor>(set, baseFlag, views_, adapter));
            visitors_.push_back(owned_.back().get());
        }
    }
    // visitors_ holds plain pointers into owned_, which is destroyed before the base class, so it
    // is emptied first.
    ~NearestPictureColorization() override { visitors_.clear(); }
    bool nextPass() override { return false; }
    int finish() override { return 0; }
    int getFlags() const override { return 0; }

private:
    std::vector<View> views_;
    std::vector<std::unique_ptr<NearestPictureVisitor>> owned_;
};

} // namespace

PictureColorizer::PictureColorizer(PointSet* pointSet) : pointSet_(pointSet) { ++made; }

PictureColorizer::~PictureColorizer() = default;

int PictureColorizer::addPicture(const Kr_1_1::SmartPtr<Picture>& picture)
{
    {
        std::lock_guard lock(callsMutex_);
        calls_.push_back("addPicture " + (picture ? picture->getName().toUtf8() : std::string()));
    }
    // Checked when added: if the bitmap is dropped before the colorization is made, points nearest
    // this picture stay uncoloured.
    if (!picture || !picture->getBitmap())
        return 27;
    pictures_.push_back(picture);
    return 0;
}

std::unique_ptr<IColorizer::Colorization> PictureColorizer::createColorization(bool baseFlag)
{
    {
        std::lock_guard lock(callsMutex_);
        calls_.emplace_back("createColorization");
    }
    // Logs a second entry, "createRectColorization 1", and locks callsMutex_ again, hence the
    // closed block above.
    return createRectColorization(1, -1, baseFlag, Kr_1_1::SmartPtr<ColorizePointsAdapter>());
}

std::unique_ptr<IColorizer::Colorization> PictureColorizer::createRectColorization(
    int visitors, int, bool baseFlag, const Kr_1_1::SmartPtr<ColorizePointsAdapter>& adapter)
{
    {
        std::lock_guard lock(callsMutex_);
        calls_.push_back("createRectColorization " + std::to_string(visitors));
    }
    if (!pointSet_ || pictures_.empty())
        return nullptr;
    std::vector<View> views;
    for (const Kr_1_1::SmartPtr<Picture>& p : pictures_)
        views.push_back(View{p->getHorizontalAngle(), p->getBitmap()});
    return std::make_unique<NearestPictureColorization>(visitors, pointSet_, baseFlag, std::move(views), adapter);
}

int PictureColorizer::colorAdjustmentEnabled(bool& enabled)
{
    enabled = adjustment.load();
    return 0;
}

std::vector<std::string> PictureColorizer::calls() const
{
    std::lock_guard lock(callsMutex_);
    return calls_;
}

} // namespace Tz

namespace host {
void setPictureColorAdjustment(bool on) { Tz::adjustment.store(on); }
int pictureColorizersMade() { return Tz::made.load(); }
} // namespace host
