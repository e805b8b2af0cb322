/*
 * Loads a raw scan folder into a scan object under temporarily installed settings and measures the
 * load. The RawScanLoad constructor does the whole job in a fixed order: key settings, application
 * settings, store, scanner parameters, container, then loadData. The application settings are
 * shared state reached through Tz::Models, which DefaultAppSettings swaps on construction and puts
 * back on destruction. Progress runs from the scan through LoadProgress to the command's own
 * progress. Two small helpers serve the rendering: one tests the output name, the other finds the
 * bitmap width that leaves out overlapping columns.
 */
#include "kelvo/cmds/RawScanLoad.h"

#include "kelvo/Command.h"

#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/scanner/AppSettings.h"
#include "host/services/IProgress.h"
#include "rawscan/RawScanFolder.h"
#include "scan/stores/Scan2DataR.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace kelvo::cli {
namespace {

// Passes the load's progress on to the frame's, and shows it in place on standard error.
class LoadProgress : public IProgress {
public:
    LoadProgress(IProgress& frame, bool show) : frame_(frame), show_(show) {}
    void setProgress(double fraction) override
    {
        frame_.setProgress(fraction);
        if (!show_)
            return;
        // Rounds to the nearest whole percent, so 0.426 gives 43. Printing only on a change keeps
        // frequent small steps from flooding standard error.
        const int percent = static_cast<int>(fraction * 100.0 + 0.5);
        if (percent != last_) {
            last_ = percent;
            std::fprintf(stderr, "\r%3d%%", percent);
            std::fflush(stderr);
        }
    }
    // Goes through setProgress, so that a relative step also refreshes the percentage shown.
    void advance(double delta) override { setProgress(frame_.getProgress() + delta); }
    double getProgress() const override { return frame_.getProgress(); }
    void setText(const Kr_1_1::String& text) override { frame_.setText(text); }
    Kr_1_1::String getText() const override { return frame_.getText(); }
    void end() const
    {
        // The line break closes the line that the carriage returns kept rewriting; it is left out
        // when no percentage was printed.
        if (show_ && last_ >= 0)
            std::fprintf(stderr, "\n");
    }

private:
    IProgress& frame_;
    bool show_;
    // No real percentage starts at -1, so the first report is printed even when it is 0.
    int last_ = -1;
};

} // namespace

RawScanLoad::RawScanLoad(Context& ctx, const std::string& folder, const RawLoadOptions& options)
{
    if (options.settingsPath)
        keys_.emplace(readSignerSettings(*options.settingsPath));

    settings_.emplace(options.threads, options.filterOnLoad);
    // Must follow the line above, since the callback receives the record that was just installed
    // and not the caller's previous one.
    if (options.adjustSettings)
        options.adjustSettings(*Tz::Models::getApplicationSettings());

    if (options.polarStore)
        scan = Kr_1_1::SmartPtr<Tz::Scan2DataBase>(new Tz::Scan2DataR());
    else  // the factory's store without polar stores asked for
        scan = Kr_1_1::SmartPtr<Tz::Scan2DataBase>(new Tz::Scan2DataXYZ());
    const std::string absolute = std::filesystem::absolute(folder).lexically_normal().string();
    // The path has to be set before hasRawStreams, which takes no folder of its own.
    scan->fileInfo.stringPath = Kr_1_1::String(absolute);
    if (!scan->hasRawStreams())
        throw InputError("no raw scan in " + folder);
    // The newer layout is set up as the host's import does it, from its parameter records.
    const auto paths = Tz::detectRawScanPaths(Kr_1_1::String(absolute).wstr());
    // No detected paths counts as the other layout, which takes the loadParamsOfScanData branch.
    const bool native = paths && paths->getFormatNumber() == 2;
    if (native) {
        paramsResult = scan->importV9(Kr_1_1::String(absolute));
        // Without its records there is no grid to load into.
        if (paramsResult != 0)
            throw std::runtime_error("the parameter records of " + folder + " cannot be used (" +
                                     std::to_string(paramsResult) + ")");
        if (options.adjustRecord) {
            // The change is made on a duplicate, which then replaces the scan's record as a
            // pointer to const.
            Kr_1_1::SmartPtr<Tz::ScannerParam> copy(static_cast<Tz::ScannerParam*>(scan->scannerParam->duplicate()));
            options.adjustRecord(*copy);
            scan->setScannerParam(Kr_1_1::SmartPtr<const Tz::ScannerParam>(copy.get()));
        }
    } else {
        // A failure here does not throw, unlike in the branch above: the code stays in
        // paramsResult, the block below is skipped and the load is still tried.
        paramsResult = scan->loadParamsOfScanData();
    }
    // The merge sizes the point set (numRows, numCols); the store's view counts stay 0 until
    // its points are allocated.
    if (!native && paramsResult == 0 && scan->scanDataParam) {
        Kr_1_1::SmartPtr<Tz::ScannerParam> copy(static_cast<Tz::ScannerParam*>(scan->scanDataParam->duplicate()));
        if (options.adjustRecord)
            options.adjustRecord(*copy);
        // Runs even without adjustRecord, because the scan needs the parameters that were read for
        // its data as its scanner parameters.
        scan->setScannerParam(Kr_1_1::SmartPtr<const Tz::ScannerParam>(copy.get()));
    }
    {
        // What the host's load of the scan's description ends with.
        Tz::AllocMain hold(true);
        scan->addLoadWriteProtections();
    }
    // The reporter holds a reference to ctx.progress, so the context must outlive its use.
    auto reporter = std::make_shared<LoadProgress>(ctx.progress, options.showProgress);
    scan->setLoadDataProgressReporter(reporter);

    container = Kr_1_1::SmartPtr<Tz::PtSetObject>(new Tz::PtSetObject());
    container->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
    if (options.beforeLoad)
        options.beforeLoad(*container);
    const auto start = std::chrono::steady_clock::now();
    // 0 stands for no budget, so a maxPoints of 0 behaves like an unset one.
    result = scan->loadData(options.maxPoints ? static_cast<int>(*options.maxPoints) : 0);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reporter->end();
}

RawScanLoad::~RawScanLoad()
{
    // Detaches the scan from its container before the members are destroyed. This body does not
    // run when the constructor throws.
    if (container)
        container->setPointSet(nullptr);
}

// The previous record is taken in the initializer, before the new one is installed. The new record
// is filled completely first and installed last.
DefaultAppSettings::DefaultAppSettings(std::optional<int64_t> threads, bool filterOnLoad)
    : previous_(Tz::Models::getApplicationSettings())
{
    Kr_1_1::SmartPtr<Tz::AppInterface> app(new Tz::AppInterface());
    app->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    if (threads)
        app->set<int32_t>(1001, static_cast<int32_t>(*threads));
    if (filterOnLoad) {
        Tz::DefaultFilterSettings filters = app->getDefaultFilterSettings();
        filters.filterOnLoad = true;
        app->setDefaultFilterSettings(filters);
    }
    Tz::Models::setApplicationSettings(Kr_1_1::SmartPtr<Tz::AttrContainer>(app.get()));
}

bool endsWithPng(const std::string& path)
{
    // The extension includes its dot, so "a.PNG" gives ".png" after lowering, while a file named
    // just ".png" has no extension and is refused.
    std::string ext = std::filesystem::path(path).extension().string();
    // The unsigned char parameter matters: tolower is undefined for negative values, which
    // non-ASCII bytes can have as plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".png";
}

int widthWithoutOverlap(Tz::Scan2DataBase& scan)
{
    const long cols = scan.sizeCols();
    long width = cols;
    // Narrows from the full width until the last bitmap column plus the overlap before it is a
    // valid column. With 100 columns and an overlap of 10 near the end, width 91 gives 90 + 10 =
    // 100 and is too wide, while width 90 gives 99 and stays. The result is 0 if nothing fits.
    while (width > 0 && (width - 1) + scan.sizeOverlapPriorToCol(static_cast<int>(width - 1)) >= cols)
        --width;
    return static_cast<int>(width);
}

// Puts back whatever was installed at construction, so nested objects must end in the reverse
// order of their creation.
DefaultAppSettings::~DefaultAppSettings() { Tz::Models::setApplicationSettings(previous_); }

} // namespace kelvo::cli
