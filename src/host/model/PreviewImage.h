#pragma once
// The preview images of a project storage. The stand-in keeps no previews: copying is only
// recorded, so that tests see which storages a save passed.
#include "host/base/String.h"

#include <utility>
#include <vector>

namespace Tz {

class PreviewImage {
public:
    static void copyPreviewImages(const Kr_1_1::String& source, const Kr_1_1::String& target);
};

} // namespace Tz

namespace host {
// (source, target) of every copyPreviewImages call, oldest first.
std::vector<std::pair<Kr_1_1::String, Kr_1_1::String>> previewImageCopies();
void clearPreviewImageCopies();
} // namespace host
