#pragma once
// Decoders of the small status, drive and camera messages. Each checks type and length,
// decodes the payload (little-endian) into plain fields and keeps the values of the latest
// message; owners read the fields after each call. A refused message leaves them unchanged.
#include "bus/MessageProcessors.h"

#include "host/base/BaseNode.h"

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace Tz {

// The dual colour reference values a line's drive message carries.
struct DualColorReferenceData {
    std::array<uint16_t, 6> values{};
    float floatValue = -1.0f;

    friend bool operator==(const DualColorReferenceData&, const DualColorReferenceData&) = default;
};

// DAT: two flags from bits 0 and 1 of a 1-byte payload (the type is not tested). Always
// answers false, so the message stays free for other consumers.
class VBL_DAT_MessageProcessor : public VarnelBusLiteMessageProcessor {
public:
    bool process(const VarnelBusLiteMessage& message) override;

    bool flag0 = false;
    bool flag1 = false;
};

// DRV (the type is not tested), at least 15 bytes: six 16-bit values from bytes 0-1, 2-3,
// 4-5, 6-7, 11-12, 13-14 and the 24-bit number of bytes 8..10 times 2^-14.
class VBL_DRV_MessageProcessor : public VarnelBusLiteMessageProcessor {
public:
    static constexpr uint16_t MESSAGE_LENGTH = 15;

    VBL_DRV_MessageProcessor() { data.floatValue = 0.0f; }
    bool process(const VarnelBusLiteMessage& message) override;
    const DualColorReferenceData& getDualColorReferenceData() const noexcept { return data; }

    DualColorReferenceData data;
};

// ECH or ECV, at least 16 bytes: words 0..3 appended to one vector each. Other types and
// short payloads are ignored; always true.
class VBL_ECH_ECV_Processor : public VarnelBusLiteMessageProcessor {
public:
    // The caller keeps the text alive (a literal "ECH" or "ECV").
    explicit VBL_ECH_ECV_Processor(const char* type) noexcept : type(type) {}
    bool process(const VarnelBusLiteMessage& message) override;

    const char* type;
    std::vector<int32_t> values0, values1, values2, values3;
};

// END, at least 8 bytes: bits 62, 61, 60 of the 64-bit word as flags and bits 40..59,
// 20..39 and 0..19 as three 20-bit values.
class VBL_END_MessageProcessor : public VarnelBusLiteMessageProcessor {
public:
    static constexpr uint16_t MESSAGE_LENGTH = 8;

    bool process(const VarnelBusLiteMessage& message) override;

    bool flag62 = false, flag61 = false, flag60 = false;
    uint32_t value2 = 0;  // bits 40..59
    uint32_t value1 = 0;  // bits 20..39
    uint32_t value0 = 0;  // bits 0..19
};

// ERR: length 0 clears "present"; length 1 sets it and takes the code. Other lengths are
// logged and refused; other types refused silently.
class VBL_ERR_MessageProcessor : public VarnelBusLiteMessageProcessor {
public:
    bool process(const VarnelBusLiteMessage& message) override;

    uint8_t errorCode = 0;
    bool errorPresent = false;
};

// INF, exactly 2 bytes: twelve flags, bit k of the 16-bit word. Anything else is logged and
// refused, so an owner gives it INF messages only.
class VBL_INF_MessageProcessor : public VarnelBusLiteMessageProcessor {
public:
    struct INFFlags {
        std::array<bool, 12> bit{};
        bool operator[](size_t k) const { return bit[k]; }
        friend bool operator==(const INFFlags&, const INFFlags&) = default;
    };

    bool process(const VarnelBusLiteMessage& message) override;
    const INFFlags& getLastFlags() const noexcept { return flags_; }

private:
    INFFlags flags_;
};

// NES, at least 17 bytes: encoder counters and head flags. w0..w3 are the words at bytes
// 0, 4, 8, 12 and e is byte 16.
class VBL_NES_MessageProcessor : public VarnelBusLiteMessageProcessor {
public:
    static constexpr uint16_t MESSAGE_LENGTH = 17;
    static constexpr int H_ENCODER_BITS = 20;
    static constexpr int V_ENCODER_BITS = 17;

    bool process(const VarnelBusLiteMessage& message) override;

    bool atHead1 = false;          // e bit 0
    bool atHead2 = false;          // e bit 1
    uint32_t counterA = 0;         // w0 bits 0..16
    uint32_t dualCounter = 0;      // w1 bits 0..17
    uint32_t head1Count = 0;       // w2 bits 0..16
    uint32_t head2Count = 0;       // w3 bits 0..16
    uint32_t counterE = 0;         // w1 bits 18..31, then w0 bits 27..31 on top
    uint32_t counterF = 0;         // w2 bits 17..31, then w0 bits 22..26 on top
    uint32_t counterG = 0;         // w3 bits 17..31, then w0 bits 17..21 on top
    bool followLimit = false;      // e bit 2
    bool rateLimit = false;        // e bit 3
    bool analysis = false;         // e bit 7
    uint8_t h1_quad = 0;           // e bits 4..6

protected:
    // Bit `bit` (modulo 32) of value.
    static bool check(uint8_t value, int bit) noexcept { return (uint32_t(value) >> (bit & 31)) & 1u; }
};

// OCR, at least 48 bytes: six pairs of words, pair k holding word 2k + 1 first and word 2k
// second, so that pair k read as one little-endian 64-bit value is word 2k * 2^32 + word 2k + 1.
class VBL_OCR_MessageProcessor : public VarnelBusLiteMessageProcessor {
public:
    static constexpr uint16_t MESSAGE_LENGTH = 48;

    bool process(const VarnelBusLiteMessage& message) override;
    uint64_t getValue(size_t k) const noexcept { return uint64_t(pairs[k][1]) << 32 | pairs[k][0]; }

    uint32_t pairs[6][2] = {};
};

// OCT, at least 1 byte: three flags from bits 0, 1, 2.
class VBL_OCT_MessageProcessor : public VarnelBusLiteMessageProcessor {
public:
    static constexpr uint16_t MESSAGE_LENGTH = 1;

    bool process(const VarnelBusLiteMessage& message) override;

    bool flag0 = false, flag1 = false, flag2 = false;
};

// UAD: every whole 16-bit word of the payload appended; always true.
class VBL_UAD_Processor : public VarnelBusLiteMessageProcessor {
public:
    bool process(const VarnelBusLiteMessage& message) override;

    std::vector<uint16_t> samples;
};

// ENC (the type is not tested), at least 8 bytes: the first two 32-bit words, a horizontal
// encoder count and the index of the point at which it was sampled. A shorter payload stores
// nothing and answers false.
class VBL_ENC_MessageProcessor : public VarnelBusLiteMessageProcessor {
public:
    bool process(const VarnelBusLiteMessage& message) override;
    uint32_t getFirstValue() const noexcept { return firstValue; }
    uint32_t getSecondValue() const noexcept { return secondValue; }

    uint32_t firstValue = 0;
    uint32_t secondValue = 0;
};

// Exposure and gain register conversions of camera type 2, and the split of a total exposure
// (time x gain) into time and gain.
class OV8825AEG : public Kr_1_1::BaseNode {
public:
    OV8825AEG(uint32_t maxExposureTime, double maxGain) noexcept
        : maxExposureTime_(maxExposureTime), maxGain_(maxGain), maxProduct_(maxExposureTime * maxGain)
    {
    }
    OV8825AEG(const OV8825AEG&) = default;
    OV8825AEG& operator=(const OV8825AEG&) = default;

    static uint32_t convertExposureFromRegisters(uint32_t r3500, uint32_t r3501, uint32_t r3502) noexcept;
    static void convertExposureToRegisters(uint32_t e, uint32_t& r3500, uint32_t& r3501, uint32_t& r3502) noexcept;
    static double convertGainFromRegisters(uint32_t r350A, uint32_t r350B) noexcept;
    // Valid for gains from 1.0 to about 63.97.
    static void convertGainToRegisters(double gain, uint32_t& r350A, uint32_t& r350B) noexcept;
    // Both gains give the same register code.
    static bool areGainsEqual(double a, double b) noexcept;
    static double combineTG(uint32_t time, double gain) noexcept { return time * gain; }
    std::pair<uint32_t, double> extractTG(double product) const noexcept;

    uint32_t getMaxExposureTime() const noexcept { return maxExposureTime_; }
    double getMaxGain() const noexcept { return maxGain_; }

private:
    uint32_t maxExposureTime_;
    double maxGain_;
    double maxProduct_;
    double minProduct_ = 1.0;
};

// Follows the camera register writes of "SCB" messages and recovers the exposure time and
// gain of every picture. Camera type 1 and camera type 2 differ in their registers; another
// type records registers but decodes nothing.
class VBL_ExposureTimesCollector : public VarnelBusLiteMessageProcessor {
public:
    explicit VBL_ExposureTimesCollector(int cameraType);

    // True for every message.
    bool process(const VarnelBusLiteMessage& message) override;
    // False without touching the outputs until at least one time and one gain arrived.
    bool getLastExposureAndGain(double& exposure, double& gain) const;

    const std::vector<int32_t>& getExposureTimes() const noexcept { return exposureTimes_; }
    const std::vector<double>& getGains() const noexcept { return gains_; }
    const Kr_1_1::SmartPtr<OV8825AEG>& getAEG() const noexcept { return aeg_; }
    int getCameraType() const noexcept { return cameraType_; }

private:
    // Registers never written read as 0.
    uint8_t reg(int address) const;

    std::map<int, uint8_t> registers_;
    Kr_1_1::SmartPtr<OV8825AEG> aeg_;
    int cameraType_;
    std::vector<int32_t> exposureTimes_;
    std::vector<double> gains_;
};

} // namespace Tz
