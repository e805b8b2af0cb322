/*
 * Drives a colorization pass by pass, splitting the columns of the point set's grid into one band
 * per visitor. Each band takes its own lock, feeds its visitor the points it hits and reports how
 * it ended. The calling thread joins all bands before it looks at errors and end states, and only
 * then asks for another pass or finishes. Bands share no result slot: each writes the entry of its
 * own index.
 */
#include "host/model/Colorizers.h"

#include "host/model/PointSet.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/PtDataScan.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace host {

namespace {

enum class BandEnd { Done, Skipped, LockRefused };

// One visitor's band [c0, c1) of columns, every row, under its own mode-2 hold.
BandEnd runBand(Tz::PointSet& pointSet, Tz::ColorizePointsVisitorBase& visitor, long c0, long c1,
                const Tz::PointSet::SVec2i& size)
{
    Tz::PtDataAccessLock lock(pointSet.scan().get(), Tz::PtDataAccess::LOCK_WRITE, 2);
    if (lock.getStatus() != 0 || !lock.isLocked())
        return BandEnd::LockRefused;
    // Declared after the lock, so it is destroyed first: the visitor's flag is cleared while the
    // lock is still held, also when a visit throws.
    struct Held {
        Tz::ColorizePointsVisitorBase& v;
        ~Held() { v.setLockHeld(false); }
    } held{visitor};
    visitor.setLockHeld(true, Tz::PtDataAccess::LOCK_WRITE);
    // A step below 1 is raised to 1, which keeps the division below defined and the loops
    // advancing. With c0 = 10 and sc = 4, first becomes 13 / 4 * 4 = 12.
    const long sc = std::max(visitor.getSubsampling().x, 1), sr = std::max(visitor.getSubsampling().y, 1);
    // The first column of the band on the subsampling grid.
    const long first = (c0 + sc - 1) / sc * sc;
    BandEnd end = BandEnd::Done;
    for (long row = 0; row < size.y && end == BandEnd::Done; row += sr)
        for (long col = first; col < c1; col += sc) {
            const Tz::SelectItem item = pointSet.hitTestInRun(row, col, size);
            if (item.index < 0)
                continue;
            visitor.setCurrent(static_cast<int>(col), static_cast<int>(row), item);
            if (visitor.visit(pointSet.getScanPt(item)) == 2) {
                end = BandEnd::Skipped;
                break;
            }
        }
    // Reached after a skip too, still under the lock, but not when a visit throws.
    visitor.visitDone();
    return end;
}

} // namespace

int runColorization(Tz::PointSet& pointSet, Tz::IColorizer::Colorization& colorization)
{
    int stop = 0;
    for (;;) {
        const std::list<Tz::ColorizePointsVisitorBase*>& list = colorization.getVisitors();
        // Read anew for each pass, so nextPass may change the visitors.
        std::vector<Tz::ColorizePointsVisitorBase*> visitors(list.begin(), list.end());
        const long n = static_cast<long>(visitors.size());
        const Tz::PointSet::SVec2i size = pointSet.sizeColRows();
        const long width = std::max<long>(size.x, 0);
        std::vector<BandEnd> ends(visitors.size(), BandEnd::Done);
        std::vector<std::exception_ptr> errors(visitors.size());
        const auto band = [&](long i) {
            try {
                if (Tz::ColorizePointsVisitorBase* v = visitors[static_cast<size_t>(i)]) {
                    v->setLockYield(true);
                    // Neighbouring bands compute their common bound alike, so no column is lost or
                    // visited twice: width 10 with 3 visitors gives [0, 3), [3, 6) and [6, 10).
                    ends[static_cast<size_t>(i)] = runBand(pointSet, *v, width * i / n, width * (i + 1) / n, size);
                }
            } catch (...) {
                // An exception leaving a thread's function would terminate the process, so it is
                // kept for the calling thread.
                errors[static_cast<size_t>(i)] = std::current_exception();
            }
        };
        if (n == 1) {
            band(0);
        } else {
            std::vector<std::thread> threads;
            threads.reserve(visitors.size());
            for (long i = 0; i < n; ++i)
                threads.emplace_back(band, i);
            for (std::thread& t : threads)
                t.join();
        }
        for (const std::exception_ptr& e : errors)
            if (e)
                std::rethrow_exception(e);
        // A refused lock outranks a skip in either order: Skipped then LockRefused sets 24 and
        // then overwrites it.
        for (BandEnd e : ends)
            if (e == BandEnd::LockRefused)
                stop = Tz::PtDataAccessLock::STATUS_EXCEPTION;
            else if (e == BandEnd::Skipped && stop == 0)
                stop = 24;
        if (stop != 0 || !colorization.nextPass())
            break;
    }
    const int finished = colorization.finish();
    return finished != 0 ? finished : stop;
}

} // namespace host
