/*
 * Connects the detection to the user's selection and draws its result. evaluate and execute each
 * resolve the selection anew through selectedScan, so neither relies on the other having run.
 * execute detects first and only then touches the scan, and the drawing function, a static member
 * of the detection class, maps image pixels back to scan rows and columns under an exclusive lock.
 */
#include "apd/ApdArtifactsDetectionCommand.h"
#include "apd/ApdArtifactsDetection.h"

#include "calib/angles/Scan2DataCalib.h"
#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/PtSetObject.h"
#include "host/model/StateContext.h"
#include "scan/Scan2DataBase.h"

namespace {

// The selected scan, when the first selected object is a point set object holding one.
Tz::Scan2DataBase* selectedScan(const Tz::StateContext& state, bool* isPtSetObject = nullptr)
{
    // The cast of an empty selection gives null like that of a wrong type. The flag lets evaluate
    // tell a selection that is no point set object from one whose point set is no scan; the
    // returned pointer is null in both cases.
    const Kr_1_1::SmartPtr<Tz::Object> object = state.getFirstSelectionObject();
    const auto* set = dynamic_cast<const Tz::PtSetObject*>(object.get());
    if (isPtSetObject)
        *isPtSetObject = set != nullptr;
    return set ? dynamic_cast<Tz::Scan2DataBase*>(set->getPointSet().get()) : nullptr;
}

} // namespace

PtSetObjectCommand_DetectApdArtifacts::~PtSetObjectCommand_DetectApdArtifacts() = default;

std::pair<Tz::CommandInterf::Accessibility, Tz::CommandInterf::Switchability>
PtSetObjectCommand_DetectApdArtifacts::evaluate(const Tz::StateContext& state) const
{
    auto result = Tz::Command::evaluate(state);
    // A refusal by the base class is passed on unchanged, and the selection is not looked at.
    if (result.first != ACCESSIBLE)
        return result;
    Tz::AllocMain hold(true);
    bool isPtSetObject = false;
    const Tz::Scan2DataBase* scan = selectedScan(state, &isPtSetObject);
    if (!isPtSetObject)
        result.first = ACCESSIBILITY_1;
    else if (!scan || !scan->isCalibLoaded())
        result.first = ACCESSIBILITY_2;
    return result;
}

Kr_1_1::SmartPtr<Tz::Object> PtSetObjectCommand_DetectApdArtifacts::execute(const Tz::StateContext& state)
{
    {
        Tz::AllocMain hold(true);
        if (Tz::Scan2DataBase* scan = selectedScan(state)) {
            const Kr_1_1::SmartPtr<const Tz::Scan2DataBase> held(scan);
            // Without progress and cancel info the detection reports nothing and runs to its end.
            const Tz::ApdArtifactsDetection detection(held, nullptr, nullptr);
            // Only a detection that returned changes the colours.
            scan->setColorMode(2);
            Tz::ApdArtifactsDetection::colorizeArtifactsInScan(scan, detection.getDetectionResult().artifacts);
        }
    }
    // Runs without a selected scan too, and after the block above has released its hold and the
    // detection.
    return Tz::Command::execute(state);
}

Kr_1_1::SmartPtr<Tz::CommandInputDescription> PtSetObjectCommand_DetectApdArtifacts::getCommandInputDescription() const
{
    Kr_1_1::SmartPtr<Tz::CommandInputDescription> description = Tz::Command::getCommandInputDescription();
    if (description)
        description->addInputKind(6);
    return description;
}

namespace Tz {

void ApdArtifactsDetection::colorizeArtifactsInScan(Scan2DataBase* scan, const std::set<ApdArtifact>& artifacts)
{
    if (!scan || artifacts.empty())
        return;
    const Kr_1_1::SVec2d<int> size = scan->sizeColRows();
    const int n = size.y, c = size.x;
    int e = 0;
    {
        // The hold ends with this block, before the point data lock is requested.
        AllocMain hold(true);
        const Kr_1_1::SmartPtr<Scan2DataCalib> calib = scan->getCalib();
        if (!calib)
            return;
        e = calib->getIndexEndFirstHalf();
    }
    const ColRowConverter converter(0, n, c, e);

    PtDataAccessLock lock(scan->scan().get(), PtDataAccess::LOCK_EXCLUSIVE, 2);
    if (!lock.isLocked()) {
        Models::appendLogMsgExt(L"APD artifact colouring skipped: point data locked.", host::log::Warning,
                                "ApdArtifactsDetection", __LINE__, "Tz::ApdArtifactsDetection::colorizeArtifactsInScan");
        return;
    }
    using Color = Scan2DataBase::Color;
    const Color firstColour(0, 255, 0, 1), lastColour(0, 0, 255, 1), rowColour(0, 0, 0, 1), ignoreColour(255, 0, 0, 1);
    // Coordinates off the grid are dropped here, so callers need not check. With 10 columns and e
    // = 4, a last column of 5 maps to column 10 in the second half and is skipped.
    const auto mark = [&](int row, int col, const Color& colour) {
        if (row >= 0 && row < n && col >= 0 && col < c)
            scan->setColor(row, col, colour);
    };
    const auto markPixel = [&](int x, int y, const Color& colour) {
        const ColRowConverter::ScanHalfCoordinate h = converter.toScanHalfCoordinate({x, y});
        mark(h.row, h.col, colour);
    };
    for (const ApdArtifact& a : artifacts) {
        const int first = a.firstCol, last = a.lastCol;
        // Every eighth row gives a dashed border. Image column x stands for scan column x in the
        // first half and e + x + 1 in the second, so each border is drawn twice.
        for (int row = 0; row < n; row += 8) {
            mark(row, first, firstColour);
            mark(row, e + first + 1, firstColour);
            mark(row, last, lastColour);
            mark(row, e + last + 1, lastColour);
        }
        for (const auto& [start, end] : a.targetRows) {
            // Only row and half are taken from the converter, so image column 0 will do; the loop
            // below steps through the columns itself.
            const ColRowConverter::ScanHalfCoordinate s = converter.toScanHalfCoordinate({0, start});
            const ColRowConverter::ScanHalfCoordinate t = converter.toScanHalfCoordinate({0, end});
            for (int i = first; i < last; ++i) {
                const int col = s.half == FIRST_SCAN_HALF ? i : e + i + 1;
                mark(s.row, col, rowColour);
                mark(t.row, col, rowColour);
            }
        }
        // lastCol is exclusive for the filled rows, which leaves the last border column free.
        for (const int y : a.rows)
            for (int i = first; i < last; ++i)
                markPixel(i, y, rowColour);
        // Drawn after the borders, so that these marks replace the border colour where both fall
        // on one point.
        for (const int y : a.rowsToIgnore) {
            markPixel(first, y, ignoreColour);
            markPixel(last, y, ignoreColour);
        }
    }
}

} // namespace Tz
