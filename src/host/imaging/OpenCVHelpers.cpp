#include "host/imaging/OpenCVHelpers.h"

#include "host/base/Faults.h"

#include <opencv2/imgcodecs.hpp>

#include <climits>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace OpenCVHelpers {

namespace {

// True when JPEG data reaches its end-of-image marker. The JPEG decoder fills a
// picture cut inside its scan data with grey and reports success, so a cut
// file is caught here. Segment payloads are skipped by their lengths (a
// thumbnail's marker inside one does not count); bytes after the marker are
// allowed.
bool jpegIsComplete(const unsigned char* p, std::size_t n)
{
    std::size_t i = 2; // after SOI
    while (i < n) {
        if (p[i] != 0xFF) { // stray bytes before a marker: the decoder skips them too
            ++i;
            continue;
        }
        while (i < n && p[i] == 0xFF)
            ++i;
        if (i >= n)
            return false;
        const unsigned char marker = p[i++];
        if (marker == 0xD9)
            return true;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (n - i < 2)
            return false;
        const std::size_t length = static_cast<std::size_t>(p[i]) << 8 | p[i + 1];
        if (length < 2 || length > n - i)
            return false;
        i += length;
        if (marker != 0xDA)
            continue;
        // Entropy-coded data up to the next marker (not a stuffed 0 or a restart).
        while (i < n) {
            if (p[i] == 0xFF && i + 1 < n && p[i + 1] != 0x00 && p[i + 1] != 0xFF &&
                !(p[i + 1] >= 0xD0 && p[i + 1] <= 0xD7))
                break;
            ++i;
        }
    }
    return false;
}

} // namespace

cv::Mat createImageFrom(const void* bytes, std::int64_t count)
{
    if (count <= 0 || count > INT_MAX || bytes == nullptr)
        CV_Error(cv::Error::StsBadArg, "createImageFrom: no picture bytes (count " + std::to_string(count) + ")");
    const auto* p = static_cast<const unsigned char*>(bytes);
    const auto n = static_cast<std::size_t>(count);
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xD8 && !jpegIsComplete(p, n))
        CV_Error(cv::Error::StsError,
                 "createImageFrom: the JPEG data ends before its end marker (" + std::to_string(count) + " bytes)");
    const cv::Mat encoded(1, static_cast<int>(count), CV_8UC1, const_cast<unsigned char*>(p));
    cv::Mat image = cv::imdecode(encoded, cv::IMREAD_COLOR);
    // imdecode reports most decoder failures by an empty result.
    if (image.empty())
        CV_Error(cv::Error::StsError, "createImageFrom: the " + std::to_string(count) +
                                          " bytes do not decode into a picture");
    CV_Assert(image.type() == CV_8UC3);
    return image;
}

cv::Mat createImage(int width, int height, int type)
{
    if (host::faults().hit("image.create"))
        return {};
    if (width < 1 || height < 1 || CV_MAT_CN(type) > 4)
        return {};
    try {
        return cv::Mat::zeros(height, width, type);
    } catch (const cv::Exception&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

void dumpImage(const Kr_1_1::String& path, const cv::Mat& image, int format)
{
    if (host::faults().hit("image.write"))
        throw std::runtime_error("The image could not be written to " + path.toUtf8() + " (fault point).");
    const char* ext = nullptr;
    switch (format) {
    case Tz::ImageExporter::FORMAT_BMP: ext = ".bmp"; break;
    case Tz::ImageExporter::FORMAT_JPEG: ext = ".jpg"; break;
    case Tz::ImageExporter::FORMAT_TIFF: ext = ".tif"; break;
    case Tz::ImageExporter::FORMAT_PPM: ext = ".ppm"; break;
    case Tz::ImageExporter::FORMAT_PNG: ext = ".png"; break;
    default: throw std::runtime_error("Unknown image format " + std::to_string(format) + ".");
    }
    if (image.empty())
        throw std::runtime_error("An empty image cannot be written to " + path.toUtf8() + ".");
    std::vector<unsigned char> bytes;
    if (!cv::imencode(ext, image, bytes))
        throw std::runtime_error("The image could not be encoded for " + path.toUtf8() + ".");
    std::ofstream out(std::filesystem::path(path.toUtf8()), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw std::runtime_error("The image could not be written to " + path.toUtf8() + ".");
}

} // namespace OpenCVHelpers
