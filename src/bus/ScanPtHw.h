#pragma once
// Scan points as the scanner's hardware produced them.
//
// A stage-0 point is four 32-bit words:
//   word 0: bits 31-29 class 100, bit 28 sync (first point of a line), bits 23-25 status
//           (0 valid, 1 invalid or filler), bits 0-11 reflectance (bits 1-11: 11 bits)
//   word 1: bits 0-13 fine phase, bits 15-22 coarse phase 1, bits 24-31 coarse phase 2
//   word 2: bits 31-29 class 101, bits 0-22 distance
//   word 3: bits 0-7, 8-15, 16-23 coarse phases 3, 4, 5
// Coarse phases are used shifted left by 9 bits; other bits travel unchanged. A line's
// reference measurement uses the same positions with the class bits 110011 and 111011.
#include <array>
#include <cstdint>

namespace Tz {

class ScanPtHwBasic {
public:
    virtual int32_t getDistance() const = 0;
    virtual uint16_t getReflection() const = 0;
    virtual uint8_t getStatus() const = 0;
    virtual bool isSync() const = 0;
    virtual ~ScanPtHwBasic() = default;

protected:
    ScanPtHwBasic() = default;
    ScanPtHwBasic(const ScanPtHwBasic&) = default;
    ScanPtHwBasic& operator=(const ScanPtHwBasic&) = default;
};

class ScanPtHwStage0 : public ScanPtHwBasic {
public:
    static constexpr uint32_t COARSE_PHASE_SHIFT = 9;
    static constexpr uint32_t FINE_PHASE_BITS_IN = 14;
    static constexpr uint32_t FINE_PHASE_BITS_OUT = 14;
    static constexpr uint32_t SYNC_BIT = 1u << 28;
    static constexpr uint32_t STATUS_MASK = 7u << 23;

    ScanPtHwStage0() = default;
    ScanPtHwStage0(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) noexcept : words_{w0, w1, w2, w3} {}
    ScanPtHwStage0(const ScanPtHwStage0&) = default;
    ScanPtHwStage0& operator=(const ScanPtHwStage0&) = default;
    ~ScanPtHwStage0() override = default;

    int32_t getDistance() const override { return static_cast<int32_t>(words_[2] & 0x7FFFFF); }
    uint16_t getReflection() const override { return static_cast<uint16_t>((words_[0] >> 1) & 0x7FF); }
    uint8_t getStatus() const override { return static_cast<uint8_t>((words_[0] >> 23) & 7); }
    bool isSync() const override { return (words_[0] & SYNC_BIT) != 0; }
    virtual uint16_t getReflection12() const { return static_cast<uint16_t>(words_[0] & 0xFFF); }

    uint32_t getWord(int i) const noexcept { return words_[i]; }
    void setWord(int i, uint32_t w) noexcept { words_[i] = w; }
    std::array<uint32_t, 4>& words() noexcept { return words_; }
    const std::array<uint32_t, 4>& words() const noexcept { return words_; }

    // Phase i (0..5) as the evaluation uses it: the fine phase as its 14 bits, the coarse
    // phases as their 8 bits times 512.
    int32_t getPhase(int i) const noexcept
    {
        switch (i) {
        case 0: return static_cast<int32_t>(words_[1] & 0x3FFF);
        case 1: return static_cast<int32_t>((words_[1] >> 15) & 0xFF) << COARSE_PHASE_SHIFT;
        case 2: return static_cast<int32_t>((words_[1] >> 24) & 0xFF) << COARSE_PHASE_SHIFT;
        case 3: return static_cast<int32_t>(words_[3] & 0xFF) << COARSE_PHASE_SHIFT;
        case 4: return static_cast<int32_t>((words_[3] >> 8) & 0xFF) << COARSE_PHASE_SHIFT;
        case 5: return static_cast<int32_t>((words_[3] >> 16) & 0xFF) << COARSE_PHASE_SHIFT;
        default: return 0;
        }
    }

    // The status field becomes `status` (3 bits); the other bits are kept.
    void setStatus(uint32_t status) noexcept { words_[0] = (words_[0] & ~STATUS_MASK) | (status & 7) << 23; }

    friend bool operator==(const ScanPtHwStage0& a, const ScanPtHwStage0& b) noexcept { return a.words_ == b.words_; }

private:
    std::array<uint32_t, 4> words_{};
};

// A point after distance evaluation.
class ScanPtHwStage1 : public ScanPtHwBasic {
public:
    ScanPtHwStage1() = default;
    ScanPtHwStage1(const ScanPtHwStage1&) = default;
    ScanPtHwStage1& operator=(const ScanPtHwStage1&) = default;
    ~ScanPtHwStage1() override = default;

    int32_t getDistance() const override { return distance; }
    uint16_t getReflection() const override { return reflectance; }
    uint8_t getStatus() const override { return status; }
    bool isSync() const override { return sync != 0; }

    friend bool operator==(const ScanPtHwStage1& a, const ScanPtHwStage1& b) noexcept
    {
        return a.status == b.status && a.reflectance == b.reflectance && a.distance == b.distance && a.sync == b.sync;
    }

    uint8_t status = 0;
    uint16_t reflectance = 0;
    int32_t distance = 0;
    uint8_t sync = 0;
};

} // namespace Tz
