#pragma once
// The point pairs of one picture against its scan: scan points (scan coordinates, metres),
// picture points (pixel column and row), and per pair a shift (window cells) and a used mark.
// A fit lives below its picture (added as a child); getPicture() is that parent.
//
// The three lists are set (and stored back) as wholes; they describe the same pairs by index
// but need not have equal lengths. A pair is used until it is marked otherwise; the marks
// are kept by index when lists are replaced. Safe to use from several threads.
#include "host/base/Vec.h"
#include "host/model/Object.h"

#include <cstddef>
#include <mutex>
#include <set>
#include <vector>

namespace Tz {

class Picture;

class PictureFit : public Object {
public:
    TZ_HOST_CLASS();
    using Object::Object;

    using AttrContainer::init;
    // The host's initialisation (the library passes 0 and no source); with a source fit its
    // lists and marks are copied.
    void init(int createType, const PictureFit* source);

    // The picture the fit belongs to: its parent when that is a picture, else null.
    Picture* getPicture() const;

    std::vector<Kr_1_1::Vec3d<double>> getScanPoints() const;
    std::vector<Kr_1_1::SVec2d<double>> getPicturePoints() const;
    std::vector<Kr_1_1::SVec2d<int>> getShifts() const;
    void setScanPoints(std::vector<Kr_1_1::Vec3d<double>> points);
    void setPicturePoints(std::vector<Kr_1_1::SVec2d<double>> points);
    void setShifts(std::vector<Kr_1_1::SVec2d<int>> shifts);

    // Marks pair i (any index) as not used, or as used again.
    void setPairUsed(std::size_t index, bool used);
    bool isPairUsed(std::size_t index) const;
    std::vector<std::size_t> getUnusedPairs() const;

private:
    mutable std::mutex mutex_;
    std::vector<Kr_1_1::Vec3d<double>> scanPoints_;
    std::vector<Kr_1_1::SVec2d<double>> picturePoints_;
    std::vector<Kr_1_1::SVec2d<int>> shifts_;
    std::set<std::size_t> unused_;
};

} // namespace Tz
