// Sun artifacts found in the APD scene: the band under the sun, and the gates that keep weak
// or skyless profiles out.
#include "apd/ApdArtifactsDetection.h"

#include "host/testkit/RecordBuilder.h"
#include "support/ApdDetectionAccess.h"
#include "synthetic/ApdScene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Access = Tz::ApdArtifactsDetectionTestAccess;
using Detection = Tz::ApdArtifactsDetection;
using S = Tz::ApdArtifactCompensationSettings;
using kelvo::test::ApdScene;
using kelvo::test::ApdSceneOptions;

constexpr int N = 60, L = 400;  // 400 lines: a sky of 399 x 39 = 15,561, a window of 5 lines

ApdSceneOptions bandOnly(uint64_t seed = 4)
{
    ApdSceneOptions o = ApdScene::presetOptions(N, L, seed);
    o.artifacts.clear();
    o.brightTargets.clear();
    return o;
}

std::unique_ptr<Detection> detect(const ApdScene& scene)
{
    return std::make_unique<Detection>(Kr_1_1::SmartPtr<const Tz::Scan2DataBase>(scene.scan.get()), nullptr, nullptr);
}

} // namespace

TEST(ApdSun, TheBandUnderTheSunIsOneArtifact)
{
    host::testkit::AppSettingsScope app;
    for (const uint64_t seed : {1, 2, 3}) {
        SCOPED_TRACE(seed);
        const ApdScene scene(ApdScene::presetOptions(N, L, seed));
        const auto d = detect(scene);
        ASSERT_EQ(d->getSunArtifacts().size(), 1u);
        const Tz::ApdArtifact& a = *d->getSunArtifacts().begin();
        const int first = L / 4, end = L / 4 + 12;
        EXPECT_LE(a.firstCol, first);
        EXPECT_GE(a.lastCol, end);
        EXPECT_LE(a.width(), 3 * 12);
        EXPECT_EQ(a.origin, Tz::ApdArtifactOrigin::Sun);
        EXPECT_EQ(a.type, Tz::ApdArtifactType::PerColumn);
        EXPECT_TRUE(a.targetRows.empty());
        EXPECT_TRUE(a.variables.empty());

        // Its rows: the sky band (image rows N - 20 .. N + 19) is one run spanned by its first
        // and last row, and left out of the fit; elsewhere at most 100 rows apart.
        const std::set<int> rows{0, N - 20, N + 19, 2 * N - 1};
        EXPECT_EQ(a.rows, rows);
        for (int y = N - 20; y < N + 20; ++y)
            EXPECT_TRUE(a.rowsToIgnore.count(y)) << y;
        // The same as the rows step gives the bare columns.
        Tz::ApdArtifact bare(a.firstCol, a.lastCol);
        Access::determineRows(*d, bare);
        EXPECT_EQ(bare.rows, a.rows);
        EXPECT_EQ(bare.rowsToIgnore, a.rowsToIgnore);
        // Nothing but the sun: the high-reflectivity search finds nothing yet.
        EXPECT_EQ(d->getDetectionResult().artifacts, d->getSunArtifacts());
    }
}

TEST(ApdSun, AnExcessBelowTheMinimumIsNoArtifactWhateverTheSpread)
{
    for (const double spread : {0.0, 1.0, 3.0}) {
        SCOPED_TRACE(spread);
        const auto app = host::testkit::makeAppSettings();
        app->getContainer(2)->getContainer(1)->set<double>(S::SUN_REF_REFL_SPREAD_FACTOR, spread);
        host::testkit::AppSettingsScope installed(Kr_1_1::SmartPtr<Tz::AttrContainer>(app.get()));
        ApdSceneOptions o = bandOnly();
        o.referenceNoise = 0.0;
        o.sunBands[0].referenceExcess = 19.0;  // below SunMinRefReflExcess (20)
        const ApdScene weak(o);
        EXPECT_TRUE(detect(weak)->getSunArtifacts().empty());
        o.sunBands[0].referenceExcess = 40.0;
        const ApdScene strong(o);
        EXPECT_EQ(detect(strong)->getSunArtifacts().size(), 1u);
    }
}

TEST(ApdSun, NoSkyNoSunArtifact)
{
    host::testkit::AppSettingsScope app;
    ApdSceneOptions o = bandOnly();
    o.skyEndLine = 0;  // every line has its distances
    const ApdScene scene(o);
    const auto d = detect(scene);
    EXPECT_TRUE(d->getSkyMask().empty());
    EXPECT_TRUE(d->getSunArtifacts().empty());
}

// Lines without sky far from the band count 0 in the sky profile (OpenCV's 0 / 0 is NaN, which
// would spoil the profile's extremes and spread): the same artifact as under a full sky.
TEST(ApdSun, LinesWithoutSkyFarFromTheBandChangeNothing)
{
    host::testkit::AppSettingsScope app;
    const ApdScene full(bandOnly());
    ApdSceneOptions o = bandOnly();
    o.skyFirstLine = 50;
    o.skyEndLine = 350;  // the band's light reaches lines 94 .. 117; the window is 5 lines
    const ApdScene partial(o);
    const auto a = detect(full), b = detect(partial);
    ASSERT_FALSE(b->getSkyMask().empty());
    EXPECT_EQ(cv::countNonZero(b->getSkyMask()), 300 * 40);
    ASSERT_EQ(a->getSunArtifacts().size(), 1u);
    EXPECT_EQ(a->getSunArtifacts(), b->getSunArtifacts());
    const Tz::ApdArtifact& x = *a->getSunArtifacts().begin();
    const Tz::ApdArtifact& y = *b->getSunArtifacts().begin();
    EXPECT_EQ(x.rowsToIgnore, y.rowsToIgnore);
}

TEST(ApdSun, WeakProfilesAndMissingSkyEndEarly)
{
    auto d = Access::blank();
    // Without a mask nothing is looked at.
    Access::refRefls(*d) = std::vector<float>(300, 1000.0f);
    EXPECT_TRUE(Access::detectSunArtifacts(*d).empty());
    // A flat reference: its maximum is not above the minimum excess.
    Access::scanlineImage(*d) = cv::Mat(80, 300, CV_16S, cv::Scalar(900));
    Access::skyMask(*d) = cv::Mat::zeros(80, 300, CV_16S);
    Access::skyMask(*d).rowRange(30, 50).setTo(1);
    EXPECT_TRUE(Access::determineColsOfSunArtifacts(*d).empty());
    // An excess where no line sees sky: the weighted profile is all 0.
    for (int x = 97; x < 114; ++x)
        Access::refRefls(*d)[static_cast<size_t>(x)] += 200.0f * 0.5f * (1.0f + std::cos(3.14159265f * (x - 105) / 8.0f));
    Access::skyMask(*d).setTo(0);
    EXPECT_TRUE(Access::determineColsOfSunArtifacts(*d).empty());
    // With sky in those lines it is found.
    Access::skyMask(*d).rowRange(30, 50).setTo(1);
    Access::phiPerCol(*d) = 0.01;
    Access::windowAngle(*d) = 0.05;
    const std::vector<Tz::ApdArtifact> found = Access::determineColsOfSunArtifacts(*d);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_LE(found[0].firstCol, 101);
    EXPECT_GE(found[0].lastCol, 110);
}
