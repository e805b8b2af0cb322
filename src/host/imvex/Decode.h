#pragma once
// The stand-in imaging library's image decoder: baseline TIFF (also with raw-format tags),
// JPEG and PNG through OpenCV; an uncompressed CFA TIFF (photometric 32803, 8 or 16 bits, a
// 2 x 2 pattern) through libtiff, demosaiced and scaled by its black and white levels.
// Anything else, and pictures above MAX_PIXELS, is not decoded; the header alone decides that,
// so an oversized picture allocates nothing.
#include <opencv2/core.hpp>

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace host::imvex {

inline constexpr uint64_t MAX_PIXELS = uint64_t{1} << 27;
inline constexpr uint64_t MAX_STREAM_BYTES = uint64_t{512} << 20;

struct DecodedImage {
    cv::Mat bgr;      // 8UC3; empty when not decoded
    std::string why;  // why not, for the log
    explicit operator bool() const noexcept { return !bgr.empty(); }
};

DecodedImage decodeImage(const std::vector<char>& bytes);
// Reads the stream whole (at most MAX_STREAM_BYTES), then decodeImage.
DecodedImage decodeImage(std::istream& stream);

} // namespace host::imvex
