#pragma once
// Where the laser beam really goes for given encoder angles when the scanner's axes are
// slightly misaligned: the sensor tilted against its nominal direction, the mirror tilted on its
// axis, the mirror surface not exactly at 45 degrees. Serves older angular calibrations that
// carry only four adjustments (mirror, mirror axis, vertical and horizontal laser).
//
// The parameters are also attributes (tokens 1 to 6); the computations use the values cached
// in members, which setValues fills directly and prepare fills from the attributes. The
// transforms and compensate only read those values and may run on several threads at once.
#include "bus/ScanHalf.h"

#include "host/base/Mat4d.h"
#include "host/base/Polar3d.h"
#include "host/base/TzClass.h"
#include "host/base/Vec.h"
#include "host/model/AttrContainer.h"
#include "host/model/Attribute.h"
#include "host/model/AttrTypes.h"

#include <cstdint>

namespace Tz {

class Scan2DataCalib;

class TzAxisMisalignmentCompensation : public AttrContainer {
public:
    // "Version", "MirrorSurface" and the four misalignments (tokens 1 to 6), then the closing
    // row (token 7); built when the library loads, before any instance needs it.
    static const AttrDefinition attrDefs[7];
    enum AttrToken : uint32_t {
        VERSION = 1,
        MIRROR_SURFACE = 2,
        BASE_MIRROR_MISALIGNMENT = 3,
        BASE_SENSOR_MISALIGNMENT = 4,
        MIRROR_MISALIGNMENT = 5,
        SENSOR_MISALIGNMENT = 6,
    };

    class ClassCreator : public Kr_1_1::TzClass {
    public:
        using Kr_1_1::TzClass::TzClass;
        // The registry makes none (see duplicate).
        Kr_1_1::BaseNode* create() const override { return nullptr; }
        void initStatics() const override { TzAxisMisalignmentCompensation::initStatics(); }
        void clearStatics() const override { TzAxisMisalignmentCompensation::clearStatics(); }
    };

    static const Kr_1_1::TzClass* Class();
    const Kr_1_1::TzClass* getClassType() const override;

    // polarPrototype (not owned; may be null): compensate makes its working points through its
    // createEmpty, so that the result follows the prototype's angle convention.
    TzAxisMisalignmentCompensation(Polar3d<double>* polarPrototype, Kr_1_1::CreateType type,
                                   const TzAxisMisalignmentCompensation* source);
    ~TzAxisMisalignmentCompensation() override;

    int getLastHardCodedAttrToken() const override { return 6; }
    // A container of this class (create type 0, no polar prototype) initialised from this one.
    AttrContainer* duplicate(Kr_1_1::CreateType type = Kr_1_1::CREATE_DEFAULT) const override;
    // The host container's init and the attributes of the definition table, under a block of
    // observer updates; without a source, "Version" is then set to 1.
    void init(Kr_1_1::CreateType type, const AttrContainer* source) override;
    uint32_t getAttrToken(const Kr_1_1::String& name) const override;
    Kr_1_1::String getAttrName(uint32_t token) const override;
    const AttrDefinition* getAttrDefinition(uint32_t token) const override;

    // The key table and the definition map of the class (built on first use when not yet
    // built); clearStatics frees them.
    static void initStatics();
    static void clearStatics();
    // attrDefs (closed by its end row).
    static const AttrDefinition* getAttrDefinitionTable() { return attrDefs; }

    // prepare when not prepared, then the cached version.
    int getVersion();

    // mirrorSurface = mirrorAdj; both base records none; mirror record angle mirrorAxisAdj about
    // x; sensor record Rot(z, -horLaserAdj) Rot(x, vertLaserAdj - mirrorAxisAdj). Always true.
    bool setValues(double mirrorAdj, double mirrorAxisAdj, double vertLaserAdj, double horLaserAdj);
    // The four adjustments of the calibration; false (nothing changes) for null.
    bool setValues(const Scan2DataCalib* calib);

    // The compensation transform for (phi, theta) of a scan half.
    void calcCompensationTrafo(const Kr_1_1::SVec2d<double>& angles, ScanHalf half, Kr_1_1::Mat4d<double>& out) const;
    void calcCompensationTrafo_deprecated(const Kr_1_1::SVec2d<double>& angles, ScanHalf half,
                                          Kr_1_1::Mat4d<double>& out) const
    {
        calcCompensationTrafo(angles, half, out);
    }
    // The same transform for encoder angles (a, b).
    void calcCompensationTrafoEncAngles(const Kr_1_1::SVec2d<double>& encAngles, Kr_1_1::Mat4d<double>& out) const;

    // The compensated beam direction of encoder angles (a, b) as polar angles (phi, theta); both
    // forms of the transform are checked against each other (a mismatch is logged).
    Kr_1_1::SVec2d<double> compensate(Kr_1_1::SVec2d<double> encAngles) const;
    // The same for (phi, theta) of a scan half.
    Kr_1_1::SVec2d<double> compensate(Kr_1_1::SVec2d<double> angles, ScanHalf half) const;

    // Unit axis and angle in [0, pi] of the rotation block of m; the identity gives axis
    // (1, 0, 0) and angle 0.
    static AxisAngle rotationToAxisAngle(const Kr_1_1::Mat4d<double>& m);

    bool isPrepared() const noexcept { return prepared_; }
    double getMirrorSurface() const noexcept { return mirrorSurface_; }
    const AxisAngle& getBaseMirrorMisalignment() const noexcept { return baseMirrorMisalignment_; }
    const AxisAngle& getBaseSensorMisalignment() const noexcept { return baseSensorMisalignment_; }
    const AxisAngle& getMirrorMisalignment() const noexcept { return mirrorMisalignment_; }
    const AxisAngle& getSensorMisalignment() const noexcept { return sensorMisalignment_; }

protected:
    // Create type 0, no source, no prototype.
    TzAxisMisalignmentCompensation();
    // Reads attributes 1 to 6 into the cached values (missing ones as zero).
    void prepare();

private:
    void buildTrafo(double headAngle, double mirrorAngle, Kr_1_1::Mat4d<double>& out) const;
    // The rotations of the cached values, which do not change from one transform to the next;
    // made where those values are set and used while they still match them.
    struct FixedRotations {
        double mirrorSurface = 0.0;
        AxisAngle mirror, baseMirror, sensor, baseSensor;
        Kr_1_1::Mat4d<double> x, m, bm, s, bs;
        bool valid = false;
    };
    void makeFixedRotations();
    bool fixedRotationsMatch() const noexcept;
    Kr_1_1::SVec2d<double> directionAngles(const Kr_1_1::Mat4d<double>& trafo) const;

    bool prepared_ = false;
    Polar3d<double>* polarPrototype_ = nullptr;
    int32_t version_ = 0;
    double mirrorSurface_ = 0.0;
    AxisAngle baseMirrorMisalignment_{1.0, 0.0, 0.0, 0.0};
    AxisAngle baseSensorMisalignment_{1.0, 0.0, 0.0, 0.0};
    AxisAngle mirrorMisalignment_{1.0, 0.0, 0.0, 0.0};
    AxisAngle sensorMisalignment_{1.0, 0.0, 0.0, 0.0};
    FixedRotations fixed_;
};

} // namespace Tz
