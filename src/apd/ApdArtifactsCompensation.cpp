/*
 * Adds a position-dependent correction to point reflectances, computed from a list of artifacts
 * read from a sensor field. updateCachedValues has to run first: from the artifacts and the size
 * of a scan half in the calibration it builds the block model and the coordinate converter that
 * both ways of correcting share. apply and revert change a single signal value in the caller's
 * hands, while applyToScan rewrites the stored colour bytes of a loaded scan under a lock. Without
 * a model, or with prepared_ or active_ false, both ways leave the data as it is.
 */
#include "apd/ApdArtifactsCompensation.h"

#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "frame/LibraryModule.h"
#include "frame/Points.h"
#include "host/base/Exceptions.h"
#include "host/model/Models.h"
#include "host/model/PtDataAccessLock.h"
#include "scan/Scan2DataBase.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace Tz {

KELVO_COMPENSATION_CLASS_DEFINE(ApdArtifactsCompensation, CompensationBase, "ApdArtifactsCompensation")

namespace {

constexpr const char* SOURCE = "ApdArtifactsCompensation";
constexpr const char* APPLY = "Tz::ApdArtifactsCompensation::applyToScan";
constexpr const char* UPDATE = "Tz::ApdArtifactsCompensation::updateCachedValues";

void logAt(int level, const Kr_1_1::String& text, int line, const char* function)
{
    // The line comes from the caller, because __LINE__ used here would name this helper and not
    // the place that reports.
    Models::appendLogMsgExt(text, level, SOURCE, line, function);
}

// Image columns [start, end) covered by at least one block, each once.
std::vector<std::pair<int, int>> blockColumns(const ApdArtifactsCompSetup& setup)
{
    std::vector<std::pair<int, int>> spans;
    for (const auto& b : setup.getBlocks())
        spans.emplace_back(b->startCol, b->endCol);
    // Sorting by start column means a span can only meet the last merged one. Touching spans join
    // as well: [2,5), [4,8) and [8,10) become [2,10). The maximum of the ends keeps a span nested
    // in a wider one from shortening it.
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto& s : spans) {
        if (!merged.empty() && s.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, s.second);
        else
            merged.push_back(s);
    }
    return merged;
}

} // namespace

ApdArtifactsCompensation::ApdArtifactsCompensation(int sensorType, const Scan2DataDistCalib* calib)
    : CompensationBase(APD_ARTIFACTS_COMPENSATION, calib, sensorType, {}, {})
{
    // Stays true until updateCachedValues has built a model; clearModel sets it back.
    emptyTable_ = true;
}

ApdArtifactsCompensation::ApdArtifactsCompensation(Kr_1_1::SmartPtr<const SensorFieldPhaseShift> field,
                                                   const Scan2DataDistCalib* calib)
    : CompensationBase(APD_ARTIFACTS_COMPENSATION, calib, Kr_1_1::SmartPtr<const SensorField>(field.get()), {}, {})
{
    // A null field is accepted and leaves the artifact list empty, which makes updateCachedValues
    // drop the model instead of building one.
    emptyTable_ = true;
    if (field)
        artifacts_ = ApdArtifact::readArtifactsFromSensorField(field.get());
}

ApdArtifactsCompensation::ApdArtifactsCompensation() : ApdArtifactsCompensation(0, nullptr) {}

ApdArtifactsCompensation::~ApdArtifactsCompensation() = default;

// ---- per point -----------------------------------------------------------------------------

void ApdArtifactsCompensation::correct(double& signal, int row, int column, double sign) const
{
    if (!prepared_ || !active_ || !compSetup_)
        return;
    // The decode converts with row -1, which would land on the other half's image rows.
    if (row < 0 || row >= converter_->getNumRows())
        return;
    // The converter holds the last column of the first half, so with that index at 4999 column
    // 4999 is still first half and column 5000 belongs to the second.
    const ScanHalf half = column > converter_->getIndexEndFirstHalf() ? SECOND_SCAN_HALF : FIRST_SCAN_HALF;
    const cv::Point p = converter_->toCoordinate({half, row, column});
    // The model works in reflectance, so the signal is converted, shifted and converted back. The
    // point's y, its image row, goes into the model before x. A zero or non-finite correction
    // returns before the conversion back, so such a signal keeps its exact value.
    const double r = pmOutputSignal2refl(signal);
    const double c = compSetup_->calcCorrectionForPixel(r, p.y, p.x);
    if (c == 0.0 || !std::isfinite(c))
        return;
    signal = refl2PMOutputSignal(r + sign * c);
}

void ApdArtifactsCompensation::apply(double&, double& signal, int row, int column, const double&) const
{
    correct(signal, row, column, 1.0);
}

void ApdArtifactsCompensation::revert(double&, double& signal, int row, int column, const double&) const
{
    // The correction is looked up with the already corrected reflectance. This undoes apply as
    // long as the correction does not depend on reflectance: 500 plus 12 gives 512, and 12 is
    // taken off again.
    correct(signal, row, column, -1.0);
}

// ---- records -------------------------------------------------------------------------------

bool ApdArtifactsCompensation::testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const
{
    // The class check must come before the static_cast below, which does not verify the type
    // itself.
    if (!other || !other->isKindOf(Class()))
        return false;
    const auto& o = static_cast<const ApdArtifactsCompensation&>(*other);
    // Sizes are compared first because std::equal is given no end for the other list and would
    // read past a shorter one.
    return o.artifacts_.size() == artifacts_.size() &&
           std::equal(artifacts_.begin(), artifacts_.end(), o.artifacts_.begin()) && CompensationBase::testEqual(other);
}

void ApdArtifactsCompensation::setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const
{
    if (!ApdArtifact::writeArtifactsToScannerParam(record, artifacts_))
        logAt(host::log::Error, Kr_1_1::String(L"ApdArtifactsCompensation: Failed to write artifacts to parameter file."),
              __LINE__, "Tz::ApdArtifactsCompensation::setToScannerParam");
}

Kr_1_1::SmartPtr<CompensationBase>
ApdArtifactsCompensation::createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                          const Scan2DataDistCalib* calib) const
{
    // The artifacts of the duplicate come from the given field, not from this object. Of this
    // object's state only active_ is carried over, so the duplicate has no model until its own
    // updateCachedValues has run.
    auto* copy = new ApdArtifactsCompensation(field, calib);
    copy->active_ = active_;
    return Kr_1_1::SmartPtr<CompensationBase>(copy);
}

// ---- the model -----------------------------------------------------------------------------

int ApdArtifactsCompensation::getScanHalfEndFromCalib(const Scan2DataDistCalib* calib)
{
    // Gives the index of the first scan line that is not marked as first half, which equals the
    // number of leading first-half lines. A result of -1 is kept for a missing calibration, so
    // callers can tell it from 0.
    if (!calib) {
        logAt(host::log::Warning, Kr_1_1::String(L"No dist calib object to obtain scanhalf infos from."), __LINE__,
              "getScanHalfEndFromCalib");
        return -1;
    }
    const auto* angular = dynamic_cast<const Scan2DataCalib*>(calib->getAngularCalib().get());
    if (!angular) {
        logAt(host::log::Warning, Kr_1_1::String(L"No calib object to obtain scanhalf infos from."), __LINE__,
              "getScanHalfEndFromCalib");
        return -1;
    }
    const std::vector<ScanLineDataInfo>& infos = angular->getAllScanLineDataInfo();
    // Flags first, first, first, second give 3. An empty list gives 0, and a list without any
    // other flag gives its full length. The limit is applied before the cast so that a huge list
    // cannot wrap to a negative int.
    const auto end = std::find_if(infos.begin(), infos.end(),
                                  [](const ScanLineDataInfo& i) { return i.halfFlags != ScanLineDataInfo::HALF_FIRST; });
    return static_cast<int>(std::min<std::ptrdiff_t>(end - infos.begin(), std::numeric_limits<int>::max()));
}

void ApdArtifactsCompensation::clearModel()
{
    // The key is reset to -1 and 0, values that updateCachedValues refuses before it compares
    // keys, so the next usable calibration leads to a new build.
    compSetup_.reset();
    converter_.reset();
    builtEnd_ = -1;
    builtRows_ = 0;
    emptyTable_ = true;
}

void ApdArtifactsCompensation::updateCachedValues(const Scan2DataDistCalib* calib)
{
    CompensationBase::updateCachedValues(calib);
    // Without artifacts there is nothing to build, and nothing to report about the halves.
    if (artifacts_.empty()) {
        clearModel();
        return;
    }
    const int e = getScanHalfEndFromCalib(calib);
    if (e == -1) {
        logAt(host::log::Warning,
              Kr_1_1::String(L"Invalid end of first scan half. ReflOffsetCompensation compensation disabled."), __LINE__,
              UPDATE);
        // Comes after the base class call on purpose: whatever that call left in prepared_ is
        // overridden here.
        prepared_ = false;
        clearModel();
        return;
    }
    // calib and the cast result are not null here, as getScanHalfEndFromCalib returns -1 if either
    // is missing.
    const auto* angular = dynamic_cast<const Scan2DataCalib*>(calib->getAngularCalib().get());
    const uint64_t n = angular->getRowAngles() ? angular->getRowAngles()->getNumberOfRows(FIRST_SCAN_HALF) : 0;
    // Both halves' rows must fit the image's int rows.
    if (e <= 0 || n == 0 || n > uint64_t(std::numeric_limits<int>::max() / 2)) {
        clearModel();
        return;
    }
    // The half's column and row counts are the whole key. The artifacts are not part of it, so
    // code that changes them has to call clearModel as well.
    if (e == builtEnd_ && n == builtRows_)
        return;
    clearModel();
    // The key is stored before the build and survives a failed one, so the same calibration does
    // not repeat the failing setup and its warning on each update.
    builtEnd_ = e;
    builtRows_ = n;
    const int rows = static_cast<int>(n);
    auto setup = std::make_unique<ApdArtifactsCompSetup>(artifacts_, e, 2 * rows);
    // A setup that returns false is turned into an exception, so it shares one handler with a
    // setup that throws. The model is moved into compSetup_ only after success, which is why a
    // null compSetup_ can stand for "nothing to correct".
    try {
        if (!setup->setup())
            throw InternalErrorException(Kr_1_1::String(L"Failed to setup the optimization from parameters."), UPDATE,
                                         __FILE__, __LINE__);
    } catch (const InternalErrorException& ex) {
        logAt(host::log::Warning, ex.getMessage(), __LINE__, UPDATE);
        compSetup_.reset();
        converter_.reset();
        return;
    }
    compSetup_ = std::move(setup);
    // e is the first index past the first half, while the converter wants the last one inside it.
    // With e = 5000 and 2000 rows the image has 4000 rows, 10000 columns are covered, and the
    // first half ends at 4999.
    converter_.emplace(0, rows, 2 * e, e - 1);
    emptyTable_ = false;
}

// ---- the loaded scan -----------------------------------------------------------------------

void ApdArtifactsCompensation::applyToScan(Kr_1_1::SmartPtr<Scan2DataBase> scan)
{
    // Reset before any check, so an early return reports applied as false and not the result of an
    // earlier scan. The pass adds to what is stored, so a second call on the same scan adds the
    // corrections again.
    lastApply_ = {};
    if (!scan || !compSetup_ || compSetup_->getBlocks().empty() || !prepared_ || !active_)
        return;
    // The signal round trip of apply is the identity on reflectances of 0 and above, so the
    // pass adds the correction to the reflectance; it needs the model's factors all the same.
    if (factors_.size() != 3 || !(factors_[0] > 0.0) || factors_[2] == 0.0 || !std::isfinite(factors_[0]) ||
        !std::isfinite(factors_[1]) || !std::isfinite(factors_[2])) {
        logAt(host::log::Warning, Kr_1_1::String(L"APD artifacts compensation skipped: no signal-to-reflectance factors."),
              __LINE__, APPLY);
        return;
    }
    const int n = converter_->getNumRows();
    const int e = converter_->getIndexEndFirstHalf() + 1;
    const Kr_1_1::SVec2d<int> grid = scan->sizeColRows();
    const Kr_1_1::SVec2d<int> subsample = scan->validateLoadSubsample();
    // Rows must match exactly because they are mirrored through n. Extra columns beyond both
    // halves are accepted and stay untouched.
    if (grid.y != n || grid.x < 2 * e || subsample.x > 1) {
        logAt(host::log::Warning,
              Kr_1_1::String(L"APD artifacts compensation skipped: the loaded grid does not match the calibration."),
              __LINE__, APPLY);
        return;
    }
    PtDataAccessLock lock(scan->scan().get(), PtDataAccess::LOCK_EXCLUSIVE, 2);
    if (!lock.isLocked()) {
        logAt(host::log::Warning, Kr_1_1::String(L"APD artifacts compensation skipped: the scan's points are locked."),
              __LINE__, APPLY);
        return;
    }

    // Taken after the lock is held, so the reported seconds leave out any wait for it.
    const auto start = std::chrono::steady_clock::now();
    // The block columns once each, side by side in row buffers; a block lies inside one span.
    const std::vector<std::pair<int, int>> spans = blockColumns(*compSetup_);
    std::vector<int> columns;
    // Spans [10,12) and [20,23) give the columns 10, 11, 20, 21, 22. The list is ascending, which
    // the binary search below needs; a block starting at 20 gets offset 2.
    for (const auto& [from, to] : spans)
        for (int x = from; x < to; ++x)
            columns.push_back(x);
    struct BlockAt {
        const ApdArtifactsCompSetup::ArtifactBlock* block;
        size_t offset;  // of its first column in the buffers
    };
    std::vector<BlockAt> blocks;
    for (const auto& b : compSetup_->getBlocks())
        blocks.push_back({b.get(), size_t(std::lower_bound(columns.begin(), columns.end(), b->startCol) - columns.begin())});
    const size_t w = columns.size();
    std::vector<double> correction(w);
    int64_t visited = 0, changed = 0;
    // Row by row (the stores keep their points so), each half's image row at once: its
    // corrector is looked up once per block, and its corrections are known before the points
    // are read, as the model's plain correctors do not use the reflectance. Points without a
    // correction are not read.
    for (int r = 0; r < n; ++r) {
        for (const bool second : {false, true}) {
            const int y = second ? n - 1 - r : n + r;
            // Blocks add into the buffer, so overlapping ones sum up, and values of the previous
            // image row must be gone first.
            std::fill(correction.begin(), correction.end(), 0.0);
            for (const BlockAt& b : blocks) {
                std::span<const ApdArtifactsCompSetup::VariablePair> pairs;
                const ApdArtifactsCompSetup::ImageCorrectorBase* c = b.block->correctorOfRow(y, pairs);
                if (!c)
                    continue;
                // k counts from the block's own first column; the offset moves it to the block's
                // place in the buffer.
                const int bw = b.block->width();
                for (int k = 0; k < bw; ++k)
                    correction[b.offset + size_t(k)] += c->correction(pairs, 0.0, k);
            }
            // Counts the points a correction was worked out for, including those where it is zero.
            visited += static_cast<int64_t>(w);
            for (size_t i = 0; i < w; ++i) {
                const double c = correction[i];
                if (c == 0.0 || !std::isfinite(c))
                    continue;
                // Both halves share the image columns, but the second half lies e columns further
                // on in the grid: with e = 5000, image column 120 is grid column 120 or 5120.
                const SelectItem item = scan->hitTestInGrid(r, second ? columns[i] + e : columns[i], grid);
                // Only the colour bytes: the distance stores would compute the point's position.
                const Scan2DataBase::Color old = scan->getColor(item);
                const double reflectance = scanPtReflection(old);
                // The value is stored in two bytes, low byte first. 300 + 12.4 rounds to 312, or
                // 0x138, stored as 0x38 and 0x01; 2040 + 10.4 is held at 2047. A limited value
                // cannot be turned back into the old one.
                const auto v = static_cast<uint16_t>(std::clamp(std::round(reflectance + c), 0.0, 2047.0));
                const Scan2DataBase::Color color(static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>(v >> 8), 0,
                                                 0);
                // A small correction can vanish in the rounding; such a point is neither written
                // nor counted.
                if (color == old)
                    continue;
                scan->setColor(item, color);
                ++changed;
            }
        }
    }
    // Means that the pass ran to its end, even if no point changed.
    lastApply_.applied = true;
    lastApply_.blocks = static_cast<int>(compSetup_->getBlocks().size());
    lastApply_.visitedPoints = visited;
    lastApply_.changedPoints = changed;
    lastApply_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace Tz
