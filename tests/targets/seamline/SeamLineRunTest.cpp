#include "SeamLineSupport.h"

#include "host/scanner/ScannerFields.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordingProgress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace {

using namespace Tz;
using Comp = SeamLineBasedAngularCompensation;
using Vec3 = Kr_1_1::Vec3d<double>;
using Vec4 = Kr_1_1::Vec4d<double>;
using kelvo::test::SyntheticScan;
using D = Scan2DataAnglesDataAccess::DegreesOfFreedom;

Kr_1_1::SmartPtr<SeamLineCorrectionField> newField()
{
    return Kr_1_1::SmartPtr<SeamLineCorrectionField>(new SeamLineCorrectionField());
}

unsigned vecIndex(int dof) { return dof == 4 ? 3u : static_cast<unsigned>(dof); }

struct Case {
    int dof;
    double delta;
};

class SeamLineRunMain : public ::testing::TestWithParam<Case> {};

TEST_P(SeamLineRunMain, FindsTheTrueValueOfTheOffsetDegreeOfFreedom)
{
    const Case c = GetParam();
    const SyntheticScan& s = testsupport::seamRoom(c.delta, c.dof);
    Comp comp = testsupport::seamAnalysis(testsupport::scanOf(s), testsupport::seamSettings([&](auto& st) {
        st.template set<int32_t>(1, c.dof);
    }));
    const auto field = newField();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(comp.run(field), 0);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const Vec4 start = field->getAttrValue<Vec4>(7);
    const Vec4 corrected = field->getAttrValue<Vec4>(8);
    const unsigned k = vecIndex(c.dof);
    EXPECT_NEAR(corrected[k], s.trueValue(), 2e-5) << "stored " << s.storedValue() << " in " << secs << " s";
    for (unsigned i = 0; i < 4; ++i) {
        if (i != k)
            EXPECT_EQ(corrected[i], start[i]);
    }
    EXPECT_EQ(start, Comp::anglesToVec4dd(s.storedTrafo));
    EXPECT_TRUE(comp.testResult(Kr_1_1::SmartPtr<const SeamLineCorrectionField>(field.get())));
    const auto angles = field->getAttrValue<std::vector<Vec4>>(6);
    EXPECT_EQ(angles.size(), 10u);
    EXPECT_EQ(field->getAttrValue<std::vector<Vec3>>(5).size(), 10u);
    EXPECT_EQ(field->getAttrValue<std::vector<Vec3>>(3).size(), 10u);
    EXPECT_EQ(field->getAttrValue<std::vector<Vec3>>(4).size(), 10u);
    EXPECT_EQ(field->getAttrValue<int32_t>(2), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, SeamLineRunMain,
                         ::testing::Values(Case{0, 5e-4}, Case{0, -3e-4}, Case{1, 5e-4}, Case{1, -3e-4}, Case{2, 5e-4},
                                           Case{2, -3e-4}, Case{4, 5e-4}, Case{4, -3e-4}),
                         [](const auto& info) {
                             return "Dof" + std::to_string(info.param.dof) + (info.param.delta > 0 ? "Plus" : "Minus");
                         });

} // namespace
