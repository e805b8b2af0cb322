#pragma once
// The host's automation CAN message and the channel connectivity states that message
// consumers are told about.
#include <cstdint>
#include <cstring>

namespace Tz {

// One CAN message of the automation channel: an 11-bit identifier and 8 data bytes. The
// low data word is bytes 0..3, the high word bytes 4..7, each little-endian.
class AutomationMessageBase {
public:
    static constexpr uint16_t CAN_ID_MASK = 0x7FF;

    AutomationMessageBase() noexcept = default;

    uint16_t getCanId() const noexcept { return canId_; }
    // Keeps the 11 identifier bits.
    void setCanId(uint16_t id) noexcept { canId_ = static_cast<uint16_t>(id & CAN_ID_MASK); }

    const uint8_t* getCanData() const noexcept { return data_; }
    uint8_t* getCanData() noexcept { return data_; }

    uint32_t getCanDataLow() const noexcept { return word(0); }
    uint32_t getCanDataHigh() const noexcept { return word(4); }
    void setCanDataLow(uint32_t v) noexcept { setWord(0, v); }
    void setCanDataHigh(uint32_t v) noexcept { setWord(4, v); }
    void zeroData() noexcept { std::memset(data_, 0, sizeof data_); }

private:
    uint32_t word(int at) const noexcept
    {
        return uint32_t(data_[at]) | uint32_t(data_[at + 1]) << 8 | uint32_t(data_[at + 2]) << 16 |
               uint32_t(data_[at + 3]) << 24;
    }
    void setWord(int at, uint32_t v) noexcept
    {
        for (int k = 0; k < 4; ++k)
            data_[at + k] = static_cast<uint8_t>(v >> (8 * k));
    }

    uint16_t canId_ = 0;
    uint8_t data_[8] = {};
};

// States of a data channel as the host reports them; message consumers only pass them on.
enum ChannelConnectivityChange : int {
    CHANNEL_CONNECTED = 0,
    CHANNEL_DISCONNECTED = 1,
    CHANNEL_CONNECTION_LOST = 2,
    CHANNEL_RECONNECTED = 3,
};

} // namespace Tz
