#pragma once
// The one-line text form of bus messages ("DAT hello", "DAT $01 02 "), hexadecimal text of
// byte blocks, and hex dumps in the classic offset / bytes / characters layout.
#include "host/base/String.h"

#include <cstdint>
#include <vector>

namespace Tz {

class VarnelBusLiteMessage;

class VarnelBusLiteToAsciiConverter {
public:
    // The longest payload a message can carry.
    static constexpr uint64_t MAX_PAYLOAD = 65535;

    VarnelBusLiteToAsciiConverter() = default;
    ~VarnelBusLiteToAsciiConverter() {}

    // Type, a blank, then the payload as plain text when every byte is in 32..122 and hex is
    // false, else "$" and its hex text.
    Kr_1_1::String VarnelBusLiteToAscii(const VarnelBusLiteMessage& message, bool hex);
    // Parses the text form; the selection byte becomes 0 and the stamp is kept. A payload of
    // more than 65,535 bytes is refused (false, no payload).
    bool AsciiToVarnelBusLite(const Kr_1_1::String& text, VarnelBusLiteMessage& message);

    // Each byte as two upper-case hex digits and a blank; null gives "".
    static Kr_1_1::String binToAsciiHex(const uint8_t* data, uint64_t length);
    // Parses payload text (plain, or "$" and hex pairs). `out` must hold at least as many
    // bytes as the text has characters. On an invalid digit: false, length not written.
    static bool convertStringToBinary(const Kr_1_1::String& text, uint8_t* out, uint64_t& length);
    // The same into a vector, sized to the result; on failure the vector is left alone.
    static bool convertStringToBinary(const Kr_1_1::String& text, std::vector<uint8_t>& out);
    // Lines of bytesPerLine bytes: "%08x: ", "%02x " per byte (the last line padded), a blank,
    // the printable characters (others "."), "\n". A bytesPerLine of 0 gives "".
    static Kr_1_1::String hexdump(const uint8_t* data, uint64_t length, uint32_t bytesPerLine);

private:
    friend struct VarnelBusLiteToAsciiConverterAccess;

    Kr_1_1::String binToAsciiPlain(uint8_t* data, uint64_t length);
    bool checkIfDataIsAscii(uint8_t* data, uint64_t length);
    // "0".."9", "A".."F" for 0..15; "" otherwise.
    static Kr_1_1::String hexDigitToAsciiHex(uint8_t value);
};

} // namespace Tz
