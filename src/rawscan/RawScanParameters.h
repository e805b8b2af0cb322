#pragma once
// The parameter records of a format-2 raw scan and the point grid they describe.
#include "core/RawScanPaths.h"

#include "host/base/BaseNode.h"
#include "host/base/Vec.h"
#include "host/scanner/RawScanRecords.h"
#include "host/scanner/ScannerParam.h"

#include <exception>
#include <istream>
#include <string>

namespace Tz {

// A failed read, carrying the host result code.
class IOCodeException : public std::exception {
public:
    explicit IOCodeException(int code) noexcept : code_(code) {}
    int getCode() const noexcept { return code_; }

private:
    int code_;
};

// Scan0, Scan1, ScannerHardware, ScannerInfo.
struct RawScanParameters {
    Kr_1_1::SmartPtr<ScanStartParameters> start;
    Kr_1_1::SmartPtr<ScanEndParameters> end;
    Kr_1_1::SmartPtr<ScannerHardwareParameters> hardware;
    Kr_1_1::SmartPtr<ScannerInfoParameters> info;
};

// One record in its text form. Throws IOCodeException: 16 for a stream in a failed state, 18
// for one at its end (no record is made for either), and the read's code when it is an error
// (22 for a malformed record, 18 for a cut one); a warning keeps the record.
Kr_1_1::SmartPtr<ScanStartParameters> readScanStartParameters(std::istream& is);
Kr_1_1::SmartPtr<ScanEndParameters> readScanEndParameters(std::istream& is);
Kr_1_1::SmartPtr<ScannerHardwareParameters> readScannerHardwareParameters(std::istream& is);
Kr_1_1::SmartPtr<ScannerInfoParameters> readScannerInfoParameters(std::istream& is);

// The four records of the raw scan at the path (a folder or a scan archive), in the order
// above, each replacing what `records` held. 0; 88 when the container is no format-2 raw
// scan (nothing is opened); 17 for an entry that cannot be opened; else the code of the
// first failing read. The records read before a failure stay; on success `paths` holds the
// detected paths.
int readRawScanParameters(const std::wstring& containerPath, RawScanPaths& paths, RawScanParameters& records);

// The import size of a raw scan: columns = R 33 of the end record (twice that when both scan
// halves are used) divided by the oversampling; rows = the rows from the first to the last
// that include the view's row angles (both counted), divided by the oversampling. Writes the
// encoder indices of the first rows into `param` on the way. (0, 0) without parameters, for
// an oversampling below 1, a negative R 33, a row range that ends before it starts, or more
// than 2^31 - 1 cells.
void computeRawScanSize(int size[2], const Kr_1_1::SmartPtr<ScanEndParameters>& end,
                        const Kr_1_1::SmartPtr<ScannerParam>& param);
// The same as (columns, rows).
Kr_1_1::SVec2d<int> computeRawScanSize(const Kr_1_1::SmartPtr<ScanEndParameters>& end,
                                       const Kr_1_1::SmartPtr<ScannerParam>& param);

} // namespace Tz
