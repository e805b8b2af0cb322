// The picture API of the stand-in: encoded bytes, the current bitmap through the custom data,
// and the packed bitmap with its bilinear lookup (against OpenCV's bilinear remap).
#include "host/base/Exceptions.h"
#include "host/base/MemBlock.h"
#include "host/model/BitmapPS.h"
#include "host/model/Colorizers.h"
#include "host/model/Picture.h"
#include "host/testkit/FaultScope.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using Tz::BitmapPS;
using Tz::Picture;

TEST(PictureApi, EncodedBytesAreACopyAndSetTheirLength)
{
    // A new picture has no encoded bytes, and with no storage loader installed loadEncodedData
    // returns 0.
    Kr_1_1::SmartPtr<Picture> p(new Picture);
    EXPECT_FALSE(p->getEncodedData());
    EXPECT_EQ(p->loadEncodedData(), 0);
    unsigned char bytes[5] = {1, 2, 3, 4, 5};
    p->setEncodedData(bytes, sizeof bytes);
    // The caller's array changes after the call, so reading 1 rather than 9 below shows that the
    // picture holds its own bytes.
    bytes[0] = 9;
    ASSERT_TRUE(p->getEncodedData());
    EXPECT_EQ(p->getEncodedData()->data()[0], 1);
    EXPECT_EQ(p->getAttrValue<int32_t>(Picture::ENCODED_LENGTH_ATTR), 5);
    // A null pointer drops the data and its length is ignored: 3 is passed, yet the length
    // attribute goes back to 0.
    p->setEncodedData(nullptr, 3);
    EXPECT_FALSE(p->getEncodedData());
    EXPECT_EQ(p->getAttrValue<int32_t>(Picture::ENCODED_LENGTH_ATTR), 0);

    // The loader is set through a free function and not on one picture, so it stays in force until
    // it is replaced. Its return value is handed through by loadEncodedData: 5 comes back although
    // 2 bytes were stored.
    host::setPictureStorageLoader([](Picture& q) {
        q.setEncodedData("ab", 2);
        return 5;
    });
    EXPECT_EQ(p->loadEncodedData(), 5);
    EXPECT_EQ(p->getAttrValue<int32_t>(Picture::ENCODED_LENGTH_ATTR), 2);
    // Without this reset a later loadEncodedData in the same process would still call the lambda
    // above.
    host::setPictureStorageLoader(nullptr);

    p->setOrientationType(100);
    EXPECT_EQ(p->getAttrValue<int32_t>(Picture::ORIENTATION_TYPE_ATTR), 100);
}

TEST(PictureApi, GetImageLoadsThroughTheCustomDataAndKeepsTheBitmapOnSuccess)
{
    // Answers with the code the test sets, counts its calls, and keeps one bitmap so that the test
    // can compare identity and not just content.
    struct Data : Picture::CustomData {
        int code = 0;
        int calls = 0;
        Kr_1_1::SmartPtr<BitmapPS> bitmap{new BitmapPS(3, 2)};
        std::pair<int, Kr_1_1::SmartPtr<BitmapPS>> loadData(Kr_1_1::SVec2d<int> size, bool reload) override
        {
            ++calls;
            // Both ways into this function, loadData and getImage(true), are expected to pass the
            // same size and no reload.
            EXPECT_EQ(size, Kr_1_1::SVec2d<int>(1, 0));
            EXPECT_FALSE(reload);
            return {code, code == 0 ? bitmap : BitmapPS::empty()};
        }
        std::unique_ptr<Tz::IColorizer> createPictureColorizer(Tz::PointSet*) override { return nullptr; }
    };
    Kr_1_1::SmartPtr<Picture> p(new Picture);
    EXPECT_EQ(p->getImage(true).first, 3);  // no generator for type 0
    EXPECT_EQ(p->getImage(false).first, 3);
    // The raw pointer is used until the end of the test, which relies on the picture keeping its
    // custom data alive.
    auto* d = new Data;
    p->setCustomData(d);
    // A code other than 0 comes back unchanged and the picture keeps no bitmap.
    d->code = 17;
    EXPECT_EQ(p->loadData(), 17);
    EXPECT_FALSE(p->getBitmap());
    d->code = 0;
    const auto r = p->getImage(true);
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(p->getBitmap(), d->bitmap);
    // The kept bitmap is returned without another load. The two calls counted below are loadData
    // and getImage(true).
    EXPECT_EQ(p->getImage(false).second, d->bitmap);
    EXPECT_EQ(d->calls, 2);
}

TEST(BitmapPSTest, PixelsCreationAndTheSharedEmptyBitmap)
{
    BitmapPS b(4, 3);
    EXPECT_EQ(b.getSize(), Kr_1_1::SVec2d<int>(4, 3));
    EXPECT_EQ(b.getPixel(3, 2), 0u);
    b.setPixel(3, 2, BitmapPS::pack(1, 2, 3));
    // The first argument of pack lands in the lowest byte, so 1, 2, 3 gives 0x030201.
    EXPECT_EQ(b.getPixel(3, 2), 0x030201u);
    // Columns run from 0 to 3, so x = 4 is just outside. Such writes are ignored and such reads
    // give 0.
    b.setPixel(4, 0, 7);
    b.setPixel(-1, 0, 7);
    EXPECT_EQ(b.getPixel(4, 0), 0u);
    EXPECT_THROW(BitmapPS(-1, 2), Tz::InvalidParamsException);

    // Where the constructor throws for a negative size, create returns null.
    EXPECT_FALSE(BitmapPS::create(-1, 2));
    EXPECT_TRUE(BitmapPS::create(2, 2));
    {
        // While this scope lives, create fails even for a valid size.
        host::testkit::FaultScope fault("bitmap.create");
        EXPECT_FALSE(BitmapPS::create(2, 2));
    }
    EXPECT_EQ(BitmapPS::empty().get(), BitmapPS::empty().get());
    EXPECT_TRUE(BitmapPS::empty()->isEmpty());
    EXPECT_EQ(BitmapPS::empty()->getColorAt(0.5, 0.5), 0u);
}

TEST(BitmapPSTest, GetColorAtIsBilinearWithClampedEdges)
{
    const int w = 7, h = 5;
    std::mt19937 rng(2);
    BitmapPS b(w, h);
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const cv::Vec3b c(static_cast<uchar>(rng()), static_cast<uchar>(rng()), static_cast<uchar>(rng()));
            m.at<cv::Vec3b>(y, x) = c;
            b.setPixel(x, y, BitmapPS::pack(c[0], c[1], c[2]));
        }
    // The points reach beyond the bitmap on all sides: x runs from -2 to 8 while the columns are 0
    // to 6, so clamping is tested along with blending.
    std::uniform_real_distribution<double> ux(-2.0, w + 1.0), uy(-2.0, h + 1.0);
    for (int n = 0; n < 500; ++n) {
        const double x = ux(rng), y = uy(rng);
        const double cx = std::clamp(x, 0.0, w - 1.0), cy = std::clamp(y, 0.0, h - 1.0);
        // The bilinear value at a clamped point, per channel in doubles.
        const int x0 = static_cast<int>(cx), y0 = static_cast<int>(cy);
        // At the last column there is no right neighbour: x = 7.5 is clamped to 6, x0 and x1 are
        // both 6, and fx is 0.
        const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        const double fx = cx - x0, fy = cy - y0;
        uint32_t expected = 0;
        for (int k = 0; k < 3; ++k) {
            const auto at = [&](int xx, int yy) { return static_cast<double>(m.at<cv::Vec3b>(yy, xx)[k]); };
            const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) +
                             fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
            expected |= static_cast<uint32_t>(std::lround(v)) << (8 * k);
        }
        const uint32_t got = b.getColorAt(x, y);
        // Each channel may differ by one step, which leaves room for another way of rounding.
        for (int k = 0; k < 3; ++k)
            ASSERT_LE(std::abs(static_cast<int>((got >> (8 * k)) & 0xFF) - static_cast<int>((expected >> (8 * k)) & 0xFF)), 1)
                << x << ", " << y;
    }
    // Pixel centres give the pixel itself; NaN counts as the first pixel.
    EXPECT_EQ(b.getColorAt(3.0, 2.0), b.getPixel(3, 2));
    EXPECT_EQ(b.getColorAt(std::numeric_limits<double>::quiet_NaN(), 0.0), b.getPixel(0, 0));
    EXPECT_EQ(b.getColorAt(100.0, -100.0), b.getPixel(w - 1, 0));
}
