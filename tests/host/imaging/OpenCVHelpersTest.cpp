/*
 * Checks createImageFrom against OpenCV's own decoder on good pictures, and requires cv::Exception
 * for cut, garbage, empty or oversized input. Pictures are made in memory from a seeded generator,
 * so no sample files are needed. For the size limit, helpers build a small PNG whose header claims
 * huge dimensions, and an allocator that records requests shows that the refusal comes before the
 * pixel buffer is requested.
 */
#include "host/imaging/OpenCVHelpers.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using OpenCVHelpers::createImageFrom;
using Bytes = std::vector<unsigned char>;

namespace {

cv::Mat testPicture(int type)
{
    cv::Mat m(48, 64, type);
    // The fixed seed gives the same pixels on each call, so a failure can be repeated.
    cv::RNG rng(3);
    rng.fill(m, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65535 : 255);
    return m;
}

Bytes encode(const std::string& ext, const cv::Mat& m, const std::vector<int>& params = {})
{
    Bytes out;
    EXPECT_TRUE(cv::imencode(ext, m, out, params));
    return out;
}

// The CRC that PNG requires, one bit at a time: the register starts as all ones and is inverted at
// the end. A wrong checksum could make the decoder refuse the file before its size matters.
std::uint32_t crc32(const unsigned char* p, std::size_t n)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // The mask 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// PNG stores numbers with the high byte first: 0x01020304 is appended as 01 02 03 04.
void put32(Bytes& b, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<unsigned char>(v >> s));
}

void chunk(Bytes& png, const char* type, const Bytes& data)
{
    // The checksum covers the type and the data, while the length field counts the data alone, so
    // both go into one buffer first.
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    put32(png, static_cast<std::uint32_t>(data.size()));
    png.insert(png.end(), body.begin(), body.end());
    put32(png, crc32(body.data(), body.size()));
}

// A well-formed PNG claiming width x height RGB pixels, with the data of one black pixel.
Bytes pngClaiming(std::uint32_t width, std::uint32_t height)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    // Bit depth 8 and color type 2 (RGB), then the standard compression and filter methods and no
    // interlacing.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk(png, "IHDR", ihdr);
    // One row of one RGB pixel is a filter byte and three samples, four bytes in all. That is
    // complete for 1 x 1 and far too short for larger claims.
    chunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x60, 0x60, 0x60, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01}); // 4 zero bytes
    chunk(png, "IEND", {});
    return png;
}

// Records the largest Mat buffer requested while it is installed.
class LargestAllocation : public cv::MatAllocator {
public:
    // The previous allocator is read in the initializer list, before the body installs this one,
    // so the destructor can put it back.
    LargestAllocation() : std_(cv::Mat::getStdAllocator()), previous_(cv::Mat::getDefaultAllocator())
    {
        cv::Mat::setDefaultAllocator(this);
    }
    ~LargestAllocation() override { cv::Mat::setDefaultAllocator(previous_); }

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        std::size_t total = CV_ELEM_SIZE(type);
        for (int i = 0; i < dims; ++i)
            total *= static_cast<std::size_t>(sizes[i]);
        // Recorded before forwarding, so a request counts even if the allocation then fails.
        largest = std::max(largest, total);
        cv::UMatData* u = std_->allocate(dims, sizes, type, data, step, flags, usage);
        // Makes the buffer's release come back to this object, so a Mat allocated through it must
        // not outlive it.
        if (u)
            u->currAllocator = this;
        return u;
    }
    bool allocate(cv::UMatData* u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return std_->allocate(u, flags, usage);
    }
    void deallocate(cv::UMatData* u) const override { std_->deallocate(u); }

    // Mutable because OpenCV calls allocate through a const interface.
    mutable std::size_t largest = 0;

private:
    cv::MatAllocator* std_;
    cv::MatAllocator* previous_;
};

} // namespace

TEST(CreateImageFrom, DecodesLikeImdecodeIntoThreeChannelBgr)
{
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"JPEG", encode(".jpg", testPicture(CV_8UC3))},
        {"progressive JPEG", encode(".jpg", testPicture(CV_8UC3), {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"JPEG with restart markers", encode(".jpg", testPicture(CV_8UC3), {cv::IMWRITE_JPEG_RST_INTERVAL, 2})},
        {"PNG", encode(".png", testPicture(CV_8UC3))},
        {"grey PNG", encode(".png", testPicture(CV_8UC1))},
        {"16-bit PNG", encode(".png", testPicture(CV_16UC3))},
        {"PNG with alpha", encode(".png", testPicture(CV_8UC4))},
        {"BMP", encode(".bmp", testPicture(CV_8UC3))},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // IMREAD_COLOR turns grey into three channels, cuts 16 bits to 8 and drops alpha, which is
        // what the function must match.
        const cv::Mat reference = cv::imdecode(k.bytes, cv::IMREAD_COLOR);
        ASSERT_FALSE(reference.empty());
        // Bytes after the picture are not read: count bounds the data.
        Bytes padded = k.bytes;
        // The padding makes the buffer longer than the count passed next, which still names the
        // picture's own size.
        padded.insert(padded.end(), 64, 0xAB);
        const cv::Mat image = createImageFrom(padded.data(), static_cast<std::int64_t>(k.bytes.size()));
        ASSERT_EQ(image.type(), CV_8UC3);
        // cv::Size is width by height, while testPicture creates its Mat as 48 rows by 64 columns.
        ASSERT_EQ(image.size(), cv::Size(64, 48));
        // A maximum difference of 0 means that each sample is identical.
        EXPECT_EQ(cv::norm(image, reference, cv::NORM_INF), 0.0);
    }
}

TEST(CreateImageFrom, TruncatedOrGarbageBytesThrow)
{
    const Bytes jpeg = encode(".jpg", testPicture(CV_8UC3));
    const Bytes png = encode(".png", testPicture(CV_8UC3));
    for (const Bytes* full : {&jpeg, &png}) {
        for (double share : {0.01, 0.1, 0.5, 0.9, 0.999}) {
            SCOPED_TRACE((full == &jpeg ? "JPEG cut at " : "PNG cut at ") + std::to_string(share));
            const auto n = static_cast<std::int64_t>(full->size() * share);
            EXPECT_THROW(createImageFrom(full->data(), n), cv::Exception);
        }
        // The end marker alone missing.
        EXPECT_THROW(createImageFrom(full->data(), static_cast<std::int64_t>(full->size()) - 2), cv::Exception);
    }
    const Bytes garbage(500, 0x5A);
    EXPECT_THROW(createImageFrom(garbage.data(), 500), cv::Exception);
    EXPECT_THROW(createImageFrom(jpeg.data(), 0), cv::Exception);
    EXPECT_THROW(createImageFrom(jpeg.data(), -1), cv::Exception);
    EXPECT_THROW(createImageFrom(nullptr, 100), cv::Exception);
}

TEST(CreateImageFrom, OversizedHeaderThrowsBeforeAllocating)
{
    // The test does not set the limit itself: the variable has to be in the environment when the
    // program starts, and without it the smaller claim would not be refused for its size.
    const char* limit = std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS");
    ASSERT_NE(limit, nullptr);
    EXPECT_STREQ(limit, "134217728");
    // 10^10 pixels, and 2 x 10^8: above the test limit of 2^27 but below OpenCV's own default.
    for (auto [w, h] : std::array<std::pair<std::uint32_t, std::uint32_t>, 2>{{{100000, 100000}, {20000, 10000}}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const Bytes png = pngClaiming(w, h);
        // Created anew in each round, so its maximum starts at 0 and the usual allocator is back
        // afterwards.
        LargestAllocation watch;
        EXPECT_THROW(createImageFrom(png.data(), static_cast<std::int64_t>(png.size())), cv::Exception);
        // The smaller claim would need 600 million bytes for its pixels, so staying under 1 MiB
        // shows that no such buffer was requested.
        EXPECT_LT(watch.largest, std::size_t(1) << 20);
    }
    // The crafted file itself is sound: claiming its true size of one pixel, it decodes.
    const Bytes small = pngClaiming(1, 1);
    const cv::Mat one = createImageFrom(small.data(), static_cast<std::int64_t>(small.size()));
    EXPECT_EQ(one.size(), cv::Size(1, 1));
}
