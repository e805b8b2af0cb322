#pragma once
// Counts the camera pictures of a bus stream without keeping them: a small state machine per
// camera sensor follows the "COR" frame symbols and the JPEG markers of the camera data
// messages ("COO", "COL", "COE") and counts each picture that arrives complete, together
// with the camera payload bytes since the current frame began. Made for the host; nothing in
// the library constructs one.
//
// process() runs on the reading thread; both counters may be read from any thread meanwhile.
#include "bus/MessageProcessors.h"
#include "color/CameraLog.h"
#include "core/Logger.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Tz {

class PictureCountingListener : public VarnelBusLiteMessageProcessor {
public:
    static constexpr uint32_t OV3642 = 1;
    static constexpr uint32_t OV8825 = 2;

    // cmosCameraType: OV3642 or OV8825 (any other value is logged and counts as OV8825);
    // rawMode non-zero: the OV8825 sends raw frames instead of JPEG.
    PictureCountingListener(uint32_t cmosCameraType, uint32_t rawMode);
    // Copies share the logger; a move takes it over. The end logs what the log budget left out.
    PictureCountingListener(const PictureCountingListener& other);
    PictureCountingListener(PictureCountingListener&& other) noexcept;
    PictureCountingListener& operator=(const PictureCountingListener& other);
    PictureCountingListener& operator=(PictureCountingListener&& other) noexcept;
    ~PictureCountingListener() override;

    // Always true.
    bool process(const VarnelBusLiteMessage& message) override;

    void processStateMachineOV3642(uint32_t previousWord, uint32_t word, bool cameraData);
    void processStateMachineOV8825(uint32_t previousWord, uint32_t word, bool abort, bool frameMessage,
                                   bool cameraData, uint32_t header, uint32_t dataType);
    void processStateMachineRAW(bool abort, bool frameMessage, uint32_t header);

    // Bits 31..30: 0 data, 1 frame start, 2 frame end, 3 frame abort.
    static uint32_t getHeader(uint32_t word) noexcept { return word >> 30; }
    // Bits 2..0 of a frame start; 7 is JPEG.
    static uint32_t getDataType(uint32_t word) noexcept { return word & 7; }
    // FF D8 in bits 31..16.
    static bool isSOI(uint32_t word) noexcept { return (word >> 16) == 0xFFD8; }
    // FF D9 in bits 15..0, 23..8 or 31..16, or split: FF ending the previous word, D9 starting
    // this one.
    static bool isEOI(uint32_t previousWord, uint32_t word) noexcept;

    uint32_t getPictureCount() const noexcept { return pictureCount_.load(); }
    uint64_t getByteCount() const noexcept { return byteCount_.load(); }
    uint32_t getCmosCameraType() const noexcept { return cmosCameraType_; }
    uint32_t getRawMode() const noexcept { return rawMode_; }
    uint32_t getState() const noexcept { return state_; }

private:
    // Logs within the budget; goodPicture renews it, logging what it left out.
    void log(int level, int line, const char* message) noexcept;
    void goodPicture() noexcept;

    std::atomic<uint32_t> pictureCount_{0};
    // 64 bits: the JPEG machine of the OV3642 never resets it.
    std::atomic<uint64_t> byteCount_{0};
    std::shared_ptr<logging::Logger> logger_;
    camera::LogBudget logBudget_;
    uint32_t cmosCameraType_;
    uint32_t rawMode_;
    uint32_t previousWord_ = 0;
    uint32_t state_ = 0;
};

} // namespace Tz
