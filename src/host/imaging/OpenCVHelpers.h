#pragma once
// Picture decoding for the host's picture objects.
#include <opencv2/core.hpp>

#include <cstdint>

namespace OpenCVHelpers {

// Decodes exactly count encoded bytes (any format OpenCV reads) into an 8-bit
// three-channel image in blue, green, red order; the bytes are not copied.
// Bytes that do not decode, JPEG data cut before its end marker (which the
// decoder would fill with grey), a null pointer, a count below 1 or beyond
// INT_MAX throw cv::Exception. Pictures larger than the process's
// OPENCV_IO_MAX_IMAGE_PIXELS fail in the header, before any allocation.
cv::Mat createImageFrom(const void* bytes, std::int64_t count);

} // namespace OpenCVHelpers
