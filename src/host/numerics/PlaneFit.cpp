/*
 * Fits a plane to selected scan points and stores it as a Plane object with a PlaneFit child.
 * createFitTo collects the points, moves them into the project frame, calls fit for the geometry
 * and writes the result into attributes. The normal lives on the plane, while centroid and
 * deviation live on the child, so a transformation has to update both objects.
 */
#include "host/numerics/PlaneFit.h"

#include "host/base/Faults.h"
#include "host/model/AttrValues.h"
#include "host/model/PointSet.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanPtVisitor.h"

#include <Eigen/Dense>

#include <cmath>
#include <new>

TZ_HOST_CLASS_DEFINE(Tz::PtReference, Tz::Object, "VuVaz2")
TZ_HOST_CLASS_DEFINE(Tz::Plane, Tz::Object, "VuVaz2")
TZ_HOST_CLASS_DEFINE(Tz::PlaneFit, Tz::Object, "VuVaz2")

namespace Tz {
namespace {

const AttrDefinition kPlaneAttributes[] = {
    {Plane::ATTR_NORMAL, Kr_1_1::String(L"Normal"), ATTR_VEC3D, 0, nullptr},
    {Plane::ATTR_NORMAL + 1, Kr_1_1::String(), ATTR_END, 1},
};
const AttrDefinition kFitAttributes[] = {
    {PlaneFit::ATTR_DEVIATION, Kr_1_1::String(L"Deviation"), ATTR_DOUBLE, 0, "0"},
    {PlaneFit::ATTR_POINT, Kr_1_1::String(L"Point"), ATTR_VEC3D, 0, nullptr},
    {PlaneFit::ATTR_POINT + 1, Kr_1_1::String(), ATTR_END, 1},
};

// Gathers the visited points as doubles, leaving out those with a null position. The using
// declaration keeps the base's other visit overloads from being hidden.
class Collect : public ScanPtVisitor {
public:
    using ScanPtVisitor::visit;
    int visit(const FloatPoint& p) override
    {
        if (!p.isNullPosition())
            points.emplace_back(static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z));
        return 0;
    }
    std::vector<Kr_1_1::Vec3d<double>> points;
};

} // namespace

Plane::Plane(int createType) : Object(createType) { createAttributes(kPlaneAttributes); }

void Plane::applyTrafo(const Kr_1_1::Mat4d<double>& m)
{
    // Normalised again because m may contain a scale.
    setNormal(m.transformVector(getNormal()).normalized());
    for (size_t i = 0; i < getNumChildren(); ++i)
        if (auto* f = dynamic_cast<PlaneFit*>(getChild(i).get()))
            f->set<Kr_1_1::Vec3d<double>>(PlaneFit::ATTR_POINT, m.transformPoint(f->getPoint()));
}

PlaneFit::PlaneFit(int createType) : Object(createType) { createAttributes(kFitAttributes); }

bool PlaneFit::fit(const std::vector<Kr_1_1::Vec3d<double>>& points, const Kr_1_1::Vec3d<double>& viewpoint,
                   Result& out)
{
    if (points.size() < 3)
        return false;
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const auto& p : points)
        mean += Eigen::Vector3d(p.x, p.y, p.z);
    mean /= static_cast<double>(points.size());
    // Left as a plain sum of outer products; the division by the number of points comes with the
    // RMS.
    Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
    for (const auto& p : points) {
        const Eigen::Vector3d d = Eigen::Vector3d(p.x, p.y, p.z) - mean;
        cov += d * d.transpose();
    }
    // Singular values come in descending order, so column 2 of U is the direction of least spread,
    // which is the plane's normal.
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(cov, Eigen::ComputeFullU);
    const Eigen::Vector3d s = svd.singularValues();
    // Collinear (or coincident) points span no plane.
    if (!(s(1) > 1e-12 * std::max(s(0), 1e-300)))
        return false;
    Eigen::Vector3d n = svd.matrixU().col(2);
    // The sign from the decomposition is arbitrary. For a plane at z = 2 seen from the origin, (0,
    // 0, 1) gives a product of -2 and is flipped to (0, 0, -1).
    if (n.dot(Eigen::Vector3d(viewpoint.x, viewpoint.y, viewpoint.z) - mean) < 0.0)
        n = -n;
    out.centroid = Kr_1_1::Vec3d<double>(mean.x(), mean.y(), mean.z());
    out.normal = Kr_1_1::Vec3d<double>(n.x(), n.y(), n.z());
    // s(2) is the sum of squared distances to the plane: four points each 0.01 off give 0.0004,
    // and sqrt(0.0004 / 4) = 0.01.
    out.rms = std::sqrt(std::max(s(2), 0.0) / static_cast<double>(points.size()));
    return true;
}

Kr_1_1::SmartPtr<Plane> PlaneFit::createFitTo(const PtReference& reference, Kr_1_1::SmartPtr<Plane> plane)
{
    const Kr_1_1::SmartPtr<SelectionEntry>& selection = reference.getSelection();
    if (!selection)
        return nullptr;
    if (host::faults().hit("planefit.fit"))
        throw std::bad_alloc();
    Collect collect;
    selection->visit(collect, true);
    // Stays the identity when the selection has no point set or the set has no container.
    Kr_1_1::Mat4d<double> toProject = Kr_1_1::Mat4d<double>::identity();
    if (const PointSet* set = selection->getPointSet())
        if (const PtSetObject* object = set->getContainer())
            toProject = object->calcTrafoTo(nullptr);
    for (auto& p : collect.points)
        p = toProject.transformPoint(p);
    Result r;
    // The translation is where the scan's own origin lands in the project frame, so it serves as
    // the viewpoint.
    if (!fit(collect.points, toProject.getTranslation(), r))
        return nullptr;
    // Created only after the fit succeeded; until here a plane passed in is unchanged.
    if (!plane)
        plane = new Plane();
    plane->setNormal(r.normal);
    Kr_1_1::SmartPtr<Object> f(new PlaneFit());
    f->set<double>(ATTR_DEVIATION, r.rms);
    f->set<Kr_1_1::Vec3d<double>>(ATTR_POINT, r.centroid);
    if (!plane->addChild(f, ADD_CHILD))
        return nullptr;
    return plane;
}

PlaneFit* PlaneFit::getActiveIn(const Plane* plane, bool)
{
    if (!plane)
        return nullptr;
    // Counts down with an unsigned index: the test comes before the decrement, so index 0 is
    // visited and an empty list ends at once.
    for (size_t i = plane->getNumChildren(); i-- > 0;)
        if (auto* f = dynamic_cast<PlaneFit*>(plane->getChild(i).get()))
            return f;
    return nullptr;
}

} // namespace Tz
