/*
 * Runs the registered sphere correction on a scene's scan and measures the sphere fit before and
 * after it. The measured points are saved first, and each pass restores them, hands the operation
 * the latest sphere and refits what remains. Only the sphere's centre and radius carry over
 * between passes, so corrections do not add up. The scene's scan is changed in place and keeps the
 * result of the last pass.
 */
#include "synthetic/SphereCorrection.h"

#include "host/model/Selections.h"
#include "host/model/SphereFit.h"
#include "host/model/TreeObjects.h"
#include "host/numerics/SphereFitting.h"

#include <algorithm>

namespace kelvo::test {

namespace {

SphereFitSummary fitCells(const SphereScene& scene, const std::vector<std::pair<int, int>>& cells)
{
    std::vector<Kr_1_1::Vec3d<double>> points;
    for (const auto& [col, row] : cells) {
        // Cells are stored as (column, row) while hitTest takes the row first. Cells without a
        // position are left out, so the point count drops when the correction deletes points.
        const Tz::PointSet::ScanPt p = scene.scan->scan->getScanPt(scene.scan->scan->hitTest(row, col));
        if (!p.isNullPosition())
            points.emplace_back(static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z));
    }
    SphereFitSummary s;
    const host::SphereFitResult f = host::fitSphere(points);
    s.ok = f.ok;
    s.points = static_cast<int>(points.size());
    s.radius = f.radius;
    // Signed, unlike the centre error: a fitted radius of 0.0725 against a true 0.0700 gives 2.5,
    // and a sphere fitted too small gives a negative value.
    s.radiusBiasMm = (f.radius - scene.radius) * 1000.0;
    s.centreErrorMm = (f.centre - scene.centre).length() * 1000.0;
    s.rmsMm = f.rms * 1000.0;
    return s;
}

} // namespace

SphereCorrectionRun runSphereCorrection(SphereScene& scene, int passes)
{
    SphereCorrectionRun run;
    Tz::Scan2DataXYZ& store = *scene.scan->scan;
    const auto& cells = scene.sphereCells;
    std::vector<Tz::PointSet::ScanPt> start;
    // Starting values beyond either end, so the first cell sets all four bounds. An empty cell
    // list leaves them inverted, but the function returns before they are used.
    int c0 = 1 << 30, r0 = 1 << 30, c1 = -1, r1 = -1;
    for (const auto& [col, row] : cells) {
        c0 = std::min(c0, col), r0 = std::min(r0, row), c1 = std::max(c1, col), r1 = std::max(r1, row);
        start.push_back(store.getScanPt(store.hitTest(row, col)));
        run.selected += start.back().isNullPosition() ? 0 : 1;
    }
    run.before = fitCells(scene, cells);
    // On this return and the next, resultCode stays -1, passes stays 0 and after keeps its
    // defaults.
    if (cells.empty() || !run.before.ok)
        return run;
    const auto operation = Tz::SphereFit::revertSensorResponseFunction.findFunction(store.getClassType());
    run.registered = operation != nullptr;
    if (!operation)
        return run;

    // The fit as the host holds it: a SphereFit below its Sphere, in the sphere's parent frame.
    const Kr_1_1::SmartPtr<Tz::Object> sphere(new Tz::Sphere());
    const Kr_1_1::SmartPtr<Tz::SphereFit> fit(new Tz::SphereFit());
    sphere->addChild(Kr_1_1::SmartPtr<Tz::Object>(fit.get()), Tz::Object::ADD_CHILD);
    Kr_1_1::Vec3d<double> centre = scene.centre;
    double radius = run.before.radius;
    {
        // Repeats the fit behind run.before on the same untouched points, because the summary
        // keeps only the centre's error and not the centre.
        std::vector<Kr_1_1::Vec3d<double>> points;
        for (const auto& p : start)
            if (!p.isNullPosition())
                points.emplace_back(static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z));
        const host::SphereFitResult f = host::fitSphere(points);
        centre = f.centre;
    }
    // A count of zero or less still runs one pass.
    for (int pass = 0; pass < std::max(1, passes); ++pass) {
        for (size_t i = 0; i < cells.size(); ++i)
            store.setScanPt(cells[i].second, cells[i].first, start[i]);
        fit->set<Kr_1_1::Vec3d<double>>(16, centre);
        fit->set<double>(17, radius);
        // The upper bounds are one past the last cell: columns 3 to 5 are passed as 3 and 6.
        const Kr_1_1::SmartPtr<Tz::SelectionEntry> selection(new Tz::RectSelection(&store, c0, r0, c1 + 1, r1 + 1));
        run.resultCode = operation(fit.get(), selection, Kr_1_1::Mat4d<double>::identity());
        ++run.passes;
        run.after = fitCells(scene, cells);
        // A failed pass ends the loop without restoring the points, so run.after and the counts
        // below describe the scan as that pass left it.
        if (run.resultCode != 0 || !run.after.ok)
            break;
        std::vector<Kr_1_1::Vec3d<double>> points;
        for (const auto& [col, row] : cells) {
            const Tz::PointSet::ScanPt p = store.getScanPt(store.hitTest(row, col));
            if (!p.isNullPosition())
                points.emplace_back(static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z));
        }
        const host::SphereFitResult f = host::fitSphere(points);
        centre = f.centre;
        radius = f.radius;
    }
    // Counted against the saved points once the loop is over, so several passes do not add up. The
    // comparison is exact, so the smallest shift counts as corrected; selected points in neither
    // count kept their position.
    run.corrected = run.deleted = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (start[i].isNullPosition())
            continue;
        const Tz::PointSet::ScanPt p = store.getScanPt(store.hitTest(cells[i].second, cells[i].first));
        if (p.isNullPosition())
            ++run.deleted;
        else if (!(p.position() == start[i].position()))
            ++run.corrected;
    }
    return run;
}

} // namespace kelvo::test
