/*
 * Gathers what the imaging library needs to colour one scan and, apart from that, readies the
 * library's GPU compute. initializeInput goes from the source kind and raw images to calibrations,
 * index data, geometry and samplers, and opens the image streams last. The Input holds bare
 * pointers to these streams, while the streams and their object locks belong to the caller's
 * ImageStreams, which must therefore live until the library has read them. The GPU part depends on
 * no scan and keeps a process-wide flag behind a mutex.
 */
#include "color/orvix/ColoringInput.h"

#include "color/orvix/OrvixFileStore.h"
#include "color/orvix/SourceSpecification.h"
#include "core/Results.h"
#include "scan/Scan2DataBase.h"

#include "host/model/AllocMain.h"
#include "host/model/DelayedOperations.h"
#include "host/model/Models.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/ScanPolar3dGen.h"
#include "host/services/EvlogMessage.h"
#include "host/services/FunctorThread.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace Tz::Orvix {

namespace {

constexpr int RESULT_NO_SOURCE = 27;
constexpr int RESULT_NO_SCAN_DATA = 3;
constexpr int RESULT_NAMELESS_IMAGE = 45;

constexpr const char* FUNCTION = "Tz::Orvix::initializeInput";

void logImageFailure(const std::exception& e)
{
    auto m = std::make_shared<Evlog::Message>(Evlog::Message::map());
    m->set("exception", Evlog::Message::text(e.what()));
    Models::logCustomizedMsgOnline(host::log::Error, FUNCTION, "Failed to read PanoImage.",
                                   std::shared_ptr<const Evlog::Message>(std::move(m)), host::LogKind::Exception);
}

void fillGeometry(const ScanDataInterf& data, Scan2DataBase& points, Imvex::Coloring::ScanGeometry& g)
{
    g.columns = static_cast<int32_t>(data.sizeCols());
    g.rows = static_cast<int32_t>(data.sizeRows());
    // The start angles are in the scan's own polar kind; the library takes the plain one.
    const std::unique_ptr<Polar3d<double>> start = ScanPolar3dGen<double>::makePolar3d(
        &points, Polar3d<double>(1.0, points.getStartPhi(), points.getStartTheta()));
    // The distance 1.0 just completes the polar point; phi and theta alone are read from the
    // result.
    const Polar3d<double> plain = start->toPolar3d();
    g.startHorizontal = plain.phi();
    g.startVertical = plain.theta();
    g.horizontalRange = points.getPhiRange();
    g.verticalRange = points.getThetaRange();
    const Scan2DataBase::Overlap overlap = points.getOverlap();
    // For both corners y goes before x: first (x 3, y 7) and second (x 5, y 9) become {7, 3, 9,
    // 5}.
    g.overlap = {overlap.first.y, overlap.first.x, overlap.second.y, overlap.second.x};
}

// Step 8 for one image object: false when the preparation ends with `result`.
bool addImage(const IOrvixSourceSpecification& source, const GenericBinaryObjectV2& object,
              const std::function<bool(OrvixImage&)>& initializer, Imvex::Coloring::Input& input,
              ImageStreams& streams, int& result)
{
    // The name, the index data and the stream can each throw; the handlers turn that into a code
    // in `result`, which initializeInput returns as it is.
    try {
        const Kr_1_1::String name = source.getImageName(object);
        if (name.isEmpty()) {
            result = RESULT_NAMELESS_IMAGE;
            return false;
        }
        OrvixImage image;
        image.name = name.toUtf8();
        (void)initializer(image);  // throws std::bad_function_call without an index
        // Taken before the stream is opened and later moved along with it, so the object stays
        // locked while the stream is in use. When there is no stream, the lock is released on
        // return and the image is left out without an error.
        std::unique_lock<std::shared_mutex> lock = object.getLock();
        std::unique_ptr<std::istream> stream = object.getStream(lock);
        if (!stream)
            return true;
        // The pointer survives the moves below: neither moving the unique_ptr nor growing the
        // vector moves the stream itself.
        image.stream = stream.get();
        streams.emplace_back(std::move(stream), std::move(lock));
        input.images.push_back(std::move(image));
        return true;
    } catch (const std::out_of_range& e) {
        // Has to be caught before its base class std::exception, otherwise the result would be 3
        // instead of 27. The std::bad_function_call of an empty initializer ends in the general
        // handler.
        logImageFailure(e);
        result = RESULT_NO_SOURCE;
    } catch (const std::exception& e) {
        logImageFailure(e);
        result = RESULT_NO_SCAN_DATA;
    }
    return false;
}

} // namespace

float intensityOf(const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& point)
{
    const auto& c = point.color;
    uint16_t grey;
    if (c.hasColor()) {
        // Twice the HSL lightness, scaled by 8: for (100, 50, 20) it is (20 + 100) * 8 = 960,
        // which returns about 0.469. Any sum from 256 up gives at least 2048 and so 1.0.
        const unsigned lo = std::min({c.r, c.g, c.b});
        const unsigned hi = std::max({c.r, c.g, c.b});
        grey = static_cast<uint16_t>((lo + hi) * 8u);
    } else {
        grey = c.rawReflectance();
    }
    return grey > 2046 ? 1.0f : static_cast<float>(grey) * 0.00048851978f;
}

IOMessages::IOResult initializeInput(const PtSetObject& scan, Imvex::Coloring::Input& input, ImageStreams& streams)
{
    const SourceSpecification::Pointer source = SourceSpecification::findSpecification(scan);
    if (!source)
        return RESULT_NO_SOURCE;
    const ObjectList images = source->findRawImages(scan);
    if (images.empty())
        return RESULT_NO_SOURCE;

    // Tells calibrations found now from those the caller brought along: if the size stays the
    // same, the scan's tree gave none and the store is asked.
    const size_t before = input.calibrations.size();
    const int c = getCalibrationsFromTree(scan, input.calibrations);
    if (input.calibrations.size() > before) {
        input.calibrationMode = 0;
    } else {
        std::string stored = OrvixFileStore::getCalibration(scan);
        if (!stored.empty())
            input.calibrations.push_back(std::move(stored));
        // Reached with an empty list only when caller, tree and store all gave nothing.
        if (input.calibrations.empty())
            input.calibrationMode = 2;
    }

    std::function<bool(OrvixImage&)> initializer;
    // Must run before the image loop, as addImage calls the initializer for each image.
    const int r = source->prepareInput(scan, input, initializer);
    // Returned only at the very end; a failure further down returns its own code instead.
    const int result = combineResults(c, r);

    const Kr_1_1::SmartPtr<ScanDataInterf> data = scan.getScanDataInterf();
    if (!data) {
        Models::appendLogMsgExt("No ScanDataInterface on scan.", host::log::ResultCode, __FILE__, __LINE__,
                                FUNCTION);
        return RESULT_NO_SCAN_DATA;
    }
    const Kr_1_1::SmartPtr<Scan2DataBase> points(dynamic_cast<Scan2DataBase*>(data->getPointSet()));
    if (!points)
        return RESULT_NO_SCAN_DATA;  // no source of the scan's angles
    fillGeometry(*data, *points, input.geometry);

    // Both samplers hold `data` by value, so the scan interface lives as long as the input does.
    // getScanPt takes cell.y first, then cell.x.
    input.pointSampler = [data](int2 cell) {
        const auto p = data->getScanPt(cell.y, cell.x);
        return double3{p.x, p.y, p.z};
    };
    input.intensitySampler = [data](int2 cell) { return intensityOf(data->getScanPt(cell.y, cell.x)); };

    // Stops at the first image that fails; an image without a stream does not count as a failure.
    for (const auto& object : images) {
        int failed = 0;
        if (!addImage(*source, *object, initializer, input, streams, failed))
            return failed;
    }
    return result;
}

namespace {

std::mutex imLibMutex;
std::atomic<bool> imLibInitialized{false};

} // namespace

void initializeIMLib()
{
    // Fast path without the mutex. The acquire pairs with the release store at the end, so a
    // thread that sees true also sees what was written before it.
    if (imLibInitialized.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(imLibMutex);
    // Asked again under the mutex: another thread may have finished between the first check and
    // the lock. Relaxed is enough here, as the mutex already orders the accesses.
    if (imLibInitialized.load(std::memory_order_relaxed))
        return;
    Kr_1_1::SmartPtr<GenericFunctor> functor;
    Kr_1_1::SmartPtr<ModelContext> context;
    {
        // Limited to this block, so the hold has ended before the functor is queued or run and
        // before the join.
        AllocMain hold(true);
        context = hold.getContext();
        functor = new FunctionPtrFunctor([] { Imvex::Utility::System::initializeCppAMP(); });
    }
    {
        FunctorThreadSync sync;
        if (DelayedAppInterfaceOperations* ui = DelayedAppInterfaceOperations::get()) {
            ui->delayOperation(functor, true, context);
            char text[64];
            // Fits the 64 bytes: 15 + 16 hex digits + 13 characters and the terminator make 45.
            std::snprintf(text, sizeof text, "Adding Functor %llx to UI queue.",
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(functor.get())));
            Models::appendLogMsgExt(text, host::log::Trace, __FILE__, __LINE__, "Tz::Orvix::initializeIMLib");
        } else {
            functor->run();  // no UI thread to wait for: this thread stands in for it
        }
        sync.join();
    }
    // Set last: an exception on the way leaves the flag false, and the next call tries again.
    imLibInitialized.store(true, std::memory_order_release);
}

bool isIMLibInitialized() { return imLibInitialized.load(std::memory_order_acquire); }

} // namespace Tz::Orvix
