#pragma once
// The collector of the camera pictures in a raw data stream. This stand-in keeps only what the
// stream reader needs: it is a message processor that accepts every message and knows the camera
// sensor kind (1 or 2) that selects how camera registers are decoded.
#include "bus/MessageProcessors.h"

#include <cstdint>

namespace Tz {

class ColorPictureListener : public VarnelBusLiteMessageProcessor {
public:
    explicit ColorPictureListener(uint32_t cameraSensorKind) noexcept : cameraSensorKind_(cameraSensorKind) {}
    ColorPictureListener(const ColorPictureListener&) = delete;
    ColorPictureListener& operator=(const ColorPictureListener&) = delete;
    ~ColorPictureListener() override = default;

    bool process(const VarnelBusLiteMessage& message) override;

    uint32_t getCameraSensorKind() const noexcept { return cameraSensorKind_; }

private:
    uint32_t cameraSensorKind_;
};

} // namespace Tz
