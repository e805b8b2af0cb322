#pragma once
// A picture in the project tree. Plug-ins attach their own data and behaviour to a picture
// through CustomData, made by the generator registered for the picture's orientation type.
#include "host/base/Vec.h"
#include "host/model/Object.h"
#include "host/model/OperationRegistries.h"
#include "host/storage/FileInfo.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Tz {

class BitmapPS;
class IColorizer;

class Picture : public Object {
public:
    TZ_HOST_CLASS();
    using Object::Object;
    ~Picture() override;

    class CustomData {
    public:
        // Makes the custom data of a picture; the picture owns what it returns.
        using Generator = std::function<CustomData*(Picture*)>;
        // Orientation type -> generator. Plug-ins edit it directly at load and unload.
        static std::map<int, Generator> customDataGenerator;

        virtual ~CustomData() = default;
        // The picture's bitmap at a size, with a result code.
        virtual std::pair<int, Kr_1_1::SmartPtr<BitmapPS>> loadData(Kr_1_1::SVec2d<int> size, bool reload) = 0;
        virtual bool compressOnSave() const { return true; }
        virtual std::unique_ptr<IColorizer> createPictureColorizer(PointSet* pointSet) = 0;
    };

    // Maps a picture onto a scan of the registered class.
    static Operation::Context<PointSetKey, int(PointSet*, Picture*)> colorMappingOperation;
    // Suppresses the progress bar of picture loading while set.
    static std::atomic<bool> NoProgressBar;

    // The orientation type (the attribute 15 of the host; 100 for the scanner's own camera).
    int getOrientationType() const noexcept { return orientationType_; }
    void setOrientationType(int type) noexcept { orientationType_ = type; }

    // Null until set or created.
    CustomData* getCustomData() const;
    // Takes ownership; replaces (and deletes) the previous data.
    void setCustomData(CustomData* data);
    // Creates the data through the generator of the orientation type when there is none yet;
    // returns the data (null without a generator).
    CustomData* createCustomData();
    // Deletes the data (a plug-in's data may hold the picture: this breaks that cycle).
    void releaseCustomData() { setCustomData(nullptr); }

    // Where the picture's file lives, and the notice that it changed (the host then reloads
    // it). Both calls are recorded in order in fileInfoCalls() ("setFileInfo",
    // "fileInfoChanged").
    void setFileInfo(const FileInfo& info);
    FileInfo getFileInfo() const;
    void fileInfoChanged();
    std::vector<std::string> fileInfoCalls() const;

    // Field 0 of a picture holds its HDR parameters (HDRParameterField). False when the
    // picture has no such field (see host::setPicturesHaveHdrField) or the field is null.
    bool setHdrParamField(const Kr_1_1::SmartPtr<AttrContainer>& field);
    Kr_1_1::SmartPtr<AttrContainer> getHdrParamField() const;

private:
    int orientationType_ = 0;
    mutable std::mutex customMutex_;  // also the file information and its calls
    FileInfo fileInfo_;
    std::vector<std::string> fileInfoCalls_;
    std::unique_ptr<CustomData> custom_;
};

// The HDR parameters of a picture: attribute 3 its index in its exposure bracket, attribute 4
// the bracket's number.
class HDRParameterField : public AttrContainer {
public:
    TZ_HOST_CLASS();
    using AttrContainer::AttrContainer;
    enum : uint32_t { INDEX_IN_BRACKET = 3, BRACKET = 4 };
};

} // namespace Tz

namespace host {

// Test control: whether new pictures have their HDR field (true by default).
void setPicturesHaveHdrField(bool on);

} // namespace host
