/*
 * Recognises scans recorded as one group and gathers two of them in a folder whose UUID is the
 * group's identifier. That UUID, not the marker attribute, is what isPtSetFolderAScanGroup
 * compares with the scans' parameters. createScanGroupFolder fills the folder while it is still
 * outside the project tree and attaches it last, so a failure only requires the scans to be put
 * back. Scans without scanner parameters are passed over by the lookups.
 */
#include "rawscan/loader/Scan2DataScanGroups.h"

#include "scan/Scan2DataBase.h"

#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/CustAttr.h"
#include "host/model/Models.h"
#include "host/storage/ModelStrings.h"

#include <algorithm>

namespace Tz::Scan2DataScanGroups {

namespace {

Uuid groupOf(const ScannerParam& param) { return attrUuidValue(param.fieldAt(GROUP_ID_ATTR)); }

std::vector<Kr_1_1::SmartPtr<PtSetObject>> scansBelow(const Object& start)
{
    CreateList<PtSetObject> list;
    start.classTypeVisitor(list, PtSetObject::Class(), 1);
    return list.objects();
}

// Back under `home` (mode 48, else 16); false when neither takes it.
bool putBack(const Kr_1_1::SmartPtr<Object>& object, Object* home, bool& only16)
{
    // Detached first, since the object may already sit in the new folder. The caller's pointer
    // keeps it alive while it has no parent.
    if (Object* p = object->getParent())
        p->removeChild(object.get());
    only16 = false;
    if (!home)
        return false;
    if (home->addChild(object, Object::ADD_CHILD_48))
        return true;
    only16 = true;
    return home->addChild(object, Object::ADD_CHILD);
}

} // namespace

Kr_1_1::SmartPtr<const ScannerParam> getScanScannerParam(const Object* object)
{
    const auto* scan = dynamic_cast<const PtSetObject*>(object);
    if (!scan)
        return nullptr;
    const Kr_1_1::SmartPtr<PointSet> ps = scan->getPointSet();
    // The cast of a null pointer gives null, so a scan object without a point set ends in null
    // like one whose point set is no scan.
    const auto* s = dynamic_cast<const Scan2DataBase*>(ps.get());
    return s ? s->getScannerParam() : nullptr;
}

void addGroupMarker(AttrContainer& container)
{
    CustAttr<Kr_1_1::String>::add(container, AttrNames::key(3), AttrStrings::key(211));
}

bool hasGroupMarker(const AttrContainer& container)
{
    const Attr<Kr_1_1::String>* a = CustAttr<Kr_1_1::String>::find(container, AttrNames::key(3));
    return a && a->getValue() == AttrStrings::key(211);
}

bool isPtSetFolderAScanGroup(const Kr_1_1::SmartPtr<PtSetFolder>& folder)
{
    if (!folder || folder->getNumChildren() == 0)
        return false;
    AllocMain hold(true, Models::context(-1));
    const Uuid id = folder->getUuid();
    const ChildList& children = folder->getChildList();
    // Counts down without passing below zero: three children are visited as 2, 1, 0. One matching
    // child is enough, the others may belong elsewhere.
    for (size_t i = children.getListSize(); i-- > 0;)
        if (const auto param = getScanScannerParam(children.at(i).get()); param && groupOf(*param) == id)
            return true;
    return false;
}

Kr_1_1::SmartPtr<PtSetObject> findScanOfGroup(const Kr_1_1::SmartPtr<Object>& start, const Uuid& group)
{
    // Without this test a nil group would match any scan whose own identifier is nil.
    if (group.isNil() || !start)
        return nullptr;
    AllocMain hold(true, Models::context(-1));
    for (const auto& scan : scansBelow(*start))
        if (const auto param = getScanScannerParam(scan.get()); param && groupOf(*param) == group)
            return scan;
    return nullptr;
}

void prepareGroupedScan(Kr_1_1::SmartPtr<PtSetObject>& scan)
{
    if (!scan)
        return;
    Kr_1_1::SmartPtr<ScanFit> fit(new ScanFit(0, nullptr));
    fit->init(0, nullptr);
    if (scan->addChild(Kr_1_1::SmartPtr<Object>(fit.get()), Object::ADD_CHILD_48))
        fit->setObjectFlag(true);
    // A grouped scan has no placement of its own; the folder carries it. A caller that still needs
    // the old placement has to read it before this call.
    scan->setTrafo(Kr_1_1::Mat4d<double>::identity());
    addGroupMarker(*scan);
}

Kr_1_1::String findFirstGroupName(const std::vector<Kr_1_1::SmartPtr<PtSetObject>>& scans)
{
    for (const auto& scan : scans)
        if (const auto param = getScanScannerParam(scan.get()))
            if (const Kr_1_1::String& name = attrStringValue(param->fieldAt(GROUP_NAME_ATTR)); !name.isEmpty())
                return name;
    return {};
}

void renameGroupFromScans(AttrContainer* folder)
{
    const auto* object = dynamic_cast<const Object*>(folder);
    if (!object)
        return;
    std::vector<Kr_1_1::SmartPtr<PtSetObject>> scans = scansBelow(*object);
    // Newest first; the stable sort leaves scans with equal times in visiting order. Times 5, 9, 9
    // become the first 9, the second 9, then 5, so an older name counts only when the newer scans
    // have none.
    std::stable_sort(scans.begin(), scans.end(),
                     [](const auto& a, const auto& b) { return a->getRecordingTime() > b->getRecordingTime(); });
    if (const Kr_1_1::String name = findFirstGroupName(scans); !name.isEmpty())
        folder->setName(name, 0);
}

int createScanGroupFolder(Kr_1_1::SmartPtr<PtSetObject>& newScan, Kr_1_1::SmartPtr<PtSetFolder>& parent,
                          Kr_1_1::SmartPtr<PtSetObject>& presentScan)
{
    constexpr int NOT_GROUPED = 28, PUT_BACK_BY_16 = 3;
    AllocMain hold(true, Models::context(-1));
    // A null new scan also gives no parameters and returns 0 here.
    const auto param = getScanScannerParam(newScan.get());
    if (!param)
        return 0;
    if (!presentScan || !parent)
        return NOT_GROUPED;
    Kr_1_1::SmartPtr<PtSetFolder> folder(new PtSetFolder(0, nullptr));
    folder->init(0, nullptr);
    const Kr_1_1::String& name = attrStringValue(param->fieldAt(GROUP_NAME_ATTR));
    // A provisional name from the new scan alone; renameGroupFromScans may replace it once both
    // scans are in the folder.
    folder->setName(name.isEmpty() ? DEFAULT_SCANGROUP_FOLDERNAME : name, 1);
    folder->setUuid(groupOf(*param));
    const Kr_1_1::SmartPtr<Object> group(folder.get());
    const Kr_1_1::SmartPtr<Object> moved(newScan.get());
    const Kr_1_1::SmartPtr<Object> present(presentScan.get());

    // Remembered before the move, because the way back at the end needs the former parent.
    const Kr_1_1::SmartPtr<Object> newHome(newScan->getParent() ? newScan->getParent() : parent.get());
    if (!folder->addChild(moved, Object::ADD_CHILD_DETACH))
        return NOT_GROUPED;
    prepareGroupedScan(newScan);

    // Where the folder goes: the parent, or its first ancestor that is no group.
    Kr_1_1::SmartPtr<PtSetFolder> target = parent;
    // With parent A in group B in plain folder C, target goes from A to B to C. When no folder
    // lies above, the last one reached is kept even if it is a group.
    while (isPtSetFolderAScanGroup(target)) {
        auto* up = dynamic_cast<PtSetFolder*>(target->getParent());
        if (!up)
            break;
        target = Kr_1_1::SmartPtr<PtSetFolder>(up);
    }
    // The present scan's placement, taken before it moves, goes to the folder.
    const Kr_1_1::Mat4d<double> placement = presentScan->calcTrafoTo(target.get());

    int result = NOT_GROUPED;
    bool only16 = false;
    // If the release fails, the present scan has not been moved, so only the new scan has to go
    // back and the result stays 28.
    if (parent->releaseChild(present, Object::ADD_CHILD_DETACH)) {
        const bool presentMoved = folder->addChild(present, Object::ADD_CHILD_48);
        if (presentMoved)
            prepareGroupedScan(presentScan);
        if (presentMoved && target->addChild(group, Object::ADD_CHILD_48)) {
            // Has to wait until both scans are below the folder, as it looks for the name in the
            // folder's subtree.
            renameGroupFromScans(folder.get());
            Kr_1_1::SmartPtr<ScanManager> manager(new ScanManager(0, nullptr));
            manager->init(0, nullptr);
            if (folder->addChild(Kr_1_1::SmartPtr<Object>(manager.get()), Object::ADD_CHILD_48)) {
                manager->setObjectFlag(true);
                manager->setIsMarkedAsFinished(true);
                manager->setLocked(true, false);
            }
            // Both scans hold the identity by now, so this placement keeps the present scan where
            // it stood relative to target, and the new scan takes the same place.
            folder->setTrafo(placement);
            addGroupMarker(*folder);
            // Changed on success only; after a failure the caller still holds the folder it passed
            // in.
            parent = target;
            return 0;
        }
        // Taken back by mode 48 leaves 28. Mode 16 gives 3, and so does a parent that takes it by
        // neither mode.
        if (!putBack(present, parent.get(), only16) || only16)
            result = PUT_BACK_BY_16;
    }
    bool ignored = false;
    // How the new scan went back does not change the result, which speaks of the present scan
    // alone.
    putBack(moved, newHome.get(), ignored);
    return result;
}

} // namespace Tz::Scan2DataScanGroups
