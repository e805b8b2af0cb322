#pragma once
// The four parameter records of a format-2 raw scan folder (Parameters\Scan0, Scan1,
// ScannerHardware, ScannerInfo). They use the numbering of the scanner parameter record and
// its text form, each a block named by its class:
//   hardware  every field of the record and R 1401-1404, without 2:1006-1009;
//   info      field 2 with attributes 1006-1009 (serial, id, type, info);
//   end       R 7, 8, 33 (scan lines per half) and a copy of R 1208 (the time);
//   start     every other record attribute.
#include "host/scanner/ScannerParam.h"

namespace Tz {

class ScanStartParameters : public AttrContainer {
public:
    TZ_HOST_CLASS();
    using AttrContainer::AttrContainer;
};

class ScanEndParameters : public AttrContainer {
public:
    TZ_HOST_CLASS();
    using AttrContainer::AttrContainer;
    // R 33: the scan lines of one scan half.
    static constexpr uint32_t LINES_PER_HALF = 33;
};

class ScannerHardwareParameters : public AttrContainer {
public:
    TZ_HOST_CLASS();
    using AttrContainer::AttrContainer;
};

class ScannerInfoParameters : public AttrContainer {
public:
    TZ_HOST_CLASS();
    using AttrContainer::AttrContainer;
};

struct ScanParametersConversion {
    // An initialised record (init and initAttributes) into which hardware, info, start and
    // end are merged in that order: every attribute that holds a value replaces the record's
    // (so a later record wins), fields are merged by index, and what a record lacks stays.
    // Null records are skipped.
    static Kr_1_1::SmartPtr<ScannerParam> toScannerParam(const ScanStartParameters* start,
                                                         const ScanEndParameters* end,
                                                         const ScannerInfoParameters* info,
                                                         const ScannerHardwareParameters* hardware);
};

} // namespace Tz

namespace host::scanner {

// The four records of a scanner parameter record, split as above (the writer's side of
// toScannerParam); R 33 of the end record is linesPerHalf.
struct RawScanRecords {
    Kr_1_1::SmartPtr<Tz::ScanStartParameters> start;
    Kr_1_1::SmartPtr<Tz::ScanEndParameters> end;
    Kr_1_1::SmartPtr<Tz::ScannerHardwareParameters> hardware;
    Kr_1_1::SmartPtr<Tz::ScannerInfoParameters> info;
};
RawScanRecords splitRawScanRecords(const Tz::ScannerParam& record, int32_t linesPerHalf);

} // namespace host::scanner
