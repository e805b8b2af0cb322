/*
 * Keeps one process-wide list of source and target pairs, guarded by a mutex, that can be appended
 * to, copied out and emptied.
 */
#include "host/model/PreviewImage.h"

#include <mutex>

namespace {
std::mutex copiesMutex;
std::vector<std::pair<Kr_1_1::String, Kr_1_1::String>> copies;
} // namespace

namespace Tz {

void PreviewImage::copyPreviewImages(const Kr_1_1::String& source, const Kr_1_1::String& target)
{
    std::lock_guard lock(copiesMutex);
    copies.emplace_back(source, target);
}

} // namespace Tz

namespace host {

std::vector<std::pair<Kr_1_1::String, Kr_1_1::String>> previewImageCopies()
{
    std::lock_guard lock(copiesMutex);
    // The copy is made under the lock, so later appends don't disturb the caller.
    return copies;
}

void clearPreviewImageCopies()
{
    std::lock_guard lock(copiesMutex);
    copies.clear();
}

} // namespace host
