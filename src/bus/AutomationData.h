#pragma once
// Automation CAN messages, triggers and the piecewise-linear mapping between the scanner's
// internal time and the external time of the automation cell, collected from the "AID",
// "AIM" and "ATM" messages of a data stream.
#include "bus/MessageProcessors.h"

#include "host/base/Automation.h"
#include "host/base/BaseNode.h"
#include "host/base/KeyTable.h"
#include "host/platform/WinTypes.h"

#include <cstdint>
#include <list>
#include <vector>

namespace Tz {

class VarnelBusLiteMessage;

struct AutomationBasisEvent {
    uint64_t time = 0;  // the scanner's internal time of the event

    friend bool operator<(const AutomationBasisEvent& a, const AutomationBasisEvent& b) noexcept
    {
        return a.time < b.time;
    }
};

struct AutomationMessage : AutomationBasisEvent, AutomationMessageBase {
};

// From an "AIM" payload; fields the payload is too short for stay 0.
struct AutomationTrigger : AutomationBasisEvent {
    uint32_t value0 = 0;  // payload bytes 12..15
    uint32_t value1 = 0;  // payload bytes 8..11
    uint64_t value2 = 0;  // payload bytes 16..23
};

// Decodes "AID" (and "ATM") payloads of at least 18 bytes: 0..7 CAN data, 8..9 identifier
// (11 bits), 10..17 internal time. The type is not tested.
class VBL_AID_MessageProcessor : public VarnelBusLiteMessageProcessor {
public:
    static constexpr uint16_t MESSAGE_LENGTH = 18;

    bool process(const VarnelBusLiteMessage& message) override;
    const AutomationMessage& getMessage() const noexcept { return message_; }

private:
    AutomationMessage message_;
};

class AutomationData : public VarnelBusLiteMessageProcessor, public Kr_1_1::BaseNode {
public:
    static constexpr int AI_SCAN_OPERATION_STOP = 1;
    static constexpr int AI_SCAN_OPERATION_START = 2;
    static constexpr int AI_SET_TIME = 3;
    static constexpr int AI_SET_TIME_T = 4;
    static constexpr int AI_RECORD_PAUSE = 5;
    static constexpr int AI_DATA_MESSAGE = 7;
    static constexpr int AI_DATA_MESSAGE_T = 8;
    static constexpr int AI_SELF_TEST = 9;
    static constexpr int AI_GET_TIME = 10;
    static constexpr int AI_MIRROR_ENABLE = 11;
    static constexpr int AI_MIRROR_INDEX = 12;
    static constexpr int AI_RECEIVER_RAMP_NR = 27;
    static constexpr int AI_SENDER_RAMP_NR = 28;
    static constexpr int AI_RECEIVER_TEST_RAMP_RESPONSE = 29;
    static constexpr int AI_RECEIVER_TEST_RAMP = 30;
    static constexpr int AI_SENDER_TEST_RAMP = 31;

    AutomationData() = default;
    AutomationData(const AutomationData&) = default;
    AutomationData& operator=(const AutomationData&) = default;

    // True for every message.
    bool process(const VarnelBusLiteMessage& message) override;

    uint64_t getNumAutomationMessages() const noexcept { return messages_.size(); }
    // std::out_of_range beyond the count.
    const AutomationMessage& getAutomationMessage(uint64_t index) const;
    uint64_t getNumTriggers() const noexcept { return triggers_.size(); }
    const AutomationTrigger& getTrigger(uint64_t index) const;

    // Index of the first message later than `time`; the count when there is none.
    uint64_t getNextAutomationMessage(const uint64_t& time) const;
    // Index of the last message earlier than `time`; the count when there is none.
    uint64_t getPreviousAutomationMessage(const uint64_t& time) const;
    uint64_t getNextTrigger(const uint64_t& time) const;
    uint64_t getPreviousTrigger(const uint64_t& time) const;

    bool hasExternalTimes() const noexcept { return !internToExtern_.empty(); }
    uint64_t convertInternTimeToExtern(const uint64_t& time) const;
    uint64_t convertExternTimeToIntern(const uint64_t& time) const;

    // The 8 CAN data bytes as one little-endian value.
    static uint64_t getExternalTimeFromCanData(const AutomationMessage& message) noexcept;

protected:
    void addTimeMapping(uint64_t internal, uint64_t external);

private:
    struct MappingNode {
        uint64_t source = 0;
        uint64_t target = 0;
        double slope = 0.0;    // of the segment that starts here
        uint64_t segmentEnd = 0;
    };
    using Map = std::list<MappingNode>;

    static void addMapping(Map& map, uint64_t source, uint64_t target);
    static uint64_t evaluate(const Map& map, uint64_t x);

    VBL_AID_MessageProcessor aid_;
    std::vector<AutomationMessage> messages_;
    std::vector<AutomationTrigger> triggers_;
    Map internToExtern_;
    Map externToIntern_;
};

// Packs an automation message into the first 10 payload bytes of an outgoing message:
// 0..7 CAN data, 8 the identifier's low byte, 9 its bits 8..10 in bits 0..2 and the flag in
// bit 7. The caller provides type, length and a payload of at least 10 bytes.
class AIC_MessageFiller {
public:
    static void fillAICMessage(const AutomationMessage& message, bool flag, VarnelBusLiteMessage* out);
};

// The two commands of the automation operation channel.
class AutomationOpChannelCommands {
public:
    static const KeyTableEntry entries[];
    // Built from the entries when the library loads.
    static const KeyTable keyTable;
    static const Kr_1_1::String& key(uint32_t token) { return keyTable.key(token); }
    static uint32_t token(const Kr_1_1::String& key) { return keyTable.token(key); }
};

} // namespace Tz

// Differences and order of 64-bit automation times.
inline ULARGE_INTEGER operator-(const ULARGE_INTEGER& a, const ULARGE_INTEGER& b) noexcept
{
    ULARGE_INTEGER d;
    d.QuadPart = a.QuadPart - b.QuadPart;
    return d;
}
inline bool operator<=(const ULARGE_INTEGER& a, const ULARGE_INTEGER& b) noexcept
{
    return a.QuadPart <= b.QuadPart;
}
