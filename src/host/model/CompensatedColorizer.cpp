/*
 * Colours a scan's point set with the given colorizer, then reads the points back into one 8-bit
 * image with a pixel per grid cell. Each step returns its non-zero code at once, so the caller's
 * list grows only on full success.
 */
#include "host/model/OperationRegistries.h"

#include "host/model/Colorizers.h"
#include "host/model/PtSetObject.h"
#include "host/services/IProgress.h"

#include <opencv2/core.hpp>

#include "host/model/PointSet.h"
#include "host/model/ScanDataInterf.h"

namespace Tz {

int CompensatedColorizer::createFullResolutionPanorama(PtSetObject& scan, std::vector<cv::Mat>& images,
                                                       std::shared_ptr<IProgress> progress,
                                                       const std::function<bool()>& cancelled, bool, bool,
                                                       const cv::Scalar& fill, const cv::Mat&,
                                                       std::unique_ptr<IPointSetColorizer> colorizer)
{
    // Created before the first return, so progress reaches 1.0 on every way out, failures and
    // cancellation included.
    struct Done {
        IProgress* p;
        ~Done()
        {
            if (p)
                p->setProgress(1.0);
        }
    } done{progress.get()};
    // An empty function counts as not cancelled.
    const auto isCancelled = [&] { return cancelled && cancelled(); };

    const Kr_1_1::SmartPtr<ScanDataInterf> data = scan.getScanDataInterf();
    if (!colorizer || !data || !data->getPointSet())
        return 1;
    if (isCancelled())
        return 24;
    if (const int r = colorizer->loadPictures(); r != 0)
        return r;
    if (isCancelled())
        return 24;
    const std::unique_ptr<IColorizer::Colorization> colorization = colorizer->createColorization(true);
    if (!colorization)
        return 1;
    // Must come before the image loop, which takes its colours from the points.
    if (const int r = host::runColorization(*data->getPointSet(), *colorization); r != 0)
        return r;

    const int rows = static_cast<int>(data->sizeRows());
    const int cols = static_cast<int>(data->sizeCols());
    cv::Mat image(rows, cols, CV_8UC3);
    // The fill is given as red, green, blue while the image stores blue first: (300, 128, 0) is
    // clamped and swapped to (0, 128, 255).
    const cv::Vec3b background(cv::saturate_cast<uchar>(fill[2]), cv::saturate_cast<uchar>(fill[1]),
                               cv::saturate_cast<uchar>(fill[0]));
    for (int row = 0; row < rows; ++row) {
        cv::Vec3b* line = image.ptr<cv::Vec3b>(row);
        for (int col = 0; col < cols; ++col) {
            const auto c = data->getScanPt(row, col).color;
            line[col] = c.hasColor() ? cv::Vec3b(c.b, c.g, c.r) : background;
        }
    }
    // Appended, so images already in the list stay.
    images.push_back(std::move(image));
    return 0;
}

} // namespace Tz
