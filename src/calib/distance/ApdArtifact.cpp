/*
 * Converts artifacts to and from parameter records and keeps a set of them as an array in field 0
 * of the sensor container. Reading checks the column range, the type and the layout of a flat list
 * of doubles before it is cut into one matrix per row; writing produces that same layout with one
 * variable per column. Both directions report refusals through the log and a false result, and
 * store nothing from a refused artifact. The set functions call the single-artifact functions for
 * their elements: writing stops at the first failure, whereas reading skips and counts unreadable
 * elements.
 */
#include "calib/distance/ApdArtifact.h"

#include "host/model/AttrValues.h"
#include "host/model/Models.h"

#include <cmath>
#include <tuple>
#include <vector>

namespace Tz {

namespace {

constexpr const char* SOURCE = "ApdArtifact";
constexpr const char* MISMATCH = "Number of rows and variables do not match.";

// The type is cast from a stored integer and may hold a value outside the enumerators, hence this
// test before the entry layout is chosen.
bool knownType(ApdArtifactType t) { return t == ApdArtifactType::PerColumn || t == ApdArtifactType::Uniform; }

bool readFailed(const char* reason)
{
    Models::appendLogMsgExt(Kr_1_1::String(L"APD artifact deserialization failed: ") + Kr_1_1::String(reason),
                            host::log::Error, SOURCE, __LINE__, "Tz::ApdArtifact::readFromParams");
    return false;
}

bool writeFailed(const Kr_1_1::String& text)
{
    Models::appendLogMsgExt(text, host::log::Error, SOURCE, __LINE__, "Tz::ApdArtifact::writeToArrayContainer");
    return false;
}

} // namespace

bool ApdArtifact::operator<(const ApdArtifact& other) const
{
    // Compares fewer fields than operator==. Two artifacts that differ just in origin, target
    // rows, ignored rows or variables are equivalent here, so a std::set keeps one of them.
    return std::tie(firstCol, lastCol, rows, type) < std::tie(other.firstCol, other.lastCol, other.rows, other.type);
}

bool ApdArtifact::operator==(const ApdArtifact& other) const
{
    if (firstCol != other.firstCol || lastCol != other.lastCol || rows != other.rows || type != other.type ||
        origin != other.origin || rowsToIgnore != other.rowsToIgnore || targetRows != other.targetRows ||
        variables.size() != other.variables.size())
        return false;
    // The maps are sorted by row and equally long at this point, so they can be walked in step.
    // Dimensions are compared first because Eigen requires equal sizes for its matrix comparison.
    for (auto a = variables.begin(), b = other.variables.begin(); a != variables.end(); ++a, ++b) {
        if (a->first != b->first || a->second.rows() != b->second.rows() || a->second.cols() != b->second.cols())
            return false;
        if (a->second.size() != 0 && a->second != b->second)
            return false;
    }
    return true;
}

bool ApdArtifact::readFromParams(Kr_1_1::SmartPtr<const ApdArtifactParams> params)
{
    if (!params)
        return false;
    using P = ApdArtifactParams;
    // Read into a copy: a refused record leaves this artifact as it was.
    ApdArtifact a = *this;
    // The copy also carries over existing rows and target rows, and the reads below add to them.
    // The count check further down therefore suits a fresh artifact, such as
    // readArtifactsFromSensorField supplies.
    a.firstCol = attrIntValue(params->getAttribute(P::FIRST_COL));
    a.lastCol = attrIntValue(params->getAttribute(P::LAST_COL));
    for (const auto& [start, end] : attrValueRef<IntPairVector>(params->getAttribute(P::TARGET_ROWS)))
        a.targetRows[start] = end;
    a.origin = static_cast<ApdArtifactOrigin>(attrIntValue(params->getAttribute(P::ORIGIN)));
    a.type = static_cast<ApdArtifactType>(attrIntValue(params->getAttribute(P::TYPE)));
    const std::vector<int32_t>& rowList = attrIntVectorValue(params->getAttribute(P::ROWS));
    a.rows.insert(rowList.begin(), rowList.end());
    for (int32_t r : attrIntVectorValue(params->getAttribute(P::ROWS_TO_IGNORE)))
        a.rowsToIgnore.insert(r);
    const int64_t w = attrIntValue(params->getAttribute(P::VARIABLES_PER_COLUMN));

    // The stored records come from files that can be edited.
    if (a.firstCol < 0 || a.lastCol <= a.firstCol)
        return readFailed("Invalid column range.");
    // Also protects the later division by w. Without rows that division is not reached, so w is
    // not checked here.
    if (!a.rows.empty() && w < 1)
        return readFailed("Invalid number of variables per column.");
    // An unknown type has no defined entry layout. It is accepted while there are no rows, and
    // stored variables are then not looked at.
    if (!knownType(a.type)) {
        if (!a.rows.empty())
            return readFailed("Unknown artifact type.");
        *this = std::move(a);
        return true;
    }
    // Values per entry; 64 bits, as w times the width may not fit an int.
    const int64_t perEntry = a.type == ApdArtifactType::PerColumn ? w * int64_t(a.lastCol - a.firstCol) + 1 : w + 1;
    // For columns 10 to 14 (end excluded) and w = 1, a PerColumn entry has 1 * 4 + 1 = 5 values,
    // so three rows need 15. The integer division ignores a tail shorter than an entry: 17 values
    // also count as three. The test for perEntry < 1 comes first to avoid dividing by zero.
    const std::vector<double>& values = attrDoubleVectorValue(params->getAttribute(P::VARIABLES));
    const size_t entries = a.rows.size();
    if (perEntry < 1 || static_cast<int64_t>(values.size()) / perEntry != static_cast<int64_t>(entries))
        return readFailed(MISMATCH);
    if (entries == 0) {
        *this = std::move(a);
        return true;
    }
    // Undoes the formula for perEntry: (5 - 1) / 1 = 4 columns in the example above, and one
    // column for Uniform.
    const Eigen::Index columns = static_cast<Eigen::Index>((perEntry - 1) / w);
    // There are as many entries as rows. If no row repeats and all are known, each row has exactly
    // one entry.
    std::set<int> seen;
    for (size_t i = 0; i < entries; ++i) {
        const double* entry = values.data() + i * static_cast<size_t>(perEntry);
        const double rowValue = entry[0];
        // Converting a double outside the int range is undefined, so the range is tested first.
        // The bounds are open because the cast truncates: 2147483647.5 still becomes 2147483647.
        if (!std::isfinite(rowValue) || !(rowValue > -2147483649.0 && rowValue < 2147483648.0))
            return readFailed("Invalid row.");
        const int row = static_cast<int>(rowValue);
        if (!a.rows.count(row))
            return readFailed("Could not find row.");
        if (!seen.insert(row).second)
            return readFailed("Duplicate row.");
        for (int64_t k = 1; k < perEntry; ++k)
            if (!std::isfinite(entry[k]))
                return readFailed("Invalid variable.");
        // Eigen matrices are column-major by default, so the w variables of the first column come
        // first, right after the row number. The assignment copies them out of the record.
        a.variables[row] = Eigen::Map<const Eigen::MatrixXd>(entry + 1, static_cast<Eigen::Index>(w), columns);
    }
    *this = std::move(a);
    return true;
}

bool ApdArtifact::writeToArrayContainer(Kr_1_1::SmartPtr<ArrayContainer> array) const
{
    if (!array)
        return false;
    if (!knownType(type) && !rows.empty())
        return writeFailed(Kr_1_1::String(L"APD artifact serialization failed: Unknown artifact type."));
    // What the reader refuses is not stored either.
    if (firstCol < 0 || lastCol <= firstCol)
        return writeFailed(Kr_1_1::String(L"APD artifact serialization failed: Invalid column range."));

    using P = ApdArtifactParams;
    // The record is filled completely before it is added, so a refusal further down leaves the
    // array unchanged.
    Kr_1_1::SmartPtr<ApdArtifactParams> params(new ApdArtifactParams());
    params->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    params->set<int32_t>(P::FIRST_COL, firstCol);
    params->set<int32_t>(P::LAST_COL, lastCol);
    IntPairVector targets(targetRows.begin(), targetRows.end());
    params->set<IntPairVector>(P::TARGET_ROWS, targets);
    params->set<int32_t>(P::ORIGIN, static_cast<int32_t>(origin));
    params->set<int32_t>(P::TYPE, static_cast<int32_t>(type));
    params->set<std::vector<int32_t>>(P::ROWS, std::vector<int32_t>(rows.begin(), rows.end()));
    params->set<std::vector<int32_t>>(P::ROWS_TO_IGNORE, std::vector<int32_t>(rowsToIgnore.begin(), rowsToIgnore.end()));
    params->set<int32_t>(P::VARIABLES_PER_COLUMN, 1);

    // One variable per column: an entry is the row and then width values (one for Uniform).
    const int64_t perEntry = type == ApdArtifactType::PerColumn ? int64_t(width()) + 1 : 2;
    std::vector<double> flat;
    bool fits = knownType(type) || variables.empty();
    for (const auto& [row, m] : variables) {
        // The size must match one variable per column: for width 4 a 1x4 matrix gives 4 + 1 = 5
        // and fits, whereas a 2x4 matrix gives 9 and is refused.
        fits = fits && rows.count(row) && m.size() + 1 == perEntry;
        flat.push_back(static_cast<double>(row));
        flat.insert(flat.end(), m.data(), m.data() + m.size());
    }
    // Map keys are unique and were found in rows, so equal counts mean that no row lacks its
    // variables. When the type is unknown, rows and variables must both be empty to pass.
    if (!fits || static_cast<int64_t>(flat.size()) / perEntry != static_cast<int64_t>(rows.size()))
        return writeFailed(Kr_1_1::String(L"APD artifact deserialization failed: ") + Kr_1_1::String(MISMATCH));
    params->set<std::vector<double>>(P::VARIABLES, flat);
    return array->addField(params.get(), Kr_1_1::String(L""), 16);
}

bool ApdArtifact::writeArtifactsToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record,
                                               const std::set<ApdArtifact>& artifacts)
{
    AttrContainer* sensor = record ? record->getContainer(ScannerParam::SENSOR_FIELD) : nullptr;
    if (!sensor)
        return false;
    // The new array replaces field 0 after all artifacts have been written, so a failure leaves
    // the sensor's field as it was. An empty set stores an empty array.
    Kr_1_1::SmartPtr<ArrayContainer> array(new ArrayContainer());
    array->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    for (const ApdArtifact& a : artifacts)
        if (!a.writeToArrayContainer(array))
            return false;
    return sensor->setField(0, array.get(), Kr_1_1::String(L""), 16);
}

std::set<ApdArtifact> ApdArtifact::readArtifactsFromSensorField(const AttrContainer* sensorField, int* unreadable)
{
    std::set<ApdArtifact> out;
    int failed = 0;
    const Kr_1_1::SmartPtr<ArrayContainer> array =
        sensorField ? sensorField->getField<ArrayContainer>(0) : Kr_1_1::SmartPtr<ArrayContainer>();
    if (array) {
        for (const Kr_1_1::SmartPtr<Observer>& e : array->elements()) {
            // The kind test has to precede the static_cast below, which checks nothing itself.
            if (!e->isKindOf(ApdArtifactParams::Class())) {
                ++failed;
                continue;
            }
            // A new artifact per element keeps rows of one record from leaking into the next. If
            // an equivalent one is already in the set, insert drops the newcomer without counting
            // it as failed.
            ApdArtifact a;
            if (a.readFromParams(Kr_1_1::SmartPtr<const ApdArtifactParams>(static_cast<const ApdArtifactParams*>(e.get()))))
                out.insert(std::move(a));
            else
                ++failed;
        }
    }
    // A missing sensor field or array gives an empty set and a count of 0, the same as an empty
    // array.
    if (unreadable)
        *unreadable = failed;
    return out;
}

} // namespace Tz
