#pragma once
// An angular calibration of closed form for the scan's tests: phi = 2 pi column / C (or a
// list of column angles), theta = pi/2 - pi (row + 0.5) / R, the raw distance is the
// distance, the end of the first half can be set, and it counts the calls the scan makes.
// The structural calls (moveScanLineInfos, resizeScanLineInfos, copyParamFrom) are logged in
// order; load answers a scripted result.
#include "calib/angles/Scan2DataCalib.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace Tz::testsupport {

// An exact count of calls from many threads that does not make them contend: every thread
// counts in a slot of its own cache line (threads beyond the slot count share), load sums.
class CallCounter {
public:
    void fetch_add(int n) noexcept { slots_[slot()].value.fetch_add(n, std::memory_order_relaxed); }
    int load() const noexcept
    {
        int sum = 0;
        for (const Slot& s : slots_)
            sum += s.value.load(std::memory_order_relaxed);
        return sum;
    }

private:
    static constexpr size_t SLOTS = 32;
    struct alignas(64) Slot {
        std::atomic<int> value{0};
    };
    static size_t slot() noexcept
    {
        static std::atomic<size_t> next{0};
        thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed) % SLOTS;
        return mine;
    }
    std::array<Slot, SLOTS> slots_{};
};

class AnalyticCalib : public Scan2DataCalib {
public:
    AnalyticCalib(int rows, int cols);
    // Column angles given one per column (not reduced to a turn).
    AnalyticCalib(int rows, std::vector<double> columnPhis);

    void setIndexEndFirstHalf(int index) { endFirstHalf_.store(index); }
    void setLoadResult(int result) { loadResult_.store(result); }

    double phiOf(int col) const;
    double thetaOf(int row) const;

    double getPhi(int row, int col, double distance) const override;
    double getTheta(int row, int col, double distance) const override;
    int getIndexEndFirstHalf() const override { return endFirstHalf_.load(); }
    // Every column of the half from the start column on whose angle lies within half a nominal
    // step of the direction's; the first one found.
    bool getFractionalColRowInScanHalf(const Polar3d<float>& point, ScanHalf half, Kr_1_1::SVec2d<double>& out,
                                       int columnHint) const override;
    void getCartPointFromRowColAndDistance(int row, int col, double distance, Kr_1_1::Vec3d<float>& out) const override;
    void getCartPointFromRowColAndRawDistance(int row, int col, double raw, Kr_1_1::Vec3d<float>& out) const override;
    double getRawDistance(int row, int col, const Kr_1_1::Vec3d<float>& point) const override;
    bool moveScanLineInfos(int destination, int source, uint64_t count) override;
    bool resizeScanLineInfos(uint64_t count) override;
    void copyParamFrom(Kr_1_1::SmartPtr<const Scan2DataCalib> other, unsigned rows, const CRect* rect, int factor,
                       bool average) override;
    int load(FileInfo* file, ScanViewDef* view, int oversample, const ScanDataRowToThetaConverter& converter,
             int oldVerticalCount, unsigned fallbackRows) override;

    // Calls so far.
    mutable CallCounter phiCalls;
    mutable CallCounter thetaCalls;
    mutable CallCounter rawDistanceCalls;
    mutable CallCounter cartPointCalls;
    std::atomic<int> loadCalls{0};
    // "moveScanLineInfos(3, 5, 3)", "resizeScanLineInfos(6)", "copyParamFrom(rows 8)", ...
    std::vector<std::string> structuralCalls() const;

    const int rows;
    const int cols;

private:
    void log(std::string call);

    std::vector<double> phis_;
    std::atomic<int> endFirstHalf_;
    std::atomic<int> loadResult_{0};
    mutable std::mutex logMutex_;
    std::vector<std::string> log_;
};

} // namespace Tz::testsupport
