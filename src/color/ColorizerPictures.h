#pragma once
// What the colorizers of both camera generations do alike with a scan's pictures while they
// load them: which pictures there are, which must be unloaded again, and the progress loop.
#include "host/model/Picture.h"
#include "host/model/PtSetObject.h"

#include <cstddef>
#include <vector>

namespace Tz {

// The pictures below object (at any depth) whose data is not loaded.
void collectUnloadedPictures(const Object& object, std::vector<Kr_1_1::SmartPtr<Picture>>& out);

// The pictures of the container's pictures folder, in its order (none without the folder).
std::vector<Kr_1_1::SmartPtr<Picture>> picturesOf(PtSetObject& container);

// Marks the pictures as unloaded (their state attribute), under the model context.
void markUnloaded(const std::vector<Kr_1_1::SmartPtr<Picture>>& pictures);

// The "Loading pictures" task over count pictures: 24 when the user skips it, else 0.
int reportPictureLoading(size_t count);

} // namespace Tz
