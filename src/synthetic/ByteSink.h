#pragma once
// The frame writer's output appended to a byte vector.
#include "bus/VarnelBusLiteProtocol.h"

#include <cstdint>
#include <vector>

namespace kelvo::test {

class ByteSink : public RawMessageProcessor {
public:
    explicit ByteSink(std::vector<uint8_t>& out) : out_(out) {}
    bool process(uint64_t length, const uint8_t* bytes) override
    {
        out_.insert(out_.end(), bytes, bytes + length);
        return true;
    }

private:
    std::vector<uint8_t>& out_;
};

} // namespace kelvo::test
