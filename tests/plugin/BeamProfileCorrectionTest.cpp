// The sphere fit's beam profile correction through the operation registry, on the sphere
// scene.
#include "plugin/ScanOperations.h"
#include "synthetic/SphereCorrection.h"

#include "host/model/Models.h"
#include "host/model/PointSetFactory.h"
#include "host/model/PtDataScan.h"
#include "host/model/Selections.h"
#include "host/model/SphereFit.h"
#include "host/model/TreeObjects.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "support/LockBlocker.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using Kr_1_1::SmartPtr;
using M4 = Kr_1_1::Mat4d<double>;
using V = Kr_1_1::Vec3d<double>;

// The scene is built once for the suite and shared, while the operation moves its points in place.
// SetUp therefore writes the measured points back before each test, and tests that run the
// operation several times call SetUp again in between. Without that, a later run would start from
// points that are already corrected.
class BeamProfileCorrection : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const host::testkit::AppSettingsScope settings;
        scene = new kelvo::test::SphereScene(kelvo::test::SphereSceneOptions());
    }
    static void TearDownTestSuite()
    {
        delete scene;
        scene = nullptr;
    }
    void SetUp() override
    {
        Tz::Models::setPointSetFactory(SmartPtr<Tz::PointSetFactory>(new Tz::PointSetFactory));
        ASSERT_TRUE(Tz::registerOperations());
        // Can be looked up only after the operations are registered. The tests call it as the host
        // would, through the entry for the scan's class.
        operation = Tz::SphereFit::revertSensorResponseFunction.findFunction(Tz::Scan2DataXYZ::Class());
        ASSERT_TRUE(operation);
        // The points as measured, for each test.
        Tz::Scan2DataXYZ& s = *scene->scan->scan;
        // Filled only by the first SetUp, before an operation has touched the points. The order is
        // row by row, so the point of row r and column c is at r * sizeCols + c; with 100 columns,
        // row 2 and column 5 give 205. The restore below and moved() depend on this order.
        if (saved.empty())
            for (int r = 0; r < s.sizeRows(); ++r)
                for (int c = 0; c < s.sizeCols(); ++c)
                    saved.push_back(s.getScanPt(s.hitTest(r, c)));
        size_t i = 0;
        for (int r = 0; r < s.sizeRows(); ++r)
            for (int c = 0; c < s.sizeCols(); ++c)
                s.setScanPt(r, c, saved[i++]);
    }
    void TearDown() override
    {
        Tz::unregisterOperations();
        Tz::Models::setPointSetFactory(nullptr);
    }
    // A fit below a Sphere (below parent when given) with the truth's centre in that frame.
    SmartPtr<Tz::SphereFit> fitAt(const V& centre, double radius, Tz::Object* parent = nullptr)
    {
        // The member keeps the sphere alive after the return, since the caller holds only the fit
        // and the operation needs the frames above it. Each call replaces the sphere of the
        // previous one.
        sphere = new Tz::Sphere(0, parent);
        SmartPtr<Tz::SphereFit> f(new Tz::SphereFit());
        sphere->addChild(SmartPtr<Tz::Object>(f.get()), Tz::Object::ADD_CHILD);
        // The operation takes the centre from attribute 16 and the radius from attribute 17. The
        // centre is given in the frame of the sphere, not in that of the scan.
        f->set<V>(16, centre);
        f->set<double>(17, radius);
        return f;
    }
    SmartPtr<Tz::SelectionEntry> sphereSelection() const
    {
        // Starts with an inverted box so that the first cell sets all four bounds. The upper
        // bounds are exclusive, hence the + 1 below: cells in columns 10 to 20 give the range 10
        // to 21. The box also takes in corner cells that are not on the sphere.
        int c0 = 1 << 30, r0 = 1 << 30, c1 = 0, r1 = 0;
        for (const auto& [c, r] : scene->sphereCells)
            c0 = std::min(c0, c), r0 = std::min(r0, r), c1 = std::max(c1, c), r1 = std::max(r1, r);
        return new Tz::RectSelection(scene->scan->scan.get(), c0, r0, c1 + 1, r1 + 1);
    }
    // Points of the sphere's cells moved away from where they were measured.
    int moved() const
    {
        // Compares exactly, without a tolerance. That works because SetUp writes the saved values
        // back unchanged, so a difference can come only from the operation.
        const Tz::Scan2DataXYZ& s = *scene->scan->scan;
        int n = 0;
        for (const auto& [c, r] : scene->sphereCells)
            n += !(s.getScanPt(s.hitTest(r, c)).position() == saved[static_cast<size_t>(r) * s.sizeCols() + c].position());
        return n;
    }

    static kelvo::test::SphereScene* scene;
    static std::vector<Tz::PointSet::ScanPt> saved;
    host::testkit::AppSettingsScope settings;
    decltype(Tz::SphereFit::revertSensorResponseFunction)::Function operation{};
    SmartPtr<Tz::Object> sphere;
};
kelvo::test::SphereScene* BeamProfileCorrection::scene = nullptr;
std::vector<Tz::PointSet::ScanPt> BeamProfileCorrection::saved;

TEST_F(BeamProfileCorrection, EndToEndRadiusBias)
{
    const kelvo::test::SphereCorrectionRun one = kelvo::test::runSphereCorrection(*scene, 1);
    // Puts the measured points back so that the second run does not build on the result of the
    // first.
    SetUp();
    const kelvo::test::SphereCorrectionRun two = kelvo::test::runSphereCorrection(*scene, 2);
    ASSERT_TRUE(two.registered);
    EXPECT_EQ(two.resultCode, 0);
    EXPECT_GT(two.corrected, 1000);
    // The limits are relative to the bias before correction: a fit that was off by 0.5 mm must end
    // below 0.1 mm in the first run and below 0.05 mm in the second.
    EXPECT_LT(std::fabs(one.after.radiusBiasMm), std::fabs(one.before.radiusBiasMm) / 5.0);
    EXPECT_LT(std::fabs(two.after.radiusBiasMm), 0.05);
    EXPECT_LT(std::fabs(two.after.radiusBiasMm), std::fabs(two.before.radiusBiasMm) / 10.0);
    EXPECT_LT(two.after.centreErrorMm, 0.05);
}

TEST_F(BeamProfileCorrection, FramesOfTheSphereAndTheScan)
{
    // Identity: the truth's centre corrects the points; M a translation by t: the fit's
    // centre is taken back by t; a parent frame G is applied first.
    EXPECT_EQ(operation(fitAt(scene->centre, scene->radius).get(), sphereSelection(), M4::identity()), 0);
    // The count for the identity case is the yardstick for the following poses: the same sphere in
    // another frame has to move the same number of points.
    const int identity = moved();
    EXPECT_GT(identity, 1000);
    SetUp();
    M4 t = M4::identity();
    // Elements 12 to 14 hold the translation. The fit's centre is given as truth + t, and taking
    // it back by M = t yields the truth again.
    t[12] = 0.3, t[13] = -0.2, t[14] = 0.1;
    EXPECT_EQ(operation(fitAt(scene->centre + V(0.3, -0.2, 0.1), scene->radius).get(), sphereSelection(), t), 0);
    EXPECT_EQ(moved(), identity);
    SetUp();
    // A parent moved by -t and M = identity give the same.
    SmartPtr<Tz::Object> parent(new Tz::Transform());
    M4 back = M4::identity();
    // The same shift expressed by the parent: a centre of truth + t under a parent moved by -t
    // lies at the truth, so M can stay identity.
    back[12] = -0.3, back[13] = 0.2, back[14] = -0.1;
    parent->setTrafo(back);
    EXPECT_EQ(operation(fitAt(scene->centre + V(0.3, -0.2, 0.1), scene->radius, parent.get()).get(),
                        sphereSelection(), M4::identity()),
              0);
    EXPECT_EQ(moved(), identity);
    SetUp();
    // A singular frame: 3, nothing visited.
    M4 flat = M4::identity();
    // Clearing the third diagonal element flattens z, so the matrix has no inverse and the centre
    // cannot be carried into the scan's frame. The operation has to give up before it touches a
    // point.
    flat[10] = 0.0;
    parent->setTrafo(flat);
    // Created only now, so that the single error counted below belongs to the singular frame.
    host::testkit::LogCapture log;
    EXPECT_EQ(operation(fitAt(scene->centre, scene->radius, parent.get()).get(), sphereSelection(), M4::identity()), 3);
    EXPECT_EQ(moved(), 0);
    EXPECT_EQ(log.count(host::log::Error), 1u);
}

TEST_F(BeamProfileCorrection, RandomRigidFramesAgainstEigen)
{
    // The fit's centre placed by Eigen so that M^-1 G c' is the truth: every pose corrects the
    // points exactly as the identity does.
    EXPECT_EQ(operation(fitAt(scene->centre, scene->radius).get(), sphereSelection(), M4::identity()), 0);
    // Holds the corrected points in the order of sphereCells. The comparison further down walks
    // the same list and advances k in step, so both loops must keep that order.
    std::vector<Tz::PointSet::ScanPt> reference;
    const Tz::Scan2DataXYZ& s = *scene->scan->scan;
    for (const auto& [c, r] : scene->sphereCells)
        reference.push_back(s.getScanPt(s.hitTest(r, c)));
    // Mat4d is filled column by column: row r of column c goes to 4 * c + r. Eigen's translation
    // in column 3 thus lands in elements 12 to 14, as in the hand-made matrices above.
    const auto toM4 = [](const Eigen::Isometry3d& t) {
        M4 m = M4::identity();
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                m[static_cast<size_t>(4 * c + r)] = t.matrix()(r, c);
        return m;
    };
    // The fixed seed repeats the same poses on each run of the same build, so the pose number in a
    // failure message can be reproduced.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int i = 0; i < 3; ++i) {
        SetUp();
        Eigen::Isometry3d m = Eigen::Isometry3d::Identity(), g = Eigen::Isometry3d::Identity();
        // The axis has to be normalized because AngleAxisd expects a unit vector. The pretranslate
        // that follows applies the shift after the rotation, so a point p goes to R * p + t.
        m.rotate(Eigen::AngleAxisd(u(rng), Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized()));
        m.pretranslate(Eigen::Vector3d(u(rng), u(rng), u(rng)));
        g.rotate(Eigen::AngleAxisd(u(rng), Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized()));
        g.pretranslate(Eigen::Vector3d(u(rng), u(rng), u(rng)));
        // Solves M^-1 * G * c = truth for c, which gives c = G^-1 * M * truth. The operation has
        // to undo exactly this chain to find the sphere in the scan.
        const Eigen::Vector3d c = g.inverse() * (m * Eigen::Vector3d(scene->centre.x, scene->centre.y, scene->centre.z));
        SmartPtr<Tz::Object> parent(new Tz::Transform());
        parent->setTrafo(toM4(g));
        EXPECT_EQ(operation(fitAt(V(c.x(), c.y(), c.z()), scene->radius, parent.get()).get(), sphereSelection(), toM4(m)),
                  0);
        size_t k = 0;
        // Unlike moved(), this allows a small distance, because the rotations bring rounding into
        // the centre. The largest deviation is kept, so one badly placed point is enough to fail
        // the pose.
        double worst = 0.0;
        for (const auto& [col, row] : scene->sphereCells)
            worst = std::max(worst, static_cast<double>((s.getScanPt(s.hitTest(row, col)).position() -
                                                          reference[k++].position())
                                                             .length()));
        EXPECT_LT(worst, 1e-6) << "pose " << i;
    }
}

TEST_F(BeamProfileCorrection, ResultCodes)
{
    // The fit itself is correct in all calls of this test, so each code comes from the selection,
    // the lock or the scan.
    const SmartPtr<Tz::SphereFit> fit = fitAt(scene->centre, scene->radius);
    EXPECT_EQ(operation(fit.get(), nullptr, M4::identity()), 27);
    EXPECT_EQ(operation(fit.get(), SmartPtr<Tz::SelectionEntry>(new Tz::RectSelection()), M4::identity()), 27);
    // Wall cells only: nothing on the sphere, 48.
    EXPECT_EQ(operation(fit.get(), SmartPtr<Tz::SelectionEntry>(new Tz::RectSelection(scene->scan->scan.get(), 0, 0, 10, 10)),
                        M4::identity()),
              48);
    {
        // The lock is held only in this block. It is released before moved() reads the points of
        // the same scan.
        Tz::testsupport::LockBlocker blocker(scene->scan->scan->scan(), Tz::PtDataAccess::LOCK_EXCLUSIVE);
        EXPECT_EQ(operation(fit.get(), sphereSelection(), M4::identity()), 32769);
    }
    // Covers the four failing calls above together: none of them may have moved a point of the
    // sphere.
    EXPECT_EQ(moved(), 0);
    // A scan without the sensor's beam attributes: the visitor cannot be built, 3 and a level-3 entry.
    kelvo::test::SyntheticScanOptions plain;
    // Keeps the scan small yet larger than the 8 by 8 selection, so the failure cannot come from a
    // selection outside the scan.
    plain.columns = 64;
    plain.rows = 32;
    kelvo::test::SyntheticScan noBeam(plain);
    host::testkit::LogCapture log;
    EXPECT_EQ(operation(fit.get(), SmartPtr<Tz::SelectionEntry>(new Tz::RectSelection(noBeam.scan.get(), 0, 0, 8, 8)),
                        M4::identity()),
              3);
    EXPECT_TRUE(log.find(Kr_1_1::String(L"Invalid params in scan")));
    EXPECT_EQ(log.count(host::log::Warning), 1u);
}

} // namespace
