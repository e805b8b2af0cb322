/*
 * Converts distances and phases between real values, raw values and stored codes, and writes or
 * reads the parameters and points as text. ScanPtCodeInfo holds the parameters; ScanPtCodeInterf
 * reads them through info_ on each call and picks the formula by data mode. In mode 0 the codes
 * carry real values, so the raw conversions apply offset and factor; in modes 1 and 2 they carry
 * raw values, so the real conversions do. Mode 2 also shifts phases by refVal. Conversions and
 * text readers work on temporaries and write the result only on success.
 */
#include "bus/ScanPtCodeInfo.h"

#include <cmath>
#include <cwctype>
#include <limits>
#include <optional>
#include <vector>

namespace Tz {

KELVO_BUS_CLASS_DEFINE(ScanLineCodeInfo, Kr_1_1::BaseNode)
KELVO_BUS_CLASS_DEFINE(ScanPtCodeInfo, Kr_1_1::BaseNode)

namespace {

// round() half away from zero, as int32; 0 when the value is not finite or does not fit.
int32_t roundToInt(double v) noexcept
{
    // The range is tested before the cast, because casting a double that does not fit int32 is
    // undefined. 2.5 gives 3 and -2.5 gives -3.
    const double r = std::round(v);
    if (!std::isfinite(r) || r < -2147483648.0 || r > 2147483647.0)
        return 0;
    return static_cast<int32_t>(r);
}

// Keeps the low 16 bits: -1 becomes 65535 and 70000 becomes 4464. A value beyond int32, infinite
// or NaN becomes 0 through roundToInt.
uint16_t toCode(double v) noexcept { return static_cast<uint16_t>(static_cast<uint32_t>(roundToInt(v))); }

// Defaults for one type: entry i of factors and ranges belongs to phase i.
struct TypeRow {
    double factors[6];
    int ranges[6];
    int32_t sensorMode;
};

// A factor of 0 makes the coded phase 0, since dividing by it gives infinity or NaN and roundToInt
// maps both to 0.
constexpr TypeRow TYPE_ROWS[4] = {
    {{1.0, 10.0, 100.0, 0, 0, 0}, {2048, 16384, 131072, 0, 0, 0}, 0},
    {{1.0, 10.0, 10.0, 0, 0, 0}, {2048, 16384, 16384, 0, 0, 0}, 1},
    {{1.0, 10.0, 10.0, 10.0, 10.0, 0}, {2048, 16384, 16384, 16384, 16384, 0}, 2},
    {{1.0, 10.0, 10.0, 100.0, 100.0, 100.0}, {2048, 16384, 16384, 16384, 16384, 16384}, 3},
};

} // namespace

// A type outside 1 to 3 falls back to row 0, so type 7 gives factors 1, 10, 100 and sensor mode 0.
// The data mode returns to 0 for every type.
void ScanPtCodeInfo::resetParam(int32_t type)
{
    distOffset_ = DEFAULT_DIST_OFFSET;
    distFactor_ = DEFAULT_DIST_FACTOR;
    dataMode_ = 0;
    const TypeRow& row = TYPE_ROWS[type >= 1 && type <= 3 ? type : 0];
    rawDistFact_ = Factors(6);
    rawDistRange_ = Ranges(6);
    for (size_t i = 0; i < 6; ++i) {
        rawDistFact_[i] = row.factors[i];
        rawDistRange_[i] = row.ranges[i];
    }
    sensorMode_ = row.sensorMode;
}

// Copies the parameter values and not the object, so later changes to the other one do not show
// here. Null gives the defaults of type 0.
void ScanPtCodeInfo::init(const ScanPtCodeInfo* other)
{
    if (!other) {
        resetParam(0);
        return;
    }
    dataMode_ = other->dataMode_;
    rawDistFact_ = other->rawDistFact_;
    rawDistRange_ = other->rawDistRange_;
    distOffset_ = other->distOffset_;
    distFactor_ = other->distFactor_;
    sensorMode_ = other->sensorMode_;
}

// ---------------------------------------------------------------------------------------------

bool ScanPtCodeInterf::validMode() const noexcept
{
    // The conversions call this first, directly or through another overload, which is what lets
    // them use info_ without a null test of their own.
    if (!info_)
        return false;
    const int32_t m = info_->getDataMode();
    return m >= 0 && m <= 2;
}

// In modes 1 and 2 the code is the raw value: with offset 100 and factor 2, real 300 gives code
// 100, and decodeDistance turns it back into 100 * 2 + 100 = 300.
bool ScanPtCodeInterf::codeDistance(const int32_t& real, int32_t& code) const
{
    if (!validMode())
        return false;
    const double o = info_->getDistOffset(), k = info_->getDistFactor();
    if (info_->getDataMode() == 0) {
        code = real;
        return true;
    }
    // Factors smaller in size than 0.000005 count as zero and are refused before the division.
    if (std::round(k * 100000.0) == 0.0)
        return false;
    code = roundToInt((real - o) / k);
    return true;
}

bool ScanPtCodeInterf::codeDistance(const double& metres, int32_t& code) const
{
    // Integer distances are in units of 0.1 mm, so 1.2345 m becomes 12345. The metre overloads
    // must keep the same scale in both directions.
    return codeDistance(roundToInt(metres * 10000.0), code);
}

bool ScanPtCodeInterf::decodeDistance(const int32_t& code, int32_t& real) const
{
    if (!validMode())
        return false;
    if (info_->getDataMode() == 0)
        real = code;
    else
        real = roundToInt(code * info_->getDistFactor() + info_->getDistOffset());
    return true;
}

bool ScanPtCodeInterf::decodeDistance(const int32_t& code, double& metres) const
{
    int32_t real = 0;
    if (!decodeDistance(code, real))
        return false;
    metres = real * 1e-4;
    return true;
}

// The mirror of decodeDistance: here mode 0 does the arithmetic. With offset 100 and factor 2, raw
// 100 is stored as 300 in mode 0 and as 100 in the other modes.
bool ScanPtCodeInterf::codeRawDist(const int32_t& raw, int32_t& code) const
{
    if (!validMode())
        return false;
    if (info_->getDataMode() == 0)
        code = roundToInt(raw * info_->getDistFactor() + info_->getDistOffset());
    else
        code = raw;
    return true;
}

bool ScanPtCodeInterf::decodeRawDist(const int32_t& code, int32_t& raw) const
{
    if (!validMode())
        return false;
    // Undoes codeRawDist: code 300 with offset 100 and factor 2 gives raw 100.
    if (info_->getDataMode() == 0)
        raw = roundToInt((code - info_->getDistOffset()) / info_->getDistFactor());
    else
        raw = code;
    return true;
}

// Mode 0 only divides each phase by its factor. The other modes first turn it into raw units and
// bring it into the phase's range, then divide. The range is added or subtracted at most once, so
// a value more than one range away stays outside.
bool ScanPtCodeInterf::codePhases(const Phases& phases, Codes& codes) const
{
    if (!validMode())
        return false;
    const int32_t mode = info_->getDataMode();
    const double o = info_->getDistOffset(), k = info_->getDistFactor();
    const auto& f = info_->getRawDistFact();
    const auto& r = info_->getRawDistRange();
    Codes out(6);
    for (size_t i = 0; i < 6; ++i) {
        const double phase = phases.data()[i];
        if (mode == 0) {
            out[i] = toCode(phase / f[i]);
            continue;
        }
        // 64 bits leave room for adding refVal and the range to a full int32 value.
        int64_t b = roundToInt((phase - o) / k);
        if (mode == 1) {
            // With range 2048 a raw value of -10 becomes 2038.
            if (b < 0)
                b += r[i];
        } else {
            // With refVal 100 and range 2048, raw 2000 becomes 2100 and wraps to 52.
            b += refVal(int(i));
            if (b < 0)
                b += r[i];
            else if (b >= r[i])
                b -= r[i];
        }
        // The factor shrinks the value for its 16-bit code at the cost of resolution: with factor
        // 10, 16383 is stored as 1638 and decodes to 16380.
        out[i] = toCode(double(b) / f[i]);
    }
    codes = out;
    return true;
}

bool ScanPtCodeInterf::codePhases(const PhasesD& phases, Codes& codes) const
{
    Phases p(6);
    // Metres to 0.1 mm units, as for the distances, so that the integer overload does the coding.
    for (size_t i = 0; i < 6; ++i)
        p[i] = roundToInt(phases.data()[i] * 10000.0);
    return codePhases(p, codes);
}

bool ScanPtCodeInterf::decodePhases(const Codes& codes, Phases& phases) const
{
    if (!validMode())
        return false;
    const int32_t mode = info_->getDataMode();
    const double o = info_->getDistOffset(), k = info_->getDistFactor();
    const auto& f = info_->getRawDistFact();
    const auto& r = info_->getRawDistRange();
    Phases out(6);
    for (size_t i = 0; i < 6; ++i) {
        const double code = codes.data()[i];
        if (mode == 0) {
            out[i] = roundToInt(code * f[i]);
        } else if (mode == 1) {
            out[i] = roundToInt(code * f[i] * k + o);
        } else {
            // Removes the shift that codePhases added. The wrap is judged on the real value,
            // offset included, but applied in raw units. Code 52 with factor 1, refVal 100, range
            // 2048, k = 2 and offset 0 gives c = -48 and v = -96, so c becomes 2000 and the phase
            // 4000.
            double c = code * f[i] - refVal(int(i));
            const double v = k * c + o;
            if (v < 0)
                c += r[i];
            else if (v >= r[i] * k)
                c -= r[i];
            out[i] = roundToInt(k * c + o);
        }
    }
    phases = out;
    return true;
}

bool ScanPtCodeInterf::decodePhases(const Codes& codes, PhasesD& phases) const
{
    // The integer overload assigns p as a whole, so p needs no size here.
    Phases p;
    if (!decodePhases(codes, p))
        return false;
    PhasesD out(6);
    for (size_t i = 0; i < 6; ++i)
        out[i] = p[i] * 1e-4;
    phases = out;
    return true;
}

// Mode 0 stores real values, so raw phases go through k and offset before the factor; mode 1 needs
// the factor alone.
bool ScanPtCodeInterf::codeRawPhases(const Phases& raw, Codes& codes) const
{
    if (!validMode())
        return false;
    const int32_t mode = info_->getDataMode();
    const double o = info_->getDistOffset(), k = info_->getDistFactor();
    const auto& f = info_->getRawDistFact();
    const auto& r = info_->getRawDistRange();
    Codes out(6);
    for (size_t i = 0; i < 6; ++i) {
        const int64_t v = raw.data()[i];
        if (mode == 0) {
            out[i] = toCode((double(v) * k + o) / f[i]);
        } else if (mode == 1) {
            out[i] = toCode(double(v) / f[i]);
        } else {
            int64_t b = v + refVal(int(i));
            // Only the upper end is wrapped, which is enough for raw values from 0 up to the range
            // with a refVal that is not negative.
            if (b >= r[i])
                b -= r[i];
            out[i] = toCode(double(b) / f[i]);
        }
    }
    codes = out;
    return true;
}

bool ScanPtCodeInterf::decodeRawPhases(const Codes& codes, Phases& raw) const
{
    if (!validMode())
        return false;
    const int32_t mode = info_->getDataMode();
    const double o = info_->getDistOffset(), k = info_->getDistFactor();
    const auto& f = info_->getRawDistFact();
    const auto& r = info_->getRawDistRange();
    Phases out(6);
    for (size_t i = 0; i < 6; ++i) {
        const double code = codes.data()[i];
        if (mode == 0) {
            int64_t b = roundToInt((code - o) / k);
            if (b < 0)
                b += r[i];
            out[i] = roundToInt(double(b));
        } else if (mode == 1) {
            out[i] = roundToInt(code * f[i]);
        } else {
            // Takes off the shift added by codeRawPhases: with factor 1, refVal 100 and range
            // 2048, code 52 gives -48 and then 2000.
            double c = code * f[i] - refVal(int(i));
            if (c < 0)
                c += r[i];
            out[i] = roundToInt(c);
        }
    }
    raw = out;
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Data mode, six factors, six ranges, offset, factor, sensor mode.
constexpr size_t CODE_INFO_VALUES = 16;

// Tabs and line breaks separate values as well as the blanks written by appendValue.
std::vector<Kr_1_1::String> tokens(const Kr_1_1::String& s)
{
    return Kr_1_1::splitString(s, [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }, false);
}

// Refuses what does not fit T instead of cutting it: 70000 is no uint16.
template <class T>
std::optional<T> integer(const Kr_1_1::String& token)
{
    const std::optional<int64_t> v = token.toInt();
    if (!v || *v < int64_t(std::numeric_limits<T>::min()) || *v > int64_t(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(*v);
}

// Callers start first from isEmpty(), so text already in the string is parted from the new values
// by a blank.
void appendValue(Kr_1_1::String& s, bool& first, double v)
{
    if (!first)
        s += L' ';
    first = false;
    s += v;
}

// Callers cast to int64_t because an int32 or uint16 argument would be ambiguous between this
// overload and the double one.
void appendValue(Kr_1_1::String& s, bool& first, int64_t v)
{
    if (!first)
        s += L' ';
    first = false;
    s += v;
}

// Reads `count` integers of type T from the tokens into out.
template <class T>
bool readIntegers(const std::vector<Kr_1_1::String>& t, size_t from, size_t count, T* out)
{
    // The caller has checked that the tokens reach from + count. Entries before a bad token are
    // already written, so callers pass temporaries.
    for (size_t k = 0; k < count; ++k) {
        std::optional<T> v = integer<T>(t[from + k]);
        if (!v)
            return false;
        out[k] = *v;
    }
    return true;
}

// Only the specialisations for the two point types have a body.
template <class Point>
bool readPoint(const Kr_1_1::String& s, Point& p);

// Token 0 is the distance, 1 the reflectance, 2 to 7 the phases and 8 the extra value.
template <>
bool readPoint(const Kr_1_1::String& s, RawScanLinePt& p)
{
    const std::vector<Kr_1_1::String> t = tokens(s);
    if (t.size() != 9)
        return false;
    RawScanLinePt q;
    if (!readIntegers<int32_t>(t, 0, 1, &q.distance) || !readIntegers<uint16_t>(t, 1, 1, &q.reflectance) ||
        !readIntegers<uint16_t>(t, 2, 6, q.phases) || !readIntegers<uint16_t>(t, 8, 1, &q.extra))
        return false;
    p = q;
    return true;
}

template <>
bool readPoint(const Kr_1_1::String& s, ScanLinePt& p)
{
    const std::vector<Kr_1_1::String> t = tokens(s);
    if (t.size() != 2)
        return false;
    ScanLinePt q;
    if (!readIntegers<int32_t>(t, 0, 1, &q.distance) || !readIntegers<uint16_t>(t, 1, 1, &q.reflectance))
        return false;
    p = q;
    return true;
}

// An integer of type T from the stream, refusing values outside T.
template <class T>
bool readStream(std::istream& is, T& out)
{
    // Read wide first, so that the range test sees the number as written: -1 or 70000 for a uint16
    // fails instead of wrapping.
    long long v = 0;
    if (!(is >> v))
        return false;
    if (v < static_cast<long long>(std::numeric_limits<T>::min()) ||
        v > static_cast<long long>(std::numeric_limits<T>::max())) {
        // Makes an out of range number look like a parse error to whoever tests the stream.
        is.setstate(std::ios_base::failbit);
        return false;
    }
    out = static_cast<T>(v);
    return true;
}

} // namespace

// The order must match the token positions in operator>>. That operator wants exactly
// CODE_INFO_VALUES tokens, so text already in the string prevents reading it back.
Kr_1_1::String& operator<<(Kr_1_1::String& s, const ScanPtCodeInfo& info)
{
    bool first = s.isEmpty();
    appendValue(s, first, int64_t(info.getDataMode()));
    for (size_t i = 0; i < 6; ++i)
        appendValue(s, first, info.getRawDistFact().data()[i]);
    for (size_t i = 0; i < 6; ++i)
        appendValue(s, first, int64_t(info.getRawDistRange().data()[i]));
    appendValue(s, first, info.getDistOffset());
    appendValue(s, first, info.getDistFactor());
    appendValue(s, first, int64_t(info.getSensorMode()));
    return s;
}

// Bad input is not reported: the string comes back either way and info keeps its values.
const Kr_1_1::String& operator>>(const Kr_1_1::String& s, ScanPtCodeInfo& info)
{
    const std::vector<Kr_1_1::String> t = tokens(s);
    if (t.size() != CODE_INFO_VALUES)
        return s;
    int32_t mode = 0, sensorMode = 0;
    ScanPtCodeInfo::Factors factors(6);
    ScanPtCodeInfo::Ranges ranges(6);
    // Token 0 is the data mode, 7 to 12 are the ranges and 15 is the sensor mode.
    if (!readIntegers<int32_t>(t, 0, 1, &mode) || !readIntegers<int>(t, 7, 6, ranges.data()) ||
        !readIntegers<int32_t>(t, 15, 1, &sensorMode))
        return s;
    double values[8];
    for (size_t k = 0; k < 8; ++k) {
        // Tokens 1-6 are the factors, 13 and 14 the offset and the factor.
        std::optional<double> v = t[k < 6 ? k + 1 : k + 7].toDouble();
        if (!v)
            return s;
        values[k] = *v;
    }
    for (size_t i = 0; i < 6; ++i)
        factors[i] = values[i];
    // The setters run only after every token has parsed, so a bad one cannot leave info half
    // changed.
    info.setDataMode(mode);
    info.setRawDistFact(factors);
    info.setRawDistRange(ranges);
    info.setDistOffset(values[6]);
    info.setDistFactor(values[7]);
    info.setSensorMode(sensorMode);
    return s;
}

Kr_1_1::String& operator<<(Kr_1_1::String& s, const RawScanLinePt& p)
{
    bool first = s.isEmpty();
    appendValue(s, first, int64_t(p.distance));
    appendValue(s, first, int64_t(p.reflectance));
    for (uint16_t v : p.phases)
        appendValue(s, first, int64_t(v));
    appendValue(s, first, int64_t(p.extra));
    return s;
}

const Kr_1_1::String& operator>>(const Kr_1_1::String& s, RawScanLinePt& p)
{
    // The result is dropped: malformed text leaves p as it was, without a sign to the caller.
    readPoint(s, p);
    return s;
}

Kr_1_1::String& operator<<(Kr_1_1::String& s, const ScanLinePt& p)
{
    bool first = s.isEmpty();
    appendValue(s, first, int64_t(p.distance));
    appendValue(s, first, int64_t(p.reflectance));
    return s;
}

const Kr_1_1::String& operator>>(const Kr_1_1::String& s, ScanLinePt& p)
{
    readPoint(s, p);
    return s;
}

std::ostream& operator<<(std::ostream& os, const RawScanLinePt& p)
{
    os << p.distance << ' ' << p.reflectance;
    for (uint16_t v : p.phases)
        os << ' ' << v;
    return os << ' ' << p.extra;
}

// Reading stops at the first bad value. p then keeps its old content and the failure shows in the
// stream state, unlike in the String version.
std::istream& operator>>(std::istream& is, RawScanLinePt& p)
{
    RawScanLinePt q;
    bool ok = readStream(is, q.distance) && readStream(is, q.reflectance);
    for (int i = 0; ok && i < 6; ++i)
        ok = readStream(is, q.phases[i]);
    if (ok && readStream(is, q.extra))
        p = q;
    return is;
}

std::ostream& operator<<(std::ostream& os, const ScanLinePt& p)
{
    return os << p.distance << ' ' << p.reflectance;
}

std::istream& operator>>(std::istream& is, ScanLinePt& p)
{
    ScanLinePt q;
    // p changes only when both values have been read.
    if (readStream(is, q.distance) && readStream(is, q.reflectance))
        p = q;
    return is;
}

} // namespace Tz
