#pragma once
// Messages and byte runs for the camera listener tests.
#include "support/BusMessages.h"

#include "bus/VarnelBusLiteMessage.h"
#include "bus/VarnelBusLiteProtocol.h"
#include "host/base/MemBlock.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kelvo::test {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// n bytes without FF (so without any marker), from a seed.
inline Bytes run(size_t n, uint8_t seed = 1)
{
    Bytes b(n);
    for (size_t k = 0; k < n; ++k)
        b[k] = static_cast<uint8_t>((seed + k * 7) % 251);
    return b;
}

inline const Bytes SOI_MARK = {0xFF, 0xD8};
inline const Bytes EOI_MARK = {0xFF, 0xD9};

// A JPEG-like byte string: FF D8, a run, FF D9.
inline Bytes jpegLike(size_t inner, uint8_t seed = 3) { return cat({SOI_MARK, run(inner, seed), EOI_MARK}); }

inline Bytes words(std::initializer_list<uint32_t> ws)
{
    Bytes b;
    for (uint32_t w : ws)
        for (int k = 3; k >= 0; --k)
            b.push_back(static_cast<uint8_t>(w >> (8 * k)));
    return b;
}

inline Bytes le32s(std::initializer_list<uint32_t> ws)
{
    Bytes b;
    for (uint32_t w : ws)
        for (int k = 0; k < 4; ++k)
            b.push_back(static_cast<uint8_t>(w >> (8 * k)));
    return b;
}

inline Bytes bytesOf(const Kr_1_1::SmartPtr<Tz::MemBlock>& block)
{
    return block ? Bytes(block->data(), block->data() + block->length()) : Bytes{};
}

// Every message through the frame writer and the frame reader into the processor.
inline void throughFrames(const std::vector<uint8_t>& frames, Tz::VarnelBusLiteMessageProcessor& processor,
                          size_t block = 1 << 16)
{
    Tz::VarnelBusLiteDeMarshaller reader(processor);
    for (size_t at = 0; at < frames.size(); at += block)
        reader.process(std::min(block, frames.size() - at), frames.data() + at);
}

} // namespace kelvo::test
