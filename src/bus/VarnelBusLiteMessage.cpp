/*
 * Handles the storage of one message: who frees the payload, how the type is filled and compared,
 * and how a time is packed into stamp bytes. Both copy paths go through copyPayloadFrom(), which
 * allocates a buffer of its own, while moves hand over the pointer together with the ownership
 * flag. The flag and the pointer must change together, since freeOwned() relies on the flag alone
 * to decide whether to delete.
 */
#include "bus/VarnelBusLiteMessage.h"

#include "host/base/Time.h"

#include <cstring>
#include <utility>

namespace Tz {

VarnelBusLiteMessage::VarnelBusLiteMessage(const char* type, uint16_t length)
{
    setCMD(type);
    if (length > 0) {
        payload_ = new uint8_t[length];
        owns_ = true;
        length_ = length;
    }
}

VarnelBusLiteMessage::VarnelBusLiteMessage(const VarnelBusLiteMessage& other)
{
    std::memcpy(type_, other.type_, sizeof type_);
    std::memcpy(stamp_, other.stamp_, sizeof stamp_);
    selection_ = other.selection_;
    copyPayloadFrom(other);
}

VarnelBusLiteMessage& VarnelBusLiteMessage::operator=(const VarnelBusLiteMessage& other)
{
    copyFrom(other);
    return *this;
}

void VarnelBusLiteMessage::copyFrom(const VarnelBusLiteMessage& other)
{
    // Without this test a self-copy would free the payload it is about to read.
    if (this == &other)
        return;
    std::memcpy(type_, other.type_, sizeof type_);
    std::memcpy(stamp_, other.stamp_, sizeof stamp_);
    selection_ = other.selection_;
    // The old payload has to go first, as copyPayloadFrom() overwrites the pointer without freeing
    // it.
    freeOwned();
    copyPayloadFrom(other);
}

void VarnelBusLiteMessage::copyPayloadFrom(const VarnelBusLiteMessage& other)
{
    length_ = other.length_;
    // A source without payload (moved from) has nothing to copy, whatever its length says.
    if (other.length_ > 0 && other.payload_) {
        payload_ = new uint8_t[other.length_];
        std::memcpy(payload_, other.payload_, other.length_);
        owns_ = true;
    } else {
        payload_ = nullptr;
        owns_ = false;
    }
}

VarnelBusLiteMessage::VarnelBusLiteMessage(VarnelBusLiteMessage&& other) noexcept
    : owns_(other.owns_), length_(other.length_), payload_(other.payload_), selection_(other.selection_)
{
    std::memcpy(type_, other.type_, sizeof type_);
    std::memcpy(stamp_, other.stamp_, sizeof stamp_);
    // The source must give up pointer and flag, or both destructors would delete the same buffer.
    other.payload_ = nullptr;
    other.owns_ = false;
}

VarnelBusLiteMessage& VarnelBusLiteMessage::operator=(VarnelBusLiteMessage&& other) noexcept
{
    if (this == &other)
        return *this;
    std::memcpy(type_, other.type_, sizeof type_);
    std::memcpy(stamp_, other.stamp_, sizeof stamp_);
    selection_ = other.selection_;
    length_ = other.length_;
    std::swap(payload_, other.payload_);
    std::swap(owns_, other.owns_);
    return *this;
}

VarnelBusLiteMessage::~VarnelBusLiteMessage() { freeOwned(); }

void VarnelBusLiteMessage::freeOwned() noexcept
{
    if (owns_)
        delete[] payload_;
    payload_ = nullptr;
    owns_ = false;
}

void VarnelBusLiteMessage::setCMD(const char* s) noexcept
{
    int k = 0;
    if (s)
        for (; k < 3 && s[k]; ++k)
            type_[k] = static_cast<uint8_t>(s[k]);
    // Zeroes what a shorter text leaves open, so no character of the former type survives: "AB"
    // gives A, B, 0, 0.
    for (; k < 4; ++k)
        type_[k] = 0;
    type_[3] = 0;
}

// Compares three characters at most, so a longer text matches on its first three, and "SC" matches
// only a type whose third byte is zero.
bool VarnelBusLiteMessage::isCMD(const char* s) const noexcept
{
    if (!s)
        return false;
    // A shorter text counts as zero-filled; it is never read past its end.
    bool ended = false;
    for (int k = 0; k < 3; ++k) {
        const uint8_t c = ended ? 0 : static_cast<uint8_t>(s[k]);
        ended = ended || c == 0;
        if (type_[k] != c)
            return false;
    }
    return true;
}

void VarnelBusLiteMessage::setData(uint8_t* data, uint16_t length, bool owns) noexcept
{
    // Passing the present pointer again frees nothing, which lets a caller change only the length
    // or the ownership.
    if (owns_ && payload_ != data)
        delete[] payload_;
    payload_ = data;
    length_ = length;
    owns_ = owns;
}

// Keeps the low 28 bits of t, enough for the 86399999 milliseconds of a day. For example 300 is 2
// * 128 + 44 and becomes AC 82 80 80, which getTime() turns back into 44 + (2 << 7) = 300.
void VarnelBusLiteMessage::encodeTime(uint32_t t, uint8_t out[4]) noexcept
{
    for (int k = 0; k < 4; ++k)
        out[k] = static_cast<uint8_t>(0x80 | ((t >> (7 * k)) & 0x7F));
}

void VarnelBusLiteMessage::setTime(const uint32_t& t)
{
    uint32_t value = t == CURRENT_TIME ? Time::getCurrentTime().msOfDay() : t;
    encodeTime(value, stamp_);
}

uint32_t VarnelBusLiteMessage::getTime() const noexcept
{
    return uint32_t(stamp_[0] & 0x7F) | uint32_t(stamp_[1] & 0x7F) << 7 | uint32_t(stamp_[2] & 0x7F) << 14 |
           uint32_t(stamp_[3] & 0x7F) << 21;
}

bool VarnelBusLiteMessage::isTimeSet() const noexcept
{
    // Bit 7 survives the AND only if all four bytes have it, so a zeroed stamp counts as not set.
    return (stamp_[0] & stamp_[1] & stamp_[2] & stamp_[3] & 0x80) != 0;
}

void VarnelBusLiteMessage::setTimeBytes(const uint8_t bytes[4]) noexcept { std::memcpy(stamp_, bytes, 4); }

void VarnelBusLiteMessage::clearTime() noexcept { std::memset(stamp_, 0, sizeof stamp_); }

} // namespace Tz
