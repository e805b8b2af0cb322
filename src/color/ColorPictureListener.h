#pragma once
// The collector of the camera pictures in a raw data stream. This stand-in keeps what the
// stream reader and the raw loader need: it is a message processor that accepts every message,
// knows the camera sensor kind (1 or 2) that selects how camera registers are decoded, and
// holds the collection of pictures the loader turns into host pictures. Decoding pictures
// from the stream belongs to the camera code; until then tests fill the collection.
#include "bus/PictureListener.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace Tz {

class ColorPictureListener : public PictureListener {
public:
    explicit ColorPictureListener(uint32_t cameraSensorKind);
    ColorPictureListener(const ColorPictureListener&) = delete;
    ColorPictureListener& operator=(const ColorPictureListener&) = delete;
    ~ColorPictureListener() override = default;

    bool process(const VarnelBusLiteMessage& message) override;

    uint32_t getCameraSensorKind() const noexcept override { return cameraSensorKind_; }

    size_t getNumPictures() const override;
    // Keeps the order of collection.
    void sortPicturesForHDR() override {}
    PictureList::iterator begin() override { return pictures_.begin(); }
    PictureList::iterator end() override { return pictures_.end(); }
    void popFront(PictureData& out) override;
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
