#pragma once
// Scanner parameter records and application settings for tests.
//
//   auto rec = host::scanner::RecordBuilder::v6().sensorType(12).set(5, 29, 2).build();
//   auto rec = host::scanner::makeScannerParam({{2, 28, 10}, {-1, 1101, 100}});
//
// A value given to set() takes the type of the attribute's definition (a number into a double
// attribute, and so on); an undefined attribute takes the value's own type. Field -1 is the
// record itself.
#include "host/scanner/AppSettings.h"
#include "host/scanner/ScannerParam.h"

#include <cstdint>
#include <initializer_list>
#include <variant>
#include <vector>

namespace host::scanner {

using RecordValue = std::variant<int64_t, double, bool, Kr_1_1::String, Kr_1_1::Vec3d<double>, Tz::Uuid, Tz::Time,
                                 Kr_1_1::SVec3d<uint16_t>, std::vector<double>, std::vector<int32_t>>;

struct RecordEntry {
    int field;
    uint32_t attr;
    RecordValue value;
    RecordEntry(int f, uint32_t a, int v) : field(f), attr(a), value(int64_t{v}) {}
    RecordEntry(int f, uint32_t a, int64_t v) : field(f), attr(a), value(v) {}
    RecordEntry(int f, uint32_t a, unsigned v) : field(f), attr(a), value(int64_t{v}) {}
    RecordEntry(int f, uint32_t a, double v) : field(f), attr(a), value(v) {}
    RecordEntry(int f, uint32_t a, bool v) : field(f), attr(a), value(v) {}
    RecordEntry(int f, uint32_t a, const char* v) : field(f), attr(a), value(Kr_1_1::String(v)) {}
    RecordEntry(int f, uint32_t a, RecordValue v) : field(f), attr(a), value(std::move(v)) {}
};

class RecordBuilder {
public:
    // An initialised record of a V6 scanner: sensor type 10 (phase shift), calibration
    // version 5, sensor revision 2, serial "SYN0000001"; vertical encoder steps 40000,
    // horizontal 524288; trigger subsample, trigger mode and oversample 1, trigger offset 0;
    // measurement rate = base rate = 122070.3125 Hz; distance factor and additional
    // amplification factor 1; range = limited range = 153.5 m; camera type 2 of 3264 x 2448;
    // view with 0 rows and columns, rows over -pi/2..pi/2, columns over 0..2pi, first saved row
    // 0xFFFFFFFF; colour mode 0x01 and apply default filter 1.
    static RecordBuilder v6();
    // The same with a time-of-flight sensor field of sensor type 6.
    static RecordBuilder legacy();
    // A blank record (no fields, no definitions).
    static RecordBuilder blank();

    // Sets an attribute; field -1 is the record. A missing field of the standard classes
    // (0, 2-6, 10, 11) is created first.
    RecordBuilder& set(int field, uint32_t attr, RecordValue value);
    RecordBuilder& set(int field, uint32_t attr, int value) { return set(field, attr, RecordValue(int64_t{value})); }
    RecordBuilder& set(int field, uint32_t attr, double value) { return set(field, attr, RecordValue(value)); }
    RecordBuilder& set(int field, uint32_t attr, const char* value)
    {
        return set(field, attr, RecordValue(Kr_1_1::String(value)));
    }
    RecordBuilder& removeAttr(int field, uint32_t attr);
    // Removes a field.
    RecordBuilder& remove(int field);

    RecordBuilder& sensorType(int t);
    RecordBuilder& calibVersion(int v);
    RecordBuilder& serialNumber(const Kr_1_1::String& s);
    RecordBuilder& encoderSteps(int vertical, int horizontal);
    RecordBuilder& oversample(int k);
    RecordBuilder& triggerSubsample(int s);
    RecordBuilder& triggerOffset(double rad);
    RecordBuilder& mirrorVelocity(double rpm);
    RecordBuilder& measurementRate(double hz);
    RecordBuilder& range(double m);
    RecordBuilder& camera(int type, int width, int height);
    RecordBuilder& size(int rows, int cols);
    RecordBuilder& fullSize(int oRows, int oCols);
    RecordBuilder& rowAngles(double start, double end);
    RecordBuilder& colAngles(double start, double end);
    RecordBuilder& colorMode(int mode);
    RecordBuilder& name(const Kr_1_1::String& n);

    // A new record each time (a deep copy of the one being built).
    Kr_1_1::SmartPtr<Tz::ScannerParam> build() const;

private:
    explicit RecordBuilder(Kr_1_1::SmartPtr<Tz::ScannerParam> r) : rec_(std::move(r)) {}
    Kr_1_1::SmartPtr<Tz::ScannerParam> rec_;
};

// v6() with the given attributes set.
Kr_1_1::SmartPtr<Tz::ScannerParam> makeScannerParam(std::initializer_list<RecordEntry> entries);

} // namespace host::scanner

namespace host::testkit {

// Working application settings: the record's defaults, colour mask 307 = 0xFF, statistics
// fractions (0.01, 0.01) and (0.05, 0.05), seam-line settings of revision 1 (analysis off).
Kr_1_1::SmartPtr<Tz::AppInterface> makeAppSettings();

// Installs settings as the model's application settings for its lifetime (null removes
// them), and puts back what was there before.
class AppSettingsScope {
public:
    explicit AppSettingsScope(Kr_1_1::SmartPtr<Tz::AttrContainer> settings = makeAppSettings());
    AppSettingsScope(const AppSettingsScope&) = delete;
    AppSettingsScope& operator=(const AppSettingsScope&) = delete;
    ~AppSettingsScope();

private:
    Kr_1_1::SmartPtr<Tz::AttrContainer> previous_;
};

} // namespace host::testkit
