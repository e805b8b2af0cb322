/*
 * Runs the whole compensation on synthetic scans and checks its return code, the attributes it
 * leaves in the result field and the messages it logs. Scenes whose stored angle is off by a known
 * delta show that the search recovers the true value. Small scans without points exercise the
 * refusals that come before the search, and further runs hit the change limit, the iteration limit
 * and cancellation. A result field can be passed to a second run, which then keeps the attributes
 * describing the first one.
 */
#include "SeamLineSupport.h"

#include "host/scanner/ScannerFields.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordingProgress.h"
#include "scan/load/CancelInfo.h"
#include "host/services/Progress.h"
#include "host/scanner/ScannerViews.h"
#include "calib/angles/Scan2DataCalib.h"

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

// The four-component angle vector has no slot for degree of freedom 3, so degree 4 sits in slot 3.
unsigned vecIndex(int dof) { return dof == 4 ? 3u : static_cast<unsigned>(dof); }

struct Case {
    int dof;
    double delta;
};

class SeamLineRunMain : public ::testing::TestWithParam<Case> {};

TEST_P(SeamLineRunMain, FindsTheTrueValueOfTheOffsetDegreeOfFreedom)
{
    const Case c = GetParam();
    // The scene is built with the error in the same degree of freedom that setting 1 tells the run
    // to optimize.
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
    // The tolerance is a small part of the error put in: at least 3e-4 is wrong at the start and
    // at most 2e-5 may remain.
    EXPECT_NEAR(corrected[k], s.trueValue(), 2e-5) << "stored " << s.storedValue() << " in " << secs << " s";
    // The other three angles must come back bit for bit, hence the exact comparison.
    for (unsigned i = 0; i < 4; ++i) {
        if (i != k) {
            EXPECT_EQ(corrected[i], start[i]);
        }
    }
    EXPECT_EQ(start, Comp::anglesToVec4dd(s.storedTrafo));
    EXPECT_TRUE(comp.testResult(Kr_1_1::SmartPtr<const SeamLineCorrectionField>(field.get())));
    const auto angles = field->getAttrValue<std::vector<Vec4>>(6);
    // The angle list and the cost lists run in parallel, one entry for each candidate, so their
    // sizes must agree.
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
                             // Test names may hold only letters, digits and underscores, so the
                             // sign of delta is spelled out: Case{0, -3e-4} becomes Dof0Minus.
                             return "Dof" + std::to_string(info.param.dof) + (info.param.delta > 0 ? "Plus" : "Minus");
                         });

} // namespace

namespace {

using Tz::testsupport::seamSettings;

// A 128 x 48 scan that by default carries no points. That is enough for checks that come before
// the extraction, and keeps them quick. The object owns the synthetic scan, so it must outlive
// whatever is built from scan().
struct Small {
    std::unique_ptr<SyntheticScan> s;
    Small(bool load = false, const std::function<void(kelvo::test::SyntheticScanOptions&)>& edit = {})
    {
        kelvo::test::SyntheticScanOptions o;
        o.columns = 128;
        o.rows = 48;
        o.load = load;
        // The edit comes after the defaults, so a test can override them too.
        if (edit)
            edit(o);
        s = std::make_unique<SyntheticScan>(o);
    }
    Kr_1_1::SmartPtr<Scan2DataBase> scan() const { return testsupport::scanOf(*s); }
    ScanViewDef& view() { return *s->scan->getViewDefNonConst(); }
    int run(const std::function<void(SeamLineBasedAngularCompensationSettings&)>& edit = {})
    {
        Comp comp = testsupport::seamAnalysis(scan(), seamSettings(edit));
        return comp.run(newField());
    }
};

const wchar_t* const RUN = L"Tz::SeamLineBasedAngularCompensation::run";

TEST(SeamLineRun, Refusals)
{
    // One capture serves the whole test, so it is cleared between checks; otherwise an earlier
    // message could satisfy or spoil a later one.
    host::testkit::LogCapture log;
    {
        Small x;
        Comp comp = testsupport::seamAnalysis(x.scan());
        EXPECT_EQ(comp.run(Kr_1_1::SmartPtr<SeamLineCorrectionField>()), 27);
    }
    {
        Small x;
        // Type 9 is refused and type 10 gets past this check. Without a hardware object the type
        // is reported as -1 and refused in the same way.
        x.s->scan->hardware->setSensorType(9);
        EXPECT_EQ(x.run(), 1);
        EXPECT_TRUE(log.expectOne(5, L"Sensor type does not support seam line based compensation: 9", nullptr));
        x.s->scan->hardware->setSensorType(10);
        log.clear();
        x.run();  // on to the extraction, which has no points
        EXPECT_FALSE(log.find(L"Sensor type does not support"));
        x.s->scan->hardware = nullptr;
        EXPECT_EQ(x.run(), 1);
        EXPECT_TRUE(log.expectOne(5, L"Sensor type does not support seam line based compensation: -1", nullptr));
    }
    constexpr double DEG = M_PI / 180.0;
    // Both accepted ranges contain 180 degrees; the refused one, 10 to 170, stops short of it.
    struct Columns {
        double start, end;
        bool seam;
    } columns[] = {{0.5, 359.5, true}, {170.0, 190.0, true}, {10.0, 170.0, false}};
    for (const Columns& c : columns) {
        Small x;
        x.view().setColStartAngle(c.start * DEG);
        x.view().setColEndAngle(c.end * DEG);
        log.clear();
        x.run();
        EXPECT_EQ(log.find(L"No seam line present in scan.").has_value(), !c.seam) << c.start;
    }
    // The threshold itself still counts as a normal scan: 10.0 degrees pass, 10.5 do not. Setting
    // 26 lets an overlap scan through.
    for (const double acc : {10.0, 10.5}) {
        for (const bool overlap : {false, true}) {
            Small x;
            x.view().setColAccAngle(acc * DEG);
            log.clear();
            x.run([overlap](auto& st) { st.template set<bool>(26, overlap); });
            EXPECT_EQ(log.find(L"Detected overlap scan. Seam Line analysis will be skipped.").has_value(),
                      acc > 10.0 && !overlap);
        }
    }
    {
        // Values of 4e-6 are small enough to count as zero. The degrees of freedom from 5 upwards
        // are set to a clearly larger 0.01 to show that they have no say in this check.
        Small x(false, [](kelvo::test::SyntheticScanOptions& o) {
            for (double& p : o.parameters)
                p = 4e-6;
            for (int d = 5; d < 16; ++d)
                o.moreParameters[d] = 0.01;
        });
        // Makes sure the larger values reached the calibration; otherwise the refusal below would
        // prove nothing about them.
        ASSERT_EQ(x.s->calib->getScan2DataAngles()[D(15)], 0.01);
        log.clear();
        EXPECT_EQ(x.run(), 1);
        EXPECT_TRUE(log.expectOne(5,
                                  L"Seamline based compensation encountered all angular parameters to be 0. "
                                  L"Uncompensated scanner assumed. Correction aborted.",
                                  nullptr));
    }
    {
        Small x;
        // A missing calibration gives code 27 and a level 1 entry naming the function, unlike the
        // refusals above, which return 1 and log at level 5.
        x.s->scan->setCalib(Kr_1_1::SmartPtr<Scan2DataCalib>());
        log.clear();
        EXPECT_EQ(x.run(), 27);
        EXPECT_TRUE(log.expectOne(1, L"No calib object present.", RUN));
    }
    EXPECT_EQ(Comp::iterationLimit(0.05, 10, 0.001), 11);
    // Here the ratio of range to step overflows a double, so the limit must saturate at the
    // largest int32.
    EXPECT_EQ(Comp::iterationLimit(1e300, 1, 1e-300), INT32_MAX);
}

TEST(SeamLineRun, LimitsCancelsAndProgress)
{
    const SyntheticScan& s = testsupport::seamRoom(5e-4, 0);
    host::testkit::LogCapture log;
    {
        // The allowed change of 1e-4 is smaller than the 5e-4 error in the scene, so the true
        // value is out of reach and the run gives up with 1.
        Comp comp = testsupport::seamAnalysis(testsupport::scanOf(s), seamSettings([](auto& st) {
            st.template set<double>(25, 1e-4);
        }));
        EXPECT_EQ(comp.run(newField()), 1);
        EXPECT_TRUE(log.find(L"Seamlinebased compensation aborted after parameter change is larger than maximum "
                             L"allowed parmaeter change: "));
    }
    {
        const auto progress = std::make_shared<host::testkit::RecordingProgress>();
        // Four candidates can never leave two neighbours on each side of the best one, so no
        // iteration is accepted as final and the run goes on to its limit. A minimum of 1 is
        // needed too, because the constructor wants more points than twice the minimum.
        Comp comp = testsupport::seamAnalysis(testsupport::scanOf(s), seamSettings([](auto& st) {
            st.template set<int32_t>(4, 4);
            st.template set<int32_t>(6, 1);
        }), progress);
        log.clear();
        EXPECT_EQ(comp.run(newField()), 1);
        EXPECT_TRUE(log.expectOne(1, L"Seamlinebased compensation aborted after too many iterations. Max iterations: 19", RUN));
        // Progress has to reach 1.0 even when the run fails.
        ASSERT_FALSE(progress->fractions().empty());
        EXPECT_NEAR(progress->fractions().back(), 1.0, 1e-9);
    }
    {
        // Cancelled once the run wrote its start angles: after the extraction, before the search.
        const auto field = newField();
        // The callback watches the field through a raw pointer; field is declared before comp and
        // stays alive throughout the run.
        const SeamLineCorrectionField* f = field.get();
        Comp comp = testsupport::seamAnalysis(testsupport::scanOf(s), seamSettings(), nullptr,
                                              std::make_shared<CancelInfo>([f] { return f->getAttr<Vec4>(7) != nullptr; }));
        log.clear();
        EXPECT_EQ(comp.run(field), 24);
        EXPECT_TRUE(log.expectOne(1, L"Seam line correction was aborted.", RUN));
    }
    {
        // Cancelled once the search is under way.
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        // The progress callback raises the flag and the cancel callback reads it. Both hold the
        // shared pointer, so the flag lives as long as either does, and it is atomic because the
        // search uses workers.
        const auto progress = std::make_shared<Progress>([cancelled](double p) {
            if (p >= 0.55)
                cancelled->store(true);
        });
        Comp comp = testsupport::seamAnalysis(testsupport::scanOf(s), seamSettings(), progress,
                                              std::make_shared<CancelInfo>([cancelled] { return cancelled->load(); }));
        log.clear();
        EXPECT_EQ(comp.run(newField()), 24);
        // Either wording will do, since the test does not fix which step notices the cancellation
        // first.
        EXPECT_TRUE(log.find(L"SeamLineCorrection encountered error: 24") ||
                    log.find(L"Seam line correction encoutered error: 24"));
    }
}

TEST(SeamLineRun, FirstRunAttributesOnceAndAStoredEstimateConvergesAtOnce)
{
    const SyntheticScan& s = testsupport::seamRoom(5e-4, 0);
    Comp comp = testsupport::seamAnalysis(testsupport::scanOf(s));
    const auto field = newField();
    ASSERT_EQ(comp.run(field), 0);
    EXPECT_TRUE(field->getAttrValue<bool>(13));
    EXPECT_EQ(field->getAttrValue<int32_t>(14), s.calib->getCalibVersion());
    const Vec4 first = field->getAttrValue<Vec4>(12);
    EXPECT_EQ(first, Comp::anglesToVec4dd(s.storedTrafo));
    // A second run on a scan that carries the estimate: the first run's angles stay, and the
    // search ends in its first (fine) iteration: the candidates lie within +-5 fine steps.
    kelvo::test::SyntheticScanOptions o;
    // The delta is the error left over by the first run, so the new scan starts from the first
    // estimate rather than from the original 5e-4 offset.
    o.delta = field->getAttrValue<Vec4>(8)[0] - s.trueValue();
    const SyntheticScan again(o);
    Comp comp2 = testsupport::seamAnalysis(testsupport::scanOf(again));
    // The same field goes in again on purpose: attribute 12 is already set and must survive.
    ASSERT_EQ(comp2.run(field), 0);
    EXPECT_EQ(field->getAttrValue<Vec4>(12), first);
    // The extra half step leaves room for rounding. A rough iteration would spread the candidates
    // wider and fail here.
    for (const Vec4& a : field->getAttrValue<std::vector<Vec4>>(6))
        EXPECT_LE(std::fabs(a[0] - again.storedValue()), 5.5 * comp2.fineSearchStepWidth);
}

// Repeats the check for degree of freedom 0 on a scan of 1800 columns and 750 rows, with the same
// 2e-5 tolerance.
TEST(SeamLineRun, FullSizeSceneOfDofZero)
{
    kelvo::test::SyntheticScanOptions o;
    o.columns = 1800;
    o.rows = 750;
    o.delta = 5e-4;
    const SyntheticScan s(o);
    Comp comp = testsupport::seamAnalysis(testsupport::scanOf(s));
    const auto field = newField();
    ASSERT_EQ(comp.run(field), 0);
    EXPECT_NEAR(field->getAttrValue<Vec4>(8)[0], s.trueValue(), 2e-5);
    EXPECT_TRUE(comp.testResult(Kr_1_1::SmartPtr<const SeamLineCorrectionField>(field.get())));
}

} // namespace
