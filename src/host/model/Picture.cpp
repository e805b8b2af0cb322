/*
 * Keeps a picture's encoded bytes, bitmap, file information and plug-in data behind one mutex,
 * while its plain values live in the attributes of the base object. An image request goes from
 * getImage to createCustomData, which picks a generator by orientation type, and on to the data's
 * loadData, whose bitmap is kept on success. Two particular state strings drop that bitmap again
 * through changedNotify. The mutex is not recursive, so plug-in code and attribute writes run with
 * it released.
 */
#include "host/model/Picture.h"

#include "host/base/MemBlock.h"
#include "host/model/AttrValues.h"
#include "host/model/Attribute.h"
#include "host/model/BitmapPS.h"
#include "host/storage/ModelStrings.h"

#include <algorithm>
#include <climits>

TZ_HOST_CLASS_DEFINE(Tz::Picture, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::HDRParameterField, Tz::AttrContainer, "ViDir")

namespace Tz {

std::map<int, Picture::CustomData::Generator> Picture::CustomData::customDataGenerator;
Operation::Context<PointSetKey, int(PointSet*, Picture*)> Picture::colorMappingOperation("Picture::colorMappingOperation");
std::atomic<bool> Picture::NoProgressBar{false};

namespace {

const AttrDefinition kPictureAttributes[] = {
    {Picture::STATE_ATTR, Kr_1_1::String(L"State"), ATTR_STRING, 0, nullptr},
    {Picture::STATE_ATTR + 1, Kr_1_1::String(), ATTR_END, 1},
};

} // namespace

Picture::Picture(int createType, Object* parent) : Object(createType, parent)
{
    createAttributes(kPictureAttributes);
    // Has to follow createAttributes, which makes the field. The picture observes its own
    // attribute, so a written state ends in changedNotify.
    if (auto* state = dynamic_cast<Attribute*>(fieldAt(STATE_ATTR)))
        Observer::addObserver(state, this);
}

// The custom data goes first: it may use the picture while it is destroyed.
Picture::~Picture()
{
    // A notification of attribute 1 may still run on another thread and use the members.
    endRelations();
    // setCustomData empties custom_ and frees the mutex before it deletes the data, so the data's
    // destructor can still call the picture.
    releaseCustomData();
}

Action::ExecReturn Picture::changedNotify(Observer* source, Observer* observed)
{
    auto* attr = dynamic_cast<Attribute*>(observed);
    // The index alone is not enough: another object's attribute can have index 1 too, so the owner
    // is compared as well.
    if (!attr || attr->getIndex() != STATE_ATTR || attr->getOwner() != this)
        return Object::changedNotify(source, observed);
    const Kr_1_1::String text = getAttrValue<Kr_1_1::String>(STATE_ATTR);
    if (text == AttrStrings::key(62) || text == AttrStrings::key(6)) {
        setBitmap({});
        bitmapDrops_.fetch_add(1);
    }
    return Action::EXEC_OK;
}

int Picture::getOrientationType() const { return getAttrValue<int32_t>(ORIENTATION_TYPE_ATTR); }

void Picture::setOrientationType(int type) { set<int32_t>(ORIENTATION_TYPE_ATTR, type); }

void Picture::setEncodedData(const void* bytes, size_t length)
{
    // The copy is made before locking, so the mutex is held just for a pointer assignment. A
    // reader holding the former block keeps it.
    Kr_1_1::SmartPtr<const MemBlock> block;
    if (bytes && length > 0)
        block = Kr_1_1::SmartPtr<const MemBlock>(new MemBlock(bytes, length));
    {
        std::lock_guard lock(customMutex_);
        encoded_ = block;
    }
    // Set outside the lock, as observers of the attribute may call back into the picture. The
    // attribute is a signed 32-bit value: 3,000,000,000 bytes are reported as 2147483647, though
    // the block gets the full length.
    set<int32_t>(ENCODED_LENGTH_ATTR, block ? static_cast<int32_t>(std::min<size_t>(length, INT32_MAX)) : 0);
}

Kr_1_1::SmartPtr<const MemBlock> Picture::getEncodedData() const
{
    std::lock_guard lock(customMutex_);
    return encoded_;
}

Kr_1_1::SmartPtr<BitmapPS> Picture::getBitmap() const
{
    std::lock_guard lock(customMutex_);
    return bitmap_;
}

void Picture::setBitmap(Kr_1_1::SmartPtr<BitmapPS> bitmap)
{
    std::lock_guard lock(customMutex_);
    bitmap_ = std::move(bitmap);
}

bool Picture::isDataLoaded() const
{
    std::lock_guard lock(customMutex_);
    return dataLoaded_ && !keepUnloaded_;
}

void Picture::setKeepUnloaded(bool on)
{
    std::lock_guard lock(customMutex_);
    keepUnloaded_ = on;
}

uint16_t Picture::getWidth() const
{
    const Kr_1_1::SmartPtr<BitmapPS> b = getBitmap();
    // The cast alone would wrap: a width of 70000 would come out as 4464.
    return b ? static_cast<uint16_t>(std::clamp(b->getWidth(), 0, 65535)) : 0;
}

uint16_t Picture::getHeight() const
{
    const Kr_1_1::SmartPtr<BitmapPS> b = getBitmap();
    return b ? static_cast<uint16_t>(std::clamp(b->getHeight(), 0, 65535)) : 0;
}

int Picture::getPixelColor(uint16_t x, uint16_t y) const
{
    const Kr_1_1::SmartPtr<BitmapPS> b = getBitmap();
    return b ? static_cast<int>(b->getPixel(x, y)) : 0;
}

Kr_1_1::Mat4d<double> Picture::getCameraMatrix() const
{
    if (const Attr<Kr_1_1::Mat4d<double>>* a = getAttr<Kr_1_1::Mat4d<double>>(CAMERA_MATRIX_ATTR))
        if (a->hasValue())
            return a->getValue();
    return Kr_1_1::Mat4d<double>::identity();
}

void Picture::setCameraMatrix(const Kr_1_1::Mat4d<double>& matrix, const Kr_1_1::Mat4d<double>& reference, bool flag)
{
    set<Kr_1_1::Mat4d<double>>(CAMERA_MATRIX_ATTR, matrix);
    set<Kr_1_1::Mat4d<double>>(REFERENCE_MATRIX_ATTR, reference);
    std::lock_guard lock(customMutex_);
    cameraMatrixStores_.push_back({matrix, reference, flag});
}

std::vector<Picture::CameraMatrixStore> Picture::cameraMatrixStores() const
{
    std::lock_guard lock(customMutex_);
    return cameraMatrixStores_;
}

void Picture::setDataLoaded(bool loaded)
{
    std::lock_guard lock(customMutex_);
    // getImage and setBitmap leave this flag as it is, so whoever loads the picture has to set it.
    dataLoaded_ = loaded;
}

std::pair<int, Kr_1_1::SmartPtr<BitmapPS>> Picture::getImage(bool load)
{
    if (!load) {
        Kr_1_1::SmartPtr<BitmapPS> current = getBitmap();
        return {current ? 0 : 3, current};
    }
    {
        // The lock must end with this block, since createCustomData takes the same mutex.
        std::lock_guard lock(customMutex_);
        if (keepUnloaded_)
            return {26, {}};
    }
    CustomData* data = createCustomData();
    if (!data)
        return {3, {}};
    auto result = data->loadData(Kr_1_1::SVec2d<int>(1, 0), false);
    // On another code the former bitmap stays current, and the caller gets the pair as loadData
    // returned it.
    if (result.first == 0)
        setBitmap(result.second);
    return result;
}

int Picture::loadData() { return getImage(true).first; }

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
        // data must not be the object held already, or old would delete it while custom_ points to
        // it.
        custom_.reset(data);
    }
    // `old` goes here, outside the lock: its destructor may release this picture.
}

Picture::CustomData* Picture::adoptCustomData(CustomData* data)
{
    {
        std::lock_guard lock(customMutex_);
        // Test and store share one lock, so of two threads just the first one's object is kept.
        // The caller must go on with the returned pointer, as its own may be deleted.
        if (!custom_) {
            custom_.reset(data);
            return data;
        }
    }
    delete data;
    return getCustomData();
}

Picture::CustomData* Picture::createCustomData()
{
    if (auto* d = getCustomData())
        return d;
    // The type counts only at this moment: data made for one type stays when the type changes
    // later, until it is released or replaced.
    auto it = CustomData::customDataGenerator.find(getOrientationType());
    if (it == CustomData::customDataGenerator.end() || !it->second)
        return nullptr;
    // Called without the lock, because the generator gets this picture and may use its locking
    // methods.
    CustomData* made = it->second(this);
    if (!made)
        return nullptr;
    return adoptCustomData(made);  // another thread may have been first
}

namespace {
std::atomic<bool> picturesHaveHdrField{true};
std::mutex loaderMutex;
host::PictureStorageLoader storageLoader;
} // namespace

int Picture::loadEncodedData()
{
    host::PictureStorageLoader loader;
    {
        std::lock_guard lock(loaderMutex);
        // The copy lets the loader run without loaderMutex, so it may itself install another
        // loader.
        loader = storageLoader;
    }
    return loader ? loader(*this) : 0;
}

bool Picture::setHdrParamField(const Kr_1_1::SmartPtr<AttrContainer>& field)
{
    // The switch is read at each call: turning it off refuses new fields but leaves one already
    // set readable.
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

void host::setPictureStorageLoader(PictureStorageLoader loader)
{
    std::lock_guard lock(Tz::loaderMutex);
    Tz::storageLoader = std::move(loader);
}
