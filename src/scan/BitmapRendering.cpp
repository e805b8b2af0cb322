// Bitmap rendering: the scan's points through a colour map into the host's 24-bit bitmap, in
// parallel column bands for the Cartesian store.
#include "scan/Scan2DataBase.h"

#include "core/Results.h"
#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/PtSetObject.h"
#include "host/platform/Threads.h"
#include "host/scanner/AppSettings.h"
#include "host/services/FunctorThread.h"
#include "host/services/ThreadLocalStorage.h"
#include "host/storage/ModelStrings.h"
#include "scan/stores/PointRecords.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <typeinfo>
#include <vector>

namespace Tz {

namespace {

using SVec2i = Kr_1_1::SVec2d<int>;
using ScanPt = Scan2DataBase::ScanPt;

constexpr const char* SOURCE = "TzScan2Data";
constexpr const char* GREY2BITMAP = "Tz::Scan2DataBase::grey2Bitmap";
constexpr int COLOR_LOADED = 0x04;
constexpr int GREY_LOADED = 0x08;

void logEntry(int level, const Kr_1_1::String& text, int line)
{
    Models::logMsgOnline(level, text, SOURCE, line, GREY2BITMAP);
}

// One column band of a whole-bitmap call on a thread of its own.
class Grey2BitmapFunctor : public GenericFunctor {
public:
    Grey2BitmapFunctor(Kr_1_1::SmartPtr<Scan2DataBase> scan, BitmapBase& bitmap, const SVec2i& offset,
                       Kr_1_1::SmartPtr<const MapColorImpl> impl, int first, int end, bool progress,
                       bool includeOverlap, int colourModeArg, DWORD creator)
        : scan_(std::move(scan)), bitmap_(bitmap), offset_(offset), impl_(std::move(impl)), first_(first),
          end_(end), progress_(progress), includeOverlap_(includeOverlap), colourModeArg_(colourModeArg),
          creator_(creator)
    {
    }

    void run() override
    {
        if (!impl_)
            return;
        ProgressBar::ProgressBarControl* bar = progress_ ? ProgressBar::ProgressBarControl::theBar() : nullptr;
        if (bar)
            bar->registerCallingThreadTo(creator_);
        try {
            const MapColor map(impl_);
            result_.store(scan_->grey2Bitmap(bitmap_, offset_, map, SVec2i(first_, end_), progress_, includeOverlap_,
                                             colourModeArg_));
        } catch (const std::exception&) {
            logEntry(host::log::Error, Kr_1_1::String(L"grey2Bitmap: a band failed to lock the points"), __LINE__);
            result_.store(RESULT_EXCEPTION);
        }
        if (bar)
            bar->unregisterCallingThreadFrom(GetCurrentThreadId());
    }

    int result() const { return result_.load(); }

private:
    Kr_1_1::SmartPtr<Scan2DataBase> scan_;
    BitmapBase& bitmap_;
    SVec2i offset_;
    Kr_1_1::SmartPtr<const MapColorImpl> impl_;
    int first_;
    int end_;
    bool progress_;
    bool includeOverlap_;
    int colourModeArg_;
    DWORD creator_;
    std::atomic<int> result_{0};
};

// The container's display state, written when a whole-bitmap rendering starts and ends.
void reportRendering(Scan2DataBase& scan)
{
    const Kr_1_1::SmartPtr<PtSetObject> container(scan.getContainer());
    if (!container)
        return;
    AllocMain hold(true);
    container->set<Kr_1_1::String>(PtSetObject::ATTR_STATE, AttrStrings::key(25));
}

// The rendering flag and the display state of a whole-bitmap call, and its band threads:
// whatever way the call ends, the bands are joined and the flag and state put back.
class RenderingScope {
public:
    RenderingScope(Scan2DataBase& scan, std::unique_ptr<FunctorThreadSync>& sync) : scan_(scan), sync_(sync)
    {
        scan_.pointSetFlags.fetch_or(PointSet::PS_RENDERING);
        reportRendering(scan_);
    }
    ~RenderingScope()
    {
        // Only an exception brings the bands here unjoined; its own error wins.
        if (sync_) {
            try {
                sync_->join();
            } catch (...) {
            }
            sync_.reset();
        }
        scan_.pointSetFlags.fetch_and(static_cast<uint16_t>(~PointSet::PS_RENDERING));
        try {
            reportRendering(scan_);
        } catch (...) {
        }
    }
    RenderingScope(const RenderingScope&) = delete;
    RenderingScope& operator=(const RenderingScope&) = delete;

private:
    Scan2DataBase& scan_;
    std::unique_ptr<FunctorThreadSync>& sync_;
};

// How many column bands a whole-bitmap call of this scan uses.
int bandCount(const Scan2DataBase& scan, int width)
{
    // Only the Cartesian store's reads are plain memory reads that threads may share.
    if (!scan.getClassType() || !scan.getClassType()->isDerivedFrom(Scan2DataXYZ::Class()))
        return 1;
    int bands = 1;
    {
        // An enclosing operation that holds the context would wait for threads that need it.
        AllocMain probe(false);
        if (probe.isHeld() && probe.getContext() && probe.getContext()->holdCount() > 1)
            return 1;
        if (auto* app = dynamic_cast<AppInterface*>(Models::getApplicationSettings().get()))
            bands = app->getNumLoadingThreads();
    }
    if (ThreadData* td = ThreadLocalStorage::the())
        if (ThreadData::Data* d = td->getData(); d && d->threadFlag != 0)
            return 1;
    return std::clamp(bands, 1, std::max(width, 1));
}

double length(const ScanPt& p)
{
    return std::sqrt(static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y +
                     static_cast<double>(p.z) * p.z);
}

// The pixels of one row of a band. GetPoint gives the point of (row, column).
class RowPainter {
public:
    RowPainter(const Scan2DataBase& scan, const MapColorImpl& impl, bool colour, bool extra)
        : scan_(scan), impl_(impl), type_(impl.getType()), colour_(colour), extra_(extra)
    {
        // The host's own ramp is a pure function of the reflection that is constant from the
        // larger bound on: one table for the band instead of a ramp per pixel. Maps of other
        // classes are asked for every pixel.
        if (type_ == MapColorImpl::Intensity && typeid(impl) == typeid(MapColorImpl)) {
            const int last = std::max(impl.getLowerBound(), impl.getUpperBound());
            ramp_.resize(static_cast<size_t>(last) + 1);
            for (int v = 0; v <= last; ++v)
                ramp_[static_cast<size_t>(v)] = impl.getColor(v);
        }
    }

    template <class GetPoint>
    void paint(unsigned char* out, int row, const std::vector<int>& columns, GetPoint&& point) const
    {
        for (const int col : columns) {
            const ScanPt& p = point(row, col);
            MapColorValue c;
            if (colourOf(p, c) || greyOf(p, row, col, c)) {
                out[0] = c.b;
                out[1] = c.g;
                out[2] = c.r;
            }
            out += BitmapBase::BytesPerPixel;
        }
    }

private:
    bool colourOf(const ScanPt& p, MapColorValue& c) const
    {
        if (!colour_ || !p.color.hasColor())
            return false;
        if (type_ == MapColorImpl::IntensityDistance)
            c = impl_.getColor(scan_.getNonCompensatedIntensity(p), length(p));
        else
            c = p.color;
        return true;
    }

    // False for a map type the rendering does not know: the pixel stays as it was.
    bool greyOf(const ScanPt& p, int row, int col, MapColorValue& c) const
    {
        ScanPt q = p;
        q.normal = 0;
        if (extra_)
            q.color = reflectionColor(scan_.getExtraValue(scan_.hitTest(static_cast<long>(row), static_cast<long>(col))));
        const int intensity = scan_.getNonCompensatedIntensity(q);
        switch (type_) {
        case MapColorImpl::Intensity:
            c = ramp_.empty() ? impl_.getColor(intensity) : ramp_[std::min<size_t>(intensity, ramp_.size() - 1)];
            return true;
        case MapColorImpl::IntensityDistance:
            c = impl_.getColor(intensity, length(p));
            return true;
        case MapColorImpl::PointColor:
            c = impl_.getColor(q);
            return true;
        default:
            return false;
        }
    }

    const Scan2DataBase& scan_;
    const MapColorImpl& impl_;
    int type_;
    bool colour_;
    bool extra_;
    std::vector<MapColorValue> ramp_;
};

// Steps of one band on the calling thread: [first, end) of every row, under the point lock.
int renderColumns(Scan2DataBase& scan, BitmapBase& bitmap, const SVec2i& offset, const MapColorImpl& impl, int first,
                  int end, bool progress, bool includeOverlap, int colourModeArg)
{
    // A refused lock throws (std::exception) to the caller.
    PtDataAccessLock lock(scan.scan().get(), PtDataAccess::LOCK_READ, 2, PtDataAccessLock::throwOnFailure);
    if (first >= end)
        return 0;
    const int mode = scan.getColorMode();
    const bool colour = (mode & COLOR_LOADED) != 0 && (colourModeArg == 0 || (colourModeArg & COLOR_LOADED) != 0);
    const bool extra = scan.isExtendedInformationAvailable() && (mode & (COLOR_LOADED | GREY_LOADED)) ==
                                                                    (COLOR_LOADED | GREY_LOADED);
    // Bitmap column -> scan column, once for the band (the overlap was computed before).
    std::vector<int> columns;
    columns.reserve(static_cast<size_t>(std::max(end - first, 0)));
    for (int x = first; x < end; ++x) {
        const int scanCol = includeOverlap ? x : x + static_cast<int>(scan.sizeOverlapPriorToCol(x));
        columns.push_back(PointSet::evaluateColRowInverse(SVec2i(scanCol, 0), offset).x);
    }
    const RowPainter painter(scan, impl, colour, extra);
    // The Cartesian store hands out references to its records without a virtual call.
    const auto* xyz = dynamic_cast<const Scan2DataXYZ*>(&scan);
    const int height = bitmap.getHeight();
    for (int y = 0; y < height; ++y) {
        if (progress)
            ProgressBar::progress();
        if ((scan.pointSetFlags.load(std::memory_order_relaxed) & PointSet::PS_UNLOAD_REQUESTED) != 0)
            return 24;
        unsigned char* pixels = bitmap.rowPointer(y);
        if (!pixels) {
            logEntry(host::log::Error, Kr_1_1::String(L"grey2Bitmap: bitmap has no row ") + Kr_1_1::String::number(y),
                     __LINE__);
            return 3;
        }
        pixels += static_cast<size_t>(first) * BitmapBase::BytesPerPixel;
        const int row = PointSet::evaluateColRowInverse(SVec2i(0, y), offset).y;
        if (xyz) {
            painter.paint(pixels, row, columns, [xyz](int r, int c) -> const ScanPt& { return xyz->getScanPtRef(r, c); });
        } else {
            ScanPt held;
            painter.paint(pixels, row, columns, [&scan, &held](int r, int c) -> const ScanPt& {
                held = scan.getScanPt(r, c);
                return held;
            });
        }
    }
    return 0;
}

} // namespace

int Scan2DataBase::getBitmapBandCount(int width) const { return bandCount(*this, width); }

int Scan2DataBase::grey2Bitmap(BitmapBase& bitmap, const SVec2i& offset, const MapColor& map, SVec2i columns,
                               bool progress, bool includeOverlap, int colourModeArg)
{
    int width = 0;
    {
        PtDataAccessLock lock(scan().get(), PtDataAccess::LOCK_READ, 2);
        if (lock.status != 0)
            return lock.status;
        // The bands only read the overlap, so it is computed here, once.
        if (!includeOverlap)
            sizeOverlapPriorToCol(-1);
        width = bitmap.getWidth();
    }
    int first = columns.x;
    int end = columns.y;
    const bool whole = first < 0 || first >= width;
    if (whole) {
        first = 0;
        end = width;
    } else if (end < 0) {
        end = first + 1;
    } else if (end > width) {
        end = width;
    }
    // Before anything changes: without an implementation there is nothing to draw with.
    const Kr_1_1::SmartPtr<const MapColorImpl> impl = map.getImpl();
    if (!impl)
        return 1;

    std::unique_ptr<FunctorThreadSync> sync;
    std::vector<Kr_1_1::SmartPtr<Grey2BitmapFunctor>> bands;
    std::unique_ptr<RenderingScope> rendering;
    int ownEnd = end;
    if (whole) {
        const int count = bandCount(*this, width);
        if (progress)
            ProgressBar::setTotalNum(static_cast<int64_t>(bitmap.getHeight()) * count);
        rendering = std::make_unique<RenderingScope>(*this, sync);
        if (count > 1) {
            sync = std::make_unique<FunctorThreadSync>(false);
            const int step = width / count;
            for (int k = 1; k < count; ++k) {
                Kr_1_1::SmartPtr<Grey2BitmapFunctor> f(new Grey2BitmapFunctor(
                    Kr_1_1::SmartPtr<Scan2DataBase>(this), bitmap, offset, impl, k * step,
                    k == count - 1 ? width : (k + 1) * step, progress, includeOverlap, colourModeArg,
                    GetCurrentThreadId()));
                bands.push_back(f);
                Kr_1_1::SmartPtr<FunctorThread> thread(new FunctorThread(true));
                thread->addFunctorToQueue(Kr_1_1::SmartPtr<GenericFunctor>(f.get()));
                char text[64];
                std::snprintf(text, sizeof text, "Spawning Functor %llx to new thread.",
                              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(f.get())));
                logEntry(host::log::Trace, Kr_1_1::String(text), __LINE__);
            }
            ownEnd = step;
        }
    }

    int result = renderColumns(*this, bitmap, offset, *impl, first, ownEnd, progress, includeOverlap, colourModeArg);
    if (sync) {
        sync->join();
        sync.reset();
        for (const auto& band : bands)
            result = combineResults(result, band->result());
    }
    return result;
}

} // namespace Tz
