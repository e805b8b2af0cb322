/*
 * Turns inclinometer messages into records in a node buffer and fits the scanner's tilt to them.
 * The processor decodes messages, follows the acquisition state and, in single-point operation,
 * evaluates after each stored sample. The evaluators share one path: readInputs, selectRun,
 * findRunStart, countError and placeSamples, in that order, then a linear fit of the two sensor
 * axes. Each fit yields a cosine and a sine part, whose length gives the tilt and whose phase
 * gives its direction. Results go to a copy of the inclinometer field with a status, where 0 means
 * success.
 */
#include "bus/Inclinometer.h"

#include "bus/BusLog.h"
#include "bus/VarnelBusLiteMessage.h"
#include "core/GeometryHelpers.h"

#include "host/numerics/LinearSolver.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <typeinfo>

namespace Tz {

KELVO_BUS_CLASS_DEFINE(InclinationDataEvaluatorBase, Kr_1_1::BaseNode)
KELVO_BUS_CLASS_DEFINE(InclinationDataScanMeasurementEvaluator, InclinationDataEvaluatorBase)
KELVO_BUS_CLASS_DEFINE(InclinationDataCalibrationEvaluator, InclinationDataEvaluatorBase)
KELVO_BUS_CLASS_DEFINE(InclinationDataSinglePointEvaluator, InclinationDataEvaluatorBase)
KELVO_BUS_CLASS_DEFINE(InclinationRunCompensationV6Base, Kr_1_1::BaseNode)

namespace {

constexpr const char* SOURCE = "Inclinometer";
constexpr int LOG_ERROR = 1;
constexpr int LOG_WARNING = 3;
constexpr int LOG_STATE = 5;
constexpr int LOG_DETAIL = 7;
constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr double STANDARD_GRAVITY = 9.80665;
constexpr int32_t DEFAULT_ENCODER_RESOLUTION = 524288;

// Inclinometer field attributes.
enum : uint32_t {
    A_THETA = 7,
    A_PHI = 9,
    A_CONST_X = 11,
    A_CONST_Y = 13,
    A_OFFSET_X = 15,
    A_OFFSET_Y = 17,
    A_T_MEAN = 20,
    A_T_MIN = 21,
    A_T_MAX = 22,
    A_T_DEV = 23,
    A_T_CALIB = 24,
    A_T_LIMIT = 25,
    A_SCALE_X = 26,
    A_SCALE_Y = 27,
    A_PHASE_X = 28,
    A_PHASE_Y = 29,
    A_PHASE_CORR_X = 30,
    A_PHASE_CORR_Y = 31,
    A_WEIGHT_X = 34,
    A_WEIGHT_Y = 35,
    A_CALIBRATED = 36,
    A_T_STABLE = 37,
    A_MARGIN = 39,
    A_AXIS = 44,
    A_AXIS_ANGLE = 45,
    A_STATUS = 46,
    A_LATITUDE = 53,
    A_HEIGHT = 54,
    A_SINGLE_SCALE = 58,
    A_SINGLE_OFFSET = 59,
    A_ALL_STATES = 60,
};
constexpr uint32_t BASIS_ENCODER_RESOLUTION = 16;
constexpr uint32_t SENSOR_SAMPLING_FREQUENCY = 101;

const char* const FAILED = "Inclinometer Data Evaluation Failed: ";

void logEntry(int level, const std::string& text, int line, const char* function)
{
    bus::log(level, Kr_1_1::String(text), SOURCE, line, function);
}

std::string num(double v)
{
    // 17 significant digits are enough to read the same double back from the log.
    std::ostringstream os;
    os.precision(17);
    os << v;
    return os.str();
}

// x into [0, n).
double wrap(double x, double n)
{
    // Values already in range are returned untouched and so pick up no rounding error.
    if (x >= 0.0 && x < n)
        return x;
    if (x >= n)
        return n * (x / n - std::floor(x / n));
    // For x = -0.25 n, f is 0.25 and r is 0.75 n. A whole multiple such as -n gives r = n, as does
    // a tiny negative x through rounding; both must become 0 to stay below n.
    const double f = -x / n;
    const double r = n - n * (f - std::floor(f));
    return r == n ? 0.0 : r;
}

double wrapAngle(double a) { return wrap(a, TWO_PI); }

const InclinationData& rec(const Kr_1_1::SmartPtr<Kr_1_1::BaseNode>& node)
{
    // A null node or one of another type reads as this default record, so callers need no null
    // test. The exact type is tried first because that is cheaper than the dynamic_cast, which is
    // left for derived records.
    static const InclinationData empty;
    const Kr_1_1::BaseNode* n = node.get();
    if (n && typeid(*n) == typeid(InclinationData))
        return *static_cast<const InclinationData*>(n);
    const auto* d = dynamic_cast<const InclinationData*>(n);
    return d ? *d : empty;
}

Kr_1_1::SmartPtr<InclinometerField> inclinometerOf(const ScannerParam* param)
{
    // Null parameters and a missing field both come back as null, and the callers test just for
    // that.
    return param ? param->getField<InclinometerField>(ScannerParam::INCLINOMETER_FIELD) : nullptr;
}

Kr_1_1::SmartPtr<InclinometerField> duplicateField(const InclinometerField& field)
{
    // The evaluators write to this duplicate, so the field inside the scanner parameters keeps its
    // values.
    return Kr_1_1::SmartPtr<InclinometerField>(static_cast<InclinometerField*>(field.duplicate()));
}

Kr_1_1::SmartPtr<InclinometerField> newField()
{
    // Carries the status when the parameters have no inclinometer field to duplicate.
    Kr_1_1::SmartPtr<InclinometerField> f(new InclinometerField());
    f->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    return f;
}

Kr_1_1::SmartPtr<InclinometerField> withStatus(Kr_1_1::SmartPtr<InclinometerField> f, int status)
{
    f->set<int32_t>(A_STATUS, status);
    return f;
}

// S1: what every evaluator reads before it looks at the samples.
struct Inputs {
    // Offsets, scales and phases are per sensor axis. n and fs keep the defaults below when the
    // parameters lack the field that would supply them.
    double offsetX = 0, offsetY = 0, scaleX = 0, scaleY = 0, phaseX = 0, phaseY = 0;
    double weightX = 0, weightY = 0, latitude = 0, height = 0, limit = 0;
    int32_t calibrated = 0, margin = 0;
    double n = DEFAULT_ENCODER_RESOLUTION;
    double fs = 1.0;
};

// Reads the inputs; 0, or status 1 after logging what is missing.
int readInputs(const ScannerParam& param, const InclinometerField& f, Inputs& in, const char* function)
{
    in.offsetX = f.getAttrValue<double>(A_OFFSET_X);
    in.offsetY = f.getAttrValue<double>(A_OFFSET_Y);
    in.scaleX = f.getAttrValue<double>(A_SCALE_X);
    in.scaleY = f.getAttrValue<double>(A_SCALE_Y);
    in.phaseX = f.getAttrValue<double>(A_PHASE_X);
    in.phaseY = f.getAttrValue<double>(A_PHASE_Y);
    in.weightX = f.getAttrValue<double>(A_WEIGHT_X);
    in.weightY = f.getAttrValue<double>(A_WEIGHT_Y);
    in.latitude = f.getAttrValue<double>(A_LATITUDE);
    in.height = f.getAttrValue<double>(A_HEIGHT);
    in.limit = f.getAttrValue<double>(A_T_LIMIT);
    in.calibrated = f.getAttrValue<int32_t>(A_CALIBRATED);
    in.margin = f.getAttrValue<int32_t>(A_MARGIN);
    if (auto basis = param.getField<BasisField>(ScannerParam::BASIS_FIELD, true))
        in.n = basis->getAttrValue<int32_t>(BASIS_ENCODER_RESOLUTION);
    // A time-of-flight field keeps another kind of value at that index.
    if (auto sensor = param.getField<SensorFieldPhaseShift>(ScannerParam::SENSOR_FIELD))
        in.fs = sensor->getAttrValue<double>(SENSOR_SAMPLING_FREQUENCY);
    // The first test catches 0 and the second NaN, since NaN != 0.0 is true. fs must be usable
    // because placeSamples divides by fs / period.
    if (!(in.fs != 0.0) || std::isnan(in.fs)) {
        logEntry(LOG_ERROR, "Value for fpga sampling frequency not set in parameters", __LINE__, function);
        return 1;
    }
    // Written as a negation so that zero and negative resolutions both fail; n is the period of
    // each wrap and the divisor of the angles.
    if (!(in.n > 0.0)) {
        logEntry(LOG_ERROR, "Value for horizontal encoder resolution not set in parameters", __LINE__, function);
        return 1;
    }
    return 0;
}

// S2 and S3: the samples from `start` to `lastValid` inclusive, of which the first `count`
// are fitted.
struct Run {
    std::vector<Kr_1_1::SmartPtr<Kr_1_1::BaseNode>> all;  // holds the records of `at`
    // These pointers lead into the nodes held by `all`, so the two vectors must be filled and
    // dropped together.
    std::vector<const InclinationData*> at;
    // Index after the last separator. start may lie later, once findRunStart has skipped samples;
    // lastValid is the last record that is no separator.
    size_t first = 0;
    size_t start = 0;
    size_t lastValid = 0;
    int64_t count = 0;
};

void selectRun(const NodeBuffer& buffer, Run& run)
{
    run.all = buffer.getAll();
    const size_t n = run.all.size();
    run.at.resize(n);
    for (size_t i = 0; i < n; ++i)
        run.at[i] = &rec(run.all[i]);
    run.first = 0;
    bool anyValid = false;
    for (size_t i = 0; i < n; ++i) {
        // A separator opens a new run only if something follows it. With samples v and separators
        // s, "v v s v v" gives first 3 and count 2, while "v v s" keeps the finished run, with
        // first 0 and count 2.
        if (run.at[i]->isSeparator()) {
            if (i + 1 < n)
                run.first = i + 1;
        } else {
            run.lastValid = i;
            anyValid = true;
        }
    }
    run.count = 0;
    for (size_t i = run.first; i < n; ++i)
        if (!run.at[i]->isSeparator())
            ++run.count;
    // After two closing separators, as in "v v s s", first is 3 but the last sample is at 1, so
    // the run is empty.
    if (!anyValid || run.lastValid < run.first)
        run.count = 0;
    run.start = run.first;
}

void findRunStart(Run& run, const Inputs& in)
{
    run.start = run.first;
    if (run.count == 0)
        return;
    // A fall in position greater than n - 2 margin counts as passing the seam and not as moving
    // backwards. With n = 524288 and margin 1000 the limit is -522288: a step from 524287 to 3 is
    // -524284 and therefore regular.
    const double limit = 2.0 * in.margin - in.n;
    for (size_t i = run.first + 1; i < run.lastValid; ++i) {
        const double d = double(run.at[i]->encStopPos) - double(run.at[i - 1]->encStopPos);
        // Leading samples that move backwards are left out, one count for each. Positions 100, 90,
        // 95, 105 give -10 and then +5, so the run starts at index 1 with 3 samples.
        if (d < 0.0 && d > limit) {
            --run.count;
            continue;
        }
        run.start = i - 1;
        return;
    }
}

struct Temperature {
    // The extremes start far outside on the wrong side so that the first temperature replaces
    // both.
    double mean = 0.0, minimum = 1000000.0, maximum = -1000.0, deviation = 0.0;
    int32_t stable = 1;
    double sumSquares = 0.0;
    int64_t k = 0;

    // Updates mean and squared deviations without keeping the samples. After 20 and 22 the mean is
    // 21 and sumSquares is (22 - 21) * (22 - 20) = 2, so the variance is 2 / 2 = 1. Once stable
    // has dropped to 0 it stays there.
    void add(double t, double limit)
    {
        ++k;
        minimum = std::min(minimum, t);
        maximum = std::max(maximum, t);
        const double previous = mean;
        mean += (t - previous) / double(k);
        sumSquares += (t - mean) * (t - previous);
        // sigma > limit / 2 without a root per sample.
        const double half = 0.5 * limit;
        const double variance = sumSquares / double(k);
        // The squared comparison holds only for a limit that is not negative, as squaring loses
        // the sign. A negative limit takes the root form, which no deviation can meet, so the
        // sample counts as unstable.
        if ((half < 0.0 ? !(std::sqrt(variance) <= half) : variance > half * half) || maximum - minimum > limit)
            stable = 0;
    }
    void finish() { deviation = k > 0 ? std::sqrt(sumSquares / double(k)) : 0.0; }
    void writeTo(InclinometerField& f)
    {
        // The deviation is worked out here from the sums, so add has to be finished before the
        // field is written.
        finish();
        f.set<double>(A_T_MEAN, mean);
        f.set<double>(A_T_MIN, minimum);
        f.set<double>(A_T_MAX, maximum);
        f.set<double>(A_T_DEV, deviation);
        f.set<int32_t>(A_T_STABLE, stable);
    }
};

// A sample as the fits use it.
struct Placed {
    // Cosine and sine are kept beside the angle so that a fit with fixed phases needs no
    // trigonometric call per row.
    double alpha = 0.0;
    double cosAlpha = 1.0;
    double sinAlpha = 0.0;
    double rx = 0.0;
    double ry = 0.0;
    double weight = 0.0;
};

// S4 to S7 over the run: the first count samples placed, weighted and their temperatures;
// 0 or 9 (an invalid sample, logged).
int placeSamples(const Run& run, const Inputs& in, bool ownPosition, std::vector<Placed>& out, Temperature& temp,
                 const char* function)
{
    out.clear();
    out.reserve(static_cast<size_t>(std::max<int64_t>(run.count, 0)));
    // -1 marks that no sample came before; the first one then uses its own position as reference.
    double previous = -1.0;
    int64_t k = 0;
    // The loop runs to lastValid even when count is smaller: samples that are not fitted are still
    // checked, and a bad one fails the whole run.
    for (size_t i = run.start; i <= run.lastValid && i < run.all.size(); ++i) {
        const InclinationData& d = *run.at[i];
        const double own = d.encStopPos;
        // A sample taken at rest has no path behind it, so its own position is also its reference.
        if (d.inMotion == 0)
            previous = own;
        const double reference = ownPosition || previous == -1.0 ? own : previous;
        const double period = double(d.accPeriod);
        // The share of the period spent high, less one half and the offset: 600 of 1000 with
        // offset 0 gives 0.1.
        const double rx = double(d.accXHighTime) / period - 0.5 - in.offsetX;
        const double ry = double(d.accYHighTime) / period - 0.5 - in.offsetY;
        // The ranges are negated so that NaN fails as well; a period of 0 gives infinity or NaN
        // and ends here. A position equal to n passes and is wrapped to 0 below.
        if (d.encStopPos < 0 || own > in.n || !(rx >= -0.5 && rx <= 0.5) || !(ry >= -0.5 && ry <= 0.5)) {
            logEntry(LOG_ERROR,
                     std::string(FAILED) + "Invalid inclinometer data.accPeriod=" + std::to_string(d.accPeriod) +
                         ",accXHighTime=" + std::to_string(d.accXHighTime) + ",accYHighTime=" +
                         std::to_string(d.accYHighTime) + ",encStopPos=" + std::to_string(d.encStopPos) +
                         ",encLastPos=" + std::to_string(static_cast<int64_t>(reference)),
                     __LINE__, function);
            return 9;
        }
        double position = wrap(reference, in.n);
        // A sample taken in motion is placed halfway along the shorter way from the reference to
        // its own position. With n = 1000, reference 990 and own 10, delta wraps to 20 and the
        // position is 990 + 10 = 1000, thus 0. In the other direction delta is 980 and becomes
        // -20.
        if (own != reference) {
            double delta = wrap(own - reference, in.n);
            if (delta > in.n / 2.0)
                delta -= in.n;
            position = wrap(position + delta / 2.0, in.n);
        }
        // Must follow the computation above, which still needs the position of the sample before.
        previous = own;
        if (k < run.count) {
            Placed p;
            p.alpha = TWO_PI * position / in.n;
            p.cosAlpha = std::cos(p.alpha);
            p.sinAlpha = std::sin(p.alpha);
            p.rx = rx;
            p.ry = ry;
            const double perSecond = in.fs / period;
            // The root of the period length in seconds. Rows are multiplied by it, so a squared
            // residual counts in proportion to the period: fs 1000 and period 250 give 4 per
            // second and a weight of 0.5.
            p.weight = std::sqrt(1.0 / perSecond);
            out.push_back(p);
            const double f = perSecond * double(d.accPeriodCount);
            // Same formula as temperatureOfInclinationSensor, applied to the sensor frequency f.
            temp.add(25.0 - (f * 0.075 - 50.0), in.limit);
        }
        ++k;
    }
    return 0;
}

// cos and sin of (alpha - phase) from those of alpha and the phase.
struct Shifted {
    // Uses the angle difference identities, so the phase's cosine and sine are computed once per
    // fit and not once per sample.
    double c, s;
    Shifted(const Placed& p, double cosPhase, double sinPhase)
        : c(p.cosAlpha * cosPhase + p.sinAlpha * sinPhase), s(p.sinAlpha * cosPhase - p.cosAlpha * sinPhase)
    {
    }
};

// atan(B / A), plus pi when A < 0; 0 when both are 0.
double phaseOf(double a, double b)
{
    // Avoids 0 / 0, which would give NaN. With only a equal to 0 the quotient is infinite and atan
    // gives a quarter turn.
    if (a == 0.0 && b == 0.0)
        return 0.0;
    double psi = std::atan(b / a);
    // atan cannot tell opposite quadrants apart: a = b = -1 gives pi / 4, and adding pi gives the
    // right 5 pi / 4. The result lies between -pi / 2 and 3 pi / 2, which is why callers wrap it.
    if (a < 0.0)
        psi += std::numbers::pi;
    return psi;
}

Kr_1_1::Vec3d<double> axisOf(double theta, double phi)
{
    // The tilt axis is horizontal, so z is 0. Without a tilt the vector is zero and cannot be
    // normalized; the x axis then stands in.
    Kr_1_1::Vec3d<double> axis(std::sin(phi) * std::sin(theta), -std::cos(phi) * std::sin(theta), 0.0);
    if (axis.x == 0.0 && axis.y == 0.0 && axis.z == 0.0)
        axis = Kr_1_1::Vec3d<double>(1.0, 0.0, 0.0);
    normalizeVec3d(axis);
    return axis;
}

void writeTilt(InclinometerField& f, double theta, const Kr_1_1::Vec3d<double>& axis)
{
    f.set<double>(A_THETA, theta);
    // acos of the cosine folds any theta into [0, pi].
    f.set<double>(A_AXIS_ANGLE, std::acos(std::cos(theta)));
    f.set<Kr_1_1::Vec3d<double>>(A_AXIS, axis);
}

void logSummary(const InclinometerField& f, int64_t count, double phi, double theta, int line, const char* function)
{
    // Axis and angle are read back from the field, so writeTilt has to come before this call.
    const auto axis = f.getAttrValue<Kr_1_1::Vec3d<double>>(A_AXIS);
    logEntry(LOG_DETAIL,
             "Inclinometer Data:  Measurements:" + std::to_string(count) +
                 " Angle: " + num(f.getAttrValue<double>(A_AXIS_ANGLE)) + " Axis: " + num(axis.x) + " " +
                 num(axis.y) + " " + num(axis.z) + " " + " Phi: " + num(phi) + " Theta:" + num(theta),
             line, function);
}

int countError(int64_t count, int64_t needed, const char* function)
{
    // An empty run has its own message, though both cases give status 3. The callers ask for 1, 2
    // or 3 samples according to the number of unknowns they fit.
    if (count == 0) {
        logEntry(LOG_WARNING, std::string(FAILED) + "No inclinometer data.", __LINE__, function);
        return 3;
    }
    if (count < needed) {
        logEntry(LOG_WARNING,
                 std::string(FAILED) + "We need at least " + std::to_string(needed) + " valid nodes. Got " +
                     std::to_string(count) + " valid nodes.",
                 __LINE__, function);
        return 3;
    }
    return 0;
}

Eigen::VectorXd solveRows(const Eigen::MatrixXd& a, const Eigen::VectorXd& b) { return LinearSolver::solve(a, b); }

} // namespace

// --- Sub-processors ----------------------------------------------------------------------------

namespace {
// Reads the lowest byte first whatever the host's byte order. Widening to unsigned before the
// shift keeps the top byte clear of a sign bit.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
} // namespace

bool VBL_INC_MessageProcessor::process(const VarnelBusLiteMessage& message)
{
    const uint8_t* p = message.getData();
    // Exactly 8 bytes are taken, and nothing is changed on another length: three bytes of value,
    // one of command, then a 32-bit value.
    if (message.getLength() != 8 || !p)
        return false;
    value24 = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    command = p[3];
    value32 = le32(p + 4);
    return true;
}

bool VBL_IND_MessageProcessor::process(const VarnelBusLiteMessage& message)
{
    const uint8_t* p = message.getData();
    const uint16_t length = message.getLength();
    // Accepts 20 bytes or at least 24; lengths of 21 to 23 fit neither form.
    if (!p || (length != 20 && length < 24))
        return false;
    for (int i = 0; i < 5; ++i)
        words[i] = le32(p + 4 * i);
    // The long form carries the number of periods in words[3], and the short form stands for one.
    // A count of 0, which decodePayload reports as an empty message, can therefore only come from
    // the long form.
    longForm = length >= 24;
    if (longForm) {
        words[5] = le32(p + 20);
        words[6] = words[3];
    } else {
        words[6] = 1;
    }
    return true;
}

InclinationData VBL_IND_MessageProcessor::record() const
{
    InclinationData d;
    d.accPeriod = words[0];
    d.accXHighTime = words[1];
    d.accYHighTime = words[2];
    // A word of 2^31 or more turns negative here, and placeSamples later refuses it as an invalid
    // position.
    d.encStopPos = static_cast<int32_t>(words[4]);
    // In the long form words[3] is the period count, so it is not used as auxWord there.
    d.auxWord = longForm ? static_cast<int32_t>(words[4]) : static_cast<int32_t>(words[3]);
    d.inMotion = static_cast<int32_t>(words[5]);
    d.accPeriodCount = words[6];
    return d;
}

bool VBL_SSP_MessageProcessor::process(const VarnelBusLiteMessage& message)
{
    const uint8_t* p = message.getData();
    if (!message.isCMD("SSP") || message.getLength() != 1 || !p)
        return false;
    // States 1 to 5 are accepted; for others the stored state stays as it was and the caller
    // learns of the failure from the result.
    if (p[0] < 1 || p[0] > 5) {
        logEntry(LOG_ERROR, "Encountered invalid acquisition state: " + std::to_string(p[0]), __LINE__,
                 "Tz::VBL_SSP_MessageProcessor::process");
        return false;
    }
    state = p[0];
    return true;
}

// --- Processor -----------------------------------------------------------------------------------

InclinationDataProcessor::InclinationDataProcessor(Kr_1_1::SmartPtr<ScannerParam> param,
                                                   Kr_1_1::SmartPtr<NodeBuffer> buffer)
    : buffer_(std::move(buffer)), param_(std::move(param))
{
    // Read once at construction; process uses this stored flag and does not ask the field again.
    if (auto f = inclinometerOf(param_.get()))
        ignoreAcquisitionState_ = f->getAttrValue<bool>(A_ALL_STATES);
    // The evaluator reads the same buffer that process fills. Without a buffer there is none, and
    // decodePayload skips the evaluation.
    if (buffer_)
        evaluator_ = Kr_1_1::SmartPtr<InclinationDataSinglePointEvaluator>(new InclinationDataSinglePointEvaluator(
            InclinationDataSinglePointEvaluator::FIT, Kr_1_1::SmartPtr<const NodeBuffer>(buffer_.get())));
}

InclinationDataProcessor::InclinationDataProcessor(const InclinationDataProcessor& other) = default;

InclinationDataProcessor::~InclinationDataProcessor() = default;

bool InclinationDataProcessor::process(const VarnelBusLiteMessage& message)
{
    // Cleared for each message, so the result speaks of this message alone; messages of other
    // types return true.
    lastError_ = 0;
    if (message.isCMD("IND")) {
        // Samples count in states 0, 3 and 4. Single-point operation and the ignore flag let them
        // through in any state; otherwise they are passed over without an error.
        if (evaluateSinglePoint_ || ignoreAcquisitionState_ || acquisitionState_ == 0 || acquisitionState_ == 3 ||
            acquisitionState_ == 4)
            lastError_ = decodePayload(message);
    } else if (message.isCMD("SSP")) {
        if (ssp_.process(message)) {
            acquisitionState_ = ssp_.state;
            logEntry(LOG_STATE, "Detected new scan acquisition state: " + std::to_string(acquisitionState_),
                     __LINE__, nullptr);
        } else {
            // State 0 means that none is known, so samples are accepted again until a valid SSP
            // message arrives.
            acquisitionState_ = 0;
            logEntry(LOG_ERROR, "Error processing SSP package.", __LINE__, "Tz::InclinationDataProcessor::process");
        }
    } else if (message.isCMD("INC")) {
        if (inc_.process(message)) {
            // Any well-formed INC message ends single-point operation; commands 2 and 6 then start
            // it anew.
            evaluateSinglePoint_ = false;
            singlePointMode_ = false;
            switch (inc_.command) {
            case 2:
                // Clearing first makes sure that the evaluation sees only samples received after
                // the command.
                if (buffer_)
                    buffer_->clear();
                evaluateSinglePoint_ = true;
                break;
            case 6:
                if (buffer_)
                    buffer_->clear();
                evaluateSinglePoint_ = true;
                // Command 6 selects SINGLE_AXIS, whereas command 2 leaves this false and so
                // selects FIT.
                singlePointMode_ = true;
                break;
            case 1:
                // Puts a default record between the samples before and after; selectRun splits
                // runs at records that report isSeparator.
                if (buffer_)
                    buffer_->pushBack(Kr_1_1::SmartPtr<Kr_1_1::BaseNode>(new InclinationData()));
                break;
            default: break;
            }
        }
    }
    return lastError_ == 0;
}

int InclinationDataProcessor::decodePayload(const VarnelBusLiteMessage& message)
{
    // A payload of unsuitable length is passed over and does not count as an error.
    if (!ind_.process(message))
        return 0;
    if (ind_.words[6] == 0) {
        logEntry(LOG_ERROR, "Received empty IND message from fpga.", __LINE__,
                 "Tz::InclinationDataProcessor::decodePayload");
        // This status goes straight into the field of the shared parameters, unlike the
        // evaluators' results.
        if (auto f = inclinometerOf(param_.get()))
            f->set<int32_t>(A_STATUS, 9);
        return 9;
    }
    // Stored before the evaluation below, which must already see this sample.
    if (buffer_)
        buffer_->pushBack(Kr_1_1::SmartPtr<Kr_1_1::BaseNode>(new InclinationData(ind_.record())));
    if (evaluateSinglePoint_ && evaluator_) {
        // One evaluator serves both kinds of operation, so its mode is set before each use.
        evaluator_->setMode(singlePointMode_ ? InclinationDataSinglePointEvaluator::SINGLE_AXIS
                                             : InclinationDataSinglePointEvaluator::FIT);
        // Only the status is wanted: no copy of the record's field per sample.
        return evaluator_->evaluateStatus(param_.get());
    }
    return 0;
}

// --- Base ----------------------------------------------------------------------------------------

double InclinationDataEvaluatorBase::localG(double latitudeDeg, double heightM)
{
    // Latitudes end at 90 degrees, so 100 can serve as a mark for standard gravity; NaN is treated
    // alike.
    if (latitudeDeg == 100.0 || std::isnan(latitudeDeg))
        return STANDARD_GRAVITY;
    const double phi = latitudeDeg * 0.017453292519943295;
    const double s = std::sin(phi);
    const double s2 = std::sin(2.0 * phi);
    // Normal gravity at the latitude, less the decrease with height. The equator at height 0 gives
    // 9.780327; 45 degrees gives about 9.8062, and 1000 m of height takes off 0.0031.
    return 9.780327 * (1.0 + 0.0053024 * s * s - 0.0000058 * s2 * s2) - 3.086e-6 * heightM;
}

double InclinationDataEvaluatorBase::temperatureOfInclinationSensor(double frequencyHz)
{
    // A higher frequency means a lower temperature: 600 Hz gives 25 - (45 - 50) = 30, and 1000 Hz
    // gives 0.
    return 25.0 - (0.075 * frequencyHz - 50.0);
}

// --- Single point --------------------------------------------------------------------------------

InclinationDataSinglePointEvaluator::InclinationDataSinglePointEvaluator(InclinationEvaluationMode mode,
                                                                         Kr_1_1::SmartPtr<const NodeBuffer> buffer)
    : InclinationDataEvaluatorBase(std::move(buffer)), mode_(mode)
{
}

namespace {
constexpr const char* SINGLE_POINT = "Tz::InclinationDataSinglePointEvaluator::evaluate";
} // namespace

Kr_1_1::SmartPtr<InclinometerField> InclinationDataSinglePointEvaluator::evaluate(
    const Kr_1_1::SmartPtr<const ScannerParam>& param)
{
    const auto field = inclinometerOf(param.get());
    if (!field) {
        logEntry(LOG_ERROR, std::string(FAILED) + "No scanner parameters received.", __LINE__, SINGLE_POINT);
        return withStatus(newField(), 8);
    }
    // The duplicate starts with all the old values, so whatever the evaluation does not reach
    // remains in the result beside the new status.
    auto result = duplicateField(*field);
    return withStatus(result, evaluateInto(*param, *field, result.get()));
}

// Gives the same status as evaluate but, in FIT and SINGLE_AXIS, passes no result field and so
// saves a duplicate per sample. lastTheta_ and lastPhi_ are still updated.
int InclinationDataSinglePointEvaluator::evaluateStatus(const ScannerParam* param)
{
    // The other modes log a summary that reads the results.
    if (mode_ != FIT && mode_ != SINGLE_AXIS)
        return evaluate(Kr_1_1::SmartPtr<const ScannerParam>(param))->getAttrValue<int32_t>(A_STATUS);
    const auto field = inclinometerOf(param);
    if (!field) {
        logEntry(LOG_ERROR, std::string(FAILED) + "No scanner parameters received.", __LINE__, SINGLE_POINT);
        return 8;
    }
    return evaluateInto(*param, *field, nullptr);
}

int InclinationDataSinglePointEvaluator::evaluateInto(const ScannerParam& param, const InclinometerField& field,
                                                      InclinometerField* result)
{
    static constexpr const char* FUNCTION = SINGLE_POINT;
    Inputs in;
    if (const int s = readInputs(param, field, in, FUNCTION))
        return s;
    const size_t records = buffer_ ? buffer_->getNumElements() : 0;
    // This counts records including separators; countError below tests the valid samples of the
    // run.
    const size_t needed = mode_ == FIT || mode_ == SINGLE_AXIS ? 1 : 2;
    if (records < needed) {
        logEntry(LOG_ERROR, std::string(FAILED) + "Not enough inclinometer data received.", __LINE__, FUNCTION);
        return 3;
    }
    // FIT relies on calibrated scales and phases, hence status 5 without them. SINGLE_AXIS has its
    // own scale and is tested for that instead.
    if (mode_ == FIT && in.calibrated == 0)
        return 5;
    Run run;
    selectRun(*buffer_, run);
    findRunStart(run, in);
    if (const int s = countError(run.count, 1, FUNCTION))
        return s;

    if (mode_ == SINGLE_AXIS) {
        const double scale = field.getAttrValue<double>(A_SINGLE_SCALE);
        if (scale == 0.0)
            return 5;
        // Only the newest sample counts in this mode; there is no fit and no averaging.
        const InclinationData& d = *run.at[run.lastValid];
        // With 600 of 1000, offset 0.5 and scale 0.2, r is 0.5 and theta is pi / 6. The sign of r
        // moves into phi, so -0.5 gives the same theta with phi = pi.
        double r = (double(d.accXHighTime) / double(d.accPeriod) - field.getAttrValue<double>(A_SINGLE_OFFSET)) / scale;
        // Has to come before the clamp, which lets NaN through. The clamp then keeps asin within
        // its domain, also for an infinite r.
        if (std::isnan(r))
            r = 0.0;
        r = std::clamp(r, -1.0, 1.0);
        lastTheta_ = std::abs(std::asin(r));
        lastPhi_ = r > 0.0 ? 0.0 : std::numbers::pi;
        if (result) {
            result->set<double>(A_PHI, lastPhi_);
            result->set<double>(A_THETA, lastTheta_);
        }
        return 0;
    }

    // Run after every sample while a turn is collected: the work space stays with the thread.
    thread_local std::vector<Placed> samples;
    thread_local Eigen::MatrixXd a;
    thread_local Eigen::VectorXd b;
    Temperature temp;
    // FIT places each sample at its own position; the other modes use the halfway point between
    // samples.
    if (const int s = placeSamples(run, in, mode_ == FIT, samples, temp, FUNCTION))
        return s;
    double theta = 0.0, phi = 0.0;
    Kr_1_1::Vec3d<double> axis(0.0, 0.0, 0.0);
    if (mode_ == FIT) {
        const Eigen::Index m = static_cast<Eigen::Index>(samples.size());
        // The matrix is reused and not cleared, which is sound because the loop sets both columns
        // of all 2m rows. One sample gives two rows, just enough for the two unknowns.
        a.resize(2 * m, 2);
        b.resize(2 * m);
        const double cpx = std::cos(in.phaseX), spx = std::sin(in.phaseX);
        const double cpy = std::cos(in.phaseY), spy = std::sin(in.phaseY);
        for (Eigen::Index k = 0; k < m; ++k) {
            const Placed& p = samples[static_cast<size_t>(k)];
            const Shifted x(p, cpx, spx), y(p, cpy, spy);
            // Models a reading as scale * T * cos(alpha - phase + psi), written as x0 * cos - x1 *
            // sin with x0 = T cos(psi) and x1 = T sin(psi). That makes it linear in the unknowns.
            // X rows come first and Y rows start at m.
            a(k, 0) = x.c * in.scaleX * p.weight;
            a(k, 1) = -x.s * in.scaleX * p.weight;
            b(k) = p.rx * p.weight;
            a(m + k, 0) = y.c * in.scaleY * p.weight;
            a(m + k, 1) = -y.s * in.scaleY * p.weight;
            b(m + k) = p.ry * p.weight;
        }
        const Eigen::VectorXd x = solveRows(a, b);
        const double g = localG(in.latitude, in.height);
        const double t = std::hypot(x(0), x(1));
        // The amplitude is the sine of the tilt at standard gravity, so it is rescaled to local
        // gravity: 0.1 at g = 9.780327 becomes 0.10027, about 0.1004 rad. Noise could push it
        // above 1, where asin gives NaN.
        theta = std::asin(std::min(1.0, t * STANDARD_GRAVITY / g));
        // asin yields at most pi / 2; an overhead scanner is tilted beyond that, so 0.1 becomes pi
        // - 0.1.
        if (overHeadScan_)
            theta = std::numbers::pi - theta;
        // Adds the angle of the newest sample, so phi is relative to where the scanner stands now.
        // The sum can pass a full turn and is wrapped.
        phi = wrapAngle(samples.back().alpha + phaseOf(x(0), x(1)));
        axis = axisOf(theta, phi);
    }
    lastTheta_ = theta;
    lastPhi_ = phi;
    if (result) {
        // Modes without a fit leave the direction that was copied from the source field.
        if (mode_ == FIT)
            result->set<double>(A_PHI, phi);
        writeTilt(*result, theta, axis);
        temp.writeTo(*result);
        // FIT can run for each incoming sample, so its summary is not logged.
        if (mode_ != FIT)
            logSummary(*result, run.count, phi, theta, __LINE__, FUNCTION);
    }
    return 0;
}

// --- Calibration ---------------------------------------------------------------------------------

int InclinationDataCalibrationEvaluator::testRawInclinData(int status) const
{
    static constexpr const char* FUNCTION = "Tz::InclinationDataCalibrationEvaluator::testRawInclinData";
    Run run;
    // Without a buffer the run stays empty and the next test reports it.
    if (buffer_)
        selectRun(*buffer_, run);
    if (run.count == 0) {
        logEntry(LOG_ERROR, std::string(FAILED) + "No inclinometer data.", __LINE__, FUNCTION);
        return 3;
    }
    // The caller's status survives only if every sample passes. The loop does not stop at the
    // first bad one, so each is logged.
    int result = status;
    for (size_t i = run.first; i <= run.lastValid; ++i) {
        const InclinationData& d = *run.at[i];
        const double x = double(d.accXHighTime) / double(d.accPeriod);
        const double y = double(d.accYHighTime) / double(d.accPeriod);
        // Checks the raw share of the period, without offset. The negation also catches the
        // infinity or NaN of a zero period.
        if (!(x >= 0.0 && x <= 1.0) || !(y >= 0.0 && y <= 1.0)) {
            logEntry(LOG_ERROR,
                     std::string(FAILED) + "Invalid inclinometer data.accPeriod=" + std::to_string(d.accPeriod) +
                         ",accXHighTime=" + std::to_string(d.accXHighTime) +
                         ",accYHighTime=" + std::to_string(d.accYHighTime),
                     __LINE__, FUNCTION);
            result = 9;
        }
    }
    return result;
}

Kr_1_1::SmartPtr<InclinometerField> InclinationDataCalibrationEvaluator::evaluate(
    const Kr_1_1::SmartPtr<const ScannerParam>& param)
{
    static constexpr const char* FUNCTION = "Tz::InclinationDataCalibrationEvaluator::evaluate";
    const auto field = inclinometerOf(param.get());
    if (!field) {
        logEntry(LOG_ERROR, std::string(FAILED) + "No scanner parameters received.", __LINE__, FUNCTION);
        // Needs no parameters, so the raw samples can still be judged here; status 1 remains if
        // they are in order.
        return withStatus(newField(), testRawInclinData(1));
    }
    auto result = duplicateField(*field);
    Inputs in;
    if (const int s = readInputs(*param, *field, in, FUNCTION))
        return withStatus(result, s);
    if (!buffer_ || buffer_->getNumElements() <= 1) {
        logEntry(LOG_ERROR, std::string(FAILED) + "Not enough inclinometer data received.", __LINE__, FUNCTION);
        return withStatus(result, 3);
    }
    const double g = localG(in.latitude, in.height);
    Run run;
    selectRun(*buffer_, run);
    findRunStart(run, in);
    // Each axis is fitted alone with three unknowns, so three samples are the least that can fix
    // them.
    if (const int s = countError(run.count, 3, FUNCTION))
        return withStatus(result, s);
    std::vector<Placed> samples;
    Temperature temp;
    if (const int s = placeSamples(run, in, false, samples, temp, FUNCTION))
        return withStatus(result, s);

    const Eigen::Index m = static_cast<Eigen::Index>(samples.size());
    Eigen::MatrixXd ax(m, 3), ay(m, 3);
    Eigen::VectorXd bx(m), by(m);
    for (Eigen::Index k = 0; k < m; ++k) {
        const Placed& p = samples[static_cast<size_t>(k)];
        ax(k, 0) = std::cos(p.alpha - in.phaseX) * in.scaleX * p.weight;
        ax(k, 1) = -std::sin(p.alpha - in.phaseX) * in.scaleX * p.weight;
        // The third column is the constant part, which catches an offset that the present
        // calibration does not yet remove.
        ax(k, 2) = p.weight;
        bx(k) = p.rx * p.weight;
        ay(k, 0) = std::cos(p.alpha - in.phaseY) * in.scaleY * p.weight;
        ay(k, 1) = -std::sin(p.alpha - in.phaseY) * in.scaleY * p.weight;
        ay(k, 2) = p.weight;
        by(k) = p.ry * p.weight;
    }
    const Eigen::VectorXd x = solveRows(ax, bx);
    const Eigen::VectorXd y = solveRows(ay, by);
    // Amplitudes in units of the old scale. A product with the scale below 5e-17 rounds to zero in
    // the next test and ends the evaluation, which also keeps sX from being a zero divisor below.
    const double tX = std::hypot(x(0), x(1));
    const double tY = std::hypot(y(0), y(1));
    // Without an amplitude there is neither a scale nor a phase to find.
    if (std::round(tX * in.scaleX * 1e16) == 0.0 || std::round(tY * in.scaleY * 1e16) == 0.0) {
        logEntry(LOG_WARNING, std::string(FAILED) + "zero amplitude.", __LINE__, FUNCTION);
        return withStatus(result, 3);
    }
    // 1 / sin(15 degrees): the calibration run is taken to have a tilt of 15 degrees, and the
    // scale is chosen to match. An amplitude of 0.05 at standard gravity gives a scale of 0.1932,
    // so theta comes out as asin(0.05 / 0.1932), about 0.2618 rad.
    const double inverseSin15 = 3.8637033051562737;
    const double sX = tX * in.scaleX * (STANDARD_GRAVITY / g) * inverseSin15;
    const double sY = tY * in.scaleY * (STANDARD_GRAVITY / g) * inverseSin15;
    const double theta = std::asin(std::min(1.0, tX * in.scaleX * (STANDARD_GRAVITY / g) / sX));
    // The fit measures its phase against the old sensor phase; subtracting that gives the phase of
    // the signal itself.
    const double dX = wrapAngle(phaseOf(x(0), x(1)) - in.phaseX);
    const double dY = wrapAngle(phaseOf(y(0), y(1)) - in.phaseY);
    // X is the reference and keeps its phase; Y is set so that both axes report the same
    // direction. With phaseX 0, dX 0.5 and dY 5.2 the sum is -4.7, which wraps to about 1.583.
    const double phaseY = wrapAngle(in.phaseX - dY + dX);
    const auto axis = axisOf(theta, dX);

    // The readings had the old offset removed already, so the fitted constant is only the
    // remainder and is added to it.
    result->set<double>(A_OFFSET_X, in.offsetX + x(2));
    result->set<double>(A_OFFSET_Y, in.offsetY + y(2));
    result->set<double>(A_T_CALIB, temp.mean);
    result->set<double>(A_SCALE_X, sX);
    result->set<double>(A_SCALE_Y, sY);
    // Set only after both fits succeeded; the FIT and scan evaluations return status 5 while it is
    // 0.
    result->set<int32_t>(A_CALIBRATED, 1);
    result->set<double>(A_CONST_X, x(2));
    result->set<double>(A_CONST_Y, y(2));
    result->set<double>(A_PHASE_CORR_X, dX);
    result->set<double>(A_PHASE_CORR_Y, dY);
    result->set<double>(A_PHASE_Y, phaseY);
    writeTilt(*result, theta, axis);
    temp.writeTo(*result);
    logSummary(*result, run.count, 0.0, theta, __LINE__, FUNCTION);
    return withStatus(result, 0);
}

// --- Scan measurement ----------------------------------------------------------------------------

Kr_1_1::SmartPtr<InclinometerField> InclinationDataScanMeasurementEvaluator::evaluate(
    const Kr_1_1::SmartPtr<const ScannerParam>& param)
{
    static constexpr const char* FUNCTION = "Tz::InclinationDataScanMeasurementEvaluator::evaluate";
    const auto field = inclinometerOf(param.get());
    if (!field) {
        logEntry(LOG_ERROR, std::string(FAILED) + "No scanner parameters received.", __LINE__, FUNCTION);
        return withStatus(newField(), 8);
    }
    auto result = duplicateField(*field);
    Inputs in;
    if (const int s = readInputs(*param, *field, in, FUNCTION))
        return withStatus(result, s);
    if (!buffer_ || buffer_->getNumElements() <= 1) {
        logEntry(LOG_ERROR, std::string(FAILED) + "Not enough inclinometer data received.", __LINE__, FUNCTION);
        return withStatus(result, 3);
    }
    // The fit below uses the calibrated scales and phases, so it stops here without them.
    if (in.calibrated == 0)
        return withStatus(result, 5);
    const double g = localG(in.latitude, in.height);
    Run run;
    selectRun(*buffer_, run);
    findRunStart(run, in);
    // Four unknowns and two rows per sample make two samples the minimum.
    if (const int s = countError(run.count, 2, FUNCTION))
        return withStatus(result, s);
    std::vector<Placed> samples;
    Temperature temp;
    if (const int s = placeSamples(run, in, false, samples, temp, FUNCTION))
        return withStatus(result, s);

    const Eigen::Index m = static_cast<Eigen::Index>(samples.size());
    // Starts from zero because X rows leave column 3 unset and Y rows leave column 2 unset; each
    // constant belongs to one axis.
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(2 * m, 4);
    Eigen::VectorXd b(2 * m);
    for (Eigen::Index k = 0; k < m; ++k) {
        const Placed& p = samples[static_cast<size_t>(k)];
        // The axis weight multiplies both sides of a row, so it shifts influence between X and Y
        // without changing the solution sought. A weight of 0 takes the axis out of the fit.
        const double wx = in.weightX * p.weight, wy = in.weightY * p.weight;
        a(k, 0) = std::cos(p.alpha - in.phaseX) * in.scaleX * wx;
        a(k, 1) = -std::sin(p.alpha - in.phaseX) * in.scaleX * wx;
        a(k, 2) = wx;
        b(k) = p.rx * wx;
        a(m + k, 0) = std::cos(p.alpha - in.phaseY) * in.scaleY * wy;
        a(m + k, 1) = -std::sin(p.alpha - in.phaseY) * in.scaleY * wy;
        a(m + k, 3) = wy;
        b(m + k) = p.ry * wy;
    }
    const Eigen::VectorXd x = solveRows(a, b);
    // Columns 0 and 1 are common to both axes, so X and Y together determine one tilt; x(2) and
    // x(3) are their separate constants.
    const double t = std::hypot(x(0), x(1));
    double theta = std::asin(std::min(1.0, t * STANDARD_GRAVITY / g));
    if (overHeadScan_)
        theta = std::numbers::pi - theta;
    // No sample angle is added here, so phi refers to the encoder's zero position and not to the
    // last sample as in the single-point fit.
    const double phi = wrapAngle(phaseOf(x(0), x(1)));
    result->set<double>(A_PHI, phi);
    // The constants are reported for information beside the tilt; the stored offsets remain
    // unchanged.
    result->set<double>(A_CONST_X, x(2));
    result->set<double>(A_CONST_Y, x(3));
    writeTilt(*result, theta, axisOf(theta, phi));
    temp.writeTo(*result);
    logSummary(*result, run.count, phi, theta, __LINE__, FUNCTION);
    return withStatus(result, 0);
}

} // namespace Tz
