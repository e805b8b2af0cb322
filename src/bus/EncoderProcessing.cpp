/*
 * Checks a dual encoder counter against the counters of two reading heads. When a message marks a
 * sync at one head, the distance the other head's counter has moved since its own sync predicts
 * the dual counter, and the wrapped difference feeds the limit check and the statistics. process()
 * does this under the mutex that the setters and getters also take. Once the wanted number of
 * samples is in, it signals an event on which another thread can block in waitForStats();
 * resetStats() starts the next collection.
 */
#include "bus/EncoderProcessing.h"

#include "bus/BusLog.h"

#include "host/base/Exceptions.h"
#include "host/platform/Sync.h"

#include <cmath>
#include <cstdlib>

namespace Tz {

namespace {

constexpr const char* SOURCE = "EncoderProcessing";
constexpr int LOG_ERROR = 1;
constexpr int LOG_WARNING = 3;

void logEntry(int level, const Kr_1_1::String& text, int line, const char* function)
{
    bus::log(level, text, SOURCE, line, function);
}

} // namespace

// Wraps v into [0, period); period 0 stores it unchanged. With period 100, 250 becomes 50 and -30
// becomes 70. A negative multiple such as -200 first gives 100, which the last test turns into 0.
void VBL_NES_MessageAnalyzer::Cyclic::set(int64_t v)
{
    if (period == 0) {
        value = v;
        return;
    }
    if (v >= 0 && v < period)
        value = v;
    else if (v >= period)
        value = v % period;
    else
        value = period - ((-v) % period);
    if (value == period)
        value = 0;
}

// Moves v by one period towards the running mean before summing, so that samples on both sides of
// the wrap do not average to the middle. With period 200 and mean 198, a 2 is added as 202; the
// sum 400 over 2 samples gives 200, which mean() folds to 0. Period 0 shifts nothing.
void VBL_NES_MessageAnalyzer::CyclicMean::add(double v)
{
    if (n != 0) {
        const double m = sum / double(n);
        const double half = period / 2.0;
        if (v - m > half)
            v -= period;
        else if (m - v > half)
            v += period;
    }
    sum += v;
    squares += v * v;
    ++n;
}

// The result lies in [0, period) when a period is set, so a mean slightly below 0 comes out just
// below the period. Without samples the plain sum is returned, which avoids a division by 0.
double VBL_NES_MessageAnalyzer::CyclicMean::mean() const
{
    if (n == 0)
        return sum;
    double m = sum / double(n);
    if (period > 0.0) {
        while (m < 0.0)
            m += period;
        while (m >= period)
            m -= period;
    }
    return m;
}

// The shorter way round from b to a, at most half a period either way. With period 100, 5 against
// 95 gives 10, and 95 against 5 gives 90, which becomes -10. Unequal or zero periods have no
// common circle and give 0.
int64_t VBL_NES_MessageAnalyzer::signedDiff(const Cyclic& a, const Cyclic& b)
{
    if (a.period != b.period || a.period == 0)
        return 0;
    Cyclic d{0, a.period};
    d.set(a.value - b.value);
    return d.value > a.period / 2 ? d.value - a.period : d.value;
}

VBL_NES_MessageAnalyzer::VBL_NES_MessageAnalyzer(bool quadOffsetMode, int encoderOffset, unsigned singleCounterPeriod,
                                                 unsigned statsTarget, bool verbose)
    : quadOffsetMode_(quadOffsetMode), verbose_(verbose), encoderOffset_(encoderOffset),
      singleCounterPeriod_(singleCounterPeriod), statsTarget_(statsTarget)
{
    if (singleCounterPeriod == 0)
        throw InternalErrorException(Kr_1_1::String("The single counter period must be positive."),
                                     "Tz::VBL_NES_MessageAnalyzer::VBL_NES_MessageAnalyzer", __FILE__, __LINE__);
    const int64_t p1 = singleCounterPeriod;
    // The dual counter runs over two single counter periods. The members compared by signedDiff
    // need equal periods, or the difference would come out as 0.
    diffStats_.period = dualCounterAtSync1Stats_.period = double(2 * p1);
    dcExp_.period = dcIs_.period = 2 * p1;
    cSingleCount_.period = cZero_.period = p1;
    // Manual reset: once signalled, the event stays so for later waits until resetStats() clears
    // it.
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

VBL_NES_MessageAnalyzer::VBL_NES_MessageAnalyzer(const VBL_NES_MessageAnalyzer& other)
    : VBL_NES_MessageProcessor(), quadOffsetMode_(false), verbose_(false), encoderOffset_(0), singleCounterPeriod_(1),
      statsTarget_(0)
{
    // Each analyzer owns and closes an event of its own, so the handle is not copied. It has to
    // exist before copyState(), which transfers the signal state to it.
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    copyState(other);
}

VBL_NES_MessageAnalyzer& VBL_NES_MessageAnalyzer::operator=(const VBL_NES_MessageAnalyzer& other)
{
    if (this != &other)
        copyState(other);
    return *this;
}

void VBL_NES_MessageAnalyzer::copyState(const VBL_NES_MessageAnalyzer& other)
{
    // Locks both mutexes without deadlock even when two threads assign in opposite directions.
    // Source and target must differ, which operator= tests first.
    std::scoped_lock both(mutex_, other.mutex_);
    static_cast<VBL_NES_MessageProcessor&>(*this) = other;
    diff_ = other.diff_;
    quadOffsetMode_ = other.quadOffsetMode_;
    verbose_ = other.verbose_;
    encoderOffset_ = other.encoderOffset_;
    diffStats_ = other.diffStats_;
    dualCounterAtSync1Stats_ = other.dualCounterAtSync1Stats_;
    quadOffsetStats_ = other.quadOffsetStats_;
    singleCounterPeriod_ = other.singleCounterPeriod_;
    statsTarget_ = other.statsTarget_;
    head1CountAtSync_ = other.head1CountAtSync_;
    head2CountAtSync_ = other.head2CountAtSync_;
    head1Seen_ = other.head1Seen_;
    head2Seen_ = other.head2Seen_;
    enabled_ = other.enabled_;
    errorDetected_ = other.errorDetected_;
    dcExp_ = other.dcExp_;
    dcIs_ = other.dcIs_;
    cSingleCount_ = other.cSingleCount_;
    cZero_ = other.cZero_;
    encoderDiffLimit_ = other.encoderDiffLimit_;
    diffLimitExceededCount_ = other.diffLimitExceededCount_;
    rateLimitReachedCount_ = other.rateLimitReachedCount_;
    followLimitExceededCount_ = other.followLimitExceededCount_;
    // A zero timeout only polls, and a wait does not consume the signal of a manual-reset event,
    // so the source keeps its state.
    if (WaitForSingleObject(other.event_, 0) == WAIT_OBJECT_0)
        SetEvent(event_);
    else
        ResetEvent(event_);
}

VBL_NES_MessageAnalyzer::~VBL_NES_MessageAnalyzer()
{
    if (event_)
        CloseHandle(event_);
}

bool VBL_NES_MessageAnalyzer::process(const VarnelBusLiteMessage& message)
{
    std::lock_guard lock(mutex_);
    if (!enabled_ || !VBL_NES_MessageProcessor::process(message))
        return false;
    if (!analysis)
        return true;
    if (atHead1 || atHead2) {
        // If both heads are flagged in one message, head 1 is taken.
        const int count = static_cast<int>(atHead1 ? head1Count : head2Count);
        cSingleCount_.set(count);
        if (atHead1) {
            head1CountAtSync_ = count;
            head1Seen_ = true;
        } else {
            head2CountAtSync_ = count;
            head2Seen_ = true;
        }
        const int64_t d = signedDiff(cSingleCount_, cZero_);
        // The sync reading may be off by half the limit, in integer division: a limit of 5 allows
        // 2. The error is latched, so it is logged once until resetAfterError(); the analysis
        // itself goes on.
        if (std::llabs(d) > encoderDiffLimit_ / 2 && !errorDetected_) {
            logEntry(LOG_ERROR,
                     Kr_1_1::String::format("Vertical encoder error detected [abs(%d)>%d]. cSingleCount=%d, cZero=%d, "
                                            "atHead1=%d, atHead2=%d, head1Count=%d, head2Count=%d",
                                            int(d), encoderDiffLimit_ / 2, int(cSingleCount_.value),
                                            int(cZero_.value), int(atHead1), int(atHead2), int(head1Count),
                                            int(head2Count)),
                     __LINE__, "Tz::VBL_NES_MessageAnalyzer::process");
            errorDetected_ = true;
        }
        if (rateLimit) {
            ++rateLimitReachedCount_;
            if (verbose_)
                logEntry(LOG_WARNING, Kr_1_1::String("Encoder: Monoton counter rate limit reached"), __LINE__,
                         "Tz::VBL_NES_MessageAnalyzer::process");
        }
        if (followLimit) {
            ++followLimitExceededCount_;
            if (verbose_)
                logEntry(LOG_WARNING, Kr_1_1::String("Encoder: Monoton counter follow limit exceeded"), __LINE__,
                         "Tz::VBL_NES_MessageAnalyzer::process");
        }
    }
    // The configured offset acts in one place only: on the expected dual counter, or in quad
    // offset mode on the quadrant calculation.
    const int b = quadOffsetMode_ ? 0 : encoderOffset_;
    const int c = quadOffsetMode_ ? encoderOffset_ : 0;
    const int64_t p1 = singleCounterPeriod_;
    // Counts moved since the head's last sync, wrapped into one period: with period 100, a count
    // of 10 after a sync at 95 gives -85, stored as 15. This overwrites the sync reading held in
    // cSingleCount_ until here.
    auto movement = [&](uint32_t count, int atSync) {
        Cyclic now{0, p1};
        now.set(count);
        cSingleCount_.set(now.value - atSync);
    };
    // The prediction needs a sync count from the other head, so nothing is compared until that
    // head has been seen.
    if (atHead1 && head2Seen_) {
        movement(head2Count, head2CountAtSync_);
        dcIs_.set(dualCounter);
        // With p1 = 100, no offset and a movement of 10, 160 is expected here and 60 at head 2:
        // the two syncs lie one single period apart on the dual counter.
        dcExp_.set(p1 + p1 / 2 + cSingleCount_.value + b);
        checkEncoderDiff();
        if (quadOffsetMode_) {
            dualCounterAtSync1Stats_.add(double(dcIs_.value));
            // A negative quadrant difference is raised by 4. With offset 0 and h1_quad 3, 0 - 3 +
            // 2 gives -1, then 3, and 6.0 enters the statistics.
            int m = c <= 2 ? c - int(h1_quad) + 2 : c - int(h1_quad) - 2;
            if (m < 0)
                m += 4;
            quadOffsetStats_.add(2.0 * m);
        }
    } else if (atHead2 && head1Seen_) {
        movement(head1Count, head1CountAtSync_);
        dcIs_.set(dualCounter);
        dcExp_.set(p1 / 2 + cSingleCount_.value + b);
        checkEncoderDiff();
    }
    // The signal is given while the count equals the target; later samples are still added, and
    // the event stays set.
    if (statsTarget_ != 0 && diffStats_.n == statsTarget_) {
        if (!SetEvent(event_))
            logEntry(LOG_ERROR, Kr_1_1::String("Unexpected false result from SetEvent"), __LINE__,
                     "Tz::VBL_NES_MessageAnalyzer::process");
    }
    return true;
}

// Runs with the mutex held by process(). The difference is expected minus actual, so it is
// positive when the dual counter lags. A difference equal to the limit is still accepted, and
// samples beyond it enter the statistics too.
void VBL_NES_MessageAnalyzer::checkEncoderDiff()
{
    diff_ = static_cast<int>(signedDiff(dcExp_, dcIs_));
    if (statsTarget_ != 0)
        diffStats_.add(double(diff_));
    if (std::abs(diff_) > encoderDiffLimit_) {
        ++diffLimitExceededCount_;
        if (verbose_)
            logEntry(LOG_WARNING,
                     Kr_1_1::String::format("Dual counter diff limit exceeded (Expected: %d, Actual: %d)",
                                            int(dcExp_.value), int(dcIs_.value)),
                     __LINE__, "Tz::VBL_NES_MessageAnalyzer::checkEncoderDiff");
    }
}

void VBL_NES_MessageAnalyzer::setEnabled(bool on)
{
    std::lock_guard lock(mutex_);
    enabled_ = on;
}

void VBL_NES_MessageAnalyzer::setEncoderDiffLimit(int limit)
{
    std::lock_guard lock(mutex_);
    encoderDiffLimit_ = limit;
}

// Lets the vertical encoder error be reported again and also switches a disabled analyzer back on;
// the limit counters keep their values.
void VBL_NES_MessageAnalyzer::resetAfterError()
{
    std::lock_guard lock(mutex_);
    enabled_ = true;
    errorDetected_ = false;
}

void VBL_NES_MessageAnalyzer::resetErrorCounters()
{
    std::lock_guard lock(mutex_);
    diffLimitExceededCount_ = rateLimitReachedCount_ = followLimitExceededCount_ = 0;
}

void VBL_NES_MessageAnalyzer::resetStats()
{
    std::lock_guard lock(mutex_);
    // Event and samples are reset under one lock, so process() cannot signal between the two
    // steps.
    ResetEvent(event_);
    diffStats_.clear();
    quadOffsetStats_.reset();
    diffLimitExceededCount_ = 0;
}

int VBL_NES_MessageAnalyzer::waitForStats(uint32_t timeoutMs)
{
    static constexpr const char* FUNCTION = "Tz::VBL_NES_MessageAnalyzer::waitForStats";
    // Waits without the mutex, because process() needs it to add the samples and set the event.
    const DWORD result = WaitForSingleObject(event_, timeoutMs);
    if (result == WAIT_OBJECT_0) {
        // Counted before the lock below, since getNumStats() takes the same mutex. A reset between
        // wake-up and count can leave fewer samples than the target; that is logged, but the
        // result is still 0.
        const uint64_t n = getNumStats();
        std::lock_guard lock(mutex_);
        if (n < statsTarget_)
            logEntry(LOG_ERROR, Kr_1_1::String::format("Unexpected wait result %d, numPoints %d", 0, int(n)), __LINE__,
                     FUNCTION);
        return 0;
    }
    if (result == WAIT_TIMEOUT) {
        logEntry(LOG_ERROR, Kr_1_1::String("Time out while waiting for encoder stats"), __LINE__, FUNCTION);
        // The value of WAIT_TIMEOUT.
        return 258;
    }
    logEntry(LOG_ERROR, Kr_1_1::String::format("Unexpected wait result %d", int(result)), __LINE__, FUNCTION);
    return static_cast<int>(result);
}

bool VBL_NES_MessageAnalyzer::hasError() const
{
    std::lock_guard lock(mutex_);
    return errorDetected_;
}

uint32_t VBL_NES_MessageAnalyzer::getDiffLimitExceededCount() const
{
    std::lock_guard lock(mutex_);
    return diffLimitExceededCount_;
}

uint32_t VBL_NES_MessageAnalyzer::getRateLimitReachedCount() const
{
    std::lock_guard lock(mutex_);
    return rateLimitReachedCount_;
}

uint32_t VBL_NES_MessageAnalyzer::getFollowLimitExceededCount() const
{
    std::lock_guard lock(mutex_);
    return followLimitExceededCount_;
}

uint64_t VBL_NES_MessageAnalyzer::getNumStats() const
{
    std::lock_guard lock(mutex_);
    return diffStats_.n;
}

// Mean of expected minus actual, folded into [0, 2 x single period): with a single period of 100,
// a mean of -3 is returned as 197.
double VBL_NES_MessageAnalyzer::getAdjustment() const
{
    std::lock_guard lock(mutex_);
    return diffStats_.mean();
}

// Samples are collected only in quad offset mode, at head 1 syncs.
double VBL_NES_MessageAnalyzer::getDualCounterAtSync1() const
{
    std::lock_guard lock(mutex_);
    return dualCounterAtSync1Stats_.mean();
}

StatisticValSet<double> VBL_NES_MessageAnalyzer::getQuadOffsetStats() const
{
    StatisticValSet<double> copy;
    {
        std::lock_guard lock(mutex_);
        copy = quadOffsetStats_;
    }
    // Finishing works on the copy, outside the lock, so the member can go on collecting.
    copy.finish();
    return copy;
}

int VBL_NES_MessageAnalyzer::getLastDiff() const
{
    std::lock_guard lock(mutex_);
    return diff_;
}

} // namespace Tz
