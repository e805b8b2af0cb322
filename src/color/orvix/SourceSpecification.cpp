/*
 * Answers questions about a scan's accessory data by first choosing the registered source kind
 * that matches the scan and then passing the question on to it. The free functions repeat that
 * lookup on every call and keep no result, so a registration change takes effect at the next
 * query. The source kinds supply the tests for single objects, while the base class helpers here
 * walk the scan's tree with those tests. The registry mutex covers the matching itself, but the
 * chosen source kind is used after it is released, kept alive by the shared pointer.
 */
#include "color/orvix/SourceSpecification.h"

#include "core/Results.h"
#include "scan/Scan2DataBase.h"

#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/ScanDataInterf.h"
#include "host/scanner/ScannerParam.h"
#include "host/services/Sha1.h"

namespace Tz::Orvix {

namespace {

// Sensor field attribute that marks an accessory calibration scan.
constexpr uint32_t CALIBRATION_SCAN_ATTR = 50;
// A calibration is a small JSON text; a larger stream is not read.
constexpr uint64_t MAX_CALIBRATION_BYTES = 16u << 20;
constexpr int RESULT_NO_STREAM = 209;
constexpr int RESULT_NO_SPECIFICATION = 27;

} // namespace

ObjectList IOrvixSourceSpecification::findObjects(const PtSetObject& scan,
                                              const std::function<bool(const GenericBinaryObjectV2&)>& accept) const
{
    // The cast turns away other object types before accept is asked, and it is also what makes the
    // static_cast in the copy loop below valid.
    ConstCreateFilterObjList list([&](const Object& o) {
        const auto* g = dynamic_cast<const GenericBinaryObjectV2*>(&o);
        return g && accept(*g);
    });
    {
        // The hold ends with this block, so the result list is filled without it.
        AllocMain hold(true);
        scan.structureVisitor(list, 1);
    }
    ObjectList out;
    // The list dies on return, so the result needs smart pointers of its own.
    out.reserve(list.getNumObjects());
    for (const auto& o : list.objects())
        out.emplace_back(static_cast<const GenericBinaryObjectV2*>(o.get()));
    return out;
}

ObjectList IOrvixSourceSpecification::findRawImages(const PtSetObject& scan) const
{
    return findObjects(scan, [this](const GenericBinaryObjectV2& g) { return isRawImage(g); });
}

bool IOrvixSourceSpecification::scanMatchesSpecification(const PtSetObject& scan) const
{
    // The index is asked for first, so a scan without one is rejected without the walk for images.
    // An index with no raw image is no match either.
    return hasIndex(scan) && !findRawImages(scan).empty();
}

void SourceSpecification::registerSpecification(const std::string& name, const Pointer& source)
{
    std::lock_guard lock(registryMutex);
    // A null pointer can be stored under a name; the lookup then passes over that entry.
    registry[name] = source;
}

void SourceSpecification::unregisterSpecification(const std::string& name)
{
    std::lock_guard lock(registryMutex);
    // A caller that already holds the pointer from a lookup can go on using it, because erasing
    // drops just the registry's share.
    registry.erase(name);
}

std::vector<std::string> SourceSpecification::names()
{
    std::lock_guard lock(registryMutex);
    std::vector<std::string> out;
    for (const auto& entry : registry)
        out.push_back(entry.first);
    return out;
}

SourceSpecification::Pointer SourceSpecification::findSpecification(const PtSetObject& scan)
{
    std::lock_guard lock(registryMutex);
    // The map's name order decides between two matching source kinds: "A" wins over "B" whichever
    // was registered first. The mutex is not recursive, so a candidate calling back into the
    // registry would block itself.
    for (const auto& entry : registry) {
        // A copy, so that the candidate lives through its call whatever it does.
        const Pointer candidate = entry.second;
        if (candidate && candidate->scanMatchesSpecification(scan))
            return candidate;
    }
    return nullptr;
}

bool isOrvixScan(const PtSetObject& scan)
{
    const SourceSpecification::Pointer s = SourceSpecification::findSpecification(scan);
    // The match already needed a raw image. This second walk runs after the registry lock is
    // released and decides by what the tree holds then.
    return s && !s->findRawImages(scan).empty();
}

bool isOrvixCalibrationScan(const PtSetObject& scan)
{
    if (!isOrvixScan(scan))
        return false;
    const Kr_1_1::SmartPtr<ScanDataInterf> data = scan.getScanDataInterf();
    const Kr_1_1::SmartPtr<PointSet> pointSet = scan.getPointSet();
    // The point set of the scan data takes precedence; the scan's own is used when there is no
    // scan data, not when the type is wrong. Both smart pointers stay in locals because s2d is a
    // raw pointer into what they hold.
    const auto* s2d = dynamic_cast<const Scan2DataBase*>(data ? data->getPointSet() : pointSet.get());
    if (!s2d)
        return false;
    AllocMain hold(true);
    const Kr_1_1::SmartPtr<const ScannerParam> param = s2d->getScannerParam();
    if (!param)
        return false;
    const AttrContainer* sensor = param->getContainer(ScannerParam::SENSOR_FIELD);
    // A missing sensor container counts as "not a calibration scan"; a value of 1 or 2 counts as
    // one, 0 does not.
    return sensor && attrIntValue(sensor->fieldAt(CALIBRATION_SCAN_ATTR)) != 0;
}

std::optional<DeviceInfo> extractDeviceInfo(const PtSetObject& scan)
{
    const SourceSpecification::Pointer s = SourceSpecification::findSpecification(scan);
    return s ? s->extractDeviceInfo(scan) : std::nullopt;
}

Kr_1_1::SmartPtr<const GenericBinaryObjectV2> findIndex(const PtSetObject& scan)
{
    const SourceSpecification::Pointer s = SourceSpecification::findSpecification(scan);
    return s ? s->findIndex(scan) : nullptr;
}

ObjectList findRawImages(const PtSetObject& scan)
{
    const SourceSpecification::Pointer s = SourceSpecification::findSpecification(scan);
    return s ? s->findRawImages(scan) : ObjectList();
}

ObjectList findCalibrationGBOs(const PtSetObject& scan)
{
    const SourceSpecification::Pointer s = SourceSpecification::findSpecification(scan);
    // Capturing s by reference is sound because the predicate is used within this call, while s is
    // alive.
    return s ? s->findObjects(scan, [&s](const GenericBinaryObjectV2& g) { return s->isCalibrationObject(g); })
             : ObjectList();
}

IOMessages::IOResult attachCalibration(PtSetObject& scan, std::vector<char> bytes)
{
    const SourceSpecification::Pointer s = SourceSpecification::findSpecification(scan);
    if (!s)
        return RESULT_NO_SPECIFICATION;
    return s->attachCalibration(scan, std::move(bytes));
}

std::string computeCalibrationId(const std::vector<char>& bytes)
{
    std::string id = sha1::toHexString(sha1::calc(bytes.data(), bytes.size()));
    // The NUL is part of the string's length, so the id is unequal to the same 40 digits without
    // it. Ids to be compared must both come from here.
    id.push_back('\0');
    return id;
}

IOMessages::IOResult getCalibrationsFromTree(const PtSetObject& scan, std::vector<std::string>& out)
{
    int result = 0;
    for (const auto& object : findCalibrationGBOs(scan)) {
        // Starts as a failure; reading the stream within the limit is what turns it into 0. An
        // empty stream counts as read and adds an empty text.
        int r = RESULT_NO_STREAM;
        {
            // The lock is declared before the stream, so the stream is destroyed first and is read
            // wholly under the lock.
            const std::unique_lock<std::shared_mutex> lock = object->getLock();
            if (const std::unique_ptr<std::istream> stream = object->getStream(lock)) {
                std::string text;
                char buf[1 << 16];
                bool tooLarge = false;
                while (*stream) {
                    // The last chunk is usually short, which sets the stream's fail state, yet
                    // gcount still tells how many bytes arrived. A stream of 70000 bytes gives
                    // 65536, then 4464, and the loop ends after the second append.
                    stream->read(buf, sizeof buf);
                    const std::streamsize n = stream->gcount();
                    if (n <= 0)
                        break;
                    // Tested before appending, so the text stays within the limit: exactly
                    // 16777216 bytes are accepted, one more drops the whole text.
                    if (text.size() + static_cast<uint64_t>(n) > MAX_CALIBRATION_BYTES) {
                        tooLarge = true;
                        break;
                    }
                    text.append(buf, static_cast<size_t>(n));
                }
                if (!tooLarge) {
                    out.push_back(std::move(text));
                    r = 0;
                }
            }
        }
        // A failed object does not end the loop, so out can hold fewer texts than there are
        // objects, and positions in it need not match theirs.
        result = combineResults(result, r);
    }
    return result;
}

} // namespace Tz::Orvix
