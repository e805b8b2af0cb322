/*
 * Recognises a stationary scan's index, images and calibrations by their kind and format, and
 * turns the JSON index into device data and image poses. Reading runs from findIndex through the
 * format check and the locked stream to readOrvixIndex; extractDeviceInfo and prepareInput both
 * start there. The parsed index is not cached, so each of these calls reads the stream again.
 * prepareInput hands its index over to the initializer it returns, which later poses the images
 * one by one. Calibrations go the other way: bytes become a new child object named by their hash.
 */
#include "color/orvix/StationaryScansSpecification.h"

#include "color/orvix/OrvixNames.h"
#include "core/LibraryModule.h"
#include "core/Results.h"
#include "core/RigidTrafo.h"

#include "host/model/AllocMain.h"
#include "host/model/Models.h"
#include "host/services/Json.h"

#include <limits>
#include <string_view>

namespace Tz::Orvix {

namespace {

constexpr int RESULT_NO_INDEX = 27;
constexpr int RESULT_WRONG_TYPE = 32;
constexpr int RESULT_NO_STREAM = 9;
constexpr int RESULT_INVALID = 95;
constexpr int RESULT_NOT_ADDED = 37906;

constexpr std::wstring_view IMAGE_PREFIX = L"Orvix/";

void logIndex(const char* text)
{
    Models::appendLogMsgExt(text, 2, __FILE__, __LINE__, "Tz::Orvix::StationaryScansOrvixSourceSpecification::getIndex");
}

Kr_1_1::String kindOf(const GenericBinaryObjectV2& o) { return o.getContext(); }

} // namespace

IOMessages::IOResult readOrvixIndex(std::istream& stream, OrvixIndex& index)
{
    Json::Value value;
    const JsonResult parsed = JSONReader::parseStream(stream, value);
    if (!parsed) {
        logIndex("Could not parse OrvixIndex file");
        return parsed.code;
    }
    // Has to come before the fields are read, since the code below takes the members and their
    // types for granted.
    if (!validateJson(value, Kr_1_1::String(ORVIX_INDEX_SCHEMA), theModule())) {
        logIndex("Could not validate OrvixIndex file");
        return RESULT_INVALID;
    }
    // The schema's "integer" has no range: a step count must also fit 32 bits.
    OrvixIndex read;
    const Json::Value& angles = value["horAngles"];
    for (const std::string& name : angles.getMemberNames()) {
        const Json::Value& v = angles[name];
        // For example, 2147483647 is accepted and 2147483648 is rejected here, before asInt would
        // have to convert it.
        if (!v.isInt()) {
            logIndex("Could not validate OrvixIndex file");
            return RESULT_INVALID;
        }
        read.horAngles[name] = v.asInt();
    }
    read.serialNumber = value["orvix"]["serialNumber"].asString();
    read.mountId = value["mountId"].asString();
    read.stepSize = value["stepSize"]["value"].asDouble();
    // Assigned as the last step, so a failed parse or validation leaves the caller's index as it
    // was.
    index = std::move(read);
    return 0;
}

std::array<double, 12> imagePose(int32_t steps, double stepSize)
{
    // 100 steps of 0.01 rad give an angle of 1 rad; 0 steps leave the image unrotated.
    const double theta = static_cast<double>(steps) * stepSize;
    Kr_1_1::Mat4d<double> m = Kr_1_1::Mat4d<double>::identity();
    setRotationAxisAngle4d(m, AxisAngle(0.0, 0.0, 1.0, theta));
    std::array<double, 12> pose{};
    // Takes the first 12 of the matrix's 16 elements.
    for (size_t i = 0; i < pose.size(); ++i)
        pose[i] = m[i];
    return pose;
}

bool StationaryScansOrvixSourceSpecification::isRawImage(const GenericBinaryObjectV2& object) const
{
    // Both conditions count: a picture in another format is no raw image, and a scan holding just
    // such pictures does not match this source kind.
    return kindOf(object) == DataObjectNames::picture && object.getFormat() == ContentTypes::dng;
}

bool StationaryScansOrvixSourceSpecification::isCalibrationObject(const GenericBinaryObjectV2& object) const
{
    // The format is not looked at, so any object of this kind counts, whatever its content type.
    return kindOf(object) == DataObjectNames::calibration;
}

Kr_1_1::SmartPtr<const GenericBinaryObjectV2> StationaryScansOrvixSourceSpecification::findIndex(
    const PtSetObject& scan) const
{
    const ObjectList found =
        findObjects(scan, [](const GenericBinaryObjectV2& g) { return kindOf(g) == DataObjectNames::metadata; });
    // With several metadata objects the first one visited is the index. Its format is left to
    // getIndex, which can so tell a wrong type (32) from a missing index (27); hasIndex is true in
    // the first case.
    return found.empty() ? nullptr : found.front();
}

bool StationaryScansOrvixSourceSpecification::hasIndex(const PtSetObject& scan) const
{
    return findIndex(scan) != nullptr;
}

Kr_1_1::String StationaryScansOrvixSourceSpecification::getImageName(const GenericBinaryObjectV2& object) const
{
    const Kr_1_1::String name = object.getPath();
    // "Orvix/img1" gives "img1". The comparison is case-sensitive, and a path that is just the
    // prefix gives an empty name as well.
    if (!name.view().starts_with(IMAGE_PREFIX))
        return Kr_1_1::String(L"");
    return name.substr(IMAGE_PREFIX.size());
}

IOMessages::IOResult StationaryScansOrvixSourceSpecification::getIndex(const PtSetObject& scan,
                                                                       OrvixIndex& index) const
{
    const Kr_1_1::SmartPtr<const GenericBinaryObjectV2> object = findIndex(scan);
    if (!object)
        return RESULT_NO_INDEX;
    {
        // The hold covers the format query alone and is released before the object's lock is taken
        // and the stream is parsed.
        AllocMain hold(true);
        if (object->getFormat() != ContentTypes::json)
            return RESULT_WRONG_TYPE;
    }
    // Must outlive the stream: locals are destroyed in reverse order, so the stream goes first.
    const std::unique_lock<std::shared_mutex> lock = object->getLock();
    const std::unique_ptr<std::istream> stream = object->getStream(lock);
    if (!stream)
        return RESULT_NO_STREAM;
    return readOrvixIndex(*stream, index);
}

std::optional<DeviceInfo> StationaryScansOrvixSourceSpecification::extractDeviceInfo(const PtSetObject& scan) const
{
    OrvixIndex index;
    // Any non-zero code means no device info here, while prepareInput stops just for codes that
    // toErrorResult keeps.
    if (getIndex(scan, index) != 0)
        return std::nullopt;
    return DeviceInfo{index.serialNumber, index.mountId};
}

IOMessages::IOResult StationaryScansOrvixSourceSpecification::prepareInput(
    const PtSetObject& scan, Imvex::Coloring::Input& input, std::function<bool(OrvixImage&)>& imageInitializer) const
{
    OrvixIndex index;
    const int r = getIndex(scan, index);
    // A code that toErrorResult maps to 0 does not stop the work, but it still reaches the caller
    // through the final return. On an early return neither input nor imageInitializer has been
    // touched.
    if (toErrorResult(r) != 0)
        return r;
    input.scanName = scan.getName().toUtf8();
    input.scanUuid = scan.getUuid().str().toUtf8();
    input.mountId = index.mountId;
    input.serialNumber = index.serialNumber;
    // The index moves into the closure, so the initializer works after this call has returned. The
    // copies of mountId and serialNumber above must therefore come before this line.
    imageInitializer = [index = std::move(index)](OrvixImage& image) {
        const auto it = index.horAngles.find(image.name);
        // An image the index does not list is refused and left unchanged.
        if (it == index.horAngles.end())
            return false;
        image.pose = imagePose(it->second, index.stepSize);
        image.reserved0 = 0;
        image.reserved1 = 0;
        image.reserved2 = 0.0;
        image.reserved3 = 1.0;
        return true;
    };
    return r;
}

IOMessages::IOResult StationaryScansOrvixSourceSpecification::attachCalibration(PtSetObject& scan,
                                                                                std::vector<char> bytes) const
{
    // Must be computed before the bytes are moved into the new object, or the hash would be taken
    // of a moved-from vector.
    const std::string id = computeCalibrationId(bytes);
    // The string view spans all 41 characters of the id, its closing NUL included.
    const Kr_1_1::SmartPtr<GenericBinaryObjectV2> object = GenericBinaryObjectV2::createFrom(
        std::move(bytes), ContentTypes::json, DataObjectNames::calibration, Kr_1_1::String(std::string_view(id)),
        Kr_1_1::String(L""), false);
    AllocMain hold(true);
    return scan.addChild(Kr_1_1::SmartPtr<Object>(object.get()), Object::ADD_CHILD_48) ? 0 : RESULT_NOT_ADDED;
}

std::shared_ptr<const IOrvixSourceSpecification> createStationaryScansSourceSpecification()
{
    // The class has no data members, so one instance can serve any number of scans and threads.
    return std::make_shared<const StationaryScansOrvixSourceSpecification>();
}

} // namespace Tz::Orvix
