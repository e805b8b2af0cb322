// raw-render: a raw scan folder loaded as raw-load loads it, rendered into a grey (or colour)
// bitmap through the scan's colour map and written as a PNG.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/BarProgress.h"
#include "kelvo/cmds/RawScanLoad.h"

#include "core/Results.h"
#include "host/imaging/BitmapBase.h"
#include "host/model/ProgressBar.h"
#include "host/services/IProgress.h"
#include "scan/Scan2DataBase.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>

namespace kelvo::cli {

// Arguments and the output path are checked first, then the load runs, then the rendering, then
// the write. Each stage puts its result code into the JSON result before testing it, so the code
// is already recorded when the stage throws.
int rawRenderCommand(Context& ctx)
{
    const bool includeOverlap = ctx.args.flag("include-overlap");
    const auto bands = ctx.args.integer("bands", 1, 1024);
    const std::optional<std::string> settingsPath = ctx.args.value("settings");
    const bool noFilter = ctx.args.flag("no-filter");
    const std::string folder = ctx.args.required("FOLDER");
    const std::string out = ctx.args.required("OUT.png");
    ctx.args.done();
    if (!endsWithPng(out))
        throw UsageError("OUT.png must name a .png file, not " + out);
    const std::filesystem::path outDir = std::filesystem::absolute(out).parent_path();
    // Checked before the load, so that a mistyped output folder fails at once and not after the
    // scan has been read and rendered.
    if (!std::filesystem::is_directory(outDir))
        throw InputError("no folder " + outDir.string() + " for " + out);

    RawLoadOptions options;
    options.threads = bands;
    options.settingsPath = settingsPath;
    options.filterOnLoad = !noFilter;
    // Kept as a local until the function returns, because the rendering below has to run under the
    // settings that this object installs and later restores.
    const RawScanLoad load(ctx, folder, options);
    Tz::Scan2DataBase& scan = *load.scan;
    Json::Value& r = ctx.out.result();
    r["loadResult"] = load.result;
    // The raw code is reported, but toErrorResult decides: a non-zero load result that it maps to
    // 0 still goes on to the rendering.
    if (Tz::toErrorResult(load.result) != 0)
        throw std::runtime_error("the scan did not load (result " + std::to_string(load.result) + ")");

    const int height = static_cast<int>(scan.sizeRows());
    const int width = includeOverlap ? static_cast<int>(scan.sizeCols()) : widthWithoutOverlap(scan);
    // A width of 0 also arises when widthWithoutOverlap finds no column that fits. The test stands
    // before the bitmap is created with these sizes.
    if (height <= 0 || width <= 0)
        throw std::runtime_error("the scan holds no points");
    Kr_1_1::SmartPtr<Tz::BitmapBase> bitmap(new Tz::BitmapBase(width, height));
    const Kr_1_1::SmartPtr<Tz::MapReflectionColor> map = scan.getMapColor(Tz::PointSet::REFL_STAT_NORMAL);
    const int bandCount = scan.getBitmapBandCount(width);

    ctx.progress.setProgress(0.0);
    ctx.progress.setText(Kr_1_1::String(L"rendering"));
    int result = 0;
    double seconds = 0.0;
    {
        // The inner scope ends the bar and its display before the result is examined, and the
        // clock covers the rendering alone.
        Tz::ProgressBar bar(Kr_1_1::String(L"rendering"));
        BarProgress shown(ctx.progress);
        const auto start = std::chrono::steady_clock::now();
        result = scan.grey2Bitmap(*bitmap, Kr_1_1::SVec2d<int>(1, 0), *map, includeOverlap, 0);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    r["renderResult"] = result;
    if (result != 0)
        throw std::runtime_error("the rendering failed (result " + std::to_string(result) + ")");

    bool written = false;
    try {
        // OpenCV reports a failed write in two ways, by an exception or by returning false, and
        // both end as a runtime_error naming the file.
        written = cv::imwrite(out, bitmap->asMat());
    } catch (const cv::Exception& e) {
        throw std::runtime_error("cannot write " + out + ": " + e.what());
    }
    if (!written)
        throw std::runtime_error("cannot write " + out);

    r["width"] = width;
    r["height"] = height;
    r["bands"] = bandCount;
    r["seconds"] = seconds;
    r["file"] = out;
    if (!ctx.out.json())
        ctx.out.text() << "width " << width << "\nheight " << height << "\nbands " << bandCount << "\nseconds "
                       << seconds << "\n";
    return EXIT_OK;
}

} // namespace kelvo::cli
