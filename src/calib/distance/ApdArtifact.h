#pragma once
// One APD artifact: a band of scan lines whose reflectance was disturbed by the sun or by a
// very bright target, and the parameterisation of its compensation.
//
// Columns are scan lines (first-half columns; line c also covers column e + 1 + c of the
// second half, e the last first-half column). Rows are rows of the scan line image, both
// halves stacked (see ColRowConverter). The compensation interpolates linearly between the
// interpolation rows `rows`; `variables` holds one matrix per interpolation row: one row per
// variable of a column and one column per artifact column (PerColumn) or a single column
// (Uniform).
//
// Stored form: field 0 of the sensor field (field 2) of the scanner parameters is an
// ArrayContainer of ApdArtifactParams records, one per artifact in artifact order (see
// host/scanner/ApdRecords.h). Attribute 9 is a flat list with one entry per interpolation row,
// ascending: the row as a double, then the row's matrix in column-major order.
#include "host/base/BaseNode.h"
#include "host/scanner/ApdRecords.h"
#include "host/scanner/ScannerParam.h"

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <set>
#include <unordered_set>

namespace Tz {

// Stored as integers; other values may be read and kept.
enum class ApdArtifactOrigin : int32_t {
    HighReflectivity = 0,  // behind a high-reflectivity target
    Sun = 1,
};

enum class ApdArtifactType : int32_t {
    PerColumn = 0,  // variables per artifact column
    Uniform = 1,    // one set of variables for all columns
};

struct ApdArtifact {
    int firstCol = -1;
    int lastCol = -1;                 // exclusive
    std::map<int, int> targetRows;    // start row -> end row of each target (with margin)
    ApdArtifactOrigin origin = ApdArtifactOrigin::HighReflectivity;
    ApdArtifactType type = ApdArtifactType::PerColumn;
    std::set<int> rows;               // interpolation rows
    std::unordered_set<int> rowsToIgnore;
    std::map<int, Eigen::MatrixXd> variables;

    ApdArtifact() = default;
    ApdArtifact(int first, int last) : firstCol(first), lastCol(last) {}
    ApdArtifact(int first, int last, ApdArtifactOrigin o, const ApdArtifactType& t, const std::set<int>& r)
        : firstCol(first), lastCol(last), origin(o), type(t), rows(r)
    {
    }

    int width() const noexcept { return lastCol - firstCol; }
    bool contains(int column) const noexcept { return firstCol <= column && column < lastCol; }

    // By (firstCol, lastCol, rows, type): origin, target rows, rows to ignore and variables
    // take no part, so a set keeps the first of two artifacts that differ only there.
    bool operator<(const ApdArtifact& other) const;
    // Every field.
    bool operator==(const ApdArtifact& other) const;
    bool operator!=(const ApdArtifact& other) const { return !(*this == other); }

    // Adds the stored record's content to this artifact. False (with a level-1 log entry)
    // for a null or inconsistent record.
    bool readFromParams(Kr_1_1::SmartPtr<const ApdArtifactParams> params);
    // Appends this artifact as a stored record; false (nothing appended) for a null array or
    // an artifact the stored form cannot hold.
    bool writeToArrayContainer(Kr_1_1::SmartPtr<ArrayContainer> array) const;
    // Replaces the stored artifacts of the record by these, in set order; a failure leaves
    // the stored ones as they were.
    static bool writeArtifactsToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record,
                                             const std::set<ApdArtifact>& artifacts);
    // The artifacts stored in a sensor field (field 0 of it), those that read; each child
    // that does not read is reported and skipped. unreadable counts them when given.
    static std::set<ApdArtifact> readArtifactsFromSensorField(const AttrContainer* sensorField,
                                                              int* unreadable = nullptr);
};

} // namespace Tz
