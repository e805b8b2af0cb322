#pragma once
// A colorization adapter that keeps every colour it receives per scan cell, for tests that
// compare colourings. Visitors of one run write disjoint cells, so the cells need no lock;
// the call count is atomic.
#include "host/base/PointTypes.h"
#include "host/base/Vec.h"
#include "host/model/ScanPtVisitor.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace kelvo::test {

class RecordingColorizeAdapter : public Tz::ColorizePointsAdapter {
public:
    using Colour = Kr_1_1::Color4d<unsigned char>;

    RecordingColorizeAdapter(int cols, int rows)
        : cols_(cols), rows_(rows), colours_(size_t(cols) * size_t(rows)), calls_(size_t(cols) * size_t(rows), 0)
    {
    }

    void setColor(const Kr_1_1::SVec2d<int>& colRow, const Colour& colour) override
    {
        total_.fetch_add(1, std::memory_order_relaxed);
        if (colRow.x < 0 || colRow.y < 0 || colRow.x >= cols_ || colRow.y >= rows_) {
            outside_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const size_t i = size_t(colRow.y) * size_t(cols_) + size_t(colRow.x);
        colours_[i] = colour;
        ++calls_[i];
    }

    // The cell's last colour and how often it was given one.
    const Colour& colour(int col, int row) const { return colours_[size_t(row) * size_t(cols_) + size_t(col)]; }
    int calls(int col, int row) const { return calls_[size_t(row) * size_t(cols_) + size_t(col)]; }
    int64_t total() const { return total_.load(); }
    int64_t outside() const { return outside_.load(); }
    const std::vector<Colour>& colours() const { return colours_; }

private:
    int cols_, rows_;
    std::vector<Colour> colours_;
    std::vector<int> calls_;
    std::atomic<int64_t> total_{0}, outside_{0};
};

} // namespace kelvo::test
