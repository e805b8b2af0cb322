/*
 * Collects automation messages and triggers from the bus and converts between internal and
 * external time. Each accepted message whose command starts with A is dispatched by that command:
 * it may add an event, a time mapping or both. A mapping goes into two piecewise linear tables,
 * one per direction, which the convert methods evaluate. The next and previous queries return
 * indices into the event lists, with the list size meaning none. Events stay in arrival order, and
 * the binary searches rely on that order being ascending in time.
 */
#include "bus/AutomationData.h"

#include "bus/VarnelBusLiteMessage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace Tz {

namespace {

uint32_t u32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t u64(const uint8_t* p) { return uint64_t(u32(p)) | uint64_t(u32(p + 4)) << 32; }

// The unsigned difference wraps and is then read as signed, so 5 - 8 gives -3. Subtracting before
// the conversion to double keeps small differences of large times exact.
double signedDiff(uint64_t a, uint64_t b) { return static_cast<double>(static_cast<int64_t>(a - b)); }

// Truncation, with NaN and negative values at 0 and values past the range at its top.
uint64_t toTime(double v)
{
    if (!(v > 0.0))
        return 0;
    // The bound is 2^64, the first double too large for uint64_t; converting it would be
    // undefined.
    if (v >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(v);
}

// Strictly later: with times 10, 20, 30 and time 20 the result is 2, while previousBefore gives 0.
template <class Event>
uint64_t nextAfter(const std::vector<Event>& events, uint64_t time)
{
    auto it = std::upper_bound(events.begin(), events.end(), time,
                               [](uint64_t t, const Event& e) { return t < e.time; });
    return static_cast<uint64_t>(it - events.begin());
}

template <class Event>
uint64_t previousBefore(const std::vector<Event>& events, uint64_t time)
{
    auto it = std::lower_bound(events.begin(), events.end(), time,
                               [](const Event& e, uint64_t t) { return e.time < t; });
    if (it == events.begin())
        return events.size();
    return static_cast<uint64_t>(it - events.begin()) - 1;
}

} // namespace

// On false, message_ keeps the values of the last accepted message, so callers must check the
// result before reading it.
bool VBL_AID_MessageProcessor::process(const VarnelBusLiteMessage& message)
{
    const uint8_t* p = message.getData();
    if (!p || message.getLength() < MESSAGE_LENGTH)
        return false;
    std::memcpy(message_.getCanData(), p, 8);
    message_.setCanId(static_cast<uint16_t>(p[8] | p[9] << 8));
    message_.time = u64(p + 10);
    return true;
}

const KeyTableEntry AutomationOpChannelCommands::entries[] = {
    {0, "AutomationCanMsg"},
    {1, "AutomationRecordingStatus"},
    {2, nullptr},
};

// keyTable is built with the library's other static tables (plugin/StaticRegistrations.cpp).

bool AutomationData::process(const VarnelBusLiteMessage& message)
{
    if (message.getCMD()[0] != 'A')
        return true;
    const uint8_t* p = message.getData();
    const uint16_t length = p ? message.getLength() : 0;

    if (message.isCMD("AID")) {
        if (!aid_.process(message))
            return true;
        const AutomationMessage& m = aid_.getMessage();
        messages_.push_back(m);
        // One id pairs the external time with the message's own time, the other with the time of
        // the latest trigger; without a trigger it adds no mapping.
        if (m.getCanId() == AI_SET_TIME)
            addTimeMapping(m.time, getExternalTimeFromCanData(m));
        else if (m.getCanId() == AI_SET_TIME_T && !triggers_.empty())
            addTimeMapping(triggers_.back().time, getExternalTimeFromCanData(m));
    } else if (message.isCMD("AIM")) {
        // Fields past the end of a short message keep their defaults, and the trigger is stored
        // even so. In the data value1 comes before value0.
        AutomationTrigger t;
        if (length >= 8)
            t.time = u64(p);
        if (length >= 12)
            t.value1 = u32(p + 8);
        if (length >= 16)
            t.value0 = u32(p + 12);
        if (length >= 24)
            t.value2 = u64(p + 16);
        triggers_.push_back(t);
    } else if (message.isCMD("ATM")) {
        if (!aid_.process(message))
            return true;
        const AutomationMessage& m = aid_.getMessage();
        // Uses the same parser as AID but does not add to messages_. Equal times add no mapping.
        const uint64_t external = getExternalTimeFromCanData(m);
        if (external != m.time)
            addTimeMapping(m.time, external);
    }
    return true;
}

// at() throws std::out_of_range, also for the list size that the queries return for none.
const AutomationMessage& AutomationData::getAutomationMessage(uint64_t index) const { return messages_.at(index); }

const AutomationTrigger& AutomationData::getTrigger(uint64_t index) const { return triggers_.at(index); }

uint64_t AutomationData::getNextAutomationMessage(const uint64_t& time) const { return nextAfter(messages_, time); }

uint64_t AutomationData::getPreviousAutomationMessage(const uint64_t& time) const
{
    return previousBefore(messages_, time);
}

uint64_t AutomationData::getNextTrigger(const uint64_t& time) const { return nextAfter(triggers_, time); }

uint64_t AutomationData::getPreviousTrigger(const uint64_t& time) const { return previousBefore(triggers_, time); }

uint64_t AutomationData::convertInternTimeToExtern(const uint64_t& time) const
{
    return evaluate(internToExtern_, time);
}

uint64_t AutomationData::convertExternTimeToIntern(const uint64_t& time) const
{
    return evaluate(externToIntern_, time);
}

uint64_t AutomationData::getExternalTimeFromCanData(const AutomationMessage& message) noexcept
{
    return u64(message.getCanData());
}

// Each table does its own order check, so an external time that runs backwards can enter the first
// table and be dropped from the second.
void AutomationData::addTimeMapping(uint64_t internal, uint64_t external)
{
    addMapping(internToExtern_, internal, external);
    addMapping(externToIntern_, external, internal);
}

// A new node completes its predecessor: after 100 -> 1000, adding 200 -> 1200 sets the first
// node's end to 200 and its slope to 2. A repeated source closes the old node at zero length,
// which avoids a division by 0.
void AutomationData::addMapping(Map& map, uint64_t source, uint64_t target)
{
    if (!map.empty()) {
        MappingNode& last = map.back();
        if (source < last.source)
            return;
        last.segmentEnd = source;
        if (source != last.source)
            last.slope = signedDiff(target, last.target) / signedDiff(source, last.source);
    }
    map.push_back({source, target, 0.0, source});
}

uint64_t AutomationData::evaluate(const Map& map, uint64_t x)
{
    if (map.empty())
        return x;
    const MappingNode& first = map.front();
    const MappingNode& last = map.back();
    // One node, or nodes that all share one source (a repeated time setting): an offset.
    if (map.size() == 1 || first.source == last.source)
        return x + last.target - last.source;
    // Outside the table the line through the first and last nodes is used, not the nearest
    // segment. Nodes 100 -> 1000, 200 -> 1200 and 300 -> 1600 give slope 3, so 400 becomes 1900.
    if (x < first.source || x > last.source)
        return toTime(signedDiff(x, first.source) * signedDiff(last.target, first.target) /
                          signedDiff(last.source, first.source) +
                      static_cast<double>(first.target));
    // The first segment ending at or after x applies: in that table 150 gives 50 * 2 + 1000 =
    // 1100. At a repeated source the older node answers for x equal to it, the newer one beyond.
    for (const MappingNode& node : map)
        if (node.segmentEnd >= x)
            return toTime(signedDiff(x, node.source) * node.slope + static_cast<double>(node.target));
    return x;  // not reached: the last node's segment ends at the last source
}

void AIC_MessageFiller::fillAICMessage(const AutomationMessage& message, bool flag, VarnelBusLiteMessage* out)
{
    if (!out || !out->getData() || out->getLength() < 10)
        return;
    uint8_t* p = out->getData();
    std::memcpy(p, message.getCanData(), 8);
    const uint16_t id = message.getCanId();
    p[8] = static_cast<uint8_t>(id & 0xFF);
    // Byte 9 holds bits 8 to 10 of the id and the flag in its top bit; id 0x123 with the flag
    // gives 0x23, 0x81. Higher id bits are dropped.
    p[9] = static_cast<uint8_t>(((id >> 8) & 7) | (flag ? 0x80 : 0));
}

} // namespace Tz
