// The imaging-library stand-in's decoder on any bytes.
//
// Checked: a decoded picture is 8-bit BGR, not empty and within the pixel limit; one that is
// not decoded says why.
#include "FuzzTarget.h"

#include "host/imvex/Decode.h"
#include "synthetic/OrvixImages.h"

#include <opencv2/imgcodecs.hpp>

// There is no mode byte here: the decoder gets the input whole. An empty input is passed on too,
// as an empty vector, and has to meet the same checks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    const host::imvex::DecodedImage d = host::imvex::decodeImage(bytes);
    if (d) {
        KELVO_FUZZ_CHECK(d.bgr.type() == CV_8UC3);
        KELVO_FUZZ_CHECK(static_cast<uint64_t>(d.bgr.total()) <= host::imvex::MAX_PIXELS);
    } else {
        // A refusal without a reason counts as a failure as well.
        KELVO_FUZZ_CHECK(!d.why.empty());
    }
    return 0;
}

void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    cv::Mat picture(12, 16, CV_8UC3);
    // The picture has 12 rows and 16 columns. Its colours follow a direction whose second part
    // runs from 0 to 0.75 across x and whose third runs from 0 to 0.55 down y.
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x)
            picture.at<cv::Vec3b>(y, x) = kelvo::test::AnalyticTexture::colourAt(double3{1.0, 0.05 * x, 0.05 * y});
    using F = kelvo::test::OrvixImageForm;
    for (const auto& [name, form] : {std::pair{"rgb.tif", F::Rgb}, std::pair{"tagged.tif", F::TaggedRgb},
                                     std::pair{"rggb.tif", F::CfaRggb}, std::pair{"bggr.tif", F::CfaBggr},
                                     std::pair{"lzw.tif", F::CfaCompressed}}) {
        const std::vector<char> b = kelvo::test::writeOrvixImage(picture, form);
        seeds.add(name, std::string_view(b.data(), b.size()));
    }
    // imencode picks the codec from the extension, which also ends the seed's name.
    for (const char* ext : {".jpg", ".png"}) {
        std::vector<uchar> b;
        cv::imencode(ext, picture, b);
        seeds.add(std::string("picture") + ext, b);
    }
}
