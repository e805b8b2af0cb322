/*
 * Holds the calibration of one scan and answers from it where and when a point was measured. The
 * distance, velocity and angle parameters come from a hardware record or another calibration, the
 * encoder index and theta of each row from a row table kept per scan half, and the data of each
 * column from a record manager to which many methods simply forward. setupCache combines these on
 * first demand into theta and phi-offset tables per half, guarded by a mutex and an atomic flag.
 * Loading or copying parameters does not clear that flag, so invalidateCache has to follow such a
 * change before setupCache builds new tables.
 */
#include "calib/angles/Scan2DataCalib.h"

#include "bus/EncoderAngleMappers.h"
#include "bus/ScanAreaEvaluation.h"
#include "calib/angles/TzAxisMisalignmentCompensation.h"
#include "core/LibraryModule.h"

#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/model/Subsample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>

namespace Tz {

namespace {

constexpr double PI = std::numbers::pi;
constexpr const char* SOURCE = "Scan2DataCalib";
constexpr const char* CONSTRUCTOR = "Tz::Scan2DataCalib::Scan2DataCalib";

// Callers pass their own __LINE__, so the exception points at the check that failed although every
// refusal is thrown from here.
[[noreturn]] void refuse(const char* message, int line)
{
    throw InternalErrorException(Kr_1_1::String(message), CONSTRUCTOR, SOURCE, line);
}

// Function-local, so the mutex exists at its first use whatever the order in which static objects
// are initialised.
std::mutex& staticsMutex()
{
    static std::mutex m;
    return m;
}

// Read or change the slot only with staticsMutex held; the reference itself carries no protection.
std::unique_ptr<KeyTable>& keyTableSlot()
{
    static std::unique_ptr<KeyTable> t;
    return t;
}

// Stands in where rowAngles_ is null, so that copying, cache building and the time lookups need no
// separate null case.
const RowAngleConverterStorage& emptyRowTable()
{
    static const RowAngleConverterStorage t;
    return t;
}

} // namespace

// --- Class record and statics ---------------------------------------------------------------------

const Kr_1_1::TzClass* Scan2DataCalib::Class()
{
    static const ClassCreator record("Scan2DataCalib", Kr_1_1::BaseNode::Class(), libraryModule(), 0);
    return &record;
}

const Kr_1_1::TzClass* Scan2DataCalib::getClassType() const
{
    return Class();
}

void Scan2DataCalib::initStatics()
{
    static const KeyTableEntry entries[] = {{0, "Scan2DataCalib"}, {1, nullptr}};
    // A table that already exists is kept, so repeated calls neither rebuild it nor invalidate
    // pointers handed out by getKeyTable.
    std::lock_guard lock(staticsMutex());
    if (!keyTableSlot())
        keyTableSlot() = std::make_unique<KeyTable>(entries);
}

void Scan2DataCalib::clearStatics()
{
    std::lock_guard lock(staticsMutex());
    keyTableSlot().reset();
}

// Null before initStatics and after clearStatics. The lock covers only the reading of the pointer:
// the table belongs to the slot, so the result must not be used past clearStatics.
const KeyTable* Scan2DataCalib::getKeyTable()
{
    std::lock_guard lock(staticsMutex());
    return keyTableSlot().get();
}

// --- Construction ---------------------------------------------------------------------------------

Scan2DataCalib::Scan2DataCalib()
    : scanLineDataInfosManager_(new ScanLineDataInfosManager(0, 0)), scan2DataAngles_(0.0)
{
}

// Builds a calibration from a converter alone. Version 1 sends buildCaches into its compensation
// branch, while the angle model keeps its default parameters until others are set.
Scan2DataCalib::Scan2DataCalib(const ScanDataRowToThetaConverter& converter, unsigned firstRow, int sensorType,
                               size_t columns)
    : scanLineDataInfosManager_(new ScanLineDataInfosManager(columns, sensorType)),
      calibVersion_(1),
      scan2DataAngles_(0.0),
      rowAngles_(new RowAngleConverterStorage())
{
    // Each half gets half a scan line of rows: a scan line of 10000 gives 5000 per half.
    rowAngles_->fillFrom(converter, firstRow, converter.sizeOfScanline() / 2, false);
    vertEncoderSteps_ = converter.getEncoderAngleMapper()->getEncoderPulsesPerRevolution();
}

// Delegating to the default constructor completes the object first, so when a later check throws,
// the destructor runs and releases what has been set up so far. The parameters are read last,
// after the hardware has received its first-row indices.
Scan2DataCalib::Scan2DataCalib(const ScanInfo* scan) : Scan2DataCalib()
{
    if (!scan)
        refuse("No scan given.", __LINE__);
    if (!scan->hasRawStreams)
        refuse("Only works for raw scans.", __LINE__);
    if (!scan->isLoading)
        refuse("Only works while loading scan.", __LINE__);

    // The hardware and view objects are built on a duplicate, so the first-row indices set further
    // down are not meant for the scan's own record.
    Kr_1_1::SmartPtr<ScannerParam> record;
    {
        // The inner scope ends the hold as soon as the duplicate exists; the rest of the
        // constructor runs without it.
        AllocMain hold;
        if (scan->record)
            record = static_cast<ScannerParam*>(scan->record->duplicate());
    }
    // Reached without a record in the scan and also when duplicating gave null; default parameters
    // are used then.
    if (!record)
        record = new ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr);
    Kr_1_1::SmartPtr<ScannerHW> hardware(new ScannerHW(record));
    const Kr_1_1::SmartPtr<ScanViewDef> view(new ScanViewDef(record));

    const int sensorType = hardware->getSensorType();
    if (sensorType < 10)
        refuse("Only supported by >= V6", __LINE__);
    const uint32_t storedFirstRow = view->getOffsetOfFirstSavedRow();

    // Replaces the empty manager of the default constructor. A negative column count is raised to
    // 0 first, because the cast to size_t would turn -1 into a huge size.
    scanLineDataInfosManager_ = new ScanLineDataInfosManager(static_cast<size_t>(std::max(scan->sizeCols, 0)), sensorType);

    const EncoderAngleMappers mappers(Kr_1_1::SmartPtr<const ScannerHW>(hardware.get()));
    const Kr_1_1::SmartPtr<const ScanDataRowToThetaConverter> converter = mappers.getRowToTheta();
    uint32_t firstRows[2] = {0, 0};
    ScanAreaEvaluation::computeIndecesOfFirstRows(converter->getEncoderAngleMapper(), converter->getSubsampling(),
                                                  hardware->getTriggerOffset(), firstRows, true);
    hardware->setEncoderIndexOfFirstRow(0, firstRows[0]);
    hardware->setEncoderIndexOfFirstRow(1, firstRows[1]);

    uint32_t firstRow = 0, lastRow = 0;
    converter->computeIncludingRowRange(view->getRowStartAngle(), view->getRowEndAngle(), firstRow, lastRow);
    // The row table is filled from the recomputed first row. If the stored offset differed, say
    // 100 against 101, each row would get the angle of its neighbour, so the load stops here.
    if (firstRow != storedFirstRow)
        refuse("Stored offset of first saved row in params is wrong.", __LINE__);

    rowAngles_ = new RowAngleConverterStorage();
    // With subsampled data the table must first cover the full row count, because the reduction
    // two lines below looks rows up by their full-size index and only then cuts the table to
    // sizeRows.
    const int rows = scan->hasSubsampledData ? scan->oSizeRows : scan->sizeRows;
    rowAngles_->fillFrom(*converter, firstRow, static_cast<uint64_t>(std::max(rows, 0)), false);
    applyReducedSizeLoadToVerticalAngleStorage(scan->loadSubsample, static_cast<unsigned>(std::max(scan->sizeRows, 0)));

    cacheValid_.store(false);
    scanLineDataInfosManager_->invalidatePhiCache();
    adjustParamTo(Kr_1_1::SmartPtr<const ScannerHW>(hardware.get()));
}

Scan2DataCalib::~Scan2DataCalib() = default;

// --- Parameters -----------------------------------------------------------------------------------

void Scan2DataCalib::adjustParamTo(Kr_1_1::SmartPtr<const ScannerHW> hardware)
{
    // A null hardware leaves all parameters as they were.
    if (!hardware)
        return;
    calibVersion_ = hardware->getCalibVersion();
    distFactor_ = hardware->getDistFactor();
    distOffset_ = hardware->getDistOffset();
    scanLineDataInfosManager_->setSensorType(hardware->getSensorType());
    // A negative count becomes 0, which buildCaches (above version 4) and getTimeOfScanPoint take
    // as having no pulses and answer with false.
    vertEncoderSteps_ = static_cast<uint32_t>(std::max(hardware->getVertEncoderSteps(), 0));
    mirrorVelocity_ = hardware->getMirrorVelocity();
    // The manager has to be replaced before the model is chosen, and the velocity read before
    // both, since the model is looked up in the new manager at the new velocity.
    anglesManager_ = Scan2DataAnglesManager(hardware.get());
    setAngleModel(anglesManager_.getAnglesForVelocity(mirrorVelocity_));
}

// Change the model through here only: laserOffsetY_ repeats one of its parameters and would
// otherwise go stale. The assignment replaces the model's cache, so no other thread may be
// evaluating the model meanwhile.
void Scan2DataCalib::setAngleModel(const Scan2DataAnglesTrafo& model)
{
    scan2DataAngles_ = model;
    laserOffsetY_ = scan2DataAngles_[Scan2DataAnglesDataAccess::LaserOffsetY];
}

// Counterpart of adjustParamTo, except that the sensor type is not written back. The angle
// parameters come from the manager, not from the single model in use.
void Scan2DataCalib::copyParamTo(Kr_1_1::SmartPtr<ScannerHW> hardware) const
{
    if (!hardware)
        return;
    hardware->setCalibVersion(calibVersion_);
    hardware->setDistFactor(distFactor_);
    hardware->setDistOffset(distOffset_);
    anglesManager_.setTo(hardware.get());
    hardware->setMirrorVelocity(mirrorVelocity_);
    // Capped before the cast, since the hardware takes a signed count and a larger value would
    // turn negative.
    hardware->setVertEncoderSteps(static_cast<int32_t>(std::min<uint32_t>(vertEncoderSteps_, INT32_MAX)));
}

// Takes over the parameters of another calibration for a cropped or thinned scan: row j of the
// result comes from source row factor * j, shifted by the top of the rectangle.
void Scan2DataCalib::copyParamFrom(Kr_1_1::SmartPtr<const Scan2DataCalib> other, unsigned rows, const CRect* rect,
                                   int factor, bool average)
{
    if (!other)
        return;
    if (!rowAngles_)
        rowAngles_ = new RowAngleConverterStorage();
    const RowAngleConverterStorage& source = other->rowAngles_ ? *other->rowAngles_ : emptyRowTable();
    const int64_t f = factor;
    for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        // All source rows are read before the table changes, so a calibration copied from itself
        // reads no row it already rewrote.
        const uint64_t sourceRows = source.getNumberOfRows(h);
        std::vector<RowAngleConverterStorage::TableEntry> entries(rows);
        for (unsigned j = 0; j < rows; ++j) {
            // The product is formed in 64 bits, so large factors and row numbers do not wrap.
            int64_t c = f * j + (rect ? rect->top : 0);
            const auto at = [&](int64_t r) {
                // A negative row is passed as the largest index, so that the table sees it as
                // beyond its end and not as some valid row.
                return r < 0 ? source.getTableEntryFromRow(h, std::numeric_limits<uint64_t>::max())
                             : source.getTableEntryFromRow(h, static_cast<uint64_t>(r));
            };
            RowAngleConverterStorage::TableEntry e = at(c);
            if (average && f != 1) {
                // Averaging takes the mean of the first and last row of the block, not of all its
                // rows. With factor 4, top 10 and j = 2 these are rows 18 and 21; with only 20
                // source rows the second is limited to 19, and the rectangle's bottom limits it
                // likewise.
                int64_t c2 = c + f - 1;
                c2 = std::min<int64_t>(c2, static_cast<int64_t>(sourceRows) - 1);
                if (rect)
                    c2 = std::min<int64_t>(c2, rect->bottom - 1);
                const RowAngleConverterStorage::TableEntry e2 = at(c2);
                e = {0.5 * (e.encoderIndex + e2.encoderIndex), 0.5 * (e.theta + e2.theta)};
            }
            entries[j] = e;
        }
        rowAngles_->setNumberOfRows(h, rows);
        for (unsigned j = 0; j < rows; ++j)
            rowAngles_->setTableEntryFromRow(h, j, entries[j]);
    }
    calibVersion_ = other->calibVersion_;
    distOffset_ = other->distOffset_;
    distFactor_ = other->distFactor_;
    vertEncoderSteps_ = other->vertEncoderSteps_;
    mirrorVelocity_ = other->mirrorVelocity_;
    // The model is copied as it stands, not chosen anew from the manager, so it carries over even
    // where the two differ.
    setAngleModel(other->scan2DataAngles_);
    anglesManager_ = other->anglesManager_;
    scanLineDataInfosManager_->copyParamFrom(other->scanLineDataInfosManager_.get(), rect, factor);
}

// Tells whether the hardware would give other offsets at this calibration's own mirror velocity;
// the velocity in the hardware is not consulted. Only the five offsets count, so a change in
// angles alone goes unreported.
bool Scan2DataCalib::hasVelocityTrafoChanged(Kr_1_1::SmartPtr<const ScannerHW> hardware) const
{
    if (!hardware)
        return false;
    if (hardware->getCalibVersion() == calibVersion_ && calibVersion_ <= 4)
        return false;
    // Kept as a named local because fresh may refer to a model inside it.
    const Scan2DataAnglesManager manager(hardware.get());
    const Scan2DataAnglesTrafo& fresh = manager.getAnglesForVelocity(mirrorVelocity_);
    using D = Scan2DataAnglesDataAccess;
    for (D::DegreesOfFreedom d : {D::LaserOffsetX, D::LaserOffsetY, D::LaserOffsetZ, D::AxisOffsetX, D::AxisOffsetY})
        if (std::round((scan2DataAngles_[d] - fresh[d]) * 1e8) != 0.0)
            return true;
    return false;
}

// Wider than hasVelocityTrafoChanged: a different version alone counts as a change, and otherwise
// the managers are compared as a whole instead of one model's offsets.
bool Scan2DataCalib::hasAnglesManagerChanged(Kr_1_1::SmartPtr<const ScannerHW> hardware) const
{
    if (!hardware)
        return false;
    if (hardware->getCalibVersion() != calibVersion_)
        return true;
    return !anglesManager_.isEqual(Scan2DataAnglesManager(hardware.get()), 1e8);
}

// --- Caches ---------------------------------------------------------------------------------------

bool Scan2DataCalib::setupCache(const Kr_1_1::SmartPtr<const ScanViewDef>& view, const ScanInfo* scan,
                                const Kr_1_1::SVec2d<int>&)
{
    if (!view || !scan)
        return false;
    // The acquire pairs with the release store in buildCaches: a thread that reads true here also
    // sees the completely filled tables, without taking the mutex.
    if (cacheValid_.load(std::memory_order_acquire))
        return true;
    // The hold is taken before the mutex. Code that needs both must keep this order, or two
    // threads can block each other.
    AllocMain hold;
    // The hold serialises builders only while there is a model context; the mutex always does.
    std::lock_guard lock(cacheMutex_);
    // Checked again because another thread may have built the tables while this one waited.
    if (cacheValid_.load(std::memory_order_acquire))
        return true;
    numRows_ = scan->sizeRows;
    numCols_ = scan->sizeCols;
    // On false the flag stays clear, so the next call tries again.
    return buildCaches(*view, *scan);
}

// Fills the tables in one of three ways, by calibration version: above 4 from encoder indices, 1
// to 4 through the axis misalignment compensation, otherwise from the view's row angles and a
// tilted-mirror formula. The caller must hold cacheMutex_, and the flag is set only after the last
// entry is written.
bool Scan2DataCalib::buildCaches(const ConstScanViewDef& view, const ScanInfo& scan)
{
    const int32_t rowsSigned = std::max(numRows_, 0);
    const auto R = static_cast<size_t>(rowsSigned);
    const RowAngleConverterStorage& table = rowAngles_ ? *rowAngles_ : emptyRowTable();

    if (calibVersion_ > 0) {
        // Every theta would be infinite without mirror pulses.
        if (calibVersion_ > 4 && vertEncoderSteps_ == 0)
            return false;
        for (int h = 0; h < 2; ++h) {
            thetaCache_[h].assign(R, 0.0);
            phiOffsetCache_[h].assign(R, 0.0);
        }
        if (calibVersion_ > 4) {
            // A full turn of pulses maps to 2 pi, starting at -pi/2: with 10000 steps, index 2500
            // gives 0 and index 5000 gives pi/2. The phi offsets keep the zeros assigned above.
            const double steps = vertEncoderSteps_;
            for (int h = 0; h < 2; ++h)
                for (size_t j = 0; j < R; ++j)
                    thetaCache_[h][j] =
                        table.getTableEntryFromRow(static_cast<ScanHalf>(h), j).encoderIndex / steps * 2.0 * PI -
                        0.5 * PI;
        } else {
            TzAxisMisalignmentCompensation compensation(const_cast<Polar3d<double>*>(scan.polarPrototype.get()),
                                                        Kr_1_1::CREATE_DEFAULT, nullptr);
            compensation.setValues(this);
            for (int h = 0; h < 2; ++h) {
                const auto half = static_cast<ScanHalf>(h);
                for (size_t j = 0; j < R; ++j) {
                    const double theta = table.getTableEntryFromRow(half, j).theta;
                    const Kr_1_1::SVec2d<double> out = compensation.compensate(Kr_1_1::SVec2d<double>(0.0, theta), half);
                    // The direction is compensated at phi 0, so what comes back as x is the offset
                    // itself, with the half turn of the second half removed. Values just below a
                    // full turn are brought back to small negative ones: 2 pi - 0.01 becomes
                    // -0.01.
                    double offset = out.x - (h ? PI : 0.0);
                    if (offset > PI)
                        offset -= 2.0 * PI;
                    phiOffsetCache_[h][j] = offset;
                    thetaCache_[h][j] = out.y;
                }
            }
        }
        cacheValid_.store(true, std::memory_order_release);
        return true;
    }

    if (R <= 1)
        return false;
    for (int h = 0; h < 2; ++h) {
        // One entry more than there are rows; the loops below fill only the first R, so the last
        // stays 0.
        thetaCache_[h].assign(R + 1, 0.0);
        phiOffsetCache_[h].assign(R + 1, 0.0);
    }
    const double a = view.getRowStartAngle();
    const double b = view.getRowEndAngle();
    const double q4 = getHorLaserAdjustment();
    const double q1 = getMirrorAdjustment();
    // Equals 1 - 2 q4 / pi: 1 without adjustment, 0.9 for q4 = pi/20. One half's theta is
    // multiplied by it and the other's divided, which is why 0 is replaced by 1.
    double c = (0.5 * PI - q4) * 2.0 / PI;
    if (c == 0.0)
        c = 1.0;
    // Without mirror tilt d is 0 and k is 1, so the phi offsets vanish and theta is just the
    // folded row angle times or over c.
    const double d = std::tan(2.0 * q1);
    const double k = std::sin(0.5 * PI - 2.0 * q1);
    const double rows = static_cast<double>(R);
    for (size_t i = 0; i < R; ++i) {
        // Row i lies at a + i (b - a) / rows, so the last row ends one step short of b. Since k is
        // a sine, the argument stays within the domain of asin; row angles beyond pi/2 are folded
        // back, 100 degrees to 80 for k = 1.
        const double t = std::asin(std::sin(static_cast<double>(i) * (b - a) / rows + a) * k);
        thetaCache_[0][i] = t * c;
        thetaCache_[1][i] = t / c;
    }
    for (size_t i = 0; i < R; ++i) {
        // Dividing by c recovers the unscaled angle t, so both halves get the same offset with
        // opposite signs. Where the cosine is exactly 0 the arctangent's limit of a quarter turn
        // is used, signed by the tilt.
        const double g = std::cos(thetaCache_[0][i] / c);
        const double u = g != 0.0 ? std::atan(d / g) : (q1 <= 0.0 ? -0.5 * PI : 0.5 * PI);
        phiOffsetCache_[0][i] = -u;
        phiOffsetCache_[1][i] = u;
    }
    cacheValid_.store(true, std::memory_order_release);
    return true;
}

// Only clears the flags; the old tables stay in place until the next setupCache reassigns them, so
// no thread may still be reading them by then.
void Scan2DataCalib::invalidateCache()
{
    cacheValid_.store(false, std::memory_order_release);
    scanLineDataInfosManager_->invalidatePhiCache();
}

void Scan2DataCalib::setupPhiCache() const
{
    scanLineDataInfosManager_->setupPhiCache();
}

void Scan2DataCalib::applyReducedSizeLoadToVerticalAngleStorage(const Kr_1_1::SVec2d<int>& s, unsigned rows)
{
    // A step of at most 1 without an offset means that nothing was thinned out.
    if (s.x <= 1 && s.y <= 0)
        return;
    if (!rowAngles_)
        return;
    for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        // Stored row k j + o >= j: the rows read are never ones already rewritten.
        for (unsigned j = 0; j < rows; ++j) {
            const int stored = Subsample::evaluateColRowInverse(Kr_1_1::SVec2d<int>(0, static_cast<int>(j)), s).y;
            const RowAngleConverterStorage::TableEntry e =
                rowAngles_->getTableEntryFromRow(h, stored < 0 ? std::numeric_limits<uint64_t>::max()
                                                               : static_cast<uint64_t>(stored));
            rowAngles_->setTableEntryFromRow(h, j, e);
        }
        // Set only after the loop, because the stored rows read there can lie beyond the reduced
        // count.
        rowAngles_->setNumberOfRows(h, rows);
    }
}

// --- Setters --------------------------------------------------------------------------------------

bool Scan2DataCalib::setHorAngleAndIndex(int column, const Kr_1_1::SVec2d<double>& angles,
                                         const Kr_1_1::SVec2d<double>& indices, unsigned char halfFlags)
{
    return scanLineDataInfosManager_->setHorAngleAndIndex(column, angles, indices, halfFlags);
}

bool Scan2DataCalib::setEncoderMeasures(int column, const ScanLineDataInfosManager::EncoderMeasures& measures,
                                        const HorizontalAngleConverter* converter)
{
    // The row table goes along as a plain pointer, null while this calibration has none.
    return scanLineDataInfosManager_->setEncoderMeasures(column, measures, converter, rowAngles_.get());
}

bool Scan2DataCalib::setRefDistance(int column, const StaticVector<6, int>& values)
{
    return scanLineDataInfosManager_->setRefDistance(column, values);
}

void Scan2DataCalib::setReferenceData(size_t column, const double& distance, const uint16_t& reflectance)
{
    scanLineDataInfosManager_->setReferenceData(column, distance, reflectance);
}

void Scan2DataCalib::setDualColorReferenceData(size_t column, const DualColorReferenceData& data)
{
    scanLineDataInfosManager_->setDualColorReferenceData(column, data);
}

void Scan2DataCalib::setAutomationTime(int column, ULARGE_INTEGER from, ULARGE_INTEGER to)
{
    scanLineDataInfosManager_->setAutomationTime(column, from, to);
}

void Scan2DataCalib::validateRefDistances(bool valid)
{
    scanLineDataInfosManager_->validateRefDistances(valid);
}

void Scan2DataCalib::setLoadSubsample(Kr_1_1::SVec2d<int> subsample)
{
    scanLineDataInfosManager_->setLoadSubsample(subsample);
}

// --- Records --------------------------------------------------------------------------------------

void Scan2DataCalib::evaluateFirstHalf()
{
    scanLineDataInfosManager_->findValidColumnRange();
}

int Scan2DataCalib::getIndexEndFirstHalf() const
{
    return scanLineDataInfosManager_->getLastColumnFirstHalf();
}

ScanHalf Scan2DataCalib::getScanHalfFromColumn(int column) const
{
    return halfOf(column);
}

bool Scan2DataCalib::moveScanLineInfos(int destination, int source, uint64_t count)
{
    return scanLineDataInfosManager_->moveScanLineInfos(destination, source, count);
}

bool Scan2DataCalib::resizeScanLineInfos(uint64_t count)
{
    return scanLineDataInfosManager_->resizeScanLineInfos(count);
}

void Scan2DataCalib::fillEncoderIndicesFromAngles(const HorizontalAngleConverter* converter)
{
    scanLineDataInfosManager_->fillEncoderIndicesFromAngles(converter);
}

void Scan2DataCalib::updateAnglesFromEncoderIndices(const HorizontalAngleConverter* converter)
{
    scanLineDataInfosManager_->updateAnglesFromEncoderIndices(converter, rowAngles_.get());
}

int Scan2DataCalib::dataContainer_To_ScanLineDataInfos()
{
    return scanLineDataInfosManager_->dataContainer_To_ScanLineDataInfos();
}

int Scan2DataCalib::scanLineDataInfos_To_DataContainer()
{
    return scanLineDataInfosManager_->scanLineDataInfos_To_DataContainer();
}

ScanLineDataInfo Scan2DataCalib::getScanLineDataInfo(int column) const
{
    return scanLineDataInfosManager_->getScanLineDataInfo(column);
}

bool Scan2DataCalib::getEncoderIndicesPresent() const
{
    return scanLineDataInfosManager_->getEncoderIndicesPresent();
}

bool Scan2DataCalib::hasHorCalibDataAndRefDistances() const
{
    return scanLineDataInfosManager_->hasHorCalibDataAndRefDistances();
}

// Shares the other calibration's manager instead of copying it: from then on a change to the
// column records through either object shows in both. A null argument or a missing manager leaves
// the current one in place.
void Scan2DataCalib::setScanLineDataInfoManager(Kr_1_1::SmartPtr<const Scan2DataCalib> other)
{
    if (other && other->scanLineDataInfosManager_)
        scanLineDataInfosManager_ = other->scanLineDataInfosManager_;
}

// Columns outside the records give a reference to a static zero pair. Otherwise the reference
// points into the records themselves, so do not keep it across a resize.
const Kr_1_1::SVec2d<double>& Scan2DataCalib::getHorAngle(int column) const
{
    static const Kr_1_1::SVec2d<double> zero(0.0, 0.0);
    return insideRecords(column) ? getAllScanLineDataInfo()[static_cast<size_t>(column)].horAngle : zero;
}

const Kr_1_1::SVec2d<double>& Scan2DataCalib::getHorAngleIndex(int column) const
{
    static const Kr_1_1::SVec2d<double> zero(0.0, 0.0);
    return insideRecords(column) ? getAllScanLineDataInfo()[static_cast<size_t>(column)].horAngleIndex : zero;
}

// --- Angle model ----------------------------------------------------------------------------------

double Scan2DataCalib::getTriggerOffset() const
{
    // Like the getters below, reads the model currently in use, so the value changes with each
    // setAngleModel.
    return scan2DataAngles_[Scan2DataAnglesDataAccess::MirrorAngleOffset];
}

double Scan2DataCalib::getMirrorAdjustment() const
{
    return scan2DataAngles_[Scan2DataAnglesDataAccess::MirrorTilt];
}

double Scan2DataCalib::getMirrorAxisAdjustment() const
{
    return scan2DataAngles_[Scan2DataAnglesDataAccess::MirrorAxisTilt];
}

double Scan2DataCalib::getVertLaserAdjustment() const
{
    return scan2DataAngles_[Scan2DataAnglesDataAccess::LaserVerticalAngle];
}

double Scan2DataCalib::getHorLaserAdjustment() const
{
    return scan2DataAngles_[Scan2DataAnglesDataAccess::LaserHorizontalAngle];
}

double Scan2DataCalib::calcApproximateLocalTheta(double alpha) const
{
    return scan2DataAngles_.calcApproximateLocalTheta(alpha);
}

// --- Times ----------------------------------------------------------------------------------------

bool Scan2DataCalib::getTimeOfSyncPulse(int column, ULARGE_INTEGER* time) const
{
    // The cast to unsigned makes a negative column huge, so this one comparison rejects both ends
    // of the range.
    if (static_cast<uint64_t>(static_cast<uint32_t>(column)) >= getNumScanLines() || !time)
        return false;
    time->QuadPart = getAllScanLineDataInfo()[static_cast<size_t>(column)].automationTimeFrom;
    return true;
}

// The time of a point is the start of its line plus the share of the line's duration that its
// encoder index makes up. A null time pointer only asks whether the position is valid.
bool Scan2DataCalib::getTimeOfScanPoint(int row, int column, ULARGE_INTEGER* time) const
{
    const ScanHalf h = halfOf(column);
    const RowAngleConverterStorage& table = rowAngles_ ? *rowAngles_ : emptyRowTable();
    if (static_cast<uint32_t>(row) >= table.getNumberOfRows(h) ||
        static_cast<uint64_t>(static_cast<uint32_t>(column)) >= getNumScanLines())
        return false;
    // The line's duration per pulse would be infinite.
    if (vertEncoderSteps_ == 0)
        return false;
    if (time) {
        const ScanLineDataInfo& r = getAllScanLineDataInfo()[static_cast<size_t>(column)];
        const double span = static_cast<double>(r.automationTimeTo - r.automationTimeFrom);
        const double e = table.getTableEntryFromRow(h, static_cast<uint32_t>(row)).encoderIndex;
        // For a line lasting 200000 units with 10000 steps, index 2500 adds 50000 to the start
        // time.
        const double v = std::trunc(span / vertEncoderSteps_ * e);
        // The negated comparison sends NaN to 0 as well, and the upper limit keeps the offset
        // within 32 bits; converting a double outside the target's range would be undefined.
        const uint64_t offset = !(v > 0.0) ? 0 : v >= 4294967295.0 ? 0xFFFFFFFFull : static_cast<uint64_t>(v);
        time->QuadPart = r.automationTimeFrom + offset;
    }
    return true;
}

// Reverses getTimeOfScanPoint: finds the first column whose time span contains the given time,
// turns the elapsed share into an encoder index and interpolates the row. On false, row and column
// are left untouched.
bool Scan2DataCalib::getNearestScanPoint(const ULARGE_INTEGER& time, int* row, int* column) const
{
    const uint64_t t = time.QuadPart;
    const RowAngleConverterStorage& table = rowAngles_ ? *rowAngles_ : emptyRowTable();
    const auto& records = getAllScanLineDataInfo();
    for (size_t k = 0; k < records.size(); ++k) {
        const ScanLineDataInfo& r = records[k];
        // The end is exclusive, so a time on the border of two lines belongs to the later one, and
        // a line of zero duration never matches, which keeps the divisor below from being 0.
        if (!(r.automationTimeFrom <= t && t < r.automationTimeTo))
            continue;
        const double x = static_cast<double>(t - r.automationTimeFrom) /
                         static_cast<double>(r.automationTimeTo - r.automationTimeFrom) * vertEncoderSteps_;
        const ScanHalf h = halfOf(static_cast<int>(k));
        const uint64_t n = table.getNumberOfRows(h);
        if (n == 0)
            continue;
        const double a = table.getTableEntryFromRow(h, 0).encoderIndex;
        const double b = table.getTableEntryFromRow(h, n - 1).encoderIndex;
        const double last = static_cast<double>(n - 1);
        LinearInterpolatedFunctionT<double> f;
        // Encoder indices may rise or fall with the row, so the samples are added by ascending
        // index in either case. A time before the first or after the last row matches neither
        // branch, nor does a half with a single row, and the search goes on.
        if (a <= x && x < b) {
            f.addSample(a, 0.0);
            f.addSample(b, last);
        } else if (b <= x && x < a) {
            f.addSample(b, last);
            f.addSample(a, 0.0);
        } else {
            continue;
        }
        double v = 0.0;
        if (!f.evaluateAt(x, v))
            continue;
        // With indices 1000 to 5000 over 401 rows, x = 2000 lies a quarter of the way and gives
        // row 100. The clamp keeps rounding errors of the interpolation from leaving the table.
        v = std::clamp(v, 0.0, last);
        if (row)
            *row = static_cast<int>(std::lround(v));
        if (column)
            *column = static_cast<int>(k);
        return true;
    }
    return false;
}

} // namespace Tz
