/*
 * Turns a configuration and its seed into bus messages, plus a record of what a receiver should
 * get from them. The constructor calls makeShot for each shot, which draws the exposure, gain and
 * picture while a ShotWriter cuts the payloads into messages. Both draw from one generator seeded
 * by the seed and the shot index, so a shot does not depend on the draws of the others, but an
 * added or reordered draw changes what follows within it. frames then serialises the stored
 * messages.
 */
#include "synthetic/CameraStream.h"
#include "synthetic/ByteSink.h"

#include "bus/MessageProcessors.h"
#include "bus/VarnelBusLiteMessageProcessors.h"
#include "bus/VarnelBusLiteProtocol.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace kelvo::test {

namespace {

using Tz::VarnelBusLiteMessage;

// Mixes in the manner of splitmix64, so neighbouring shot indices under one seed start unrelated
// random sequences.
uint64_t mix(uint64_t a, uint64_t b)
{
    uint64_t z = a * 0x9E3779B97F4A7C15ull + b + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Low byte first: 0x01020304 becomes 04 03 02 01. The ENC and PIC payloads use this order, the
// frame words that of putBigEndian.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

void putBigEndian(std::vector<uint8_t>& out, uint32_t w)
{
    for (int k = 3; k >= 0; --k)
        out.push_back(static_cast<uint8_t>(w >> (8 * k)));
}

// Writes the messages of one shot.
class ShotWriter {
public:
    // Keeps references to all three, so they must outlive the writer.
    ShotWriter(const CameraStreamConfig& c, std::mt19937_64& rng, std::vector<VarnelBusLiteMessage>& out)
        : c_(c), rng_(rng), out_(out)
    {
    }

    void add(const char* type, const std::vector<uint8_t>& payload)
    {
        // The length is passed as 16 bits, so a payload may hold at most 65535 bytes.
        VarnelBusLiteMessage m(type, static_cast<uint16_t>(payload.size()));
        std::copy(payload.begin(), payload.end(), m.getData());
        m.setSelectionByte(c_.selectionByte);
        out_.push_back(std::move(m));
        // About one message in four is followed by a foreign one of 0 to 39 random bytes. With
        // noise off nothing is drawn here.
        if (c_.noise && rng_() % 4 == 0) {
            std::vector<uint8_t> p(rng_() % 40);
            for (auto& b : p)
                b = static_cast<uint8_t>(rng_());
            VarnelBusLiteMessage n(rng_() % 2 ? "NOI" : "XQZ", static_cast<uint16_t>(p.size()));
            std::copy(p.begin(), p.end(), n.getData());
            n.setSelectionByte(c_.selectionByte);
            out_.push_back(std::move(n));
        }
    }

    void scb(uint32_t address, uint32_t value)
    {
        // The address goes low byte first: 0x3501 with value 0x12 gives 00 01 35 12.
        add("SCB", {0, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(value)});
    }

    // Bytes without FF, so that no marker starts in them.
    std::vector<uint8_t> garbage()
    {
        std::vector<uint8_t> g(c_.garbage ? 1 + rng_() % 300 : 0);
        for (auto& b : g)
            b = static_cast<uint8_t>(rng_() % 255);
        return g;
    }

    // A piece length: often tiny, mostly up to the largest.
    size_t pieceLength(size_t left, size_t largest)
    {
        // Needs largest of at least 1, as it is a divisor. The result is at least 1 while bytes
        // are left, so the splitting loops advance.
        const size_t n = rng_() % 4 == 0 ? 1 + rng_() % 16 : 1 + rng_() % largest;
        return std::min(n, left);
    }

    void coo(const std::vector<uint8_t>& bytes)
    {
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = pieceLength(bytes.size() - at, c_.maxChunk);
            add("COO", std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
            at += n;
        }
    }

    void col(const std::vector<uint8_t>& bytes)
    {
        std::vector<uint32_t> words;
        for (size_t at = 0; at < bytes.size(); at += 3) {
            // The samples sit at bits 31-22, 21-12 and 11-2, above two random bits. Byte 0xD8
            // becomes a sample of 0x360 to 0x363, so shifting right by 2 gives it back. Five bytes
            // make two words, the last sample being padding.
            uint32_t w = static_cast<uint32_t>(rng_() & 3);
            for (size_t j = 0; j < 3; ++j) {
                const uint32_t byte = at + j < bytes.size() ? bytes[at + j] : 0;
                const uint32_t sample = byte << 2 | static_cast<uint32_t>(rng_() & 3);
                w |= sample << (22 - 10 * j);
            }
            words.push_back(w);
        }
        wordMessages("COL", words);
    }

    void wordMessages(const char* type, const std::vector<uint32_t>& words)
    {
        // Counted in words, so no word is split across messages: a maxChunk of 10 gives 2. Below 4
        // it is held at 1, since pieceLength divides by it.
        const size_t largest = std::max<size_t>(1, c_.maxChunk / 4);
        for (size_t at = 0; at < words.size();) {
            const size_t n = pieceLength(words.size() - at, largest);
            std::vector<uint8_t> p;
            p.reserve(4 * n);
            for (size_t k = 0; k < n; ++k)
                putBigEndian(p, words[at + k]);
            add(type, p);
            at += n;
        }
    }

    static void jpegWords(std::vector<uint32_t>& words, const std::vector<uint8_t>& bytes)
    {
        // The top byte stays zero, so a data word cannot look like a frame word with bit 30 or 31
        // set. FF D8 FF becomes 0x00FFD8FF, and a lone last byte D9 becomes 0x00D90000.
        for (size_t at = 0; at < bytes.size(); at += 3) {
            uint32_t w = 0;
            for (size_t j = 0; j < 3; ++j)
                w |= uint32_t{at + j < bytes.size() ? bytes[at + j] : uint8_t{0}} << (16 - 8 * j);
            words.push_back(w);
        }
    }

    // The bytes of a picture in the configured form; COR as one frame of type 7 (or the
    // frame's first part when it is aborted).
    void picture(const std::vector<uint8_t>& bytes, bool endFrame)
    {
        // Start, data and end words form one list, so a message may begin or end anywhere in the
        // frame. The stray words go before the start word.
        if (c_.payload == CameraPayload::COR) {
            std::vector<uint32_t> words;
            if (c_.garbage)
                for (uint32_t k = 1 + rng_() % 4; k > 0; --k)
                    words.push_back(static_cast<uint32_t>(rng_() & 0x00FFFFFF));
            words.push_back(0x40000007u);
            jpegWords(words, bytes);
            if (endFrame)
                words.push_back(0x80000000u);
            wordMessages("COR", words);
            return;
        }
        // The frame words travel in messages of their own, so the picture bytes begin a fresh one.
        // Without endFrame the frame stays open for the caller's abort word.
        if (c_.framed)
            wordMessages("COR", {0x40000007u});
        if (c_.payload == CameraPayload::COO)
            coo(bytes);
        else
            col(bytes);
        if (c_.framed && endFrame)
            wordMessages("COR", {0x80000000u});
    }

private:
    const CameraStreamConfig& c_;
    std::mt19937_64& rng_;
    std::vector<VarnelBusLiteMessage>& out_;
};

} // namespace

std::vector<uint8_t> CameraStream::makeJpeg(int width, int height, uint64_t seed, int noise, int quality)
{
    if (width < 1 || height < 1)
        throw std::invalid_argument("CameraStream: a picture needs a size");
    cv::Mat image(height, width, CV_8UC3);
    std::mt19937_64 rng(seed);
    const double phase = static_cast<double>(rng() % 1000) / 100.0;
    const int amplitude = std::clamp(noise, 0, 255);
    for (int y = 0; y < height; ++y) {
        auto* row = image.ptr<uint8_t>(y);
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                // Stays within 27.5 to 227.5, so the default jitter of -24 to 24 does not reach
                // the clamp below.
                const double smooth =
                    127.5 + 100.0 * std::sin(phase + ch + x * 0.013 * (ch + 1) + y * 0.021 * (3 - ch));
                const int jitter = amplitude ? static_cast<int>(rng() % (2 * amplitude + 1)) - amplitude : 0;
                row[3 * x + ch] = static_cast<uint8_t>(std::clamp(static_cast<int>(smooth) + jitter, 0, 255));
            }
    }
    std::vector<uint8_t> out;
    if (!cv::imencode(".jpg", image, out, {cv::IMWRITE_JPEG_QUALITY, quality}))
        throw std::runtime_error("CameraStream: the picture could not be encoded");
    return out;
}

CameraShot CameraStream::makeShot(const CameraStreamConfig& c, uint32_t k, uint32_t horizontalEncoder,
                                  uint32_t verticalEncoder, std::vector<VarnelBusLiteMessage>& out)
{
    std::mt19937_64 rng(mix(c.seed, k));
    ShotWriter w(c, rng, out);
    CameraShot shot;
    shot.kind = c.kind ? c.kind(k) : ShotKind::Good;
    shot.horizontalEncoder = horizontalEncoder;
    shot.verticalEncoder = verticalEncoder;
    shot.pictureId = c.firstPictureId + k;
    const auto [width, height] = c.size ? c.size(k) : std::pair<int, int>(640, 480);
    shot.width = width;
    shot.height = height;

    std::vector<uint8_t> enc;
    put32(enc, horizontalEncoder);
    put32(enc, verticalEncoder);
    w.add("ENC", enc);
    std::vector<uint8_t> pic;
    put32(pic, shot.pictureId);
    w.add("PIC", pic);

    // An exposure time the registers hold exactly and a gain of their coding.
    const uint32_t exposure = 100 + static_cast<uint32_t>(rng() % 60000);
    if (c.cameraType == 1) {
        // Splits a 20-bit value over three registers: 4660 (0x1234) is written as 0x00, 0x12 and
        // 0x34.
        w.scb(0x3500, exposure >> 16 & 0xF);
        w.scb(0x3501, exposure >> 8 & 0xFF);
        w.scb(0x3502, exposure & 0xFF);
        // The high nibble has n bits set for n doublings and the low nibble counts sixteenths: n =
        // 2 with fraction 8 writes 0x38, a gain of 1.5 x 4 = 6.
        static constexpr uint32_t doublings[] = {0x00, 0x10, 0x30, 0x70, 0xF0};
        const int n = static_cast<int>(rng() % 5);
        const uint32_t fraction = static_cast<uint32_t>(rng() % 16);
        w.scb(0x350A, 0);
        w.scb(0x350B, doublings[n] | fraction);
        shot.exposureTime = exposure;
        shot.gain = (1 + fraction * 0.0625) * std::ldexp(1.0, n);
    } else {
        uint32_t r3500, r3501, r3502, r350A, r350B;
        Tz::OV8825AEG::convertExposureToRegisters(exposure, r3500, r3501, r3502);
        Tz::OV8825AEG::convertGainToRegisters(1.0 + static_cast<double>(rng() % 3000) / 100.0, r350A, r350B);
        w.scb(0x3500, r3500);
        w.scb(0x3501, r3501);
        w.scb(0x3502, r3502);
        w.scb(0x350B, r350B);
        w.scb(0x350A, r350A);
        // The truth is read back from the registers, so it includes whatever rounding their coding
        // applies to the drawn values.
        shot.exposureTime = Tz::OV8825AEG::convertExposureFromRegisters(r3500, r3501, r3502);
        shot.gain = Tz::OV8825AEG::convertGainFromRegisters(r350A, r350B);
    }

    if (shot.kind == ShotKind::Raw) {
        // A frame of type 1: its start word, data words and end word are all picture bytes.
        std::vector<uint32_t> words = {0x40000001u};
        // Ten bits for each pixel in 32-bit words, plus one word: 640 x 480 gives 96001.
        const size_t n = 1 + static_cast<size_t>(width) * static_cast<size_t>(height) * 5 / 16;
        // The mask clears the top two bits, so no data word can pass for the start or end of a
        // frame.
        for (size_t i = 0; i < n; ++i)
            words.push_back(static_cast<uint32_t>(rng() & 0x3FFFFFFF));
        words.push_back(0x80000000u | static_cast<uint32_t>(rng() & 0x3FFFFFFF));
        for (uint32_t word : words)
            putBigEndian(shot.bytes, word);
        CameraStreamConfig cor = c;
        cor.payload = CameraPayload::COR;
        ShotWriter(cor, rng, out).wordMessages("COR", words);
        return shot;
    }

    // The image has its own seed, apart from the shot's generator. A JPEG from the callback must
    // be longer than 8 bytes, or the range of the cut below is not valid.
    shot.bytes = c.jpeg ? c.jpeg(k) : makeJpeg(width, height, mix(c.seed ^ 0xC0FFEE, k), c.imageNoise, c.jpegQuality);
    std::vector<uint8_t> sent = w.garbage();
    // Lies between 4 and size - 5, so a cut piece keeps the start marker and loses the end marker.
    // It is drawn for Good shots too.
    const size_t cut = 4 + static_cast<size_t>(rng() % (shot.bytes.size() - 8));
    switch (shot.kind) {
    case ShotKind::Broken:
        shot.piece.assign(shot.bytes.begin(), shot.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        sent.insert(sent.end(), shot.piece.begin(), shot.piece.end());
        [[fallthrough]];
    case ShotKind::Good:
        sent.insert(sent.end(), shot.bytes.begin(), shot.bytes.end());
        w.picture(sent, true);
        break;
    case ShotKind::Aborted:
        sent.insert(sent.end(), shot.bytes.begin(), shot.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        // The frame gets no end word; the abort word follows instead, sent as COR whatever the
        // payload or framing.
        w.picture(sent, false);
        shot.abortWord = 0xC0000000u | static_cast<uint32_t>(rng() & 0xFF);
        w.wordMessages("COR", {shot.abortWord});
        break;
    case ShotKind::Raw: break;
    }
    return shot;
}

CameraStream::CameraStream(CameraStreamConfig config) : config_(std::move(config))
{
    // Checked before the first shot, since pieceLength divides by this limit and message lengths
    // have 16 bits.
    if (config_.maxChunk == 0 || config_.maxChunk > 65535)
        throw std::invalid_argument("CameraStream: pieces of 1 to 65535 bytes");
    for (uint32_t k = 0; k < config_.pictures; ++k) {
        const uint32_t h = config_.horizontalEncoder ? config_.horizontalEncoder(k) : k * 1000 + 17;
        const uint32_t v = config_.verticalEncoder ? config_.verticalEncoder(k) : 500 + k;
        shots_.push_back(makeShot(config_, k, h, v, messages_));
    }
}

std::vector<uint8_t> CameraStream::frames(bool stamps) const
{
    std::vector<uint8_t> out;
    ByteSink sink(out);
    Tz::VarnelBusLiteMarshaller marshaller(sink);
    marshaller.setWriteTimeStamps(stamps);
    uint32_t time = 1000;
    // Taken by value, so setTime leaves the stored messages unchanged and repeated calls stamp
    // alike: 1003, 1006, 1009 and so on.
    for (VarnelBusLiteMessage m : messages_) {
        if (stamps)
            m.setTime(time += 3);
        marshaller.marshall(m);
    }
    return out;
}

} // namespace kelvo::test
