#include "targets/CBFit.h"

#include "synthetic/TargetScene.h"

#include "host/model/Checkerboard.h"
#include "host/model/UiStubs.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace {

TEST(CheckerboardScene, Explore)
{
    const host::testkit::AppSettingsScope settings;
    const auto t0 = std::chrono::steady_clock::now();
    kelvo::test::TargetSceneOptions o;
    kelvo::test::TargetScene scene(o);
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("scene %d x %d in %.2f s\n", scene.scan->columns(), scene.scan->rows(),
                std::chrono::duration<double>(t1 - t0).count());
    const auto mid = scene.scan->truth(scene.scan->rows() / 2, scene.scan->columns() / 4);
    std::printf("mid dir %f %f %f\n", mid.direction.x, mid.direction.y, mid.direction.z);
    Tz::CBFit fit(scene.scan->object->getScanDataInterf());
    std::vector<Tz::CBFit::CB1> c;
    fit.findCandidates(0, 1000, 0, 6.283185307179586, c);
    std::printf("candidates %zu\n", c.size());
    host::ui::clearEvents();
    fit.findCBs();
    const auto t2 = std::chrono::steady_clock::now();
    std::printf("find %.2f s\n", std::chrono::duration<double>(t2 - t1).count());
    for (const auto& e : host::ui::events())
        std::printf("event %s %ls\n", e.kind.c_str(), e.text.c_str());
    const auto features = scene.scan->object->findAutoFeaturesContainer(false);
    ASSERT_TRUE(features);
    auto group = features->getChild(0);
    std::printf("found %zu\n", group->getNumChildren());
    for (size_t i = 0; i < group->getNumChildren(); ++i) {
        auto* b = dynamic_cast<Tz::Checkerboard*>(group->getChild(i).get());
        const auto p = b->getPosition();
        double best = 1e9;
        for (const auto& x : scene.crossings)
            best = std::min(best, (x.centre - p).length());
        std::printf("  %8.4f %8.4f %8.4f  err %.2f mm\n", p.x, p.y, p.z, best * 1000);
    }
}

} // namespace
