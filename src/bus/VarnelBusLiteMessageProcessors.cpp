/*
 * Decodes the payloads of single message types into plain fields or growing lists, and converts
 * camera exposure and gain to and from register bytes. A processor first checks the payload
 * length, and in most cases the type, then assembles its values from little-endian bytes; a
 * message that fails the check leaves the decoded values as they were. The exposure collector
 * works differently: it remembers single register writes and derives a value when the register
 * that completes it arrives.
 */
#include "bus/VarnelBusLiteMessageProcessors.h"

#include "bus/BusLog.h"
#include "bus/VarnelBusLiteMessage.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace Tz {

namespace {

constexpr const char* SOURCE = "VarnelBusLiteMessageProcessors";

// Builds the value byte by byte, so neither the alignment of the payload nor the byte order of the
// host matters: 34 12 gives 0x1234.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t u64(const uint8_t* p) { return uint64_t(u32(p)) | uint64_t(u32(p + 4)) << 32; }

// The payload when the message has at least `need` bytes of one, else null.
const uint8_t* payloadOf(const VarnelBusLiteMessage& m, uint32_t need)
{
    // The pointer is tested as well as the length, because a moved-from message keeps its length
    // without a payload.
    return m.getData() && m.getLength() >= need ? m.getData() : nullptr;
}

} // namespace

bool VBL_DAT_MessageProcessor::process(const VarnelBusLiteMessage& message)
{
    if (message.getLength() == 1 && message.getData()) {
        flag0 = message.getData()[0] & 1;
        flag1 = message.getData()[0] & 2;
    }
    return false;
}

bool VBL_DRV_MessageProcessor::process(const VarnelBusLiteMessage& message)
{
    const uint8_t* p = payloadOf(message, MESSAGE_LENGTH);
    if (!p)
        return false;
    // The offsets jump from 6 to 11 because the three bytes between the fourth and the fifth value
    // hold the 24-bit number read below.
    data.values = {u16(p), u16(p + 2), u16(p + 4), u16(p + 6), u16(p + 11), u16(p + 13)};
    const uint32_t raw = uint32_t(p[8]) | uint32_t(p[9]) << 8 | uint32_t(p[10]) << 16;
    // The factor is 1/16384, so a raw value of 16384 gives 1.0.
    data.floatValue = static_cast<float>(raw * 6.103515625e-05);
    return true;
}

bool VBL_ECH_ECV_Processor::process(const VarnelBusLiteMessage& message)
{
    const uint8_t* p = payloadOf(message, 16);
    // The four lists grow together, so one index addresses the values of one message in all of
    // them.
    if (p && message.isCMD(type)) {
        values0.push_back(static_cast<int32_t>(u32(p)));
        values1.push_back(static_cast<int32_t>(u32(p + 4)));
        values2.push_back(static_cast<int32_t>(u32(p + 8)));
        values3.push_back(static_cast<int32_t>(u32(p + 12)));
    }
    return true;
}

bool VBL_END_MessageProcessor::process(const VarnelBusLiteMessage& message)
{
    const uint8_t* p = payloadOf(message, MESSAGE_LENGTH);
    if (!p || !message.isCMD("END"))
        return false;
    // The word holds three 20-bit values from bit 0 up and three flags in bits 60 to 62; bit 63 is
    // ignored. For example 0x1000000000100001 gives value0 = 1, value1 = 1, value2 = 0 and sets
    // flag60.
    const uint64_t w = u64(p);
    flag62 = (w >> 62) & 1;
    flag61 = (w >> 61) & 1;
    flag60 = (w >> 60) & 1;
    value2 = static_cast<uint32_t>((w >> 40) & 0xFFFFF);
    value1 = static_cast<uint32_t>((w >> 20) & 0xFFFFF);
    value0 = static_cast<uint32_t>(w & 0xFFFFF);
    return true;
}

bool VBL_ERR_MessageProcessor::process(const VarnelBusLiteMessage& message)
{
    if (!message.isCMD("ERR"))
        return false;
    const uint16_t length = message.getLength();
    // An empty payload reports that no error is present; errorCode keeps its last value, so it
    // counts only while errorPresent is set.
    if (length == 0) {
        errorPresent = false;
        return true;
    }
    if (length == 1 && message.getData()) {
        errorPresent = true;
        errorCode = message.getData()[0];
        return true;
    }
    bus::log(bus::LOG_ERROR, Kr_1_1::String::format("Invalid ERR payload length: %d", int(length)), SOURCE, 755,
             "Tz::VBL_ERR_MessageProcessor::process");
    return false;
}

bool VBL_INF_MessageProcessor::process(const VarnelBusLiteMessage& message)
{
    if (!message.isCMD("INF") || message.getLength() != 2 || !message.getData()) {
        Kr_1_1::String text(L"INF packet length invalid");
        text += int(message.getLength());
        bus::log(bus::LOG_ERROR, text, SOURCE, 718, "Tz::VBL_INF_MessageProcessor::process");
        return false;
    }
    const uint16_t w = u16(message.getData());
    // Flag k takes bit k of the word: 0x0005 sets flags 0 and 2 and clears the others.
    for (size_t k = 0; k < flags_.bit.size(); ++k)
        flags_.bit[k] = (w >> k) & 1;
    return true;
}

bool VBL_NES_MessageProcessor::process(const VarnelBusLiteMessage& message)
{
    const uint8_t* p = payloadOf(message, MESSAGE_LENGTH);
    if (!p || !message.isCMD("NES"))
        return false;
    const uint32_t w0 = u32(p), w1 = u32(p + 4), w2 = u32(p + 8), w3 = u32(p + 12);
    const uint8_t e = p[16];
    atHead1 = check(e, 0);
    atHead2 = check(e, 1);
    counterA = w0 & 0x1FFFF;
    dualCounter = w1 & 0x3FFFF;
    head1Count = w2 & 0x1FFFF;
    head2Count = w3 & 0x1FFFF;
    // These three counters are split: the low part fills the upper bits of w1, w2 or w3, and the
    // top five bits come from w0. That makes 14 + 5 bits for counterE and 15 + 5 for the other
    // two. With 1 in both parts counterE is 1 + (1 << 14) = 16385.
    counterE = (w1 >> 18) | ((w0 >> 27) & 0x1F) << 14;
    counterF = (w2 >> 17) | ((w0 >> 22) & 0x1F) << 15;
    counterG = (w3 >> 17) | ((w0 >> 17) & 0x1F) << 15;
    followLimit = check(e, 2);
    rateLimit = check(e, 3);
    analysis = check(e, 7);
    h1_quad = static_cast<uint8_t>((e >> 4) & 7);
    return true;
}

bool VBL_OCR_MessageProcessor::process(const VarnelBusLiteMessage& message)
{
    const uint8_t* p = payloadOf(message, MESSAGE_LENGTH);
    if (!p || !message.isCMD("OCR"))
        return false;
    for (int k = 0; k < 6; ++k) {
        // The two words of a pair are stored in reverse: the one at the higher offset goes first.
        pairs[k][0] = u32(p + 8 * k + 4);
        pairs[k][1] = u32(p + 8 * k);
    }
    return true;
}

bool VBL_OCT_MessageProcessor::process(const VarnelBusLiteMessage& message)
{
    const uint8_t* p = payloadOf(message, MESSAGE_LENGTH);
    if (!p || !message.isCMD("OCT"))
        return false;
    flag0 = p[0] & 1;
    flag1 = p[0] & 2;
    flag2 = p[0] & 4;
    return true;
}

bool VBL_UAD_Processor::process(const VarnelBusLiteMessage& message)
{
    const uint8_t* p = message.getData();
    if (!p || !message.isCMD("UAD"))
        return true;
    // Samples are appended to those of earlier messages. An odd last byte is left out, so a length
    // of 5 gives two samples.
    for (uint32_t k = 0; k + 1 < message.getLength(); k += 2)
        samples.push_back(u16(p + k));
    return true;
}

bool VBL_ENC_MessageProcessor::process(const VarnelBusLiteMessage& message)
{
    const uint8_t* p = payloadOf(message, 8);
    if (!p)
        return false;
    firstValue = u32(p);
    secondValue = u32(p + 4);
    return true;
}

// ---------------------------------------------------------------------------------------------

uint32_t OV8825AEG::convertExposureFromRegisters(uint32_t r3500, uint32_t r3501, uint32_t r3502) noexcept
{
    // The low four bits of r3502 are dropped. Registers 1, 2 and 0x30 give (256 + 2) * 16 + 3 =
    // 4131.
    return ((r3500 * 256 + r3501) * 16) + r3502 / 16;
}

void OV8825AEG::convertExposureToRegisters(uint32_t e, uint32_t& r3500, uint32_t& r3501, uint32_t& r3502) noexcept
{
    // Puts back the four low bits as zeros: 4131 * 16 is 0x10230, hence 1, 2 and 0x30. Only
    // exposures below 2^20 fit into the three bytes.
    const uint32_t v = e * 16;
    r3502 = v & 0xFF;
    r3501 = (v >> 8) & 0xFF;
    r3500 = (v >> 16) & 0xFF;
}

double OV8825AEG::convertGainFromRegisters(uint32_t r350A, uint32_t r350B) noexcept
{
    // The low four bits of the code are sixteenths above 1 and the bits above them, plus one, are
    // the multiplier: 0x38 gives (8 + 16) * (3 + 1) / 16 = 6.0.
    const uint32_t g = (r350A & 3) * 256 + r350B;
    return ((g & 0xF) + 16) * ((g >> 4) + 1) * 0.0625;
}

void OV8825AEG::convertGainToRegisters(double gain, uint32_t& r350A, uint32_t& r350B) noexcept
{
    // Outside 1.0 .. 63.97 the code would wrap; such gains take the nearest valid code.
    long a = gain >= 1.0 ? (gain < 64.0 ? std::lround(gain * 16) : 1023) : 16;
    uint32_t code = 0;
    // Each halving of a sets the next bit from bit 4 up, so the multiplier doubles with it. For a
    // gain of 6.0, a goes 96, 48, 24, which sets bits 4 and 5; the rest 24 - 16 = 8 completes the
    // code 0x38.
    for (int i = 0; i < 5 && a > 31; ++i) {
        code |= 16u << i;
        a >>= 1;
    }
    code |= static_cast<uint32_t>(a - 16);
    r350B = code & 0xFF;
    r350A = code >> 8;
}

// Gains are equal when they yield the same register code, so 6.0 and 6.1 are equal: both end at
// 0x38.
bool OV8825AEG::areGainsEqual(double a, double b) noexcept
{
    uint32_t ah, al, bh, bl;
    convertGainToRegisters(a, ah, al);
    convertGainToRegisters(b, bh, bl);
    return ah == bh && al == bl;
}

// Raises the exposure first and adds gain only once the exposure is at its limit. With a
// maxExposureTime_ of 1000, a product of 400.7 gives 400 and 1.0, and 2500 gives 1000 and 2.5 if
// maxProduct_ allows it.
std::pair<uint32_t, double> OV8825AEG::extractTG(double product) const noexcept
{
    if (product < minProduct_)
        return {1, 1.0};
    if (product <= maxExposureTime_)
        return {static_cast<uint32_t>(product), 1.0};
    if (product > maxProduct_)
        return {maxExposureTime_, maxGain_};
    return {maxExposureTime_, product / maxExposureTime_};
}

// ---------------------------------------------------------------------------------------------

VBL_ExposureTimesCollector::VBL_ExposureTimesCollector(int cameraType)
    : aeg_(new OV8825AEG(1000000, 62.0)), cameraType_(cameraType)
{
}

// A register not written so far reads as 0, and the lookup adds no entry.
uint8_t VBL_ExposureTimesCollector::reg(int address) const
{
    auto it = registers_.find(address);
    return it == registers_.end() ? 0 : it->second;
}

bool VBL_ExposureTimesCollector::process(const VarnelBusLiteMessage& message)
{
    const uint8_t* p = payloadOf(message, 4);
    if (!p || !message.isCMD("SCB"))
        return true;
    const int address = p[1] | p[2] << 8;
    // Each message writes one register. The values are kept between messages, since an exposure or
    // a gain spans several registers.
    registers_[address] = p[3];

    if (cameraType_ == 1) {
        // The write to 0x3502 completes an exposure, so the other two registers must have arrived
        // before it, or their earlier values are used. The four low bits stay in here, unlike for
        // camera type 2: registers 0, 2 and 0x30 give 560 here and 35 there.
        if (address == 0x3502) {
            const int32_t exposure = (reg(0x3500) & 0xF) << 16 | reg(0x3501) << 8 | reg(0x3502);
            exposureTimes_.push_back(exposure);
            Kr_1_1::String text(L"Adding exposure time ");
            text += int(exposure);
            bus::log(bus::LOG_DETAIL, text, SOURCE, 104);
        } else if (address == 0x350B) {
            const uint8_t h = reg(0x350A), l = reg(0x350B);
            // Each set bit among the upper four of l and the lowest of h doubles the gain: h = 0
            // and l = 0x38 give n = 2 and 1.5 * 4 = 6.0.
            const int n = (h & 1) + std::popcount(static_cast<unsigned>(l & 0xF0));
            const double gain = (1 + (l & 0xF) * 0.0625) * std::ldexp(1.0, n);
            gains_.push_back(gain);
            Kr_1_1::String text(L"Adding gain ");
            text += gain;
            bus::log(bus::LOG_DETAIL, text, SOURCE, 121);
            if (!exposureTimes_.empty()) {
                Kr_1_1::String last(L"Last gained exposure is ");
                last += exposureTimes_.back() * gain;
                bus::log(bus::LOG_DETAIL, last, SOURCE, 127);
            }
        }
    } else if (cameraType_ == 2) {
        // Here 0x350A completes the gain, so 0x350B has to be written before it, the reverse of
        // camera type 1.
        if (address == 0x350A) {
            gains_.push_back(OV8825AEG::convertGainFromRegisters(reg(0x350A), reg(0x350B)));
        } else if (address == 0x3502) {
            exposureTimes_.push_back(
                static_cast<int32_t>(OV8825AEG::convertExposureFromRegisters(reg(0x3500), reg(0x3501), reg(0x3502))));
        }
    }
    return true;
}

bool VBL_ExposureTimesCollector::getLastExposureAndGain(double& exposure, double& gain) const
{
    // Needs at least one entry in each list, and leaves both outputs untouched otherwise. The two
    // last entries are taken independently of each other, so they need not stem from the same
    // setting.
    if (exposureTimes_.empty() || gains_.empty())
        return false;
    exposure = exposureTimes_.back();
    gain = gains_.back();
    return true;
}

} // namespace Tz
