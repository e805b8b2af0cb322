/*
 * Runs the whole analysis once on a synthetic scan and prints what it finds, from the point
 * accuracy through the strip polygons and cell counts to the errors. It states no expectations, so
 * its output is meant to be read. The steps follow the order of the analysis: settings, strip
 * selection, extraction, then errors at the true and at the stored value.
 */
#include "targets/seamline/SeamLineBasedAngularCompensation.h"
#include "synthetic/SyntheticScan.h"
#include "host/scanner/AppSettings.h"
#include <gtest/gtest.h>
#include <cstdio>

using namespace Tz;

TEST(SeamLineExplore, Run)
{
    kelvo::test::SyntheticScanOptions o;
    o.delta = 5e-4;
    kelvo::test::SyntheticScan s(o);
    double worst = 0; int n = 0;
    for (int r = 0; r < s.rows(); r += 7)
        for (int c = 0; c < s.columns(); c += 5) {
            auto p = s.scan->getScanPt(r, c).position();
            // A position at the origin stands for a cell without a point and would spoil the worst
            // distance.
            if (p.x == 0 && p.y == 0 && p.z == 0) continue;
            auto t = s.truth(r, c);
            worst = std::max(worst, (Kr_1_1::Vec3d<double>(p.x, p.y, p.z) - t.point).length());
            ++n;
        }
    std::printf("points %d worst %g end1 %d\n", n, worst, s.calib->getIndexEndFirstHalf());
    Kr_1_1::SmartPtr<SeamLineBasedAngularCompensationSettings> set(new SeamLineBasedAngularCompensationSettings());
    set->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    SeamLineBasedAngularCompensation comp(Kr_1_1::SmartPtr<Scan2DataBase>(s.scan.get()), Kr_1_1::SmartPtr<const SeamLineBasedAngularCompensationSettings>(set.get()), nullptr, nullptr);
    auto sel = comp.getGuessedSeamLineSelections();
    for (auto& [id, p] : sel) {
        for (auto& v : p->getPolygon()) std::printf("(%d,%d) ", v.x, v.y);
        std::printf("\n");
    }
    int rc = comp.extractSeamLineDataFromScan(nullptr);
    std::printf("rc %d\n", rc);
    for (auto& [id, h] : comp.seamLineData)
        for (auto& [half, d] : h)
            std::printf("id %lu half %d valid %zu missing %zu polar %zu\n", (unsigned long)id, (int)half, d.colRows.size(), d.missingColRows.size(), d.polarPoints.size());
    for (double v : {s.trueValue(), s.storedValue()}) {
        std::vector<std::pair<int,int>> unc;
        auto m = comp.getErrors(v, true, unc);
        std::vector<double> e; for (auto& [k, x] : m) e.push_back(std::fabs(x.first));
        std::sort(e.begin(), e.end());
        // Prints the upper median of the sorted magnitudes, or -1 if no cell has an error. The
        // conditional yields a double in both cases, as %g requires.
        std::printf("value %g cells %zu median %g unc %zu\n", v, e.size(), e.empty() ? -1 : e[e.size()/2], unc.size());
    }
}
