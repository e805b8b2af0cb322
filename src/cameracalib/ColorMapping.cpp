/*
 * Provides the colour mapping node's runtime class, attribute lookup and lifetime, and the
 * operation through which the host maps a picture of a scan. The attribute tables sit in one
 * shared static that initStatics builds and clearStatics empties; the lookups ask it first and
 * fall back to AttrContainer. The registered operation checks the scan's hardware under the scan's
 * write lock and then runs calcMatrix on a temporary node.
 */
#include "cameracalib/ColorMapping.h"

#include "core/AttrTableStatics.h"
#include "core/OperationRegistration.h"
#include "scan/Scan2DataBase.h"
#include "scan/ScanLocks.h"

#include "host/model/AllocMain.h"
#include "host/model/Picture.h"
#include "host/model/PointSet.h"
#include "host/model/PtSetObject.h"
#include "host/model/Selections.h"
#include "host/model/TreeObjects.h"
#include "host/scanner/ScannerParam.h"

namespace Tz {

// The angle limits are in radians: this one is pi / 180, the next two are twice that.
const double ColorMapping::ALPHA_THRESHOLD = 0.01745329;
const double ColorMapping::PHI_THRESHOLD = 0.03490658;
const double ColorMapping::THETA_THRESHOLD = 0.03490658;
const double ColorMapping::POS_THRESHOLD = 0.04;
const int ColorMapping::CELLS_PER_DIR = 20;
const int ColorMapping::CUT_HIST_PERC = 5;
const int ColorMapping::MATRIX_RECALC_NUM = 3;
const int ColorMapping::MAX_CELL_POIS = 10;
const int ColorMapping::MAX_GREY = 2047;
const int ColorMapping::MAX_SHIFT_1 = 40;
const int ColorMapping::MAX_SHIFT_2 = 15;
const int ColorMapping::MIN_POI_DIST = 30;

namespace {

AttrTableStatics& classStatics()
{
    // Constructed on the first call, so it is ready however early Class() or a lookup runs while
    // the library loads.
    static AttrTableStatics s(ColorMapping::attrDefs, 2);
    return s;
}

} // namespace

// --- Runtime class ---------------------------------------------------------------------------

ColorMapping::ClassCreator::~ClassCreator()
{
    ColorMapping::clearStatics();
}

Kr_1_1::BaseNode* ColorMapping::ClassCreator::create() const
{
    // Only constructed here; the attribute and the default name are added by init.
    return new ColorMapping(false);
}

void ColorMapping::ClassCreator::initStatics() const
{
    ColorMapping::initStatics();
}

void ColorMapping::ClassCreator::clearStatics() const
{
    ColorMapping::clearStatics();
}

const Kr_1_1::TzClass* ColorMapping::Class()
{
    // The statics first, so that they outlive the record, whose destruction clears them.
    classStatics();
    static const ClassCreator record("ColorMapping", AttrContainer::Class(), theModule(), 0);
    return &record;
}

const Kr_1_1::TzClass* ColorMapping::getClassType() const
{
    return Class();
}

void ColorMapping::initStatics()
{
    classStatics().build();
}

void ColorMapping::clearStatics()
{
    classStatics().clear();
}

// --- Lifetime --------------------------------------------------------------------------------

ColorMapping::ColorMapping(bool isV6_)
    : imageSize(isV6_ ? 100 : 200), calibSwitches{1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 0}, isV6(isV6_),
      mappedCoords(std::size_t(imageSize), std::vector<Kr_1_1::SVec2d<double>>(std::size_t(imageSize)))
{
}

ColorMapping::~ColorMapping()
{
    if (logFile) {
        logFile->close();
        logFile.reset();
    }
}

void ColorMapping::init(Kr_1_1::CreateType type, const AttrContainer* source)
{
    {
        // The inner scope ends the block before setName, so a new node is named with observer
        // updates running again. The base class is initialised first, then this class's own
        // attributes are created.
        BlockUpdateObservers block(CopyRelationTable::current(), source ? this : nullptr);
        AttrContainer::init(type, source);
        createAttributes(attrDefs, type, source);
    }
    if (!source)
        setName(Class()->getName(), 0);
}

uint32_t ColorMapping::getAttrToken(const Kr_1_1::String& name) const
{
    // The node's own names win; NO_TOKEN passes the name on, so that inherited attributes stay
    // reachable.
    const uint32_t token = classStatics().attrToken(name);
    return token != KeyTable::NO_TOKEN ? token : AttrContainer::getAttrToken(name);
}

Kr_1_1::String ColorMapping::getAttrName(uint32_t token) const
{
    Kr_1_1::String name = classStatics().attrName(token);
    return name.isNull() ? AttrContainer::getAttrName(token) : name;
}

const AttrDefinition* ColorMapping::getAttrDefinition(uint32_t token) const
{
    const AttrDefinition* def = classStatics().attrDefinition(token);
    return def ? def : AttrContainer::getAttrDefinition(token);
}

void ColorMapping::addPointOfInterest(Kr_1_1::Vec3d<double> position, Kr_1_1::String name) const
{
    if (!ptSetObject)
        return;
    // The smart pointer holds the point set until the function returns, while its container is
    // used through a plain pointer.
    const Kr_1_1::SmartPtr<PointSet> pointSet = ptSetObject->getPointSet();
    PtSetObject* scanObject = pointSet ? pointSet->getContainer() : nullptr;
    if (!scanObject)
        return;
    Kr_1_1::SmartPtr<Point3d> point(new Point3d());
    point->init(3, nullptr);
    point->setName(name, 0);
    point->set<Kr_1_1::Vec3d<double>>(Point3d::POSITION, position);
    scanObject->addChild(Kr_1_1::SmartPtr<Object>(point.get()), Object::ADD_CHILD_48);
}

// --- Registration ----------------------------------------------------------------------------

void ColorMapping::registerColorMapping()
{
    frame::insertOperation(Picture::colorMappingOperation, Scan2DataBase::Class(), &mapPictureOfScan);
}

void ColorMapping::unregisterColorMapping()
{
    // Must name the same operation, class and function as the registration, or the entry is not
    // matched.
    frame::removeOperation(Picture::colorMappingOperation, Scan2DataBase::Class(), &mapPictureOfScan);
}

int ColorMapping::mapPictureOfScan(PointSet* pointSet, Picture* picture)
{
    // A null pointSet also ends in 3, since a dynamic_cast of null yields null.
    auto* scan = dynamic_cast<Scan2DataBase*>(pointSet);
    if (!scan)
        return 3;
    // Taken before the scan's write lock. The block below gives that lock back before the hold is
    // released for calcMatrix, so the long computation runs with neither of them held from here.
    AllocMain hold;
    int sensorType;
    {
        ScanWriteLockGuard lock(scan);
        // Without the scanner's hardware record there is no camera to map.
        if (!scan->hardware || scan->hardware->isNull() || !scan->scannerParam ||
            !scan->scannerParam->getContainer(ScannerParam::SENSOR_FIELD))
            return 27;
        // Copied out so that the decision below no longer needs the lock.
        sensorType = scan->hardware->getSensorType();
    }
    // Reports success without touching the picture: type 10 returns here, type 9 goes on to
    // calcMatrix.
    if (sensorType >= 10)
        return 0;
    ReleaseAllocMain released(hold);
    // The temporary node is destroyed at the end of this statement, before released and then hold
    // go out of scope.
    return ColorMapping(false).calcMatrix(picture, pointSet, Kr_1_1::String(L""));
}

} // namespace Tz
