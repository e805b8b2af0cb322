/*
 * Turns encoder angles or scan-half angles into a beam direction by multiplying a chain of 4x4
 * rotations and sending a fixed direction vector through the product. The parameters enter through
 * setValues or, from the attributes, through prepare; both end in makeFixedRotations, which stores
 * the factors that do not depend on the angles. The const calculations do not call prepare, so
 * until one of the two has run they compute with the zero misalignments of the member defaults.
 * Both angle forms meet in buildTrafo, and directionAngles reads the polar angles off its matrix.
 * Attribute lookups go through tables shared by the whole class, built on demand under one mutex.
 */
#include "calib/angles/TzAxisMisalignmentCompensation.h"

#include "calib/angles/AnglesLog.h"
#include "calib/angles/Scan2DataCalib.h"
#include "core/RigidTrafo.h"
#include "core/GeometryHelpers.h"
#include "core/LibraryModule.h"

#include "host/base/KeyTable.h"
#include "host/model/AttrValues.h"
#include "host/model/Observer.h"

#include <Eigen/Geometry>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

namespace Tz {

namespace {

constexpr double PI = std::numbers::pi;
constexpr const char* SOURCE = "TzAxisMisalignmentCompensation";

// Either pointer may be null, before the first use or after clearStatics; buildStatics tests them
// one by one. The map points into the static attrDefs table and owns none of the definitions.
struct ClassStatics {
    std::unique_ptr<KeyTable> keyTable;
    std::unique_ptr<std::map<uint32_t, const AttrDefinition*>> definitions;
};

std::mutex& staticsMutex()
{
    // A function-local static is constructed on the first call, so the lock is usable even while
    // other static objects are still being initialised.
    static std::mutex m;
    return m;
}

ClassStatics& statics()
{
    static ClassStatics s;
    return s;
}

// Builds what is missing; the caller holds the mutex.
void buildStatics(ClassStatics& s)
{
    const auto& rows = TzAxisMisalignmentCompensation::attrDefs;
    if (!s.keyTable) {
        std::vector<std::string> names;
        for (const auto& row : rows) {
            if (row.name.isNull())
                break;
            names.push_back(row.name.toUtf8());
        }
        // The entries are built in a second loop because they hold c_str() pointers into names.
        // Growing names after taking them could move the strings and leave the pointers dangling.
        std::vector<KeyTableEntry> entries;
        for (std::size_t i = 0; i < names.size(); ++i)
            entries.push_back({rows[i].index, names[i].c_str()});
        // The closing entry has a null key and the next free token: after six named rows, 6 + 1 =
        // 7.
        entries.push_back({static_cast<uint32_t>(entries.size() + 1), nullptr});
        s.keyTable = std::make_unique<KeyTable>(entries.data());
    }
    if (!s.definitions) {
        s.definitions = std::make_unique<std::map<uint32_t, const AttrDefinition*>>();
        const AttrDefinition* table = TzAxisMisalignmentCompensation::getAttrDefinitionTable();
        // The scan stops at the closing row's null name or at the array's end, whichever comes
        // first. Should two rows share an index, emplace keeps the first.
        for (std::size_t i = 0; i < std::size(rows) && !table[i].name.isNull(); ++i)
            s.definitions->emplace(table[i].index, &table[i]);
    }
}

// Runs f on the class statics, building them first when needed.
template <class F>
auto withStatics(F&& f)
{
    // The lock is held while f runs. The mutex is not recursive, so f must not call withStatics or
    // clearStatics again. The plain auto return type hands results back by value, not as
    // references into tables that clearStatics could free.
    std::lock_guard lock(staticsMutex());
    ClassStatics& s = statics();
    buildStatics(s);
    return f(s);
}

Kr_1_1::Mat4d<double> rotation(const AxisAngle& r)
{
    Kr_1_1::Mat4d<double> m = Kr_1_1::Mat4d<double>::identity();
    setRotationAxisAngle4d(m, r);
    return m;
}

} // namespace

AttrContainer* TzAxisMisalignmentCompensation::duplicate(Kr_1_1::CreateType type) const
{
    // The new object starts with default cached values and prepared_ false. CREATE_NO_SOURCE turns
    // the source into null, so init takes its branch without a source and sets the version to 1.
    auto* c = new TzAxisMisalignmentCompensation();
    c->init(type, type == Kr_1_1::CREATE_NO_SOURCE ? nullptr : this);
    return c;
}

const Kr_1_1::TzClass* TzAxisMisalignmentCompensation::Class()
{
    static const ClassCreator record("TzAxisMisalignmentCompensation", AttrContainer::Class(), libraryModule(), 0);
    return &record;
}

const Kr_1_1::TzClass* TzAxisMisalignmentCompensation::getClassType() const
{
    return Class();
}

TzAxisMisalignmentCompensation::TzAxisMisalignmentCompensation() : TzAxisMisalignmentCompensation(nullptr, Kr_1_1::CREATE_DEFAULT, nullptr) {}

// The source goes to the base class alone; attributes are created by a separate init call, as in
// duplicate. The prototype must outlive this object, since the bare pointer is used in every
// directionAngles call.
TzAxisMisalignmentCompensation::TzAxisMisalignmentCompensation(Polar3d<double>* polarPrototype,
                                                               Kr_1_1::CreateType type,
                                                               const TzAxisMisalignmentCompensation* source)
    : AttrContainer(type, source), polarPrototype_(polarPrototype)
{
}

TzAxisMisalignmentCompensation::~TzAxisMisalignmentCompensation() = default;

void TzAxisMisalignmentCompensation::initStatics()
{
    withStatics([](ClassStatics&) { return 0; });
}

void TzAxisMisalignmentCompensation::clearStatics()
{
    // Takes the same lock as withStatics, so the tables cannot vanish in the middle of a lookup. A
    // later lookup builds them again.
    std::lock_guard lock(staticsMutex());
    statics().keyTable.reset();
    statics().definitions.reset();
}

void TzAxisMisalignmentCompensation::init(Kr_1_1::CreateType type, const AttrContainer* source)
{
    {
        // The inner scope ends the observer block before the version is set below.
        BlockUpdateObservers block(this);
        AttrContainer::init(type, source);
        createAttributes(getAttrDefinitionTable(), type, source);
    }
    if (!source)
        if (auto* version = getAttr<int32_t>(VERSION))
            version->setValue(1);
}

uint32_t TzAxisMisalignmentCompensation::getAttrToken(const Kr_1_1::String& name) const
{
    // Names of this class win over those of the base class. The base lookup runs after the lock
    // has been released.
    const uint32_t token = withStatics([&](ClassStatics& s) { return s.keyTable->keyToToken(name); });
    return token != KeyTable::NO_TOKEN ? token : AttrContainer::getAttrToken(name);
}

Kr_1_1::String TzAxisMisalignmentCompensation::getAttrName(uint32_t token) const
{
    Kr_1_1::String name = withStatics([&](ClassStatics& s) { return s.keyTable->tokenToKey(token); });
    return name.isNull() ? AttrContainer::getAttrName(token) : name;
}

const AttrDefinition* TzAxisMisalignmentCompensation::getAttrDefinition(uint32_t token) const
{
    // The returned pointer stays valid after clearStatics, because it refers to the static table
    // and not to the map.
    const AttrDefinition* def = withStatics([&](ClassStatics& s) -> const AttrDefinition* {
        const auto it = s.definitions->find(token);
        return it != s.definitions->end() ? it->second : nullptr;
    });
    return def ? def : AttrContainer::getAttrDefinition(token);
}

void TzAxisMisalignmentCompensation::prepare()
{
    version_ = attrIntValue(getAttribute(VERSION));
    mirrorSurface_ = attrDoubleValue(getAttribute(MIRROR_SURFACE));
    baseMirrorMisalignment_ = attrValueRef<AxisAngle>(getAttribute(BASE_MIRROR_MISALIGNMENT));
    baseSensorMisalignment_ = attrValueRef<AxisAngle>(getAttribute(BASE_SENSOR_MISALIGNMENT));
    mirrorMisalignment_ = attrValueRef<AxisAngle>(getAttribute(MIRROR_MISALIGNMENT));
    sensorMisalignment_ = attrValueRef<AxisAngle>(getAttribute(SENSOR_MISALIGNMENT));
    // Has to follow the reads above, as it builds its matrices from the members they fill.
    makeFixedRotations();
    prepared_ = true;
}

int TzAxisMisalignmentCompensation::getVersion()
{
    if (!prepared_)
        prepare();
    return version_;
}

bool TzAxisMisalignmentCompensation::setValues(const Scan2DataCalib* calib)
{
    if (!calib)
        return false;
    return setValues(calib->getMirrorAdjustment(), calib->getMirrorAxisAdjustment(), calib->getVertLaserAdjustment(),
                     calib->getHorLaserAdjustment());
}

bool TzAxisMisalignmentCompensation::setValues(double mirrorAdj, double mirrorAxisAdj, double vertLaserAdj,
                                               double horLaserAdj)
{
    // Writes the cached members and leaves the attributes alone; a later prepare would replace
    // these values with the attribute values.
    mirrorSurface_ = mirrorAdj;
    baseMirrorMisalignment_ = baseSensorMisalignment_ = AxisAngle(1.0, 0.0, 0.0, 0.0);
    mirrorMisalignment_ = AxisAngle(1.0, 0.0, 0.0, mirrorAxisAdj);
    Kr_1_1::Mat4d<double> sensor = Kr_1_1::Mat4d<double>::identity();
    // The mirror record turns about x too and stands before the sensor record in the product, so
    // its angle is subtracted here. With mirrorAxisAdj 0.001, vertLaserAdj 0.003 and horLaserAdj
    // 0, the sensor gets 0.002 and both together turn by 0.003.
    setRotationFromAngles(sensor, Kr_1_1::Vec3d<double>(vertLaserAdj - mirrorAxisAdj, 0.0, -horLaserAdj));
    sensorMisalignment_ = rotationToAxisAngle(sensor);
    makeFixedRotations();
    prepared_ = true;
    return true;
}

void TzAxisMisalignmentCompensation::makeFixedRotations()
{
    // The parameters are stored beside the matrices as a key, which fixedRotationsMatch compares
    // with the members. A new parameter in the chain needs its place in the key as well, or stale
    // matrices would be used.
    FixedRotations& f = fixed_;
    f.mirrorSurface = mirrorSurface_;
    f.mirror = mirrorMisalignment_;
    f.baseMirror = baseMirrorMisalignment_;
    f.sensor = sensorMisalignment_;
    f.baseSensor = baseSensorMisalignment_;
    f.x = rotation(AxisAngle(1.0, 0.0, 0.0, -0.75 * PI - mirrorSurface_));
    f.m = rotation(mirrorMisalignment_);
    f.bm = rotation(baseMirrorMisalignment_);
    f.s = rotation(sensorMisalignment_);
    f.bs = rotation(baseSensorMisalignment_);
    f.valid = true;
}

bool TzAxisMisalignmentCompensation::fixedRotationsMatch() const noexcept
{
    const FixedRotations& f = fixed_;
    // The comparison is exact, without tolerance, and changes nothing, so concurrent transforms
    // can call it. A NaN mirrorSurface_ never matches and sends buildTrafo down its slower branch.
    return f.valid && f.mirrorSurface == mirrorSurface_ && f.mirror == mirrorMisalignment_ &&
           f.baseMirror == baseMirrorMisalignment_ && f.sensor == sensorMisalignment_ &&
           f.baseSensor == baseSensorMisalignment_;
}

AxisAngle TzAxisMisalignmentCompensation::rotationToAxisAngle(const Kr_1_1::Mat4d<double>& m)
{
    // Copies the upper left 3x3 block; a translation in m has no effect on the result.
    Eigen::Matrix3d r;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            r(row, col) = m(static_cast<std::size_t>(row), static_cast<std::size_t>(col));
    const Eigen::AngleAxisd aa(r);
    return AxisAngle(aa.axis().x(), aa.axis().y(), aa.axis().z(), aa.angle());
}

// out = (W H)^-1 C W S BS with W = X Y M BM, H = Rot(z, headAngle), Y = Rot(y, mirrorAngle),
// X = Rot(x, -3 pi/4 - mirrorSurface) and C = diag(-1, -1, 1, 1).
void TzAxisMisalignmentCompensation::buildTrafo(double headAngle, double mirrorAngle, Kr_1_1::Mat4d<double>& out) const
{
    const auto h = rotation(AxisAngle(0.0, 0.0, 1.0, headAngle));
    const auto y = rotation(AxisAngle(0.0, 1.0, 0.0, mirrorAngle));
    // C is a half turn about z. Between the inverse of W and W it becomes a half turn about an
    // axis that follows the mirror.
    Kr_1_1::Mat4d<double> c = Kr_1_1::Mat4d<double>::identity();
    c(0, 0) = c(1, 1) = -1.0;
    // The same products in the same order either way, so the same bits.
    if (fixedRotationsMatch()) {
        const FixedRotations& f = fixed_;
        const auto w = f.x * y * f.m * f.bm;
        // W is needed again on the right of C, so the product with H gets its own matrix, which is
        // then inverted in place. The rigid inverse suffices because the factors are pure
        // rotations.
        Kr_1_1::Mat4d<double> wh = w * h;
        invertRigidTrafo4d(wh);
        out = wh * c * w * f.s * f.bs;
        return;
    }
    // Reached when the stored matrices are absent or belong to other parameters. It builds the
    // same factors locally instead of refreshing fixed_, which would be a write during a const
    // call. A change to the chain has to be made in both branches.
    const auto x = rotation(AxisAngle(1.0, 0.0, 0.0, -0.75 * PI - mirrorSurface_));
    const auto w = x * y * rotation(mirrorMisalignment_) * rotation(baseMirrorMisalignment_);
    Kr_1_1::Mat4d<double> wh = w * h;
    invertRigidTrafo4d(wh);
    out = wh * c * w * rotation(sensorMisalignment_) * rotation(baseSensorMisalignment_);
}

void TzAxisMisalignmentCompensation::calcCompensationTrafo(const Kr_1_1::SVec2d<double>& angles, ScanHalf half,
                                                           Kr_1_1::Mat4d<double>& out) const
{
    // Any value other than FIRST_SCAN_HALF counts as the second half.
    const bool second = half != FIRST_SCAN_HALF;
    // In the second half a positive head angle is taken back by PI, while zero and negative ones
    // stay. For example (1.25 PI, 0.25 PI) becomes head angle 0.25 PI and mirror angle 1.25 PI.
    const double phi = second && angles.x > 0.0 ? angles.x - PI : angles.x;
    const double theta = second ? 1.5 * PI - angles.y : angles.y + 0.5 * PI;
    buildTrafo(phi, theta, out);
}

void TzAxisMisalignmentCompensation::calcCompensationTrafoEncAngles(const Kr_1_1::SVec2d<double>& encAngles,
                                                                    Kr_1_1::Mat4d<double>& out) const
{
    buildTrafo(encAngles.x, encAngles.y, out);
}

// The laser direction through the transform, as polar angles in the convention of the
// prototype (or of the host's polar point). The working point is local, so that concurrent
// calls share nothing.
Kr_1_1::SVec2d<double> TzAxisMisalignmentCompensation::directionAngles(const Kr_1_1::Mat4d<double>& trafo) const
{
    // The transform has no translation, so a direction can pass through it as a point. Without
    // misalignments, angles (0, 0) of the first half give mirror angle 0.5 PI and direction (1, 0,
    // 0).
    const Kr_1_1::Vec3d<double> d = trafo.transformPoint(Kr_1_1::Vec3d<double>(0.0, -1.0, 0.0));
    if (polarPrototype_) {
        const std::unique_ptr<Polar3d<double>> p = polarPrototype_->createEmpty();
        p->setFromCartesian(d.x, d.y, d.z);
        return Kr_1_1::SVec2d<double>(p->y, p->z);
    }
    Polar3d<double> p;
    p.setFromCartesian(d.x, d.y, d.z);
    return Kr_1_1::SVec2d<double>(p.y, p.z);
}

Kr_1_1::SVec2d<double> TzAxisMisalignmentCompensation::compensate(Kr_1_1::SVec2d<double> encAngles) const
{
    Kr_1_1::Mat4d<double> t1, t2;
    calcCompensationTrafoEncAngles(encAngles, t1);
    const double a = encAngles.x, b = encAngles.y;
    // Expresses the encoder angles as scan-half angles that calcCompensationTrafo should turn back
    // into a and b. With a = 0.5 and b = 1.25 PI it passes (0.5 + PI, 0.25 PI), which yields 0.5
    // and 1.25 PI again. In this branch a must lie above -PI, or the sum is not positive and is
    // not taken back.
    if (b >= PI)
        calcCompensationTrafo(Kr_1_1::SVec2d<double>(a + PI, 1.5 * PI - b), SECOND_SCAN_HALF, t2);
    else
        calcCompensationTrafo(Kr_1_1::SVec2d<double>(a, b - 0.5 * PI), FIRST_SCAN_HALF, t2);
    for (int i = 0; i < 16; ++i) {
        // The detour through PI costs some rounding, so differences below 0.5e-8 round to zero and
        // pass. A NaN element counts as a mismatch.
        if (std::round((t1.m[i] - t2.m[i]) * 1e8) != 0.0) {
            angles::log(angles::LOG_ERROR,
                        Kr_1_1::String("Verification assertion in compensate() failed. Please run in Debugger"), SOURCE,
                        __LINE__, "Tz::TzAxisMisalignmentCompensation::compensate");
            // One message per call is enough; the result is still returned, taken from the direct
            // form t1.
            break;
        }
    }
    return directionAngles(t1);
}

Kr_1_1::SVec2d<double> TzAxisMisalignmentCompensation::compensate(Kr_1_1::SVec2d<double> angles, ScanHalf half) const
{
    Kr_1_1::Mat4d<double> t;
    calcCompensationTrafo(angles, half, t);
    return directionAngles(t);
}

} // namespace Tz
