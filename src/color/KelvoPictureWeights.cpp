// Pixel weights of scanner-camera pictures: one table per mirror position, shared by every
// picture taken there and kept while anyone uses the tables.
#include "color/KelvoPicture.h"

#include <cmath>

namespace Tz {

namespace {

struct Section {
    explicit Section(CRITICAL_SECTION& s) : s_(s) { EnterCriticalSection(&s_); }
    ~Section() { LeaveCriticalSection(&s_); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;
    CRITICAL_SECTION& s_;
};

} // namespace

void WeightCacheTable::seal()
{
    columns_ = static_cast<unsigned>(weights.size());
    rows_ = weights.empty() ? 0u : static_cast<unsigned>(weights.front().size());
    cells_.assign(static_cast<size_t>(columns_) * rows_, 0.0f);
    for (size_t i = 0; i < columns_; ++i)
        for (size_t k = 0; k < rows_ && k < weights[i].size(); ++k)
            cells_[i * rows_ + k] = weights[i][k];
}

const WeightCacheTable* KelvoPicture::attachWeightTable() const
{
    // Written only here, under the lock, and by detachWeightTable: the object is never const.
    CachedV6Values& c = const_cast<CachedV6Values&>(cached_);
    // The prepared flag is written under this lock too, while readers weigh pixels.
    Section lock(weightCacheCreateLock);
    // A picture that was never prepared has no size: it must not leave an empty table under
    // its key for the prepared pictures of that mirror position.
    if (!c.prepared && c.width <= 0) {
        static const WeightCacheTable* const none = new WeightCacheTable(0);
        return none;
    }
    if (const WeightCacheTable* t = c.weightTableView.load(std::memory_order_acquire))
        return t;
    Kr_1_1::SmartPtr<WeightCacheTable> found;
    for (const Kr_1_1::SmartPtr<WeightCacheTable>& t : weightCacheTables)
        if (std::abs(static_cast<int64_t>(t->mirrorEncoderIndex) - c.mirrorEncoderIndex) <= c.weightTableTolerance) {
            found = t;
            break;
        }
    if (!found) {
        found = Kr_1_1::SmartPtr<WeightCacheTable>(new WeightCacheTable(c.mirrorEncoderIndex));
        const int columns = c.width >> 3, rows = c.height >> 3;
        found->weights.assign(static_cast<size_t>(std::max(columns, 0)),
                              std::vector<float>(static_cast<size_t>(std::max(rows, 0)), 0.0f));
        if (c.width > 7) {
            const bool spread = c.weightSpread > 0.0;
            for (int i = 0; i < columns; ++i) {
                std::vector<float>& column = found->weights[static_cast<size_t>(i)];
                const double dx = 8.0 * i - c.halfWidth;
                for (int k = 0; k < rows; ++k) {
                    const Kr_1_1::SVec2d<int> corner(toPolygonCoordinate(8 * i), toPolygonCoordinate(8 * k));
                    const double e = c.shadowFreeRegion.weightOf(corner);
                    if (e == 0.0)
                        continue;
                    const double dy = 8.0 * k - c.halfHeight;
                    const double g = spread ? std::exp(-(dx * dx + dy * dy) / c.weightSpread) : 0.0;
                    column[static_cast<size_t>(k)] = static_cast<float>(g * e);
                }
            }
        }
        found->seal();
        weightCacheTables.push_back(found);
    }
    c.weightTable = found;
    c.weightsReady.fetch_add(1);
    weightCacheTablesUsingCounter.fetch_add(1);
    c.weightTableView.store(found.get(), std::memory_order_release);
    return found.get();
}

void KelvoPicture::detachWeightTable(bool giveBack)
{
    CachedV6Values& c = cached_;
    bool attached = false;
    {
        // The list keeps the table alive for a reader that still holds the view.
        Section lock(weightCacheCreateLock);
        if (c.weightsReady.load() != 0) {
            c.weightTableView.store(nullptr, std::memory_order_release);
            c.weightsReady.store(0);
            c.weightTable = Kr_1_1::SmartPtr<WeightCacheTable>();
            attached = true;
            if (!giveBack)
                weightCacheTablesUsingCounter.fetch_sub(1);
        }
    }
    if (attached && giveBack)
        checkClearWeightCacheTables();
}

void KelvoPicture::checkClearWeightCacheTables()
{
    std::vector<Kr_1_1::SmartPtr<WeightCacheTable>> released;
    {
        Section lock(weightCacheCreateLock);
        if (weightCacheTablesUsingCounter.fetch_sub(1) == 1)
            released.swap(weightCacheTables);
    }
    // The tables go outside the lock.
}

} // namespace Tz
