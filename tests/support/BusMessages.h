#pragma once
// Test helpers for the bus: consumers that record what reaches them and a generator of
// random messages.
#include "bus/MessageProcessors.h"
#include "bus/VarnelBusLiteMessage.h"

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace kelvo::test {

// Keeps a deep copy of every message; answers `answer` (or what the hook says).
class RecordingProcessor : public Tz::VarnelBusLiteMessageProcessor {
public:
    bool process(const Tz::VarnelBusLiteMessage& message) override
    {
        messages.push_back(message);
        return hook ? hook(message) : answer;
    }

    std::vector<Tz::VarnelBusLiteMessage> messages;
    bool answer = true;
    std::function<bool(const Tz::VarnelBusLiteMessage&)> hook;
};

// Keeps every block it gets, in order, and their concatenation.
class RecordingRawProcessor : public RawMessageProcessor {
public:
    bool process(uint64_t length, const uint8_t* bytes) override
    {
        blocks.emplace_back(bytes, bytes + length);
        all.insert(all.end(), bytes, bytes + length);
        return hook ? hook(blocks.size() - 1) : answer;
    }

    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint8_t> all;
    bool answer = true;
    std::function<bool(size_t index)> hook;
};

inline std::vector<uint8_t> payloadOf(const Tz::VarnelBusLiteMessage& m)
{
    if (!m.getData())
        return {};
    return std::vector<uint8_t>(m.getData(), m.getData() + m.getLength());
}

inline std::string typeOf(const Tz::VarnelBusLiteMessage& m)
{
    return std::string(reinterpret_cast<const char*>(m.getCMD()), 3);
}

// A message with an owned copy of the payload.
inline Tz::VarnelBusLiteMessage makeMessage(const char* type, const std::vector<uint8_t>& payload,
                                            uint8_t selection = 0)
{
    Tz::VarnelBusLiteMessage m(type, static_cast<uint16_t>(payload.size()));
    if (!payload.empty())
        std::copy(payload.begin(), payload.end(), m.getData());
    m.setSelectionByte(selection);
    return m;
}

// Random messages: three upper-case letters, lengths drawn from 0, 1, 2, small odd and even
// values, a few large ones and 65,535, random selection bytes, and (optionally) a stamp.
inline std::vector<Tz::VarnelBusLiteMessage> randomMessages(size_t count, uint32_t seed, bool stamps)
{
    std::mt19937 rng(seed);
    std::vector<Tz::VarnelBusLiteMessage> out;
    out.reserve(count);
    for (size_t k = 0; k < count; ++k) {
        uint32_t kind = rng() % 16;
        uint32_t length;
        switch (kind) {
        case 0: length = 0; break;
        case 1: length = 1; break;
        case 2: length = 2; break;
        case 3: length = 65535; break;
        case 4: length = 1000 + rng() % 20000; break;
        default: length = rng() % 300; break;
        }
        char type[4] = {char('A' + rng() % 26), char('A' + rng() % 26), char('A' + rng() % 26), 0};
        std::vector<uint8_t> payload(length);
        for (auto& b : payload)
            b = static_cast<uint8_t>(rng());
        Tz::VarnelBusLiteMessage m = makeMessage(type, payload, static_cast<uint8_t>(rng()));
        if (stamps)
            m.setTime(rng() % 86400000u);
        out.push_back(std::move(m));
    }
    return out;
}

} // namespace kelvo::test
