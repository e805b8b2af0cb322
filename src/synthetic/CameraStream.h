#pragma once
// CameraStream: the camera messages of a scanner's bus stream, made from seeded pictures, with
// the truth of every picture they carry.
//
// Each shot is sent as a scanner sends it: an "ENC" message (horizontal and vertical encoder
// words), a "PIC" message (the picture identifier) and "SCB" register writes of the exposure
// time and gain for the camera type (type 2: 0x3500..0x3502, then 0x350B and 0x350A, in the
// registers' own coding; type 1: 0x3500..0x3502, then 0x350A and 0x350B), then the picture:
//   COO  the JPEG bytes in pieces of 1 to maxChunk bytes;
//   COL  words of three 10-bit samples, byte << 2 | random low bits, the last word padded
//        with zero bytes;
//   COR  a frame of type 7: start 0x40000007, data words 0x00xxxxxx, end 0x80000000.
// With `framed`, COO and COL pictures stand between a "COR" frame start of type 7 and a frame
// end, the JPEG starting its first message (as the OV8825 sends them).
//
// The pictures are JPEGs of cv::imencode of seeded images, without EXIF. A shot can also be
// a broken one (a piece of its JPEG, then the whole JPEG), a raw frame ("COR" type 1,
// whatever the form) or an aborted one (part of the JPEG, then a "COR" frame abort).
// Optional noise: other messages between the camera messages; garbage: bytes without any
// marker before each picture (data words outside a frame for "COR").
#include "bus/VarnelBusLiteMessage.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace kelvo::test {

enum class CameraPayload { COO, COL, COR };

enum class ShotKind {
    Good,     // one record: the JPEG
    Broken,   // a broken record (the piece), then a good one (the whole JPEG)
    Raw,      // one raw record: the frame's bytes
    Aborted,  // no record, an error
};

struct CameraShot {
    ShotKind kind = ShotKind::Good;
    uint32_t horizontalEncoder = 0;
    uint32_t verticalEncoder = 0;
    uint32_t pictureId = 0;
    // As the exposure collector decodes the registers written.
    double exposureTime = 0.0;
    double gain = 0.0;
    int width = 0;
    int height = 0;
    // The JPEG, or the raw frame's bytes (start word, data words, end word).
    std::vector<uint8_t> bytes;
    // Broken: the piece its broken record holds (from FF D8 up to the whole JPEG's FF D8).
    std::vector<uint8_t> piece;
    // Aborted: the abort word.
    uint32_t abortWord = 0;
};

struct CameraStreamConfig {
    CameraPayload payload = CameraPayload::COO;
    bool framed = false;
    // 1 or 2: which registers carry the exposure and the gain.
    uint32_t cameraType = 2;
    // The shots CameraStream makes on its own.
    uint32_t pictures = 0;
    uint64_t seed = 1;
    // Width and height of shot k; 640 x 480 when empty.
    std::function<std::pair<int, int>(uint32_t)> size;
    // Amplitude of the noise on the pictures' smooth pattern (0 to 255): more noise, more bytes.
    int imageNoise = 24;
    int jpegQuality = 90;
    // The JPEG of shot k (of the size `size` gives) instead of a seeded image, when set.
    std::function<std::vector<uint8_t>(uint32_t)> jpeg;
    // Good when empty.
    std::function<ShotKind(uint32_t)> kind;
    // Encoder words of shot k for the shots CameraStream makes; k * 1000 + 17 and 500 + k
    // when empty.
    std::function<uint32_t(uint32_t)> horizontalEncoder;
    std::function<uint32_t(uint32_t)> verticalEncoder;
    // Shot k has the identifier firstPictureId + k.
    uint32_t firstPictureId = 1000;
    // Largest COO piece and largest COL/COR payload (bytes, at most 65535).
    uint32_t maxChunk = 65535;
    bool noise = false;
    bool garbage = false;
    uint8_t selectionByte = 0;
};

class CameraStream {
public:
    // Makes config.pictures shots at their encoder positions.
    explicit CameraStream(CameraStreamConfig config);

    const CameraStreamConfig& config() const noexcept { return config_; }
    const std::vector<Tz::VarnelBusLiteMessage>& messages() const noexcept { return messages_; }
    const std::vector<CameraShot>& shots() const noexcept { return shots_; }
    // The messages' bus frames.
    std::vector<uint8_t> frames(bool stamps) const;

    // Appends the messages of shot k at this encoder position to `out` and returns its truth.
    static CameraShot makeShot(const CameraStreamConfig& config, uint32_t k, uint32_t horizontalEncoder,
                               uint32_t verticalEncoder, std::vector<Tz::VarnelBusLiteMessage>& out);

    // A JPEG of a seeded image: a smooth colour pattern with uniform noise of the amplitude.
    static std::vector<uint8_t> makeJpeg(int width, int height, uint64_t seed, int noise = 24, int quality = 90);

private:
    CameraStreamConfig config_;
    std::vector<Tz::VarnelBusLiteMessage> messages_;
    std::vector<CameraShot> shots_;
};

} // namespace kelvo::test
