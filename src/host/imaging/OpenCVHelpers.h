#pragma once
// Picture decoding for the host's picture objects, the image factory that takes the place of
// the C interface's cvCreateImage, and image export.
#include "host/base/String.h"

#include <opencv2/core.hpp>

#include <cstdint>

namespace Tz {
namespace ImageExporter {
// The export formats by value; the library writes 4 (PNG).
enum ImageFormat : int { FORMAT_BMP = 0, FORMAT_JPEG = 1, FORMAT_TIFF = 2, FORMAT_PPM = 3, FORMAT_PNG = 4 };
} // namespace ImageExporter
} // namespace Tz

namespace OpenCVHelpers {

// Decodes exactly count encoded bytes (any format OpenCV reads) into an 8-bit
// three-channel image in blue, green, red order; the bytes are not copied.
// Bytes that do not decode, JPEG data cut before its end marker (which the
// decoder would fill with grey), a null pointer, a count below 1 or beyond
// INT_MAX throw cv::Exception. Pictures larger than the process's
// OPENCV_IO_MAX_IMAGE_PIXELS fail in the header, before any allocation.
cv::Mat createImageFrom(const void* bytes, std::int64_t count);

// A new zeroed image of width x height of an OpenCV type (one float channel by default), or
// an empty Mat when it is not made: a width or height below 1, a bad type, memory that is not
// there, or the fault point "image.create". Every call counts as a hit of that point.
cv::Mat createImage(int width, int height, int type = CV_32FC1);

// Writes an image to path in the given format (whatever the path's extension says). Throws
// std::runtime_error (cv::Exception from the encoder) when the format is unknown, the image
// empty or not encodable, the file cannot be written, or the fault point "image.write" fails.
void dumpImage(const Kr_1_1::String& path, const cv::Mat& image, int format);

} // namespace OpenCVHelpers
