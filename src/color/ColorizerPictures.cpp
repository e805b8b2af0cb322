/*
 * Gathers a scan's pictures, sets chosen ones back to unloaded and runs a progress loop the user
 * can skip. The unloaded pictures have to be collected before loading starts, since afterwards
 * isDataLoaded no longer tells them apart.
 */
#include "color/ColorizerPictures.h"

#include "host/model/AllocMain.h"
#include "host/model/Object.h"
#include "host/model/ProgressBar.h"
#include "host/model/UiStubs.h"
#include "host/storage/ModelStrings.h"

namespace Tz {

namespace {
constexpr uint32_t LOADING_PICTURES_TEXT = 870;
constexpr int UNLOAD_STATE_STRING = 6;
} // namespace

void collectUnloadedPictures(const Object& object, std::vector<Kr_1_1::SmartPtr<Picture>>& out)
{
    for (const Kr_1_1::SmartPtr<Object>& child : object.getChildList()) {
        if (!child)
            continue;
        if (auto* p = dynamic_cast<Picture*>(child.get()); p && !p->isDataLoaded())
            out.emplace_back(p);
        // Goes below pictures too. out is never cleared, so several objects can be collected into
        // one list.
        collectUnloadedPictures(*child, out);
    }
}

std::vector<Kr_1_1::SmartPtr<Picture>> picturesOf(PtSetObject& container)
{
    std::vector<Kr_1_1::SmartPtr<Picture>> pictures;
    if (const Kr_1_1::SmartPtr<Object> folder = container.findPicturesFolder(false))
        for (const Kr_1_1::SmartPtr<Object>& child : folder->getChildList())
            if (auto* p = dynamic_cast<Picture*>(child.get()))
                pictures.emplace_back(p);
    return pictures;
}

void markUnloaded(const std::vector<Kr_1_1::SmartPtr<Picture>>& pictures)
{
    if (pictures.empty())
        return;
    AllocMain hold(true);
    // Null entries are passed over, so the list may have gaps.
    for (const Kr_1_1::SmartPtr<Picture>& p : pictures)
        if (p)
            p->set<Kr_1_1::String>(Picture::STATE_ATTR, AttrStrings::key(UNLOAD_STATE_STRING));
}

int reportPictureLoading(size_t count)
{
    ProgressBar::setTextAndClearProgress(hostText(LOADING_PICTURES_TEXT));
    ProgressBar::nextTask();
    for (size_t i = 0; i < count; ++i) {
        // Whole-number division: a count of 3 shows 0, 33 and 66. A count of 0 never enters the
        // loop, so nothing is divided by it.
        ProgressBar::setProgress(static_cast<double>(i * 100 / count));
        if (ProgressBar::isOperationSkipped())
            return 24;
    }
    return 0;
}

} // namespace Tz
