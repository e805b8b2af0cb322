/*
 * Turns the bytes of a TIFF, PNG or JPEG into an 8-bit BGR picture, or into an empty picture with
 * the reason as text. A stream is first gathered into memory under a size limit. The format is
 * told from the leading bytes, and the announced size is checked against MAX_PIXELS before pixels
 * are decoded. TIFFs holding raw colour filter samples are read with libtiff and demosaiced here;
 * the other pictures go to the OpenCV helper.
 */
#include "host/imvex/Decode.h"

#include "host/imaging/OpenCVHelpers.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>

namespace host::imvex {

namespace {

// libtiff reads from the bytes in memory.
struct Memory {
    // Borrowed: the bytes must stay alive and unmoved while a TIFF handle reads from them.
    const char* data;
    toff_t size;
    toff_t pos = 0;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t n)
{
    auto* m = static_cast<Memory*>(h);
    // Seeking past the end is allowed, so this test also keeps the unsigned size - pos below from
    // wrapping.
    if (n <= 0 || m->pos >= m->size)
        return 0;
    const toff_t count = std::min<toff_t>(static_cast<toff_t>(n), m->size - m->pos);
    std::memcpy(buf, m->data + m->pos, count);
    m->pos += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t memWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t memSeek(thandle_t h, toff_t off, int whence)
{
    auto* m = static_cast<Memory*>(h);
    toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
    // An offset that would wrap the 64-bit position is refused, and the position stays where it
    // was.
    if (off > UINT64_MAX - base)
        return static_cast<toff_t>(-1);
    m->pos = base + off;
    return m->pos;
}
// There is nothing to release, since the bytes belong to the caller.
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<Memory*>(h)->size; }
// Reporting no mapping makes libtiff fetch its data through memRead.
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

// Decoding problems are results here, not messages on standard error.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The handle keeps the address of mem, so mem must outlive it; decodeImage declares mem first, and
// the handle is therefore closed first.
TiffPtr openTiff(Memory& mem)
{
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, &quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, &quiet, nullptr);
    // Limits a single libtiff allocation to 64 MiB, so that a damaged tag with a huge count fails
    // instead of claiming the memory.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, 64 << 20);
    TIFF* t = TIFFClientOpenExt("image", "rm", &mem, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap,
                                opts);
    // libtiff has taken over the settings by now, so the options can go whether or not the open
    // succeeded.
    TIFFOpenOptionsFree(opts);
    return TiffPtr(t);
}

bool isTiff(const std::vector<char>& b)
{
    // 42 in the byte order named by the first two bytes marks a classic TIFF; BigTIFF carries 43
    // and ends up as an unknown format.
    return b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                             (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42));
}
bool isPng(const std::vector<char>& b)
{
    static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return b.size() >= 8 && std::memcmp(b.data(), sig, 8) == 0;
}
bool isJpeg(const std::vector<char>& b)
{
    return b.size() >= 3 && static_cast<uint8_t>(b[0]) == 0xFF && static_cast<uint8_t>(b[1]) == 0xD8;
}

// The caller must make sure that at + 1 is inside b. The casts stop bytes above 127 from being
// sign-extended: 0x01 0x90 gives 400.
uint32_t be16(const std::vector<char>& b, size_t at)
{
    return uint32_t{static_cast<uint8_t>(b[at])} << 8 | static_cast<uint8_t>(b[at + 1]);
}

// The size a PNG's header announces; false when there is none.
bool pngSize(const std::vector<char>& b, uint64_t& w, uint64_t& h)
{
    // IHDR has to be the first chunk: after the 8 signature bytes come its length, its name at 12,
    // the width at 16 and the height at 20, which ends at byte 24.
    if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0)
        return false;
    w = be16(b, 16) << 16 | be16(b, 18);
    h = be16(b, 20) << 16 | be16(b, 22);
    return true;
}

// The size of a JPEG's first frame header, found by walking the segments.
bool jpegSize(const std::vector<char>& b, uint64_t& w, uint64_t& h)
{
    size_t at = 2;
    while (at + 4 <= b.size()) {
        if (static_cast<uint8_t>(b[at]) != 0xFF)
            return false;
        const uint8_t marker = static_cast<uint8_t>(b[at + 1]);
        // A marker may be preceded by any number of 0xFF fill bytes; stepping by one keeps the
        // last of them as the marker's start.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // These markers stand alone, without a length field to skip by.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const uint32_t len = be16(b, at + 2);
        // The length counts its own two bytes, so a smaller one is malformed.
        if (len < 2)
            return false;
        // The range C0 to CF holds the frame headers except for C4 (Huffman tables), C8 (reserved)
        // and CC (arithmetic coding conditioning).
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (at + 9 > b.size())
                return false;
            // After the marker, the length and one precision byte the height comes before the
            // width.
            h = be16(b, at + 5);
            w = be16(b, at + 7);
            return true;
        }
        // A segment at 2 with length 16 leads to 20. Each step moves forward, so the walk ends.
        at += 2 + len;
    }
    return false;
}

DecodedImage skipped(std::string why) { return DecodedImage{cv::Mat(), std::move(why)}; }

// An uncompressed CFA picture: the samples scaled by the black and white levels, then
// demosaiced.
DecodedImage readCfa(TIFF* t, uint32_t w, uint32_t h, uint64_t available)
{
    uint16_t bits = 0, spp = 1, compression = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    if (compression != COMPRESSION_NONE)
        return skipped("compressed CFA picture");
    if ((bits != 8 && bits != 16) || spp != 1 || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(t))
        return skipped("unsupported CFA layout");
    uint16_t* dim = nullptr;
    uint16_t count = 0;
    uint8_t* pattern = nullptr;
    if (!TIFFGetField(t, TIFFTAG_CFAREPEATPATTERNDIM, &dim) || !dim || dim[0] != 2 || dim[1] != 2 ||
        !TIFFGetField(t, TIFFTAG_CFAPATTERN, &count, &pattern) || count != 4 || !pattern)
        return skipped("CFA picture without a 2 x 2 pattern");
    // OpenCV names a Bayer pattern by its second row's second and third pixel.
    int code = -1;
    // The pattern's codes are 0 red, 1 green, 2 blue, row by row. For 0, 1, 1, 2 the second row
    // runs green, blue, green, so its second and third pixels are blue and green: BayerBG.
    const auto is = [&](int a, int b, int c, int d) {
        return pattern[0] == a && pattern[1] == b && pattern[2] == c && pattern[3] == d;
    };
    if (is(0, 1, 1, 2))
        code = cv::COLOR_BayerBG2BGR;
    else if (is(2, 1, 1, 0))
        code = cv::COLOR_BayerRG2BGR;
    else if (is(1, 0, 2, 1))
        code = cv::COLOR_BayerGB2BGR;
    else if (is(1, 2, 0, 1))
        code = cv::COLOR_BayerGR2BGR;
    if (code < 0 || w < 2 || h < 2)
        return skipped("unsupported CFA pattern");
    // The default white is the largest sample, 255 or 65535. Of several black or white levels just
    // the first is used, for all samples.
    double black = 0.0, white = static_cast<double>((1u << bits) - 1);
    float* blackLevels = nullptr;
    if (TIFFGetField(t, TIFFTAG_BLACKLEVEL, &count, &blackLevels) && count >= 1 && blackLevels)
        black = blackLevels[0];
    uint32_t* whiteLevels = nullptr;
    if (TIFFGetField(t, TIFFTAG_WHITELEVEL, &count, &whiteLevels) && count >= 1 && whiteLevels)
        white = whiteLevels[0];
    // Written as a negation so that a NaN black level is refused too; it also rules out a zero
    // divisor in the scaling.
    if (!(white > black))
        return skipped("CFA picture whose white level is not above its black level");
    // TIFFReadScanline writes a whole scanline into a row of raw, so the two must have the same
    // number of bytes.
    if (static_cast<uint64_t>(TIFFScanlineSize64(t)) != uint64_t{w} * (bits / 8))
        return skipped("unsupported CFA layout");
    // Uncompressed: a picture whose samples cannot all be there is cut short; refused before
    // its buffer is made.
    if (uint64_t{w} * h * (bits / 8) > available)
        return skipped("CFA picture cut short");

    cv::Mat raw(static_cast<int>(h), static_cast<int>(w), bits == 8 ? CV_8UC1 : CV_16UC1);
    // The check above compares with the size of the whole file, headers included, so missing
    // samples can still show up here.
    for (uint32_t y = 0; y < h; ++y)
        if (TIFFReadScanline(t, raw.ptr(static_cast<int>(y)), y, 0) < 0)
            return skipped("CFA picture cut short");
    cv::Mat scaled;
    // With black 100 and white 1120 the factor is 0.25 and the offset -25, so 500 becomes 100.
    // Samples outside the levels saturate to 0 or 255.
    raw.convertTo(scaled, CV_8U, 255.0 / (white - black), -black * 255.0 / (white - black));
    DecodedImage out;
    cv::cvtColor(scaled, out.bgr, code);
    return out;
}

} // namespace

DecodedImage decodeImage(const std::vector<char>& bytes)
{
    uint64_t w = 0, h = 0;
    if (isTiff(bytes)) {
        Memory mem{bytes.data(), bytes.size()};
        TiffPtr t = openTiff(mem);
        if (!t)
            return skipped("TIFF that does not open");
        uint32_t tw = 0, th = 0;
        uint16_t photometric = 0;
        if (!TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &tw) || !TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &th))
            return skipped("TIFF without a size");
        if (tw == 0 || th == 0 || uint64_t{tw} * th > MAX_PIXELS)
            return skipped("picture of " + std::to_string(tw) + " x " + std::to_string(th) + " pixels");
        // Any other TIFF leaves this block with its size checked and is decoded from the start by
        // the helper below.
        if (TIFFGetField(t.get(), TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_CFA)
            return readCfa(t.get(), tw, th, bytes.size());
    } else if (isPng(bytes)) {
        if (!pngSize(bytes, w, h))
            return skipped("PNG without a header");
    } else if (isJpeg(bytes)) {
        if (!jpegSize(bytes, w, h))
            return skipped("JPEG without a frame header");
    } else {
        return skipped("unknown picture format");
    }
    // For a TIFF w and h are still 0, hence the exception. Both sides have at most 32 bits, so the
    // product fits into 64.
    if (!isTiff(bytes) && (w == 0 || h == 0 || w * h > MAX_PIXELS))
        return skipped("picture of " + std::to_string(w) + " x " + std::to_string(h) + " pixels");
    DecodedImage out;
    try {
        // The host's decoder: a JPEG cut short is refused, not filled with grey.
        out.bgr = OpenCVHelpers::createImageFrom(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    } catch (const cv::Exception& e) {
        return skipped(std::string("undecodable picture: ") + e.what());
    }
    // Callers can rely on three 8-bit channels whenever the picture is not empty.
    if (out.bgr.empty() || out.bgr.type() != CV_8UC3)
        return skipped("undecodable picture");
    return out;
}

DecodedImage decodeImage(std::istream& stream)
{
    std::vector<char> bytes;
    char buf[1 << 16];
    while (stream) {
        stream.read(buf, sizeof buf);
        // The last, partial read sets the stream's fail state but still delivers bytes; gcount
        // lets them be kept before the loop ends.
        const std::streamsize n = stream.gcount();
        if (n <= 0)
            break;
        // Tested before the insertion, so the buffer never holds more than the limit.
        if (bytes.size() + static_cast<uint64_t>(n) > MAX_STREAM_BYTES)
            return skipped("picture stream above 512 MiB");
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return decodeImage(bytes);
}

} // namespace host::imvex
