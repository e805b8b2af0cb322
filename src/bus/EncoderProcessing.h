#pragma once
// VBL_NES_MessageAnalyzer: checks the vertical encoder's NES messages while a scan or a test
// runs. A head counter off at its sync position is an encoder error (logged once until
// resetAfterError); the dual counter is compared with the value the head movement predicts;
// the electronics' rate- and follow-limit flags are counted; the mean dual-counter
// difference, the dual counter at head 1 and the quadrant offset are collected. An event
// tells a waiting controller when statsTarget differences have been collected.
//
// process runs on the decoding thread; the controller may call every other operation at any
// time: one mutex guards the state and the getters return copies.
#include "bus/VarnelBusLiteMessageProcessors.h"
#include "core/StatisticVal.h"

#include "host/platform/Handles.h"

#include <cstdint>
#include <mutex>

namespace Tz {

class VBL_NES_MessageAnalyzer : public VBL_NES_MessageProcessor {
public:
    // singleCounterPeriod 0 throws InternalErrorException.
    VBL_NES_MessageAnalyzer(bool quadOffsetMode, int encoderOffset, unsigned singleCounterPeriod, unsigned statsTarget,
                            bool verbose);
    // A copy has its own event, signalled when the source's is.
    VBL_NES_MessageAnalyzer(const VBL_NES_MessageAnalyzer& other);
    VBL_NES_MessageAnalyzer& operator=(const VBL_NES_MessageAnalyzer& other);
    ~VBL_NES_MessageAnalyzer() override;

    // False when disabled or not a valid NES message.
    bool process(const VarnelBusLiteMessage& message) override;

    void setEnabled(bool on);
    void setEncoderDiffLimit(int limit);
    void resetAfterError();
    void resetErrorCounters();
    void resetStats();
    // 0 once statsTarget differences are collected, 258 on time-out, else the wait's result.
    int waitForStats(uint32_t timeoutMs);

    bool hasError() const;
    uint32_t getDiffLimitExceededCount() const;
    uint32_t getRateLimitReachedCount() const;
    uint32_t getFollowLimitExceededCount() const;
    uint64_t getNumStats() const;
    // The mean dual-counter difference, wrapped into [0, 2 singleCounterPeriod).
    double getAdjustment() const;
    double getDualCounterAtSync1() const;
    // Mean and deviation of the quadrant offsets so far (each call from the raw sums).
    StatisticValSet<double> getQuadOffsetStats() const;
    int getLastDiff() const;

protected:
    void checkEncoderDiff();

private:
    // A counter reading on a cycle of `period`.
    struct Cyclic {
        int64_t value = 0;
        int64_t period = 0;
        void set(int64_t v);
    };
    // Mean of a cyclic quantity, each value moved to within half a period of the running mean.
    struct CyclicMean {
        double period = 0.0;
        uint64_t n = 0;
        double sum = 0.0;
        double squares = 0.0;
        void add(double v);
        double mean() const;
        void clear() { n = 0, sum = 0.0, squares = 0.0; }
    };
    static int64_t signedDiff(const Cyclic& a, const Cyclic& b);
    void copyState(const VBL_NES_MessageAnalyzer& other);

    mutable std::mutex mutex_;
    int diff_ = 0;
    bool quadOffsetMode_;
    bool verbose_;
    int encoderOffset_;
    HANDLE event_ = nullptr;
    CyclicMean diffStats_;
    CyclicMean dualCounterAtSync1Stats_;
    StatisticValSet<double> quadOffsetStats_;  // raw sums
    unsigned singleCounterPeriod_;
    unsigned statsTarget_;
    int head1CountAtSync_ = 0;
    int head2CountAtSync_ = 0;
    bool head1Seen_ = false;
    bool head2Seen_ = false;
    bool enabled_ = true;
    bool errorDetected_ = false;
    Cyclic dcExp_;
    Cyclic dcIs_;
    Cyclic cSingleCount_;
    Cyclic cZero_;
    int encoderDiffLimit_ = 6;
    uint32_t diffLimitExceededCount_ = 0;
    uint32_t rateLimitReachedCount_ = 0;
    uint32_t followLimitExceededCount_ = 0;
};

} // namespace Tz
