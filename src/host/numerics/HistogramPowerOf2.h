#pragma once
// A histogram of non-negative integer values in bins of 2^bits: bin i holds [i 2^bits,
// (i + 1) 2^bits - 1], there are top / 2^bits + 1 bins, and values above the top fall into the
// last bin. HistogramPowerOf2(2200, 5) has 69 bins of 32 grey levels.
#include <cstdint>
#include <vector>

namespace Tz {

class HistogramPowerOf2 {
public:
    HistogramPowerOf2(uint32_t top, uint32_t bits) : bits_(bits), bins_((top >> bits) + 1, 0) {}

    void add(uint32_t value)
    {
        const uint32_t i = value >> bits_;
        ++bins_[i < bins_.size() ? i : bins_.size() - 1];
        ++entries_;
    }
    uint32_t size() const noexcept { return static_cast<uint32_t>(bins_.size()); }
    uint32_t getValue(uint32_t bin) const noexcept { return bin < bins_.size() ? bins_[bin] : 0; }
    // The lowest value of a bin.
    uint32_t getBinValue(uint32_t bin) const noexcept { return bin << bits_; }
    uint32_t getNumEntries() const noexcept { return entries_; }

private:
    uint32_t bits_;
    std::vector<uint32_t> bins_;
    uint32_t entries_ = 0;
};

} // namespace Tz
