// The keyword block stream of the scan line records, and the repairs of horizontal angles that
// older scanners recorded.
//
//   HorCalibData <n> {\n   n x (horAngle.x, horAngle.y)            little-endian doubles
//   HorEncIndices <n> {\n  n x (horAngleIndex.x, horAngleIndex.y)
//   RefDistances <n> {\n   n x three int32                         (when they are valid)
//   DataContainer {        the container's own text form           (when there is one)
#include "calib/angles/ScanLineDataInfosManager.h"

#include "calib/angles/AnglesLog.h"
#include "core/Results.h"

#include "host/model/Subsample.h"
#include "host/scanner/Scan2DataCalibData.h"
#include "host/scanner/ScannerViews.h"
#include "host/storage/DataFormat.h"
#include "host/storage/ModelFormat.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <istream>
#include <numbers>
#include <ostream>
#include <vector>

namespace Tz {

namespace {

// Saves the column records as text keywords with little-endian binary payloads and loads them
// again, thinning columns on the way in. readData loops over keywords: the pair blocks go through
// readAnglePairs, which also sizes scanLineInfos_, while reference distances only fill records
// that already exist, so a pair block has to come first for them to be kept. Three angle repairs
// run right after the angle block, before any later block is read. When the loop ends normally,
// the data container is applied to the records and the first half's column range is recomputed.
// loadSubsample_ and storedBlocks_ carry state from one block to the next.
constexpr double PI = std::numbers::pi;
constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr const char* SOURCE = "ScanLineDataInfosManager";
constexpr int RESULT_STREAM = 18;
constexpr int RESULT_UNKNOWN_KEYWORD = 22;
constexpr int RESULT_DEFAULT_ANGLES = 43;
constexpr size_t PAIR_BYTES = 16;
constexpr size_t REF_BYTES = 12;
// Chunk sizes bound only the temporary buffer. The payload is contiguous, so writer and reader may
// use different ones.
constexpr size_t WRITE_PAIR_CHUNK = 500;
constexpr size_t WRITE_REF_CHUNK = 1000;
constexpr size_t READ_PAIR_CHUNK = 512;
constexpr size_t READ_REF_CHUNK = 1000;

// Lowest byte first by shifting, so the result does not depend on the byte order of the machine:
// 0x0102 becomes 02 01 followed by six zero bytes.
void putU64(unsigned char* out, uint64_t bits)
{
    for (int k = 0; k < 8; ++k)
        out[k] = static_cast<unsigned char>(bits >> (8 * k));
}

// Copies the bit pattern, so NaN payloads and negative zero survive a round trip through
// getDouble.
void putDouble(unsigned char* out, double v)
{
    putU64(out, std::bit_cast<uint64_t>(v));
}

void putInt32(unsigned char* out, int32_t v)
{
    // Shifting the unsigned value keeps the bytes of negative numbers exact: -2 gives FE FF FF FF,
    // which getInt32 turns back into -2.
    const auto bits = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k)
        out[k] = static_cast<unsigned char>(bits >> (8 * k));
}

double getDouble(const unsigned char* in)
{
    uint64_t bits = 0;
    // Each byte is widened to 64 bits before the shift; as a plain int, a shift by 32 or more
    // would be undefined.
    for (int k = 0; k < 8; ++k)
        bits |= uint64_t{in[k]} << (8 * k);
    return std::bit_cast<double>(bits);
}

int32_t getInt32(const unsigned char* in)
{
    uint32_t bits = 0;
    for (int k = 0; k < 4; ++k)
        bits |= uint32_t{in[k]} << (8 * k);
    return static_cast<int32_t>(bits);
}

// Every entry carries readData as its function name, whichever helper reports it; the line
// argument tells the places apart.
void logStream(const char* what, int line)
{
    angles::log(angles::LOG_ERROR, Kr_1_1::String(L"scan line records: ") + Kr_1_1::String(what), SOURCE, line,
                "ScanLineDataInfosManager::readData");
}

// The declared record count of a sized block, refused outside [0, MAX_BLOCK_RECORDS].
bool readBlockSize(std::istream& is, int& size)
{
    size = 0;
    DataInFormat<int>::get(is, size);
    if (is.fail()) {
        logStream("no block size", __LINE__);
        return false;
    }
    if (size < 0 || size > ScanLineDataInfosManager::MAX_BLOCK_RECORDS) {
        logStream("block size out of range", __LINE__);
        return false;
    }
    return true;
}

// The bytes left in the stream from its position, or -1 when it cannot tell.
std::streamoff remainingBytes(std::istream& is)
{
    // Works on the stream buffer directly, so a failed seek does not set the stream's error flags
    // and later reads are unaffected.
    std::streambuf* buf = is.rdbuf();
    if (!buf)
        return -1;
    const std::streampos here = buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (here == std::streampos(-1))
        return -1;
    const std::streampos end = buf->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    // Goes back before the end position is judged, so the read position is also restored when the
    // result is -1.
    buf->pubseekpos(here, std::ios_base::in);
    if (end == std::streampos(-1) || end < here)
        return -1;
    return end - here;
}

// A payload the stream cannot hold is refused before anything is allocated for it.
bool payloadFits(std::istream& is, int records, size_t recordBytes)
{
    // Measured right after the size, so the count still includes the block start. This is an upper
    // bound, not an exact match. A stream that cannot tell its length passes here, and a short
    // payload is then caught by the gcount checks of the read loops.
    const std::streamoff left = remainingBytes(is);
    if (left >= 0 && static_cast<uint64_t>(records) * recordBytes > static_cast<uint64_t>(left)) {
        logStream("the block is longer than the stream", __LINE__);
        return false;
    }
    return true;
}

// From the size to the first payload byte: "{" and the one blank or line feed after it.
bool enterPayload(ModelInFormat& in)
{
    in.nextKeyword();
    if (!in.isStartOfBlock()) {
        logStream("no block start", __LINE__);
        return false;
    }
    // The payload is binary and its first byte may look like a blank, so exactly one separator may
    // be consumed here.
    in.readBeforeBuf();
    return true;
}

} // namespace

// --- Writing --------------------------------------------------------------------------------------

int ScanLineDataInfosManager::writeData(std::ostream& os, const WriteContextBase* ctx) const
{
    WriteToScope scope(os, ctx);
    ModelOutFormat& w = scope.writer();
    int r = 0;
    const size_t n = scanLineInfos_.size();
    std::vector<unsigned char> buffer;

    // Shared by the angle and encoder blocks. r is captured by reference: after a failed write,
    // the payload loops of this and all later blocks stop, while the blocks are still opened and
    // closed. With no records, a block of size 0 is written.
    const auto pairBlock = [&](uint32_t token, bool indices) {
        w.startBlockWithSize(keyTable.key(token), n, true);
        for (size_t first = 0; first < n && r == 0; first += WRITE_PAIR_CHUNK) {
            const size_t count = std::min(WRITE_PAIR_CHUNK, n - first);
            buffer.resize(count * PAIR_BYTES);
            for (size_t k = 0; k < count; ++k) {
                const ScanLineDataInfo& rec = scanLineInfos_[first + k];
                const Kr_1_1::SVec2d<double>& v = indices ? rec.horAngleIndex : rec.horAngle;
                putDouble(&buffer[k * PAIR_BYTES], v.x);
                putDouble(&buffer[k * PAIR_BYTES + 8], v.y);
            }
            os.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
            if (os.fail())
                r = RESULT_STREAM;
        }
        w.endBlock();
    };
    pairBlock(HOR_CALIB_DATA, false);
    pairBlock(HOR_ENC_INDICES, true);

    // Left out entirely when the distances are not marked valid, so a reader does not set the
    // stored bit for them.
    if (storedBlocks_ & STORED_REF_DISTANCES) {
        w.startBlockWithSize(keyTable.key(REF_DISTANCES), n, true);
        for (size_t first = 0; first < n && r == 0; first += WRITE_REF_CHUNK) {
            const size_t count = std::min(WRITE_REF_CHUNK, n - first);
            buffer.resize(count * REF_BYTES);
            for (size_t k = 0; k < count; ++k) {
                const auto& ref = scanLineInfos_[first + k].refDistances;
                // Each record takes exactly 12 bytes: a shorter list is padded with 0, and values
                // after the third are not stored.
                for (size_t i = 0; i < 3; ++i)
                    putInt32(&buffer[k * REF_BYTES + 4 * i], i < ref.size() ? ref[i] : 0);
            }
            os.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
            if (os.fail())
                r = RESULT_STREAM;
        }
        w.endBlock();
    }

    if (dataContainer_) {
        w.startBlock(keyTable.key(DATA_CONTAINER));
        // Stands in when the caller passes no context, because writeTo needs one to refer to.
        WriteContextBase fallback;
        dataContainer_->writeTo(os, ctx ? const_cast<WriteContextBase&>(*ctx) : fallback);
        w.endBlock();
    }
    // Also catches failures in the keywords, block ends and container text, which the payload
    // loops do not check.
    if (os.fail())
        r = RESULT_STREAM;
    return r;
}

// --- Reading --------------------------------------------------------------------------------------

int ScanLineDataInfosManager::usedColumn(int64_t j, int64_t blockRecords, int oversample) const
{
    const int64_t f = oversample;
    // Takes the middle record of each group of f, the lower middle when f is even: f = 3 uses
    // records 1, 4, 7 for columns 0, 1, 2, and f = 4 uses 1, 5, 9.
    if (j % f != (f - 1) / 2)
        return -1;
    const int64_t column = j / f;
    // Drops an incomplete last group. With 11 records and f = 3 there are 3 columns; record 10
    // would give column 3 and is skipped.
    if (column >= blockRecords / f)
        return -1;
    return Subsample::evaluateColRow(Kr_1_1::SVec2d<int>(static_cast<int>(column), 0), loadSubsample_).x;
}

// Resizes the records to the block's column count and overwrites one field per used record.
// Records that remain keep their other fields, so the angle and encoder blocks complement each
// other; added ones start as nullVal. A size that does not fit is refused before the resize, but a
// failure further on leaves the records resized and partly filled.
int ScanLineDataInfosManager::readAnglePairs(std::istream& is, PairBlock kind, int oversample)
{
    ReadFromScope scope(is);
    ModelInFormat& in = scope.reader();
    const int f = std::max(oversample, 1);
    int s = 0;
    if (!readBlockSize(is, s) || !payloadFits(is, s, PAIR_BYTES))
        return RESULT_STREAM;
    const int d = s / f;
    const int e = Subsample::evaluateSize(loadSubsample_, Kr_1_1::SVec2d<int>(d, d)).x;
    // The subsample is used only if it really reduces the column count. Otherwise it is reset to
    // its initial value, which then also applies to usedColumn for the following blocks.
    if (e < d) {
        scanLineInfos_.resize(static_cast<size_t>(std::max(e, 0)), ScanLineDataInfo::nullVal);
    } else {
        scanLineInfos_.resize(static_cast<size_t>(d), ScanLineDataInfo::nullVal);
        loadSubsample_ = Kr_1_1::SVec2d<int>(1, 0);
    }
    if (!enterPayload(in))
        return RESULT_STREAM;

    std::vector<unsigned char> buffer;
    bool addTurn = false;
    for (int64_t first = 0; first < s; first += static_cast<int64_t>(READ_PAIR_CHUNK)) {
        const size_t count = static_cast<size_t>(std::min<int64_t>(READ_PAIR_CHUNK, s - first));
        buffer.resize(count * PAIR_BYTES);
        is.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
        if (!is || static_cast<size_t>(is.gcount()) != buffer.size()) {
            logStream("the stream ends inside a block", __LINE__);
            return RESULT_STREAM;
        }
        for (size_t k = 0; k < count; ++k) {
            const int c = usedColumn(first + static_cast<int64_t>(k), s, f);
            if (c < 0 || static_cast<size_t>(c) >= scanLineInfos_.size())
                continue;
            const double a = getDouble(&buffer[k * PAIR_BYTES]);
            const double b = getDouble(&buffer[k * PAIR_BYTES + 8]);
            ScanLineDataInfo& rec = scanLineInfos_[static_cast<size_t>(c)];
            if (kind == PairBlock::EncoderIndices) {
                rec.horAngleIndex = Kr_1_1::SVec2d<double>(a, b);
                continue;
            }
            // A first line that starts below 0 puts the whole block one turn up.
            if (c == 0 && a < -0.1)
                addTurn = true;
            rec.horAngle = Kr_1_1::SVec2d<double>(addTurn ? a + TWO_PI : a, b);
        }
    }
    // Steps past the payload to the block's end; the caller's own nextKeyword then moves on to the
    // next block.
    in.nextKeyword();
    return 0;
}

int ScanLineDataInfosManager::readData(std::istream& is, int oversample, const ConstScanViewDef* view)
{
    ReadFromScope scope(is);
    ModelInFormat& in = scope.reader();
    const int f = std::max(oversample, 1);
    int r = 0;
    // A result that toErrorResult maps to 0 does not stop the loop. Early returns inside it skip
    // the container transfer and the range update at the end, and keep what was already read.
    while (toErrorResult(r) == 0) {
        if (!in.hasKeyword() || in.isEndOfBlock())
            break;
        switch (keyTable.token(in.keyword())) {
        case HOR_CALIB_DATA: {
            r = combineResults(r, readAnglePairs(is, PairBlock::Angles, f));
            // Must come before the repairs, which would otherwise work on partly read angles.
            if (toErrorResult(r) != 0)
                return r;
            storedBlocks_ |= STORED_HOR_CALIB_DATA;
            // The order matters: the gap search needs rising start angles, so mirrored ones are
            // turned round first, and the default check then judges the repaired values. All three
            // see the thinned records, so their size limits refer to loaded columns.
            repairMirroredAngles();
            repairMissingLines();
            r = combineResults(r, repairDefaultAngles(view));
            in.nextKeyword();
            break;
        }
        case REF_DISTANCES: {
            int s = 0;
            if (!readBlockSize(is, s) || !payloadFits(is, s, REF_BYTES) || !enterPayload(in))
                return RESULT_STREAM;
            std::vector<unsigned char> buffer;
            for (int64_t first = 0; first < s; first += static_cast<int64_t>(READ_REF_CHUNK)) {
                const size_t count = static_cast<size_t>(std::min<int64_t>(READ_REF_CHUNK, s - first));
                buffer.resize(count * REF_BYTES);
                is.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
                if (!is || static_cast<size_t>(is.gcount()) != buffer.size()) {
                    logStream("the stream ends inside a block", __LINE__);
                    return RESULT_STREAM;
                }
                for (size_t k = 0; k < count; ++k) {
                    // Unlike a pair block, this one never resizes. Distances for columns without a
                    // record are read and dropped, which keeps the stream position right.
                    const int c = usedColumn(first + static_cast<int64_t>(k), s, f);
                    if (c < 0 || static_cast<size_t>(c) >= scanLineInfos_.size())
                        continue;
                    auto& ref = scanLineInfos_[static_cast<size_t>(c)].refDistances;
                    if (ref.size() < 3)
                        ref.resize(3);
                    for (size_t i = 0; i < 3; ++i)
                        ref[i] = getInt32(&buffer[k * REF_BYTES + 4 * i]);
                }
            }
            in.nextKeyword();
            storedBlocks_ |= STORED_REF_DISTANCES;
            in.nextKeyword();
            break;
        }
        case HOR_ENC_INDICES: {
            r = combineResults(r, readAnglePairs(is, PairBlock::EncoderIndices, f));
            if (toErrorResult(r) != 0)
                return r;
            encoderIndicesPresent_ = true;
            in.nextKeyword();
            break;
        }
        case DATA_CONTAINER: {
            // This block has no size: one step reaches the block start, the next the container's
            // first keyword.
            in.nextKeyword();
            in.nextKeyword();
            ReadContextBase ctx;
            // An existing container is read into rather than replaced.
            if (!dataContainer_) {
                dataContainer_ = new Scan2DataCalibData();
                dataContainer_->init(Kr_1_1::CREATE_DEFAULT, nullptr);
            }
            r = combineResults(r, dataContainer_->readFrom(is, ctx));
            in.nextKeyword();
            break;
        }
        default:
            // Also reached for SCAN2DATA_CALIB, which has a token but no case here.
            return RESULT_UNKNOWN_KEYWORD;
        }
    }
    // After default angles were set, the container's values are not transferred, so they cannot
    // replace those defaults.
    if (dataContainer_ && r != RESULT_DEFAULT_ANGLES)
        r = combineResults(r, dataContainer_To_ScanLineDataInfos());
    findValidColumnRange();
    return r;
}

// --- Repairs --------------------------------------------------------------------------------------

void ScanLineDataInfosManager::repairMirroredAngles()
{
    auto& v = scanLineInfos_;
    if (sensorType_ >= 10 || v.size() <= 10)
        return;
    // Mirrored means that the first 11 start angles fall strictly; one equal or rising pair, or a
    // NaN, leaves everything unchanged.
    for (size_t i = 0; i < 10; ++i)
        if (!(v[i].horAngle.x > v[i + 1].horAngle.x))
            return;
    const bool negative = v[0].horAngle.x < 0.0 || v[1].horAngle.x < 0.0;
    for (ScanLineDataInfo& rec : v) {
        double& phi = rec.horAngle.x;
        // Both forms turn a falling sequence into a rising one. Without negative values, 6.2, 6.1
        // become about 0.083, 0.183. With them, -0.05, -0.06 become 0.05, 0.06, and where the
        // input wraps from -3.1 to 3.1 the output continues from 3.1 to about 3.183.
        phi = negative && phi < 0.0 ? -phi : TWO_PI - phi;
        rec.horAngle.y = -rec.horAngle.y;
    }
}

// Looks for a jump exactly at the middle column, where the start angle should be near pi, and
// fills it with evenly spaced lines. The later angles move up and the last ones fall off the end,
// so the record count stays the same. Only horAngle is moved.
void ScanLineDataInfosManager::repairMissingLines()
{
    auto& v = scanLineInfos_;
    const size_t n = v.size();
    if (sensorType_ >= 2 || n <= 100)
        return;
    const size_t k = n / 2;
    const double phiK = v[k].horAngle.x;
    // Written as a negated comparison so that a NaN also ends the repair; the checks below do the
    // same.
    if (!(std::fabs(phiK - PI) >= 0.1))
        return;
    double sum = 0.0;
    // Averages the first half's second angle without column 0 and the last columns before the
    // middle. More than 100 records make k at least 50, so k - 10 can neither wrap nor be zero.
    for (size_t i = 1; i <= k - 10; ++i)
        sum += v[i].horAngle.y;
    const double a = sum / static_cast<double>(k - 10);
    const double step = (phiK - v[0].horAngle.x) / static_cast<double>(k);
    const double g = phiK - v[k - 1].horAngle.x;
    // Only a jump forward is a gap: a drop or a flat start would give a negative or undefined
    // shift, and the copy below would run outside the records.
    if (!(step > 0.0) || !(std::fabs(g) >= 3.0 * step) || !(a >= 0.001))
        return;
    // The jump in steps, rounded, minus the one step that is normal. With k = 100, a start at 0,
    // phiK = 3.0 and column 99 at 2.85, step is 0.03 and g is 0.15, so (0.015 + 0.15) / 0.03 - 1 =
    // 4.5 gives 4 missing lines.
    const double shift = std::trunc((step * 0.5 + g) / step - 1.0);
    if (!(shift >= 0.0))
        return;
    // Capped at k so that k + q stays within the records.
    const size_t q = static_cast<size_t>(std::min(shift, static_cast<double>(k)));
    // Runs from the end downwards, so each source is read before it is overwritten.
    for (size_t c = n - 1; c >= k + q && c > 0; --c)
        v[c].horAngle = v[c - q].horAngle;
    // Column k - 1 was not moved and serves as the anchor. In the example, columns 100 to 103 get
    // 2.88, 2.91, 2.94 and 2.97, and the old middle angle 3.0 follows at column 104.
    for (size_t c = k; c < k + q && c < n; ++c)
        v[c].horAngle = Kr_1_1::SVec2d<double>(v[k - 1].horAngle.x + step * static_cast<double>(c - k + 1), a);
    v[n - 1].horAngle = Kr_1_1::SVec2d<double>(v[n - 2].horAngle.x + step, a);
    findValidColumnRange();
}

// Detects angles that were never really recorded and replaces all of them with a computed set.
// Returns 0 when nothing was changed, so the caller can tell from 43 that the angles are not
// measured.
int ScanLineDataInfosManager::repairDefaultAngles(const ConstScanViewDef* view)
{
    auto& v = scanLineInfos_;
    const size_t n = v.size();
    if (n <= 100)
        return 0;
    bool defaults = true;
    // Exact zeros in both angles of the first tenth of the records count as not recorded.
    for (size_t i = 0; i < n / 10 && defaults; ++i)
        defaults = v[i].horAngle.x == 0.0 && v[i].horAngle.y == 0.0;
    if (!defaults && sensorType_ < 10) {
        // A run of equal start angles followed by changing ones before the middle.
        const size_t p = n / 2 - 1;
        // j stops at the first equal pair, and any change after it before the middle marks the
        // block: 0, 0.1, 0.1, 0.2 stops at j = 1 and finds the change at i = 2. Angles that change
        // throughout, or stay flat up to the middle, are kept.
        size_t j = 0;
        while (j < p && v[j + 1].horAngle.x != v[j].horAngle.x)
            ++j;
        for (size_t i = j; i < p && !defaults; ++i)
            defaults = v[i + 1].horAngle.x != v[i].horAngle.x;
    }
    if (!defaults)
        return 0;
    // Equal column angles mean no horizontal turn, so each half gets one fixed direction, 0 or pi.
    // Only this branch also rewrites the half flags.
    if (view && view->getColStartAngle() == view->getColEndAngle()) {
        for (size_t i = 0; i < n; ++i) {
            const bool first = i < n / 2;
            v[i].horAngle = Kr_1_1::SVec2d<double>(first ? 0.0 : PI, 0.0);
            v[i].halfFlags = first ? ScanLineDataInfo::HALF_FIRST : ScanLineDataInfo::HALF_SECOND;
        }
    } else {
        // Spreads the start angles evenly over a full turn. u is the part of one column step that
        // falls to the row range, negative in the first half and positive in the second. Without a
        // view, 1000 records give t of about 0.00628 and u of about 0.00297.
        const double t = TWO_PI / static_cast<double>(n);
        const double w = view ? (view->getRowStartAngle() - view->getRowEndAngle()) / TWO_PI : 0.4722222222222222;
        const double u = t * w;
        for (size_t i = 0; i < n; ++i)
            v[i].horAngle = Kr_1_1::SVec2d<double>(static_cast<double>(i) * t, i < n / 2 ? -u : u);
    }
    findValidColumnRange();
    return RESULT_DEFAULT_ANGLES;
}

} // namespace Tz
