#pragma once
// Scan groups: scans a scanner recorded as one group (R 29 of their scanner parameters is the
// group's identifier, R 30 its name) are kept in one folder of the project, whose identity is
// the group's. Such a folder holds the scans, a finished and locked scan manager, and the
// marker attribute, which every grouped scan carries too.
#include "host/base/String.h"
#include "host/base/Uuid.h"
#include "host/model/AttrContainer.h"
#include "host/model/PtSetObject.h"
#include "host/model/TreeObjects.h"
#include "host/scanner/ScannerParam.h"

#include <vector>

namespace Tz::Scan2DataScanGroups {

// "ScanGroup", the folder name of a group without a name; built when the library loads.
extern const Kr_1_1::String DEFAULT_SCANGROUP_FOLDERNAME;

// R 29 and R 30 of the scanner parameters.
inline constexpr uint32_t GROUP_ID_ATTR = 29;
inline constexpr uint32_t GROUP_NAME_ATTR = 30;

// Whether the folder's identity is the group of one of its direct child scans (looked at from
// the last child). False for a null or empty folder.
bool isPtSetFolderAScanGroup(const Kr_1_1::SmartPtr<PtSetFolder>& folder);

// The first scan object below `start` (the whole subtree, in visiting order) whose scanner
// parameters carry the group; null for the NIL group or when none does.
Kr_1_1::SmartPtr<PtSetObject> findScanOfGroup(const Kr_1_1::SmartPtr<Object>& start, const Uuid& group);

// Gathers the new scan and the present scan of its group into a new group folder placed under
// the parent folder, or under its first ancestor that is no group when the parent is one
// (`parent` then names that ancestor). 0 when done, or when the new scan has no scanner
// parameters (nothing changes); 28 when the new scan cannot be moved, the present scan is not
// released or the folder cannot be placed; 3 when, after that, the present scan could only be
// put back with mode 16. On 28 and 3 both scans go back under their former parents (the new
// scan without one under the parent folder), mode 48, else 16.
int createScanGroupFolder(Kr_1_1::SmartPtr<PtSetObject>& newScan, Kr_1_1::SmartPtr<PtSetFolder>& parent,
                          Kr_1_1::SmartPtr<PtSetObject>& presentScan);

// A scan fit (flagged) below the scan, the identity transformation and the marker attribute.
void prepareGroupedScan(Kr_1_1::SmartPtr<PtSetObject>& scan);

// Names the folder with the first non-empty group name of its scans, newest recording first;
// keeps the name when none has one.
void renameGroupFromScans(AttrContainer* folder);

// The scanner parameters of a scan object whose point set is a scan; null otherwise.
Kr_1_1::SmartPtr<const ScannerParam> getScanScannerParam(const Object* object);

// The first non-empty group name of the scans in this order (objects without scanner
// parameters are skipped); the null String when none.
Kr_1_1::String findFirstGroupName(const std::vector<Kr_1_1::SmartPtr<PtSetObject>>& scans);

// The marker: custom attribute AttrNames::key(3) holding AttrStrings::key(211).
void addGroupMarker(AttrContainer& container);
bool hasGroupMarker(const AttrContainer& container);

} // namespace Tz::Scan2DataScanGroups
