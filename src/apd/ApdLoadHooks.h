#pragma once
// The scan load's APD hooks that this part of the library fills: whether a raw load has to
// determine the artifacts, the determination itself (ApdArtifactsCompensationCreator), and
// applying a calibration's artifacts compensation (kind 128) to the loaded scan. Installed
// when the library attaches and removed when it detaches; the other hooks are left as they are.
namespace Tz {

void installApdLoadHooks();
// Keeps the libraries of the APD optimisation's solver loaded for the life of the process;
// the static registrations call it when the library loads, since they cannot be unloaded
// with it.
void keepApdSolverLibrariesLoaded();
// Removes only the hooks installApdLoadHooks put in place.
void removeApdLoadHooks();

} // namespace Tz
