/*
 * Makes test pictures whose colour depends only on viewing direction, and packs them as TIFF bytes
 * in memory with a matching JSON index. The renderer turns each pixel into a direction through the
 * camera model and asks the texture for its colour. The writer then stores that BGR picture either
 * as plain RGB or as a one-channel colour mosaic, with libtiff calling back into a byte buffer
 * instead of a file. Index and image names share one naming function, so the entries match files
 * named with it.
 */
#include "synthetic/OrvixImages.h"

#include "host/imvex/Camera.h"

#include <json/value.h>
#include <json/writer.h>

#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace kelvo::test {

// Only the direction of d counts, not its length, because both angles come from atan2. phi enters
// the waves with whole-number factors, so the bands join without a seam at +-pi. For (1, 0, 0)
// both angles are 0 and, with the checker, the colour is (163, 218, 163).
Kr_1_1::Vec3d<double> AnalyticTexture::colour(const Kr_1_1::Vec3d<double>& d) const
{
    const double phi = std::atan2(d.y, d.x);
    const double psi = std::atan2(d.z, std::hypot(d.x, d.y));
    constexpr double cell = 5.0 * std::numbers::pi / 180.0;
    double bias = 0.0;
    if (checker)
        bias = (static_cast<int64_t>(std::floor(phi / cell)) + static_cast<int64_t>(std::floor(psi / cell))) % 2 == 0
                   ? 35.0
                   : -35.0;
    const auto clamp = [](double v) { return std::clamp(v, 0.0, 254.0); };
    return {clamp(128.0 + 55.0 * std::sin(2.0 * phi + psi) + bias), clamp(128.0 + 55.0 * std::cos(3.0 * psi + phi) + bias),
            clamp(128.0 + 55.0 * std::sin(phi - 2.0 * psi) + bias)};
}

// The order is reversed here because OpenCV pictures hold blue first.
cv::Vec3b AnalyticTexture::colourAt(const double3& d)
{
    AnalyticTexture t;
    t.checker = true;
    const Kr_1_1::Vec3d<double> c = t.colour(Kr_1_1::Vec3d<double>(d.x, d.y, d.z));
    const auto byte = [](double v) { return static_cast<uint8_t>(std::lround(v)); };
    return cv::Vec3b(byte(c.z), byte(c.y), byte(c.x));
}

cv::Mat renderOrvixImage(const std::array<double, 12>& pose, double yaw, int width, int height, double hfov)
{
    const host::imvex::Camera cam(pose, yaw, width, height, hfov);
    cv::Mat out(height, width, CV_8UC3);
    // c = M p with M = P Rz(-yaw) a rotation, so p = M^T c.
    const std::array<double, 12>& m = cam.m;
    for (int v = 0; v < height; ++v)
        for (int u = 0; u < width; ++u) {
            // The camera looks along +x with y to the left and z up, so both offsets shrink as u
            // and v grow. The pixel at (cx, cy) looks along (1, 0, 0).
            const double3 c{1.0, (cam.cx - u) / cam.f, (cam.cy - v) / cam.f};
            // m is 3 x 4 by rows, so 0, 4, 8 is the first column, as the transpose needs. The
            // translation in 3, 7 and 11 is left out because the texture depends on direction
            // alone.
            const double3 p{m[0] * c.x + m[4] * c.y + m[8] * c.z, m[1] * c.x + m[5] * c.y + m[9] * c.z,
                            m[2] * c.x + m[6] * c.y + m[10] * c.z};
            out.at<cv::Vec3b>(v, u) = AnalyticTexture::colourAt(p);
        }
    return out;
}

namespace {

// libtiff writes into a growing byte block.
struct Sink {
    std::vector<char> bytes;
    toff_t pos = 0;
};
tmsize_t sinkRead(thandle_t h, void* buf, tmsize_t n)
{
    auto* s = static_cast<Sink*>(h);
    // A position at or past the end reads as end of file; this test also keeps the subtraction
    // below from wrapping.
    if (s->pos >= s->bytes.size())
        return 0;
    const size_t count = std::min<size_t>(static_cast<size_t>(n), s->bytes.size() - s->pos);
    std::memcpy(buf, s->bytes.data() + s->pos, count);
    s->pos += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t sinkWrite(thandle_t h, void* buf, tmsize_t n)
{
    auto* s = static_cast<Sink*>(h);
    // The block grows only when a write passes its end. libtiff also goes back to fill in offsets,
    // and those writes replace bytes in place.
    if (s->pos + static_cast<size_t>(n) > s->bytes.size())
        s->bytes.resize(s->pos + static_cast<size_t>(n));
    std::memcpy(s->bytes.data() + s->pos, buf, static_cast<size_t>(n));
    s->pos += static_cast<size_t>(n);
    return n;
}
toff_t sinkSeek(thandle_t h, toff_t off, int whence)
{
    auto* s = static_cast<Sink*>(h);
    const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->bytes.size();
    // toff_t is unsigned, but a negative offset still works by wrapping: -4 from an end of 100
    // gives 96. Seeking past the end does not grow the block; a later write does, with zeros in
    // the gap.
    s->pos = base + off;
    return s->pos;
}
// Nothing to release: the Sink belongs to writeOrvixImage(), which still needs the bytes after the
// close.
int sinkClose(thandle_t) { return 0; }
toff_t sinkSize(thandle_t h) { return static_cast<Sink*>(h)->bytes.size(); }
// Returning 0 says that mapping is not available, so libtiff uses the read callback.
int sinkMap(thandle_t, void**, toff_t*) { return 0; }
void sinkUnmap(thandle_t, void*, toff_t) {}

} // namespace

std::vector<char> writeOrvixImage(const cv::Mat& bgr, OrvixImageForm form)
{
    if (bgr.type() != CV_8UC3 || bgr.empty())
        throw std::invalid_argument("writeOrvixImage wants an 8-bit BGR picture");
    Sink sink;
    TIFF* t = TIFFClientOpen("orvix", "w", &sink, sinkRead, sinkWrite, sinkSeek, sinkClose, sinkSize, sinkMap,
                             sinkUnmap);
    if (!t)
        throw std::runtime_error("libtiff cannot write");
    const auto w = static_cast<uint32_t>(bgr.cols), h = static_cast<uint32_t>(bgr.rows);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // TIFFSetField is variadic and converts nothing, so each argument must already have the type
    // libtiff expects for the tag.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16u);
    const bool cfa = form == OrvixImageForm::CfaRggb || form == OrvixImageForm::CfaBggr ||
                     form == OrvixImageForm::CfaCompressed;
    bool ok = true;
    if (!cfa) {
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        if (form == OrvixImageForm::TaggedRgb) {
            const uint8_t version[4] = {1, 4, 0, 0};
            TIFFSetField(t, TIFFTAG_DNGVERSION, version);
            // Levels 0 and 255 span the full 8-bit range, so applying them leaves the pixels
            // unchanged.
            const float black[1] = {0.0f};
            TIFFSetField(t, TIFFTAG_BLACKLEVEL, 1, black);
            const uint32_t white[1] = {255};
            TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, white);
        }
        std::vector<uint8_t> row(3 * w);
        for (uint32_t y = 0; y < h && ok; ++y) {
            const auto* src = bgr.ptr<cv::Vec3b>(static_cast<int>(y));
            for (uint32_t x = 0; x < w; ++x) {
                row[3 * x] = src[x][2];
                row[3 * x + 1] = src[x][1];
                row[3 * x + 2] = src[x][0];
            }
            ok = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
        }
    } else {
        constexpr double black = 256.0, white = 65000.0;
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
        TIFFSetField(t, TIFFTAG_COMPRESSION, form == OrvixImageForm::CfaCompressed ? COMPRESSION_LZW : COMPRESSION_NONE);
        const uint16_t dim[2] = {2, 2};
        TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dim);
        // 0 red, 1 green, 2 blue
        const uint8_t rggb[4] = {0, 1, 1, 2}, bggr[4] = {2, 1, 1, 0};
        const uint8_t* pattern = form == OrvixImageForm::CfaBggr ? bggr : rggb;
        TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
        const float blackLevel[1] = {static_cast<float>(black)};
        TIFFSetField(t, TIFFTAG_BLACKLEVEL, 1, blackLevel);
        const uint32_t whiteLevel[1] = {static_cast<uint32_t>(white)};
        TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, whiteLevel);
        std::vector<uint16_t> row(w);
        for (uint32_t y = 0; y < h && ok; ++y) {
            const auto* src = bgr.ptr<cv::Vec3b>(static_cast<int>(y));
            for (uint32_t x = 0; x < w; ++x) {
                // The pattern repeats every two rows and columns. With BGGR the pixel (0, 0) gives
                // 2, blue, which is channel 2 - 2 = 0 of the BGR source.
                const int colour = pattern[2 * (y % 2) + x % 2];  // 0 r, 1 g, 2 b
                const double v = src[x][2 - colour] / 255.0;
                // Maps 0 to the black level and 255 to the white level; 128 becomes 32755.
                row[x] = static_cast<uint16_t>(std::lround(black + v * (white - black)));
            }
            ok = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
        }
    }
    // Closing comes before the error check so that the handle is freed either way. It also writes
    // out the last strip and the directory, so the bytes are complete only after it.
    TIFFClose(t);
    if (!ok)
        throw std::runtime_error("libtiff cannot write");
    // A member of a local is not moved implicitly, so without std::move the whole block would be
    // copied.
    return std::move(sink.bytes);
}

// Two digits are a minimum: 7 gives img07.tif and 100 gives img100.tif.
std::string orvixImageName(int k)
{
    char name[32];
    std::snprintf(name, sizeof name, "img%02d.tif", k);
    return name;
}

std::string orvixIndexText(int n, const std::string& serial, const std::string& mount)
{
    Json::Value index(Json::objectValue);
    index["_version"] = "1.0";
    index["orvix"]["serialNumber"] = serial;
    index["mountId"] = mount;
    // max() avoids dividing by zero when there are no images.
    index["stepSize"]["value"] = 2.0 * std::numbers::pi / std::max(n, 1);
    index["stepSize"]["unit"] = "radian";
    Json::Value angles(Json::objectValue);
    // The values are step counts, not radians: with n = 8 the step is 0.785, so image 3 stands at
    // 2.356.
    for (int k = 0; k < n; ++k)
        angles[orvixImageName(k)] = k;
    index["horAngles"] = angles;
    Json::StreamWriterBuilder w;
    w["indentation"] = "  ";
    return Json::writeString(w, index);
}

} // namespace kelvo::test
