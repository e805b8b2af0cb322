#pragma once
// A picture in the project tree. Plug-ins attach their own data and behaviour to a picture
// through CustomData, made by the generator registered for the picture's orientation type.
#include "host/base/Mat4d.h"
#include "host/base/MemBlock.h"
#include "host/base/Vec.h"
#include "host/model/BitmapPS.h"
#include "host/model/Object.h"
#include "host/model/OperationRegistries.h"
#include "host/storage/FileInfo.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Tz {

class IColorizer;

class Picture : public Object {
public:
    TZ_HOST_CLASS();
    // Attribute 1 (the state) exists from the start, so observers can watch it.
    explicit Picture(int createType = 0, Object* parent = nullptr);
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

    // Attributes of a picture by index.
    enum : uint32_t {
        STATE_ATTR = 1,               // string
        ENCODED_LENGTH_ATTR = 10,     // int: bytes of the encoded picture
        FORMAT_ATTR = 11,             // string: "jpg", ...
        REFERENCE_MATRIX_ATTR = 9,    // 4x4 double: the second matrix of the last camera-matrix store
        FORMAT_VERSION_ATTR = 12,     // int
        ORIENTATION_TYPE_ATTR = 15,   // int
        HORIZONTAL_ENCODER_ATTR = 26, // int
        CAMERA_MATRIX_ATTR = 23,      // 4x4 double: the current camera matrix
        HORIZONTAL_ANGLE_ATTR = 24,   // double: the head's horizontal angle, radians
        VERTICAL_ENCODER_ATTR = 27,   // int
        BITMAP_WIDTH_ATTR = 31,       // int
        BITMAP_HEIGHT_ATTR = 32,      // int
        EXPOSURE_TIME_ATTR = 33,      // double
        GAIN_ATTR = 34,               // double
    };

    // The orientation type, attribute 15 (100 for the scanner's own camera): the key of the
    // custom-data generator.
    int getOrientationType() const;
    void setOrientationType(int type);

    // The encoded picture (a JPEG, ...). setEncodedData copies the bytes and sets attribute 10
    // to their length (null or 0 bytes: none, attribute 10 = 0); getEncodedData is null while
    // there are none.
    void setEncodedData(const void* bytes, size_t length);
    Kr_1_1::SmartPtr<const MemBlock> getEncodedData() const;
    // Loads the encoded bytes from the project storage: 0 when they are there afterwards or
    // nothing could be found, else a result code. The stand-in has no picture storage of its
    // own; see host::setPictureStorageLoader.
    int loadEncodedData();

    // The current bitmap (null when none) and whether it counts as loaded.
    Kr_1_1::SmartPtr<BitmapPS> getBitmap() const;
    void setBitmap(Kr_1_1::SmartPtr<BitmapPS> bitmap);
    bool isDataLoaded() const;
    void setDataLoaded(bool loaded);
    // Without load: (0, the current bitmap) or (3, null). With load: the custom data's
    // loadData((1, 0), false) (made first when missing; (3, null) without one), whose bitmap
    // becomes the current one on 0.
    std::pair<int, Kr_1_1::SmartPtr<BitmapPS>> getImage(bool load);
    // getImage(true)'s code.
    int loadData();
    // The host's step after a caller has made sure of the image (it readies the picture for
    // the colorizer that follows); the stand-in only counts the calls.
    void afterImageAccess() { ++imageAccessSteps_; }
    int imageAccessSteps() const noexcept { return imageAccessSteps_.load(); }
    // Test control: while set, the picture keeps its image unloaded: isDataLoaded() is false
    // and getImage(true) (so loadData) gives (26, null) without asking the custom data.
    void setKeepUnloaded(bool on);

    // The current bitmap's width and height, read as 16-bit values (0 without a bitmap;
    // larger sizes are clamped to 65535).
    uint16_t getWidth() const;
    uint16_t getHeight() const;
    // The colour of a bitmap pixel as red | green << 8 | blue << 16; 0 outside the bitmap or
    // without one.
    int getPixelColor(uint16_t x, uint16_t y) const;

    // The camera matrix (attribute 23; the identity while there is none): scanner point
    // (x, y, z, 1) to camera coordinates.
    Kr_1_1::Mat4d<double> getCameraMatrix() const;
    // Stores a camera matrix with a second matrix (attribute 9) and a flag (whether the host
    // should recolour at once; the stand-in keeps it only in the record). Every store is
    // recorded in order.
    struct CameraMatrixStore {
        Kr_1_1::Mat4d<double> matrix;
        Kr_1_1::Mat4d<double> reference;
        bool flag = false;
    };
    void setCameraMatrix(const Kr_1_1::Mat4d<double>& matrix, const Kr_1_1::Mat4d<double>& reference, bool flag);
    std::vector<CameraMatrixStore> cameraMatrixStores() const;
    // Attribute 24.
    double getHorizontalAngle() const { return getAttrValue<double>(HORIZONTAL_ANGLE_ATTR); }
    void setHorizontalAngle(double radians) { set<double>(HORIZONTAL_ANGLE_ATTR, radians); }

    // Null until set or created.
    CustomData* getCustomData() const;
    // Takes ownership; replaces (and deletes) the previous data.
    void setCustomData(CustomData* data);
    // Takes ownership of data when the picture has none yet and returns it; otherwise deletes
    // it and returns the data already there (two threads asking at once get one object).
    CustomData* adoptCustomData(CustomData* data);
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

    // Attribute 1 set to AttrStrings::key(62) or key(6) drops the current bitmap (the next
    // getImage(true) decodes again); bitmapDrops() counts the drops.
    Action::ExecReturn changedNotify(Observer* source, Observer* observed) override;
    int bitmapDrops() const noexcept { return bitmapDrops_.load(); }

private:
    std::atomic<int> bitmapDrops_{0};
    std::atomic<int> imageAccessSteps_{0};
    mutable std::mutex customMutex_;  // also the file information, bytes and bitmap
    Kr_1_1::SmartPtr<const MemBlock> encoded_;
    Kr_1_1::SmartPtr<BitmapPS> bitmap_;
    bool dataLoaded_ = false;
    bool keepUnloaded_ = false;
    std::vector<CameraMatrixStore> cameraMatrixStores_;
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

// The project storage of Picture::loadEncodedData: gives the load's code and may hand the
// picture its bytes (setEncodedData). Empty (the default): 0, nothing loaded.
using PictureStorageLoader = std::function<int(Tz::Picture&)>;
void setPictureStorageLoader(PictureStorageLoader loader);

} // namespace host
