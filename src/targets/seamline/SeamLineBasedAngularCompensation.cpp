/*
 * Prepares one seam-line analysis: it copies numbered settings attributes into plain members,
 * derives the row subsampling from the scan, and then refuses combinations of values that break
 * its rules. The members are filled first and judged afterwards, so a broken rule throws out of
 * the constructor and no rejected object reaches a caller. determineSubsampling runs during the
 * filling, getAxisToOptimizeToVec4ddIndex during the checks. The remaining code covers copying,
 * moving and releasing the object, whose progress and cancel objects are shared with whoever else
 * holds them.
 */
#include "targets/seamline/SeamLineBasedAngularCompensation.h"

#include "targets/seamline/SeamLineLog.h"

#include "scan/Scan2DataBase.h"

#include "host/base/Exceptions.h"
#include "host/model/AttrValues.h"
#include "host/model/ScanDataInterf.h"
#include "host/scanner/AppSettings.h"

#include <cmath>

namespace Tz {

const int SeamLineBasedAngularCompensation::algorithmRevision = 1;

namespace {

constexpr const char* CONSTRUCTOR = "Tz::SeamLineBasedAngularCompensation::SeamLineBasedAngularCompensation";

// Each rule passes its own __LINE__, so the two rules that share the text about points in one
// iteration can still be told apart.
[[noreturn]] void refuse(const wchar_t* message, int line)
{
    throw InternalErrorException(message, CONSTRUCTOR, seamline::SOURCE, line);
}

} // namespace

SeamLineBasedAngularCompensation::SeamLineBasedAngularCompensation(
    Kr_1_1::SmartPtr<Scan2DataBase> scanIn, Kr_1_1::SmartPtr<const SeamLineBasedAngularCompensationSettings> settings,
    std::shared_ptr<IProgress> progressIn, std::shared_ptr<ICancelInfo> cancelInfoIn)
    : scan(std::move(scanIn))
{
    // A missing attribute (or settings object) reads as 0, 0.0 or false.
    const AttrContainer* s = settings.get();
    // The lambdas borrow the raw pointer; the settings parameter keeps the object alive until the
    // constructor ends.
    const auto d = [s](uint32_t i) { return s ? attrDoubleValue(s->fieldAt(i)) : 0.0; };
    const auto n = [s](uint32_t i) { return s ? attrIntValue(s->fieldAt(i)) : 0; };
    const auto b = [s](uint32_t i) { return s ? attrBoolValue(s->fieldAt(i)) : false; };
    minAngularFilterThreshold = d(7);
    maxAngularFilterThreshold = d(8);
    medianValueFilterFactor = d(9);
    minDistance = d(10);
    axisToOptimize = n(1);
    // Sign-extended: a negative setting becomes a count no seam line reaches.
    minPointsPerScanHalf = static_cast<uint64_t>(static_cast<int64_t>(n(5)));
    minPointsPerHalfIteration = n(6);
    pointsPerIteration = n(4);
    fineSearchStepWidth = d(2);
    roughSearchStepWidth = d(3);
    angularPointSpacing = d(11);
    maxResultDeviation = d(12);
    useInitialRegistration = b(17);
    maxRegistrationError = d(14);
    maxInitialAngleCorrection = d(15);
    maxInitialAngleDifference = d(16);
    allowedSlopeDeviations = n(19);
    costFunction = n(23);
    covarianceFilterEpsilon = d(21);
    covarianceFilterEpsilonBand = d(21);
    maxDistance = d(20);
    minReflectance = n(24);
    maxAllowedParameterChange = d(25);
    analyseOverlapScans = b(26);
    // Runs before the null check of the scan below, hence the fallback to 1 here.
    subsampling = scan ? determineSubsampling(Kr_1_1::SmartPtr<const Scan2DataBase>(scan.get()), angularPointSpacing) : 1;
    normalizeErrorsByDistance = b(28);
    progress = std::move(progressIn);
    cancelInfo = std::move(cancelInfoIn);

    // The order of the rules decides which message a settings object with several faults gets.
    if (!scan)
        refuse(L"Only works for scan2data scans.", __LINE__);
    // The unsigned cast folds two tests into one: -1 becomes a huge number and is refused with 3
    // and above, leaving 0, 1 and 2.
    if (static_cast<unsigned>(costFunction) > 2)
        refuse(L"Invalid cost function given.", __LINE__);
    if (axisToOptimize >= 16 || axisToOptimize < 0)
        refuse(L"Unexpected axis to optimize.", __LINE__);
    // Written as a negated comparison so that a NaN step width, which compares false with
    // everything, is refused too. Several rules below use the same form.
    if (!(roughSearchStepWidth >= fineSearchStepWidth))
        refuse(L"Fine step search width is larger than rough search step width.", __LINE__);
    // Widened to 64 bits so that doubling cannot overflow. With 5 points per half, 10 per
    // iteration is refused and 11 passes. A null settings object ends here, because 0 > 0 is false
    // while the rules before this one accept zeros.
    if (!(static_cast<int64_t>(pointsPerIteration) > 2 * static_cast<int64_t>(minPointsPerHalfIteration)))
        refuse(L"Too less pts in one iteration", __LINE__);
    if (0.0 >= medianValueFilterFactor)
        refuse(L"Incorrect median value filter factor.", __LINE__);
    if (!(maxAngularFilterThreshold >= minAngularFilterThreshold))
        refuse(L"Invalid angular filter thresholds.", __LINE__);
    if (!(allowedSlopeDeviations >= 0))
        refuse(L"Invalid value for allowed slope deviations", __LINE__);
    // Narrows the range check above: 3 and 5 to 15 pass there but map to index 4, so only the
    // parameters 0, 1, 2 and 4 remain.
    if (!(getAxisToOptimizeToVec4ddIndex() <= 3))
        refuse(L"Invalid axis to optimize.", __LINE__);
    if (!(maxDistance > minDistance))
        refuse(L"Invalid min/max distance given.", __LINE__);
    if (covarianceFilterEpsilon == 0.0 || std::isnan(covarianceFilterEpsilon))
        refuse(L"Invalid epsilon given for covariance filter.", __LINE__);
    // Rounded as a double: a huge limit overflows no integer conversion.
    if (!(maxAllowedParameterChange >= 0.0) || std::round(maxAllowedParameterChange * 100000.0) == 0.0)
        refuse(L"Invalid max allowed parameter change.", __LINE__);
    // The search steps and the iteration divide by these.
    if (!std::isfinite(fineSearchStepWidth) || !(fineSearchStepWidth > 0.0))
        refuse(L"Invalid search step width given.", __LINE__);
    // Still needed after the comparison with the half count: a negative half count such as -1 lets
    // 0 points through there, since 0 > -2.
    if (pointsPerIteration < 1)
        refuse(L"Too less pts in one iteration", __LINE__);
}

// The copy gets its own seam-line cells but shares the progress and cancel objects, so cancelling
// through the shared object stops both.
SeamLineBasedAngularCompensation::SeamLineBasedAngularCompensation(const SeamLineBasedAngularCompensation& other) = default;

// The source keeps its settings and its scan, which are copied, but loses its cells, progress and
// cancel object. With no cancel object its cancelled() answers false from then on. A new member
// has to be added to this list by hand, or it silently takes its default value in the moved
// object.
SeamLineBasedAngularCompensation::SeamLineBasedAngularCompensation(SeamLineBasedAngularCompensation&& other) noexcept
    : Kr_1_1::BaseNode(other), Kr_1_1::VisitorCore(other), seamLineData(std::move(other.seamLineData)), scan(other.scan),
      minAngularFilterThreshold(other.minAngularFilterThreshold), maxAngularFilterThreshold(other.maxAngularFilterThreshold),
      medianValueFilterFactor(other.medianValueFilterFactor), minDistance(other.minDistance),
      axisToOptimize(other.axisToOptimize), minPointsPerScanHalf(other.minPointsPerScanHalf),
      minPointsPerHalfIteration(other.minPointsPerHalfIteration), pointsPerIteration(other.pointsPerIteration),
      fineSearchStepWidth(other.fineSearchStepWidth), roughSearchStepWidth(other.roughSearchStepWidth),
      angularPointSpacing(other.angularPointSpacing), maxResultDeviation(other.maxResultDeviation),
      useInitialRegistration(other.useInitialRegistration), maxRegistrationError(other.maxRegistrationError),
      maxInitialAngleCorrection(other.maxInitialAngleCorrection), maxInitialAngleDifference(other.maxInitialAngleDifference),
      allowedSlopeDeviations(other.allowedSlopeDeviations), costFunction(other.costFunction),
      covarianceFilterEpsilon(other.covarianceFilterEpsilon), covarianceFilterEpsilonBand(other.covarianceFilterEpsilonBand),
      maxDistance(other.maxDistance), minReflectance(other.minReflectance),
      maxAllowedParameterChange(other.maxAllowedParameterChange), analyseOverlapScans(other.analyseOverlapScans),
      subsampling(other.subsampling), normalizeErrorsByDistance(other.normalizeErrorsByDistance),
      progress(std::move(other.progress)), cancelInfo(std::move(other.cancelInfo))
{
    // A moved-from map is valid but its content is unspecified; clearing it makes the source
    // reliably empty.
    other.seamLineData.clear();
}

SeamLineBasedAngularCompensation::~SeamLineBasedAngularCompensation()
{
    cancelInfo.reset();
    progress.reset();
    scan = nullptr;
}

// Finds how many scan rows make up the wanted angular spacing. A range of 2.0 over 1000 rows gives
// a step of 0.002, so a spacing of 0.01 yields 5. Every case without a usable answer falls back to
// 1, which means no thinning, and those early returns write no log entry.
int SeamLineBasedAngularCompensation::determineSubsampling(Kr_1_1::SmartPtr<const Scan2DataBase> scan,
                                                           double angularPointSpacing)
{
    if (!scan)
        return 1;
    const double range = scan->getThetaRange();
    const Kr_1_1::SmartPtr<ScanDataInterf> interf = scan->getScanDataInterf();
    const long rows = interf ? interf->sizeRows() : scan->sizeRows();
    // No rows or no range give no step to measure the spacing in.
    if (rows <= 0 || range == 0.0)
        return 1;
    const double step = range / static_cast<double>(rows);
    // The absolute value makes the sign of the range or of the spacing irrelevant.
    const double ratio = std::fabs(angularPointSpacing / step);
    // A NaN range gets past the zero test above and is caught here, as is a spacing finer than one
    // row.
    if (!std::isfinite(ratio) || !(ratio >= 1.0))
        return 1;
    // Halves round away from zero: 2.5 becomes 3, while 1.4 becomes 1.
    const double rounded = std::round(ratio);
    // Keeps the value well inside int, since casting a double that does not fit is undefined
    // behaviour.
    if (rounded > 1e9)
        return 1;
    const int s = static_cast<int>(rounded);
    seamline::log(5, L"Set subsampling to: " + std::to_wstring(s), __LINE__, nullptr);
    return s;
}

// Translates a parameter number into its slot in the four-element angle vector, which holds the
// parameters 0, 1, 2 and 4. Parameter 4 therefore sits in slot 3, and the result 4 means that the
// parameter has no slot. The constructor refuses that result.
unsigned SeamLineBasedAngularCompensation::getAxisToOptimizeToVec4ddIndex() const
{
    switch (axisToOptimize) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return 2;
    case 4:
        return 3;
    default:
        return 4;
    }
}

} // namespace Tz
