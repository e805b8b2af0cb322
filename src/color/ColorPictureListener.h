#pragma once
// The collector of the camera pictures in a raw data stream. This stand-in keeps what the
// stream reader and the raw loader need: it is a message processor that accepts every message,
// knows the camera sensor kind (1 or 2) that selects how camera registers are decoded, and
// holds the collection of pictures the loader turns into host pictures. Decoding pictures
// from the stream belongs to the camera code; until then tests fill the collection.
#include "bus/MessageProcessors.h"

#include "host/base/String.h"

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

namespace Tz {

class ColorPictureListener : public VarnelBusLiteMessageProcessor {
public:
    // One collected picture.
    struct PictureData {
        int verticalPosition = 0;
        int horizontalPosition = 0;
        // Their product identifies an exposure bracket.
        double exposureTime = 1.0;
        double gain = 1.0;
        Kr_1_1::String name{L""};
        int pictureId = 0;
        bool invalid = false;
        std::vector<uint8_t> data;
    };
    using PictureList = std::list<PictureData>;

    explicit ColorPictureListener(uint32_t cameraSensorKind);
    ColorPictureListener(const ColorPictureListener&) = delete;
    ColorPictureListener& operator=(const ColorPictureListener&) = delete;
    ~ColorPictureListener() override = default;

    bool process(const VarnelBusLiteMessage& message) override;

    uint32_t getCameraSensorKind() const noexcept { return cameraSensorKind_; }

    size_t getNumPictures() const;
    // Keeps the order of collection.
    void sortPicturesForHDR() {}
    // Front to back; not to be used while pictures are still being added.
    PictureList::iterator begin() { return pictures_.begin(); }
    PictureList::iterator end() { return pictures_.end(); }
    // Removes the first picture into `out`; nothing when empty.
    void popFront(PictureData& out);
    // Appends a decoded picture (the test hook until the camera decoding exists).
    void addPicture(PictureData picture);
    // Test hook: called with every new listener (empty: none).
    static void setCreatedHook(std::function<void(ColorPictureListener&)> hook);

private:
    uint32_t cameraSensorKind_;
    mutable std::mutex mutex_;
    PictureList pictures_;
};

} // namespace Tz
