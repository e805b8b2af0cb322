#include "targets/SphereFitWithResponseFunction.h"

#include "synthetic/SphereCorrection.h"

#include "plugin/ScanOperations.h"

#include "host/model/Models.h"
#include "host/model/PointSetFactory.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

TEST(BeamProfileCorrection, Explore)
{
    const host::testkit::AppSettingsScope settings;
    Tz::Models::setPointSetFactory(Kr_1_1::SmartPtr<Tz::PointSetFactory>(new Tz::PointSetFactory));
    ASSERT_TRUE(Tz::registerOperations());
    kelvo::test::SphereSceneOptions o;
    if (const char* k = std::getenv("SMEAR"))
        o.smear = std::atof(k);
    if (const char* k = std::getenv("RAYS"))
        o.raysPerCell = std::atoi(k);
    kelvo::test::SphereScene scene(o);
    std::printf("cells %zu\n", scene.sphereCells.size());
    const auto run = kelvo::test::runSphereCorrection(scene, std::getenv("PASSES") ? std::atoi(std::getenv("PASSES")) : 1);
    std::printf("registered %d result %d selected %d corrected %d deleted %d\n", run.registered, run.resultCode,
                run.selected, run.corrected, run.deleted);
    std::printf("before r %.6f bias %.4f mm centre %.4f rms %.4f\n", run.before.radius, run.before.radiusBiasMm,
                run.before.centreErrorMm, run.before.rmsMm);
    std::printf("after  r %.6f bias %.4f mm centre %.4f rms %.4f\n", run.after.radius, run.after.radiusBiasMm,
                run.after.centreErrorMm, run.after.rmsMm);
    Tz::unregisterOperations();
    Tz::Models::setPointSetFactory(nullptr);
}

} // namespace
