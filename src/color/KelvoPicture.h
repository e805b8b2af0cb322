#pragma once
// The scanner-camera data of a host picture (pictures of orientation type 100). For now an
// empty record: it holds its picture and answers the picture's questions with nothing.
#include "host/base/BaseNode.h"
#include "host/model/Picture.h"
#include "host/platform/Sync.h"

#include <memory>
#include <utility>
#include <vector>

namespace Tz {

// The shared pixel-weight tables of scanner-camera pictures.
class WeightCacheTable : public Kr_1_1::BaseNode {
};

class KelvoPicture : public Picture::CustomData {
public:
    // The orientation type of scanner-camera pictures: the key of the generator.
    static constexpr int ORIENTATION_TYPE = 100;

    explicit KelvoPicture(Kr_1_1::SmartPtr<Picture> picture);
    ~KelvoPicture() override;

    // 3 and no bitmap.
    std::pair<int, Kr_1_1::SmartPtr<BitmapPS>> loadData(Kr_1_1::SVec2d<int> size, bool reload) override;
    // None.
    std::unique_ptr<IColorizer> createPictureColorizer(PointSet* pointSet) override;

    const Kr_1_1::SmartPtr<Picture>& getPicture() const noexcept { return picture_; }

    // The generator of key 100 in the host's custom-data map (replacing one that is there),
    // and its removal (nothing when there is none).
    static void registerCustomData();
    static void unregisterCustomData();

    // Built when the library loads.
    static CRITICAL_SECTION weightCacheCreateLock;
    static std::vector<Kr_1_1::SmartPtr<WeightCacheTable>> weightCacheTables;

private:
    Kr_1_1::SmartPtr<Picture> picture_;
};

} // namespace Tz
