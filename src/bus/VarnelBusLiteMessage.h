#pragma once
// One bus message: three type characters, a selection byte, four time stamp bytes as they
// stand on the wire, and a payload that the message either owns or borrows.
#include <cstdint>

namespace Tz {

class VarnelBusLiteMessage {
public:
    // Passed to setTime: stands for the current time.
    static constexpr uint32_t CURRENT_TIME = 0xFFFFFFFFu;

    VarnelBusLiteMessage() noexcept = default;
    // A new owned payload of `length` bytes (contents unspecified) when length > 0.
    VarnelBusLiteMessage(const char* type, uint16_t length);
    // Deep copy: the copy owns its payload.
    VarnelBusLiteMessage(const VarnelBusLiteMessage& other);
    VarnelBusLiteMessage& operator=(const VarnelBusLiteMessage& other);
    // The source keeps its length but loses its payload.
    VarnelBusLiteMessage(VarnelBusLiteMessage&& other) noexcept;
    // Swaps payload and ownership with the source, so the source frees the old payload.
    VarnelBusLiteMessage& operator=(VarnelBusLiteMessage&& other) noexcept;
    ~VarnelBusLiteMessage();

    void copyFrom(const VarnelBusLiteMessage& other);

    // The three type characters, zero terminated.
    const uint8_t* getCMD() const noexcept { return type_; }
    void setCMD(uint8_t a, uint8_t b, uint8_t c) noexcept
    {
        type_[0] = a;
        type_[1] = b;
        type_[2] = c;
    }
    // Up to three characters of s; the rest of the type is zero.
    void setCMD(const char* s) noexcept;
    bool isCMD(const char* s) const noexcept;

    uint8_t* getData() const noexcept { return payload_; }
    // Frees an owned payload first.
    void setData(uint8_t* data, uint16_t length, bool owns) noexcept;
    bool ownsData() const noexcept { return owns_; }
    uint16_t getLength() const noexcept { return length_; }
    // The length field alone; the payload is not touched.
    void setLength(uint16_t length) noexcept { length_ = length; }

    uint8_t getSelectionByte() const noexcept { return selection_; }
    void setSelectionByte(uint8_t b) noexcept { selection_ = b; }

    // CURRENT_TIME takes the milliseconds of the day from the host clock. Stamp byte k is
    // 0x80 | the k-th 7-bit group of t, lowest first.
    void setTime(const uint32_t& t);
    // The 28-bit decoded stamp; meaningful only when isTimeSet().
    uint32_t getTime() const noexcept;
    // Every stamp byte has bit 7 set.
    bool isTimeSet() const noexcept;
    // The four stamp bytes as on the wire.
    const uint8_t* getTimeBytes() const noexcept { return stamp_; }
    void setTimeBytes(const uint8_t bytes[4]) noexcept;

    static void encodeTime(uint32_t t, uint8_t out[4]) noexcept;

private:
    friend class VarnelBusLiteDeMarshaller;
    void clearTime() noexcept;
    void freeOwned() noexcept;
    void copyPayloadFrom(const VarnelBusLiteMessage& other);

    uint8_t type_[4] = {0, 0, 0, 0};
    bool owns_ = false;
    uint16_t length_ = 0;
    uint8_t* payload_ = nullptr;
    uint8_t stamp_[4] = {0, 0, 0, 0};
    uint8_t selection_ = 0;
};

} // namespace Tz
