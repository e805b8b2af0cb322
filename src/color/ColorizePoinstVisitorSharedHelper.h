#pragma once
// What the point visitors of one colouring share: the camera pictures with their
// scanner-camera data, their images (loaded once, on first use, by whichever visitor needs
// one first), their groups, and the seam graph: every picture's right-hand and upper
// neighbour, the seam positions between them in scan columns and rows, and per seam the
// colour samples the compensation between neighbours is fitted from.
//
// Built by one thread (addPicture, prepareColorization) before the visitors run; the
// visitors then hold it as const and only load images, which is safe from any thread.
#include "color/KelvoPicture.h"
#include "core/LibraryClass.h"
#include "host/base/BaseNode.h"
#include "host/base/Vec.h"
#include "host/model/BitmapPS.h"
#include "host/model/Picture.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace Tz {

class ScanDataInterf;

class ColorizePoinstVisitorSharedHelper : public Kr_1_1::BaseNode {
public:
    KELVO_CLASS();

    // Pictures of a group attribute outside 0 .. MAX_GROUPS - 1 belong to no group.
    static constexpr int MAX_GROUPS = 20;

    struct PictureEntry {
        Kr_1_1::SmartPtr<Picture> picture;
        KelvoPicture* kelvo = nullptr;
        // The image cache: written only under the owning state's mutex (loadPictureImage,
        // unloadPicture), which is why a const state can still load.
        mutable int32_t loadCount = 0;
        mutable Kr_1_1::SmartPtr<BitmapPS> image;
        mutable bool loading = false;
        mutable bool loadFailed = false;
        int32_t group = -1;
    };

    // Column first, then row.
    struct ColRowLess {
        bool operator()(const Kr_1_1::SVec2d<int>& a, const Kr_1_1::SVec2d<int>& b) const noexcept
        {
            return a.x != b.x ? a.x < b.x : a.y < b.y;
        }
    };

    // The colour of one seam position in the two pictures of the seam (0..255 per channel).
    struct EdgeSample {
        Kr_1_1::Vec3d<double> first{0.0, 0.0, 0.0};
        Kr_1_1::Vec3d<double> second{0.0, 0.0, 0.0};
    };
    using SampleMap = std::map<Kr_1_1::SVec2d<int>, EdgeSample, ColRowLess>;

    // A seam: for a vertical one the first picture is the left one, for a horizontal one the
    // lower one.
    struct PictureEdge {
        int32_t firstIndex = -1;
        int32_t secondIndex = -1;
        Kr_1_1::SmartPtr<Picture> first;
        Kr_1_1::SmartPtr<Picture> second;
        SampleMap samples;
    };
    // (picture index, neighbour index); std::pair compares first, then second.
    using EdgeKey = std::pair<int32_t, int32_t>;
    using EdgeMap = std::map<EdgeKey, PictureEdge>;

    // Whether the colouring logs its steps (application setting 46, read by
    // prepareColorization; cleared when a state is made).
    static std::atomic<bool> verboseColorizationLog;

    ColorizePoinstVisitorSharedHelper();
    // A state over a group's entry copies, in their order (their groups stay; no load runs
    // in a copy).
    explicit ColorizePoinstVisitorSharedHelper(const std::vector<PictureEntry>& entries);
    // Drops every image, then makes every picture read its calibration again.
    ~ColorizePoinstVisitorSharedHelper() override;
    ColorizePoinstVisitorSharedHelper(const ColorizePoinstVisitorSharedHelper&) = delete;
    ColorizePoinstVisitorSharedHelper& operator=(const ColorizePoinstVisitorSharedHelper&) = delete;

    // Prepares the picture and appends it: 0; 27 null picture (or one without scanner-camera
    // data); 95 already added (nothing changes). A picture whose preparation fails stays, but
    // covers no point.
    int addPicture(const Kr_1_1::SmartPtr<Picture>& picture);

    // Places every picture in the scan and builds the seam graph from the pictures added so
    // far.
    void prepareColorization(const ScanDataInterf* scan);

    // The entry's image, loaded on first use: 0 with the image; 17 with null when it cannot
    // be loaded (recorded once, never tried again). Threads asking for an image that is
    // being loaded wait for that load. Safe from any thread; never call it holding the model
    // context.
    int loadPictureImage(const PictureEntry& entry, Kr_1_1::SmartPtr<BitmapPS>& image) const;
    int loadPictureImage(size_t index, Kr_1_1::SmartPtr<BitmapPS>& image) const;
    // Drops every cached image (once until the next load).
    void unloadPictures() const;
    // Drops the entry's image and tells the host picture to drop its bitmap.
    void unloadPicture(const PictureEntry& entry) const;

    // ---- read access -----------------------------------------------------------------------
    const std::vector<PictureEntry>& getPictureEntries() const noexcept { return entries_; }
    size_t getPictureCount() const noexcept { return entries_.size(); }
    // Entries by group index (copies with their own image cache).
    const std::vector<std::vector<PictureEntry>>& getGroups() const noexcept { return groups_; }
    const EdgeMap& getHorizontalSeams() const noexcept { return horizontalSeams_; }
    const EdgeMap& getVerticalSeams() const noexcept { return verticalSeams_; }
    // The picture looking straight up (-1: none), and how many pictures took it as their
    // upper neighbour; both set by prepareColorization.
    int getTopmostPictureIndex() const noexcept { return topmostIndex_; }
    int getTopmostNeighbourCount() const noexcept { return topmostNeighbours_; }
    // Right-hand and upper neighbour of a picture (-1: none), as prepareColorization found.
    int getRightNeighbour(size_t index) const noexcept;
    int getUpperNeighbour(size_t index) const noexcept;
    bool isUnloaded() const;

    // ---- mutable access for the compensation between pictures ---------------------------
    EdgeMap& getHorizontalSeams() noexcept { return horizontalSeams_; }
    EdgeMap& getVerticalSeams() noexcept { return verticalSeams_; }

private:
    // The pictures' shared weight tables live as long as this state.
    KelvoPicture::WeightCacheTablesUser weightTables_;
    mutable bool unloaded_ = false;
    std::vector<PictureEntry> entries_;
    EdgeMap horizontalSeams_;
    EdgeMap verticalSeams_;
    std::vector<std::vector<PictureEntry>> groups_;
    int topmostIndex_ = -1;
    int topmostNeighbours_ = 0;
    std::vector<int> rightNeighbours_, upperNeighbours_;
    // Guards the entries' image caches and unloaded_.
    mutable std::mutex imageMutex_;
    mutable std::condition_variable imageLoaded_;
};

} // namespace Tz
