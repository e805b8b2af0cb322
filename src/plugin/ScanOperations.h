#pragma once
// The scans' operations in the host's per-class registries, the "StationaryScan" source
// source kind and the scans' point-set factory entry: put in at load, taken out at unload.
namespace Tz {

// Installs everything; the result of the point-set factory registration (false when the
// host has no point-set factory; what came before it is installed all the same).
bool registerOperations();
// Removes the library's own entries again (tolerates entries that were never made); the
// result of the point-set factory removal.
bool unregisterOperations();

} // namespace Tz
