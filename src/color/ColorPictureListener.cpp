#include "color/ColorPictureListener.h"

namespace Tz {

namespace {
std::mutex& hookMutex()
{
    static std::mutex m;
    return m;
}
std::function<void(ColorPictureListener&)>& createdHook()
{
    static std::function<void(ColorPictureListener&)> h;
    return h;
}
} // namespace

ColorPictureListener::ColorPictureListener(uint32_t cameraSensorKind) : cameraSensorKind_(cameraSensorKind)
{
    std::function<void(ColorPictureListener&)> hook;
    {
        std::lock_guard lock(hookMutex());
        hook = createdHook();
    }
    if (hook)
        hook(*this);
}

void ColorPictureListener::setCreatedHook(std::function<void(ColorPictureListener&)> hook)
{
    std::lock_guard lock(hookMutex());
    createdHook() = std::move(hook);
}

bool ColorPictureListener::process(const VarnelBusLiteMessage&) { return true; }

size_t ColorPictureListener::getNumPictures() const
{
    std::lock_guard lock(mutex_);
    return pictures_.size();
}

void ColorPictureListener::popFront(PictureData& out)
{
    std::lock_guard lock(mutex_);
    if (pictures_.empty())
        return;
    out = std::move(pictures_.front());
    pictures_.pop_front();
}

void ColorPictureListener::addPicture(PictureData picture)
{
    std::lock_guard lock(mutex_);
    pictures_.push_back(std::move(picture));
}

} // namespace Tz
