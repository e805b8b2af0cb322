#include "host/model/Picture.h"

TZ_HOST_CLASS_DEFINE(Tz::Picture, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::HDRParameterField, Tz::AttrContainer, "ViDir")

namespace Tz {

std::map<int, Picture::CustomData::Generator> Picture::CustomData::customDataGenerator;
Operation::Context<PointSetKey, int(PointSet*, Picture*)> Picture::colorMappingOperation("Picture::colorMappingOperation");
std::atomic<bool> Picture::NoProgressBar{false};

Picture::~Picture() = default;

void Picture::setFileInfo(const FileInfo& info)
{
    std::lock_guard lock(customMutex_);
    fileInfo_ = info;
    fileInfoCalls_.emplace_back("setFileInfo");
}

FileInfo Picture::getFileInfo() const
{
    std::lock_guard lock(customMutex_);
    return fileInfo_;
}

void Picture::fileInfoChanged()
{
    std::lock_guard lock(customMutex_);
    fileInfoCalls_.emplace_back("fileInfoChanged");
}

std::vector<std::string> Picture::fileInfoCalls() const
{
    std::lock_guard lock(customMutex_);
    return fileInfoCalls_;
}

Picture::CustomData* Picture::getCustomData() const
{
    std::lock_guard lock(customMutex_);
    return custom_.get();
}

void Picture::setCustomData(CustomData* data)
{
    std::unique_ptr<CustomData> old;
    {
        std::lock_guard lock(customMutex_);
        old = std::move(custom_);
        custom_.reset(data);
    }
    // `old` goes here, outside the lock: its destructor may release this picture.
}

Picture::CustomData* Picture::createCustomData()
{
    if (auto* d = getCustomData())
        return d;
    auto it = CustomData::customDataGenerator.find(orientationType_);
    if (it == CustomData::customDataGenerator.end() || !it->second)
        return nullptr;
    CustomData* made = it->second(this);
    if (!made)
        return nullptr;
    {
        std::lock_guard lock(customMutex_);
        if (!custom_) {
            custom_.reset(made);
            return made;
        }
    }
    delete made;  // another thread was first
    return getCustomData();
}

namespace {
std::atomic<bool> picturesHaveHdrField{true};
} // namespace

bool Picture::setHdrParamField(const Kr_1_1::SmartPtr<AttrContainer>& field)
{
    if (!field || !picturesHaveHdrField.load())
        return false;
    return setField(0, field.get(), Kr_1_1::String(L"HDR_PARAM_FIELD"));
}

Kr_1_1::SmartPtr<AttrContainer> Picture::getHdrParamField() const
{
    return Kr_1_1::SmartPtr<AttrContainer>(getContainer(0));
}

} // namespace Tz

void host::setPicturesHaveHdrField(bool on) { Tz::picturesHaveHdrField.store(on); }
