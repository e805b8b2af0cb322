/*
 * Keeps the pictures that colour a scan, works out which picture borders which and where the seams
 * between them run, and hands out their bitmaps. Pictures are added first; prepareColorization
 * then derives neighbours, seams and the topmost picture from the entries, so it has to run again
 * after an addition. Bitmaps are loaded on demand, and threads asking for the same entry share one
 * load. The image mutex guards the load state and the unloaded flag, while model access goes
 * through AllocMain. Where both are needed, the context comes first and the mutex second.
 */
#include "color/ColorizePoinstVisitorSharedHelper.h"

#include "host/model/AllocMain.h"
#include "host/model/AttrContainer.h"
#include "host/model/Models.h"
#include "host/model/ProgressBar.h"
#include "host/model/PtSetObject.h"
#include "host/model/RootObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/storage/ModelStrings.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <numbers>
#include <string>
#include <tuple>

namespace Tz {

KELVO_CLASS_DEFINE(ColorizePoinstVisitorSharedHelper, Kr_1_1::BaseNode, "ColorizePoinstVisitorSharedHelper")

std::atomic<bool> ColorizePoinstVisitorSharedHelper::verboseColorizationLog{false};

namespace {

constexpr const char* SOURCE = "ColorizePoinstVisitorSharedHelper.cpp";
// Tilt of the picture that looks straight up.
constexpr double UP = std::numbers::pi / 2;
// In radians, about 0.57 degrees: a vertical angle between roughly 1.5608 and 1.5808 counts as
// straight up.
constexpr double UP_TOLERANCE = 0.01;

// The caller passes its own __LINE__, because one written in here would give every record the same
// line.
void logLine(const std::string& text, int level, int line)
{
    Models::appendLogMsgExt(Kr_1_1::String(text), level, SOURCE, line, nullptr);
}

// Attribute 4 of the picture's HDR field (its exposure bracket); 0 without one.
int pictureGroup(const Picture& picture)
{
    const Kr_1_1::SmartPtr<AttrContainer> field = picture.getHdrParamField();
    if (!field)
        return 0;
    // The bracket may be stored as an integer or as a double. A double is rounded, so 2.6 gives
    // group 3; NaN, infinity or a magnitude from 1e9 up gives -1, which addPicture puts in no
    // group. The bound also keeps the cast to int in range.
    if (field->getAttr<int32_t>(HDRParameterField::BRACKET))
        return field->getAttrValue<int32_t>(HDRParameterField::BRACKET);
    const double d = field->getAttrValue<double>(HDRParameterField::BRACKET);
    return std::isfinite(d) && std::fabs(d) < 1e9 ? static_cast<int>(std::lround(d)) : -1;
}

bool isPrepared(const ColorizePoinstVisitorSharedHelper::PictureEntry& e)
{
    return e.kelvo && e.kelvo->getCachedV6Values().prepared;
}

// The name of the scan object above the picture (empty without one).
Kr_1_1::String scanObjectName(const Picture& picture)
{
    AllocMain hold(true);
    FindObject find(PtSetObject::Class());
    if (!find.searchUpwards(&picture) || !find.getMatch())
        return Kr_1_1::String();
    return find.getMatch()->getName();
}

} // namespace

// The flag is static, so constructing a helper turns verbose logging off for all of them until a
// prepareColorization reads the setting again.
ColorizePoinstVisitorSharedHelper::ColorizePoinstVisitorSharedHelper() { verboseColorizationLog = false; }

// Takes over the entries with any image or failed load they carry and rebuilds the groups from
// them. Neighbours and seams are not taken over; prepareColorization has to compute them for this
// object.
ColorizePoinstVisitorSharedHelper::ColorizePoinstVisitorSharedHelper(const std::vector<PictureEntry>& entries)
    : entries_(entries)
{
    verboseColorizationLog = false;
    for (PictureEntry& e : entries_) {
        // A copy never inherits a load in progress of its source.
        e.loading = false;
        if (e.group >= 0 && e.group < MAX_GROUPS) {
            // The group number is the index: group 3 in an empty list makes four groups, of which
            // 0 to 2 stay empty.
            if (groups_.size() <= static_cast<size_t>(e.group))
                groups_.resize(static_cast<size_t>(e.group) + 1);
            groups_[static_cast<size_t>(e.group)].push_back(e);
        }
    }
}

ColorizePoinstVisitorSharedHelper::~ColorizePoinstVisitorSharedHelper()
{
    // An exception leaving a destructor would end the program, so standard exceptions become a log
    // record. The images go first, then the preparation that addPicture made is withdrawn.
    try {
        AllocMain hold(true);
        unloadPictures();
        for (const PictureEntry& e : entries_)
            if (e.kelvo)
                e.kelvo->invalidatePrepareForColorize();
    } catch (const std::exception& e) {
        logLine(std::string("Colouring state not released cleanly: ") + e.what(), host::log::Error, __LINE__);
    }
}

// Returns 0 when the picture was added, 27 for a null picture or one without a KelvoPicture, and
// 95 when it is already there. The order of the calls matters: prepareColorization reads index
// distances as distances in the order of taking.
int ColorizePoinstVisitorSharedHelper::addPicture(const Kr_1_1::SmartPtr<Picture>& picture)
{
    if (!picture)
        return 27;
    AllocMain hold(true);
    for (const PictureEntry& e : entries_)
        if (e.picture.get() == picture.get())
            return 95;
    KelvoPicture* kelvo = KelvoPicture::get(picture.get());
    if (!kelvo)
        return 27;
    // A failed preparation only warns. The picture is still added and keeps its index, and
    // isPrepared later leaves it out of the seam computation.
    if (!kelvo->prepareForColorize(nullptr, nullptr))
        logLine("Picture " + picture->getName().toUtf8() + " cannot be prepared: it colours no point",
                host::log::Warning, __LINE__);
    PictureEntry entry;
    entry.picture = picture;
    entry.kelvo = kelvo;
    const int group = pictureGroup(*picture);
    // A picture whose group is out of range is still added to the entries, just to no group list.
    if (group >= 0 && group < MAX_GROUPS) {
        entry.group = group;
        if (groups_.size() <= static_cast<size_t>(group))
            groups_.resize(static_cast<size_t>(group) + 1);
        groups_[static_cast<size_t>(group)].push_back(entry);
    }
    entries_.push_back(entry);
    return 0;
}

// Works in stages that build on each other: mid points, topmost picture, neighbours with their
// seams, averaging over stacked pictures, missing row ends, and last the topmost picture's range.
// Moving a stage forward would make it read limits that are not set yet.
void ColorizePoinstVisitorSharedHelper::prepareColorization(const ScanDataInterf* scan)
{
    AllocMain hold(true);
    horizontalSeams_.clear();
    verticalSeams_.clear();
    verboseColorizationLog = KelvoPicture::verboseColorizationSetting();
    if (verboseColorizationLog) {
        logLine("##################################################################", host::log::State, __LINE__);
        logLine("############# Starting new colorization process ##################", host::log::State, __LINE__);
    }
    std::string noTurn;
    const int turn = KelvoPicture::columnsPerTurn(scan, &noTurn);
    if (!noTurn.empty())
        logLine("Scan " + scan->getPointSet()->getName().toUtf8() + ": " + noTurn + ", its " + std::to_string(turn) +
                    " columns taken as one turn",
                host::log::Warning, __LINE__);
    const int count = static_cast<int>(entries_.size());
    // -1 stands for no neighbour; the assignment also wipes the results of an earlier run.
    rightNeighbours_.assign(entries_.size(), -1);
    upperNeighbours_.assign(entries_.size(), -1);
    topmostIndex_ = -1;
    topmostNeighbours_ = 0;
    const auto kelvo = [&](int i) -> KelvoPicture& { return *entries_[static_cast<size_t>(i)].kelvo; };
    // A picture without preparation has no direction: it takes no part in the seams.
    const auto takesPart = [&](int i) { return isPrepared(entries_[static_cast<size_t>(i)]); };

    for (int i = 0; i < count; ++i)
        if (takesPart(i))
            kelvo(i).calcPictureMidPtInScan(scan);
    // If several pictures look straight up, the one with the highest index wins.
    for (int i = 0; i < count; ++i)
        if (takesPart(i) && std::fabs(kelvo(i).getCachedV6Values().verticalAngle - UP) < UP_TOLERANCE)
            topmostIndex_ = i;
    if (topmostIndex_ >= 0)
        kelvo(topmostIndex_).setTopmostPicture();

    // Neighbours: the nearest mid point to the right and above. Pictures two or three apart
    // in the order of taking are never neighbours; the topmost picture is above the pictures
    // that have nothing else above them.
    for (int i = 0; i < count; ++i) {
        if (i == topmostIndex_ || !takesPart(i))
            continue;
        const Kr_1_1::SVec2d<int> m = kelvo(i).getPictureMidPtInScan();
        int right = -1, upper = -1;
        int64_t rightD2 = std::numeric_limits<int64_t>::max(), upperD2 = rightD2;
        for (int j = 0; j < count; ++j) {
            const int apart = std::abs(i - j);
            if (j == i || apart == 2 || apart == 3 || !takesPart(j))
                continue;
            // A copy, so the wrap adjustment made relative to picture i does not alter the stored
            // mid point of picture j.
            Kr_1_1::SVec2d<int> c = kelvo(j).getPictureMidPtInScan();
            KelvoPicture::handleWrapAround(turn, &c, &m);
            // Rows count downwards, so a positive dy means j lies above i. The 64-bit type is
            // needed for the squares: a distance of 50000 columns squared is 2.5e9, more than an
            // int holds.
            const int64_t dx = int64_t(c.x) - m.x, dy = int64_t(m.y) - c.y;
            const int64_t d2 = dx * dx + dy * dy;
            // Each candidate competes in one direction only, sideways on a tie. With m at (1000,
            // 500) and c at (1400, 400), dx is 400 and dy 100, so c is a candidate for the right
            // with d2 = 170000. Pictures to the left or below are passed over here; they find i
            // from their own side. At equal distance the lower index stays.
            if (std::llabs(dx) >= std::llabs(dy)) {
                // At the zenith every column meets: the picture looking up lies beside none.
                if (dx > 0 && d2 < rightD2 && j != topmostIndex_) {
                    right = j;
                    rightD2 = d2;
                }
            } else if (dy > 0 && d2 < upperD2) {
                upper = j;
                upperD2 = d2;
            }
        }
        if (upper < 0 && topmostIndex_ >= 0)
            upper = topmostIndex_;
        // Counts pictures that reached the topmost one by distance as well as those given it as a
        // fallback, whether or not a seam is found afterwards.
        if (upper >= 0 && upper == topmostIndex_)
            ++topmostNeighbours_;
        rightNeighbours_[static_cast<size_t>(i)] = right;
        upperNeighbours_[static_cast<size_t>(i)] = upper;
        const Kr_1_1::SVec2d<int> none(-1, -1);

        if (right >= 0) {
            // The last argument selects the seam: true for the one to the right, false for the one
            // above. A result of (-1, -1) means no seam; the neighbour stays recorded, but no
            // limit is set and no edge is stored.
            const Kr_1_1::SVec2d<int> seam = kelvo(i).calcEdgePtToPicture(scan, kelvo(right), true);
            if (seam != none) {
                // The same seam column is adjusted twice, once relative to each picture's mid
                // point, because both pictures keep their limits near their own centre even where
                // the scan's turn closes. The second adjustment therefore starts again from the
                // untouched seam.
                Kr_1_1::SVec2d<int> p = seam;
                const Kr_1_1::SVec2d<int> mi = kelvo(i).getPictureMidPtInScan();
                KelvoPicture::handleWrapAround(turn, &p, &mi);
                kelvo(i).setVerticalEnd(p.x);
                p = seam;
                const Kr_1_1::SVec2d<int> mr = kelvo(right).getPictureMidPtInScan();
                KelvoPicture::handleWrapAround(turn, &p, &mr);
                kelvo(right).setVerticalStart(p.x);
                PictureEdge& edge = verticalSeams_[EdgeKey(i, right)];
                edge = PictureEdge{i, right, entries_[static_cast<size_t>(i)].picture,
                                   entries_[static_cast<size_t>(right)].picture, {}};
            }
        }
        if (upper >= 0) {
            const Kr_1_1::SVec2d<int> seam = kelvo(i).calcEdgePtToPicture(scan, kelvo(upper), false);
            if (seam != none) {
                // Rows do not wrap, so one value serves as the upper limit of picture i and the
                // lower limit of the picture above. If several pictures share the same upper
                // neighbour, the last one processed sets its end.
                kelvo(i).setHorizontalStart(seam.y);
                kelvo(upper).setHorizontalEnd(seam.y);
                PictureEdge& edge = horizontalSeams_[EdgeKey(i, upper)];
                edge = PictureEdge{i, upper, entries_[static_cast<size_t>(i)].picture,
                                   entries_[static_cast<size_t>(upper)].picture, {}};
            }
        }
    }

    const long columns = scan ? scan->sizeCols() : 0;
    const long rows = scan ? scan->sizeRows() : 0;
    // Pictures taken one above the other share their vertical seams: runs of consecutive
    // edges whose lower pictures lie within a quarter turn of the previous one get the
    // run's mean seam columns. A quarter turn alone would join the side-by-side pictures of a
    // ring of five or more into one run and give all of them one seam range, which lies
    // outside most of them: a run also ends at a picture farther than a quarter of the
    // previous one's own seam range.
    {
        const long quarter = columns / 4;
        // For 4000 columns the quarter turn is 1000. If the previous picture's seam range is 800
        // columns wide, the next may be at most 200 away: 150 continues the run, 250 ends it. An
        // empty or negative range leaves only the quarter turn as the limit.
        const auto within = [&](int previous, int next) {
            const KelvoPicture& p = kelvo(previous);
            const int64_t apart = std::llabs(int64_t(kelvo(next).getPictureMidPtInScan().x) - p.getPictureMidPtInScan().x);
            const int64_t span = int64_t(p.getVerticalEnd()) - p.getVerticalStart();
            return apart <= quarter && (span <= 0 || apart <= span / 4);
        };
        std::vector<int> run;
        // Sums the whole run before writing, so no mean includes an already averaged value. The
        // division drops the fraction: starts of 100 and 103 both become 101. The check for an
        // empty run also prevents a division by zero.
        const auto flush = [&]() {
            if (run.empty())
                return;
            int64_t starts = 0, ends = 0;
            for (int i : run) {
                starts += kelvo(i).getVerticalStart();
                ends += kelvo(i).getVerticalEnd();
            }
            const int64_t n = static_cast<int64_t>(run.size());
            for (int i : run) {
                kelvo(i).setVerticalStart(static_cast<int>(starts / n));
                kelvo(i).setVerticalEnd(static_cast<int>(ends / n));
            }
            run.clear();
        };
        for (const auto& [key, edge] : horizontalSeams_) {
            // The run is averaged only once it has ended, so this test still sees the previous
            // picture's own seam range.
            if (!run.empty() && !within(run.back(), edge.firstIndex))
                flush();
            run.push_back(edge.firstIndex);
        }
        // The last run has no following edge that would end it.
        flush();
    }

    // An end of 0 counts as not set: no picture below supplied a seam, so the picture reaches down
    // to the scan's last row.
    for (const auto& [key, edge] : horizontalSeams_)
        if (kelvo(edge.firstIndex).getHorizontalEnd() == 0)
            kelvo(edge.firstIndex).setHorizontalEnd(static_cast<int>(rows));

    // The topmost picture's row vector spans the upper seams of the pictures below it.
    if (topmostIndex_ >= 0) {
        // Uses the averaged limits from above. The range begins at the start of the picture with
        // the leftmost mid point and is as long as all the widths together: pictures spanning 0 to
        // 900 and 900 to 2000 give start 0 and end 2000. Without a seam to the topmost picture
        // nothing is initialised.
        int64_t sum = 0;
        int start = 0;
        int64_t leftmost = columns;
        bool any = false;
        for (const auto& [key, edge] : horizontalSeams_) {
            if (edge.secondIndex != topmostIndex_)
                continue;
            const KelvoPicture& below = kelvo(edge.firstIndex);
            any = true;
            sum += int64_t(below.getVerticalEnd()) - below.getVerticalStart();
            if (below.getPictureMidPtInScan().x < leftmost) {
                leftmost = below.getPictureMidPtInScan().x;
                start = below.getVerticalStart();
            }
        }
        if (any)
            kelvo(topmostIndex_).initTopmostPicture(start, static_cast<int>(start + sum), topmostNeighbours_);
    }
}

// Returns 0 with the image, or 17 with a null image. The first caller loads; others arriving
// meanwhile wait for its result. A failure is remembered, so later calls return 17 at once without
// loading again, even after unloadPictures.
int ColorizePoinstVisitorSharedHelper::loadPictureImage(const PictureEntry& entry,
                                                        Kr_1_1::SmartPtr<BitmapPS>& image) const
{
    using namespace std::chrono_literals;
    std::unique_lock lock(imageMutex_);
    if (entry.image) {
        image = entry.image;
        return 0;
    }
    if (entry.loadFailed || !entry.picture) {
        image = nullptr;
        return 17;
    }
    if (entry.loading) {
        // Another visitor loads it: wait for its end in 10 ms steps (a notify ends a step
        // early).
        while (entry.loading && !entry.image)
            imageLoaded_.wait_for(lock, 10ms);
        image = entry.image;
        return image ? 0 : 17;
    }
    // Set before the lock is released, so a second thread waits instead of starting its own load.
    // Clearing the unloaded flag makes the next unloadPictures walk the entries again.
    entry.loading = true;
    unloaded_ = false;
    lock.unlock();

    // The load runs without the state's lock and without the model context: the picture's
    // own load takes the context for as long as it needs it.
    Picture& picture = *entry.picture;
    Kr_1_1::SmartPtr<BitmapPS> loaded;
    int code = 0;
    try {
        auto [c, bitmap] = picture.getImage(false);
        if (!bitmap || bitmap->isEmpty()) {
            if (!picture.isDataLoaded()) {
                ProgressBar::ProgressBarControl* bar = ProgressBar::ProgressBarControl::theBar();
                // The thread block has to be released on both ways out, hence the catch that
                // releases and rethrows to the handler below.
                if (bar)
                    bar->enterThreadBlock();
                try {
                    code = picture.loadData();
                } catch (...) {
                    progressBarThreadBlockRelease(bar);
                    throw;
                }
                progressBarThreadBlockRelease(bar);
            }
            // A load that failed is not tried a second time here either.
            if (code == 0) {
                std::tie(c, bitmap) = picture.getImage(true);
                code = c;
            }
        }
        if (bitmap && !bitmap->isEmpty())
            loaded = bitmap;
    } catch (const std::exception& e) {
        logLine(std::string("Picture ") + picture.getName().toUtf8() + ": " + e.what(), host::log::Error, __LINE__);
        // This code only appears in the log record; the caller receives 17 for every failed load.
        code = 18;
    }
    if (!loaded) {
        const Kr_1_1::String object = scanObjectName(picture);
        logLine("Picture " + picture.getName().toUtf8() + " of " + object.toUtf8() +
                    ": no image (code " + std::to_string(code) + "), its points keep their colours",
                host::log::Warning, __LINE__);
        if (const Kr_1_1::SmartPtr<RootObject> root = Models::theRoot())
            root->addException(Exception{17, object, picture.getName()}, false);
    }

    // Image, failure and end of loading change under one lock, so a waiting thread never sees the
    // load ended without its result. The notification follows the unlock, so that woken threads
    // can take the mutex straight away.
    lock.lock();
    ++entry.loadCount;
    entry.image = loaded;
    entry.loading = false;
    entry.loadFailed = !loaded;
    lock.unlock();
    imageLoaded_.notify_all();
    // Taken from the local pointer, so an unload in between cannot empty the result.
    image = loaded;
    return loaded ? 0 : 17;
}

// An index out of range gives 27 and a null image, distinct from the 17 of a picture that has
// none.
int ColorizePoinstVisitorSharedHelper::loadPictureImage(size_t index, Kr_1_1::SmartPtr<BitmapPS>& image) const
{
    if (index >= entries_.size()) {
        image = nullptr;
        return 27;
    }
    return loadPictureImage(entries_[index], image);
}

void ColorizePoinstVisitorSharedHelper::unloadPictures() const
{
    {
        // Held only for the check, because unloadPicture locks the same mutex for each entry.
        std::lock_guard lock(imageMutex_);
        if (unloaded_)
            return;
    }
    for (const PictureEntry& e : entries_)
        unloadPicture(e);
    std::lock_guard lock(imageMutex_);
    unloaded_ = true;
}

void ColorizePoinstVisitorSharedHelper::unloadPicture(const PictureEntry& entry) const
{
    {
        std::lock_guard lock(imageMutex_);
        // Drops only this entry's reference; callers holding the image through their own pointer
        // keep it. The mutex is released before the model context is taken, since the destructor
        // takes them in the opposite order and holding both here could deadlock.
        entry.image = nullptr;
    }
    if (!entry.picture)
        return;
    AllocMain hold(true);
    entry.picture->set<Kr_1_1::String>(Picture::STATE_ATTR, AttrStrings::key(62));
}

// Returns an index into the entries, or -1 when there is no neighbour, the index is out of range
// or prepareColorization has not run yet.
int ColorizePoinstVisitorSharedHelper::getRightNeighbour(size_t index) const noexcept
{
    return index < rightNeighbours_.size() ? rightNeighbours_[index] : -1;
}

// Same convention as for the right neighbour; the result may be the topmost picture, which itself
// has no upper neighbour.
int ColorizePoinstVisitorSharedHelper::getUpperNeighbour(size_t index) const noexcept
{
    return index < upperNeighbours_.size() ? upperNeighbours_[index] : -1;
}

bool ColorizePoinstVisitorSharedHelper::isUnloaded() const
{
    // Locked because a load on another thread can clear the flag at the same time.
    std::lock_guard lock(imageMutex_);
    return unloaded_;
}

} // namespace Tz
