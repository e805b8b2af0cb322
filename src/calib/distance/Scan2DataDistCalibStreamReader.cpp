/*
 * Reads a keyword stream of distance compensation data into a set of plain values and compensation
 * objects, and exchanges that set with the scanner parameter record. importData takes a file with
 * a header line and load takes an element of a packed project; both hand the open stream to
 * readData. There each keyword goes to readOwnValue if the key table knows it, and otherwise to
 * the compensations in turn until one accepts it. Results are integer codes with 0 for success. A
 * failed read keeps what was stored before the error, so callers should check the code before
 * passing the values on with copyParamTo.
 */
#include "calib/distance/Scan2DataDistCalibStreamReader.h"

#include "calib/distance/DistBasedDistCompensation.h"
#include "calib/distance/ElectronicCompensations.h"
#include "calib/distance/IntensityCompensation.h"
#include "calib/distance/MultiWaveCompensation.h"
#include "calib/distance/ReflBasedDistCompensations.h"
#include "calib/distance/ScanHalfDisplCompensation.h"

#include "host/base/File.h"
#include "host/model/Models.h"
#include "host/scanner/ScannerFields.h"
#include "host/scanner/ScannerViews.h"
#include "host/storage/DataFormat.h"
#include "host/storage/FileStreams.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/ZipExtStream.h"

#include <string>

namespace Tz {

KELVO_CLASS_DEFINE(Scan2DataDistCalibStreamReader, Kr_1_1::BaseNode, "Scan2DataDistCalibStreamReader")

const KeyTableEntry Scan2DataDistCalibStreamReader::readWriteKeyTable[] = {
    {CALIB_VERSION, "CalibVersion"},
    {CALIB_FLAGS, "CalibFlags"},
    {DIST_OFFSET, "DistOffset"},
    {DIST_FACTOR, "DistFactor"},
    {FILE_NAME, "FileName"},
    {COS_LAMBDA, "CosLambda"},
    {COS_DIST_OFFSET, "CosDistOffset"},
    {COS_AMP_MAX, "CosAmpMax"},
    {COS_AMP_MIN, "CosAmpMin"},
    {COS_GREY_MAX, "CosGreyMax"},
    {COS_GREY_MIN, "CosGreyMin"},
    {MIRROR_ADJUSTMENT, "MirrorAdjustment"},
    {HOR_LASER_ADJUSTMENT, "HorLaserAdjustment"},
    {VERT_LASER_ADJUSTMENT, "VertLaserAdjustment"},
    {ADDTL_AMPL_OFFSET, "AddtlAmplOffset"},
    {ADDTL_AMPL_FACTOR, "AddtlAmplFactor"},
    {REFL_SMOOTHING_GRID_SIZE, "ReflSmoothingGridSize"},
    {MIRROR_AXIS_ADJUSTMENT, "MirrorAxisAdjustment"},
    {TRIGGER_OFFSET, "TriggerOffset"},
    {REFL_DIST_DATA, "ReflDistData"},
    {DIST_BASE_REFL_DELTA_DIST, "DistBaseReflDeltaDist"},
    {TEMP_FACTOR_REFL_DELTA_DIST, "TempFactorReflDeltaDist"},
    {REFL_FACTOR_REFL_DELTA_DIST, "ReflFactorReflDeltaDist"},
    {TEMP_BASE_REFL_DELTA_DIST, "TempBaseReflDeltaDist"},
    {REFL_BASE_REFL_DELTA_DIST, "ReflBaseReflDeltaDist"},
    {26, nullptr},
};

// keyTable and exportHeader are built with the library's other static tables
// (plugin/StaticRegistrations.cpp).

namespace {

constexpr const char* SOURCE = "Scan2DataDistCalibStreamReader";

// Where the values live: phase-shift field, time-of-flight field, record without fields.
constexpr uint32_t PS_DIST_OFFSET = 138, PS_DIST_FACTOR = 16, PS_AMPL_OFFSET = 141, PS_AMPL_FACTOR = 142;
// Flags and version have an index for phase-shift fields only. These numbers repeat those in
// Scan2DataDistCalib.cpp, and a change has to be made in both files.
constexpr uint32_t PS_CALIB_FLAGS = 176, PS_CALIB_VERSION = 82;
constexpr uint32_t TOF_DIST_OFFSET = 89, TOF_DIST_FACTOR = 16, TOF_AMPL_OFFSET = 92, TOF_AMPL_FACTOR = 93;
// A record without fields holds these two directly; its other values pass through the ScannerHW
// views.
constexpr uint32_t RECORD_DIST_OFFSET = 46, RECORD_DIST_FACTOR = 47;

// Shared by load and writeEmptyData, so that both address the same element.
Kr_1_1::String elementName() { return ModelStrings::key(1) + L"\\1\\" + ModelStrings::key(19); }

// The line comes from the caller, because __LINE__ used in here would name this helper for every
// message.
void logError(const char* text, const char* function, int line)
{
    Models::appendLogMsgExt(text, host::log::Error, SOURCE, line, function);
}

template <class T>
bool readValue(std::istream& is, int format, T& out)
{
    // The value is read into a temporary, so a failed read leaves out as it was. fail() ignores
    // the end-of-file bit, so a value that ends exactly at the end of the data still counts as
    // read.
    T v{};
    DataInFormat<T>::get(is, v, format);
    if (is.fail())
        return false;
    out = v;
    return true;
}

template <class T>
bool dropValue(std::istream& is, int format)
{
    // The value is discarded but has to be consumed, or the next keyword would be looked for in
    // the middle of it. T must match the stored type, since it selects how DataInFormat reads.
    T v{};
    return readValue(is, format, v);
}

// A first line of at most `limit` characters (without the line feed); false when the line
// is longer (nothing beyond limit + 1 characters is read).
bool readFirstLine(std::istream& is, size_t limit, std::string& out)
{
    out.clear();
    // Reading from the buffer directly leaves the stream's state bits alone, so reaching the end
    // here does not put the stream into a failed state.
    std::streambuf* sb = is.rdbuf();
    if (!sb)
        return false;
    for (;;) {
        const int c = sb->sbumpc();
        // The end of the data closes the line as well. An empty file therefore returns true with
        // an empty string, and the caller has to reject that.
        if (c == std::char_traits<char>::eof())
            return true;
        if (c == '\n')
            return true;
        // Checked after the line feed, so a line of exactly limit characters passes: with limit 3,
        // "abc" and a line feed is accepted, while "abcd" fails on reading the d.
        if (out.size() == limit)
            return false;
        out.push_back(static_cast<char>(c));
    }
}

} // namespace

// The comparison is exact. The second text ends in a space, so a file whose header lost its
// trailing blank is not recognised.
bool Scan2DataDistCalibStreamReader::isHeader(const std::string& line)
{
    return line == "# Varnel Compensation Data" || line == "# Tz Calibration " || line == "# TRAVO Compensation Data";
}

Scan2DataDistCalibStreamReader::Scan2DataDistCalibStreamReader()
{
    using C = CompensationBase;
    // A typed null for the calibration argument: these compensations belong to no
    // Scan2DataDistCalib while they are held here.
    const Scan2DataDistCalib* none = nullptr;
    // One empty object per kind is needed up front, because readData only offers keywords to
    // compensations already in the map and adjustParamTo duplicates from them. In contrast to
    // Scan2DataDistCalib, no ApdArtifactsCompensation is entered.
    setCompensationIntern(Kr_1_1::SmartPtr<C>(new ElectronicCompensation1(0.0, 0.0, none, 0)), compensations_);
    setCompensationIntern(Kr_1_1::SmartPtr<C>(new ElectronicCompensation2(0.0, 0.0, 0.0, 0.0, 0.0, none, 0)),
                          compensations_);
    setCompensationIntern(Kr_1_1::SmartPtr<C>(new ReflBasedDistCompensation(true, {}, none, 0)), compensations_);
    setCompensationIntern(Kr_1_1::SmartPtr<C>(new DistBasedDistCompensation(C::Table{}, none, 0)), compensations_);
    setCompensationIntern(Kr_1_1::SmartPtr<C>(new ReflBasedPhase1DistCompensation(false, true, {}, none, 0)),
                          compensations_);
    setCompensationIntern(Kr_1_1::SmartPtr<C>(new MultiWaveCompensation({}, {}, {}, {}, 0.0, 0.001, none, 0)),
                          compensations_);
    setCompensationIntern(
        Kr_1_1::SmartPtr<C>(new ScanHalfDisplCompensation({}, {}, {}, {}, {}, {}, {}, false, false, true, none, 0)),
        compensations_);
    setCompensationIntern(Kr_1_1::SmartPtr<C>(new IntensityCompensation(none, 0)), compensations_);
}

// Copying the map copies pointers, not compensations. Both readers then refer to the same objects,
// and compensation data read through one shows up in the other. A new member has to be added here
// and in operator= by hand.
Scan2DataDistCalibStreamReader::Scan2DataDistCalibStreamReader(const Scan2DataDistCalibStreamReader& other)
    : Kr_1_1::BaseNode(other), calibVersion_(other.calibVersion_), compensations_(other.compensations_),
      fileName_(other.fileName_), distOffset_(other.distOffset_), distFactor_(other.distFactor_),
      addtlAmplOffset_(other.addtlAmplOffset_), addtlAmplFactor_(other.addtlAmplFactor_),
      calibFlags_(other.calibFlags_), triggerOffset_(other.triggerOffset_),
      triggerOffsetRead_(other.triggerOffsetRead_), mirrorAdjustment_(other.mirrorAdjustment_),
      mirrorAxisAdjustment_(other.mirrorAxisAdjustment_), horLaserAdjustment_(other.horLaserAdjustment_),
      vertLaserAdjustment_(other.vertLaserAdjustment_)
{
}

Scan2DataDistCalibStreamReader& Scan2DataDistCalibStreamReader::operator=(const Scan2DataDistCalibStreamReader& other)
{
    // Needed because the map is cleared first; on self-assignment that would empty the source too.
    if (this == &other)
        return *this;
    compensations_.clear();
    compensations_ = other.compensations_;
    calibVersion_ = other.calibVersion_;
    fileName_ = other.fileName_;
    distOffset_ = other.distOffset_;
    distFactor_ = other.distFactor_;
    addtlAmplOffset_ = other.addtlAmplOffset_;
    addtlAmplFactor_ = other.addtlAmplFactor_;
    calibFlags_ = other.calibFlags_;
    triggerOffset_ = other.triggerOffset_;
    triggerOffsetRead_ = other.triggerOffsetRead_;
    mirrorAdjustment_ = other.mirrorAdjustment_;
    mirrorAxisAdjustment_ = other.mirrorAxisAdjustment_;
    horLaserAdjustment_ = other.horLaserAdjustment_;
    vertLaserAdjustment_ = other.vertLaserAdjustment_;
    return *this;
}

Scan2DataDistCalibStreamReader::~Scan2DataDistCalibStreamReader() = default;

// ---- reading ---------------------------------------------------------------------------------

bool Scan2DataDistCalibStreamReader::readOwnValue(uint32_t token, std::istream& is, int format, ModelInFormat& in)
{
    switch (token) {
    case CALIB_VERSION: return readValue(is, format, calibVersion_);
    case CALIB_FLAGS: {
        int32_t flags = 0;
        if (!readValue(is, format, flags))
            return false;
        // Keeps the low eight bits, so a stored 300 becomes 44. The value is read as a 32-bit
        // integer because that is its stored type, not the type of the member.
        calibFlags_ = static_cast<uint8_t>(flags & 0xFF);
        return true;
    }
    case DIST_OFFSET: return readValue(is, format, distOffset_);
    case DIST_FACTOR: return readValue(is, format, distFactor_);
    case FILE_NAME: return readValue(is, format, fileName_);
    case MIRROR_ADJUSTMENT: return readValue(is, format, mirrorAdjustment_);
    case HOR_LASER_ADJUSTMENT: return readValue(is, format, horLaserAdjustment_);
    case VERT_LASER_ADJUSTMENT: return readValue(is, format, vertLaserAdjustment_);
    case ADDTL_AMPL_OFFSET: return readValue(is, format, addtlAmplOffset_);
    case ADDTL_AMPL_FACTOR: return readValue(is, format, addtlAmplFactor_);
    case MIRROR_AXIS_ADJUSTMENT: return readValue(is, format, mirrorAxisAdjustment_);
    case TRIGGER_OFFSET:
        if (!readValue(is, format, triggerOffset_))
            return false;
        // Set only after a successful read, so it tells an offset found in the stream from the
        // initial value. adjustParamTo fills triggerOffset_ without setting it.
        triggerOffsetRead_ = true;
        return true;
    // The keys from here to the float group are recognised but not kept. Without these cases, data
    // containing them would end the reading with an error.
    case REFL_SMOOTHING_GRID_SIZE:
    case COS_GREY_MAX:
    case COS_GREY_MIN: return dropValue<int32_t>(is, format);
    case COS_LAMBDA:
    case COS_DIST_OFFSET:
    case COS_AMP_MAX:
    case COS_AMP_MIN:
    case TEMP_FACTOR_REFL_DELTA_DIST:
    case REFL_FACTOR_REFL_DELTA_DIST: return dropValue<double>(is, format);
    case DIST_BASE_REFL_DELTA_DIST:
    case TEMP_BASE_REFL_DELTA_DIST:
    case REFL_BASE_REFL_DELTA_DIST: return dropValue<float>(is, format);
    // This key introduces a whole block, which the reader has to skip as a unit; dropping a single
    // value would leave the rest to be taken for keywords.
    case REFL_DIST_DATA: return in.skipBlock();
    // A token that is in the key table but has no case here is reported by readData as an
    // unreadable value, code 18. A new key therefore needs an entry in both places.
    default: return false;
    }
}

int Scan2DataDistCalibStreamReader::readData(std::istream& is, ReadContextBase* ctx)
{
    constexpr const char* FUNCTION = "Tz::Scan2DataDistCalibStreamReader::readData";
    ReadFromScope scope(is, ctx);
    ModelInFormat& in = scope.reader();
    const int format = scope.getFormat();
    // Each pass handles the current keyword and must advance with nextKeyword before the next one,
    // otherwise the loop would stay on the same keyword.
    for (;;) {
        if (!in.hasKeyword() || in.isEndOfBlock() || is.fail() || is.bad())
            break;
        // Comments are dealt with before the key lookup, as their text would otherwise be reported
        // as an unknown keyword.
        if (in.isComment()) {
            in.skipRestOfLine();
            in.nextKeyword();
            continue;
        }
        const Kr_1_1::String& keyword = in.keyword();
        const uint32_t token = keyTable.keyToToken(keyword);
        if (token != KeyTable::NO_TOKEN) {
            if (!readOwnValue(token, is, format, in)) {
                Models::appendLogMsgExt(Kr_1_1::String(L"The value of ") + keyword + L" does not read.",
                                        host::log::Error, SOURCE, __LINE__, FUNCTION);
                return 18;
            }
            in.nextKeyword();
            continue;
        }
        // From a compensation, 22 means that the keyword is not its own, so the search goes on;
        // any other code, success or error, ends it. Starting with 22 makes an empty map report an
        // unknown keyword too.
        int result = 22;
        for (const auto& [kind, comp] : compensations_) {
            result = comp->readData(keyword, is, format, in);
            if (result != 22)
                break;
        }
        if (result == 22) {
            Models::appendLogMsgExt(Kr_1_1::String(L"Unknown keyword ") + keyword + L" in the compensation data.",
                                    host::log::Error, SOURCE, __LINE__, FUNCTION);
            return 22;
        }
        // A compensation that refused its block ends the reading with its code.
        if (result != 0)
            return result;
        in.nextKeyword();
    }
    // The loop also stops on a broken stream, so the state is looked at once more to tell that
    // from a regular end of the data.
    return is.fail() || is.bad() ? 18 : 0;
}

int Scan2DataDistCalibStreamReader::importData(FileInfo* info)
{
    constexpr const char* FUNCTION = "Tz::Scan2DataDistCalibStreamReader::importData";
    if (!info)
        return 27;
    const std::unique_ptr<std::istream> file = openFileForReading(info->getPath());
    if (!file) {
        Models::appendLogMsgExt(Kr_1_1::String(L"Error opening file ") + info->getPath(), host::log::Error, SOURCE,
                                __LINE__, FUNCTION);
        return 17;
    }
    std::string first;
    // The limit keeps a large file without line feeds from being read whole just to find out that
    // it has no header.
    if (!readFirstLine(*file, MAX_HEADER_LENGTH, first)) {
        logError("The first line of the file is too long for a compensation data header.", FUNCTION, __LINE__);
        return 32;
    }
    // Files with CR LF line ends leave the carriage return in the line, and the exact comparison
    // in isHeader would then fail.
    if (!first.empty() && first.back() == '\r')
        first.pop_back();
    if (first.empty() || !isHeader(first)) {
        logError("The file does not start with a compensation data header.", FUNCTION, __LINE__);
        return 32;
    }
    // The header line has been consumed, so readData starts on the line after it.
    const int result = readData(*file, nullptr);
    // Set after reading so that the name of the imported file wins over a FileName key inside the
    // data. It is also set when the reading failed.
    fileName_ = Tz::getFileName(info->getPath());
    if (result != 0)
        return result;
    // setCompensation allows the entry to be replaced, so presence and class are checked before
    // the cast. The import finishes with the repair of the distance table, whose code becomes the
    // result.
    const Kr_1_1::SmartPtr<CompensationBase> dist = getCompensation(CompensationBase::DIST_BASED_DIST_COMPENSATION);
    if (!dist || !dist->isKindOf(DistBasedDistCompensation::Class()))
        return 27;
    return static_cast<DistBasedDistCompensation&>(*dist).callRepair();
}

int Scan2DataDistCalibStreamReader::load(FileInfo* info)
{
    if (!info)
        return 27;
    // Changes the caller's FileInfo, which keeps this element name after the call. Unlike
    // importData, this path expects no header line, does not take the file name over and repairs
    // no table.
    info->setElementName(elementName());
    ZipExtIStream in(*info, 1);
    if (!in.isOpen())
        return 17;
    return readData(in, nullptr);
}

int Scan2DataDistCalibStreamReader::writeEmptyData(FileInfo* info)
{
    if (!info)
        return 27;
    info->setElementName(elementName());
    ZipExtOStream out(*info, 1);
    // Nothing is written between opening and closing, which leaves an element without content. A
    // failed close counts as an error just like a failed open, and both are logged with the same
    // text.
    if (out.isOpen() && out.close())
        return 0;
    Models::appendLogMsgExt(Kr_1_1::String(L"Error opening file ") + info->getPath(), host::log::Error, SOURCE,
                            __LINE__, "Tz::Scan2DataDistCalibStreamReader::writeEmptyData");
    return 17;
}

// ---- the scanner parameter record -----------------------------------------------------------

int Scan2DataDistCalibStreamReader::adjustParamTo(Kr_1_1::SmartPtr<const ScannerParam> record)
{
    if (!record)
        return 27;
    calibVersion_ = 4;
    if (record->isUseOfFields()) {
        if (Kr_1_1::SmartPtr<SensorFieldPhaseShift> ps =
                record->getField<SensorFieldPhaseShift>(ScannerParam::SENSOR_FIELD)) {
            distOffset_ = ps->getAttrValue<double>(PS_DIST_OFFSET);
            distFactor_ = ps->getAttrValue<double>(PS_DIST_FACTOR);
            addtlAmplOffset_ = ps->getAttrValue<double>(PS_AMPL_OFFSET);
            addtlAmplFactor_ = ps->getAttrValue<double>(PS_AMPL_FACTOR);
            calibFlags_ = static_cast<uint8_t>(ps->getAttrValue<int32_t>(PS_CALIB_FLAGS));
            calibVersion_ = ps->getAttrValue<int32_t>(PS_CALIB_VERSION);
            const Kr_1_1::SmartPtr<const SensorFieldPhaseShift> field(ps.get());
            // The new set is built aside while the old one supplies the templates. The duplicates
            // get no calibration, as in the constructor.
            CompensationMap map;
            for (const auto& [kind, comp] : compensations_)
                setCompensationIntern(comp->createDuplicate(field, nullptr), map);
            compensations_ = std::move(map);
        } else if (Kr_1_1::SmartPtr<SensorFieldTOF> tof = record->getField<SensorFieldTOF>(ScannerParam::SENSOR_FIELD)) {
            distOffset_ = tof->getAttrValue<double>(TOF_DIST_OFFSET);
            distFactor_ = tof->getAttrValue<double>(TOF_DIST_FACTOR);
            addtlAmplOffset_ = tof->getAttrValue<double>(TOF_AMPL_OFFSET);
            addtlAmplFactor_ = tof->getAttrValue<double>(TOF_AMPL_FACTOR);
            const Kr_1_1::SmartPtr<const SensorFieldTOF> field(tof.get());
            CompensationMap map;
            for (const auto& [kind, comp] : compensations_)
                setCompensationIntern(comp->createDuplicate(field, nullptr), map);
            compensations_ = std::move(map);
        }
    } else {
        distOffset_ = record->getAttrValue<double>(RECORD_DIST_OFFSET);
        distFactor_ = record->getAttrValue<double>(RECORD_DIST_FACTOR);
    }
    // The view is read last and has the final say: it overwrites version, distance and amplitude
    // values set above. Only the flags and the duplicated compensations remain from the field
    // branches.
    const ConstScannerHW hw(record);
    calibVersion_ = hw.getCalibVersion();
    fileName_ = hw.getCalibDistFile();
    distFactor_ = hw.getDistFactor();
    distOffset_ = hw.getDistOffset();
    triggerOffset_ = hw.getTriggerOffset();
    mirrorAdjustment_ = hw.getMirrorAdjustment();
    mirrorAxisAdjustment_ = hw.getMirrorAxisAdjustment();
    horLaserAdjustment_ = hw.getHorLaserAdjustment();
    vertLaserAdjustment_ = hw.getVertLaserAdjustment();
    addtlAmplOffset_ = hw.getAddtlAmplOffset();
    addtlAmplFactor_ = hw.getAddtlAmplFactor();
    return 0;
}

void Scan2DataDistCalibStreamReader::copyParamTo(Kr_1_1::SmartPtr<ScannerParam> record) const
{
    // Does nothing without a record. Otherwise the field attributes are written first and the
    // ScannerHW view afterwards, mirroring the order in which adjustParamTo reads them.
    if (!record)
        return;
    if (record->isUseOfFields()) {
        if (AttrContainer* field = record->getContainer(ScannerParam::SENSOR_FIELD)) {
            if (field->isKindOf(SensorFieldPhaseShift::Class())) {
                field->set<double>(PS_DIST_OFFSET, distOffset_);
                field->set<double>(PS_DIST_FACTOR, distFactor_);
                field->set<double>(PS_AMPL_OFFSET, addtlAmplOffset_);
                field->set<double>(PS_AMPL_FACTOR, addtlAmplFactor_);
                field->set<int32_t>(PS_CALIB_FLAGS, calibFlags_);
                field->set<int32_t>(PS_CALIB_VERSION, calibVersion_);
            } else if (field->isKindOf(SensorFieldTOF::Class())) {
                field->set<double>(TOF_DIST_OFFSET, distOffset_);
                field->set<double>(TOF_DIST_FACTOR, distFactor_);
                field->set<double>(TOF_AMPL_OFFSET, addtlAmplOffset_);
                field->set<double>(TOF_AMPL_FACTOR, addtlAmplFactor_);
            }
            // Runs for whatever sensor field is present, also one of neither kind above, whereas
            // Scan2DataDistCalib::copyParamTo returns early in that case.
            for (const auto& [kind, comp] : compensations_)
                comp->setToScannerParam(record);
        }
    } else {
        record->set<double>(RECORD_DIST_OFFSET, distOffset_);
        record->set<double>(RECORD_DIST_FACTOR, distFactor_);
    }
    // Reached for records with and without fields, and also when the sensor field is missing, so
    // the values that have no attribute index in this file, such as the mirror and laser
    // adjustments, are passed on here.
    ScannerHW hw(record);
    hw.setCalibVersion(calibVersion_);
    hw.setCalibDistFile(fileName_);
    hw.setDistFactor(distFactor_);
    hw.setDistOffset(distOffset_);
    hw.setTriggerOffset(triggerOffset_);
    hw.setMirrorAdjustment(mirrorAdjustment_);
    hw.setMirrorAxisAdjustment(mirrorAxisAdjustment_);
    hw.setHorLaserAdjustment(horLaserAdjustment_);
    hw.setVertLaserAdjustment(vertLaserAdjustment_);
    hw.setAddtlAmplOffset(addtlAmplOffset_);
    hw.setAddtlAmplFactor(addtlAmplFactor_);
}

// ---- compensations ---------------------------------------------------------------------------

Kr_1_1::SmartPtr<CompensationBase>
Scan2DataDistCalibStreamReader::getCompensation(CompensationBase::Compensations kind) const
{
    // The result refers to the stored object itself, so changes made through it affect this
    // reader; importData relies on that for the repair. An unknown kind gives an empty pointer.
    const auto it = compensations_.find(kind);
    return it == compensations_.end() ? Kr_1_1::SmartPtr<CompensationBase>() : it->second;
}

void Scan2DataDistCalibStreamReader::setCompensation(const Kr_1_1::SmartPtr<CompensationBase>& compensation)
{
    setCompensationIntern(compensation, compensations_);
}

void Scan2DataDistCalibStreamReader::setCompensationIntern(const Kr_1_1::SmartPtr<CompensationBase>& compensation,
                                                           CompensationMap& map)
{
    // The key is the compensation's own order number, so an entry of the same kind is replaced.
    // Null is ignored, which means a duplicate that could not be made leaves its kind out of the
    // new map.
    if (compensation)
        map[compensation->getOrderNumber()] = compensation;
}

} // namespace Tz
