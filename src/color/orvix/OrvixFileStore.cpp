/*
 * Stores the accessory's calibrations with text metadata in the application's data store and finds
 * them again for later scans. metadataOf writes the keys that the searches built by matching
 * compare as exact text, so both sides must produce each value in the same way. getCalibration
 * searches from the scan itself outwards to any scan of the device and ranks the hits by
 * CalibrationRecency. The functions keep no state of their own; each call fetches the service
 * anew.
 */
#include "color/orvix/OrvixFileStore.h"

#include "color/orvix/OrvixNames.h"
#include "color/orvix/SourceSpecification.h"
#include "scan/Scan2DataBase.h"

#include "host/imvex/Imvex.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/DataStore.h"
#include "host/scanner/ScannerParam.h"
#include "host/services/ServiceLocator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace Tz::Orvix {

namespace {
constexpr uint32_t SCANNER_ID_ATTR = 40;
} // namespace

bool compareCalibrationRecency(const CalibrationRecency& a, const CalibrationRecency& b)
{
    // Distances are compared exactly, so the release counts only when they are equal: 60 s beats
    // 61 s whatever the releases. A NaN would break the strict weak order, which is why
    // parseRecordingTime rejects it.
    if (a.timeDistance != b.timeDistance)
        return a.timeDistance < b.timeDistance;
    return a.hostVersion > b.hostVersion;
}

std::string scannerIdOf(const PtSetObject& scan)
{
    // Held to the end of the function, while the point set, its parameter record and the attribute
    // are read.
    AllocMain hold(true);
    const Kr_1_1::SmartPtr<PointSet> pointSet = scan.getPointSet();
    const auto* s2d = dynamic_cast<const Scan2DataBase*>(pointSet.get());
    if (!s2d)
        return {};
    const Kr_1_1::SmartPtr<const ScannerParam> param = s2d->getScannerParam();
    if (!param)
        return {};
    const Kr_1_1::String& id = attrStringValue(param->fieldAt(SCANNER_ID_ATTR));
    return id.isNull() ? std::string() : id.toUtf8();
}

std::string recordingTimeText(double seconds)
{
    // Large enough for any double: the longest has a sign, 309 digits, the point and 6 decimals,
    // 317 characters in all. The \"nan\" fallback, like the text of a NaN or infinite time, is
    // refused by parseRecordingTime.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 6);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("nan");
}

double parseRecordingTime(const std::string& text)
{
    double v = 0.0;
    const char* end = text.data() + text.size();
    // from_chars skips no leading blanks and stops at the first character that does not fit, so
    // the test against `end` is needed: \"12.5\" is read, while \"12.5s\", \" 12.5\" and an empty
    // text throw.
    const auto r = std::from_chars(text.data(), end, v);
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v))
        throw std::invalid_argument("ScanRecordingTime is no finite number: '" + text + "'");
    return v;
}

} // namespace Tz::Orvix

namespace Tz::OrvixFileStore {

namespace {

using Orvix::MetadataKeys;
using Metadata = std::unordered_map<std::string, std::string>;

std::shared_ptr<IDataStoreService> service() { return ServiceLocator::instance().getService<IDataStoreService>(); }

std::string scanIdText(const PtSetObject& scan) { return scan.getScanId().str().toUtf8(); }

// Sets each key that addCalibration reads back with at(), which would throw for a missing one. The
// recording time is kept to six decimals, so the value read back can differ slightly from the
// scan's.
Metadata metadataOf(const PtSetObject& scan, const Orvix::DeviceInfo& device)
{
    Metadata m;
    m[MetadataKeys::scanUuid] = scanIdText(scan);
    m[MetadataKeys::scanName] = scan.getName().toUtf8();
    m[MetadataKeys::orvixId] = device.serialNumber;
    m[MetadataKeys::mountId] = device.mountId;
    m[MetadataKeys::hostVersion] = Version::getAppVersion().getUIReleaseNumbers().toUtf8();
    m[MetadataKeys::imagingVersion] = Imvex::ComputeEngine::Version::longString;
    m[MetadataKeys::scannerId] = Orvix::scannerIdOf(scan);
    m[MetadataKeys::scanRecordingTime] = Orvix::recordingTimeText(scan.getRecordingTime());
    m[MetadataKeys::numDngImages] = std::to_string(Orvix::findRawImages(scan).size());
    return m;
}

// Every key present with the value given.
std::function<bool(const StoreItem&)> matching(std::vector<std::pair<std::string, std::string>> wanted)
{
    // Owns the wanted pairs, so the predicate may outlive the call that built it. An item lacking
    // a key never matches, even if the wanted value is empty.
    return [wanted = std::move(wanted)](const StoreItem& item) {
        const Metadata& m = item.description.metadata;
        return std::all_of(wanted.begin(), wanted.end(), [&](const auto& kv) {
            const auto it = m.find(kv.first);
            return it != m.end() && it->second == kv.second;
        });
    };
}

std::string textOf(const std::vector<char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

} // namespace

bool addCalibration(const PtSetObject& scan, const std::vector<char>& bytes)
{
    const std::shared_ptr<IDataStoreService> store = service();
    if (!store)
        return false;
    const std::optional<Orvix::DeviceInfo> device = Orvix::extractDeviceInfo(scan);
    if (!device)
        return false;
    const Metadata metadata = metadataOf(scan, *device);
    // Looks for scan and library version together: a calibration made with another version does
    // not block a new item. When one is found, the new bytes are not compared with it or stored,
    // yet the result is true.
    if (!store->findItems(matching({{MetadataKeys::imagingVersion, metadata.at(MetadataKeys::imagingVersion)},
                                    {MetadataKeys::scanUuid, metadata.at(MetadataKeys::scanUuid)}}))
             .empty())
        return true;
    StoreItemDescription description;
    {
        // Kind and content type come from the index object, so a scan without one gives false
        // here.
        const Kr_1_1::SmartPtr<const GenericBinaryObjectV2> index = Orvix::findIndex(scan);
        if (!index)
            return false;
        AllocMain hold(true);
        description.kind = index->getContext().toUtf8();
        description.contentType = index->getFormat().toUtf8();
    }
    description.metadata = metadata;
    // A nonzero code from the store also becomes false.
    return store->addItem(description, bytes) == 0;
}

std::string getCalibration(const PtSetObject& scan)
{
    const std::shared_ptr<IDataStoreService> store = service();
    if (!store)
        return {};
    const std::optional<Orvix::DeviceInfo> device = Orvix::extractDeviceInfo(scan);
    if (!device)
        return {};
    // Ordered from the closest relation to the loosest. All values are computed up front, even if
    // the first search already succeeds.
    const std::vector<std::function<bool(const StoreItem&)>> searches = {
        matching({{MetadataKeys::scanUuid, scanIdText(scan)}}),
        matching({{MetadataKeys::mountId, device->mountId}}),
        matching({{MetadataKeys::orvixId, device->serialNumber}, {MetadataKeys::scannerId, Orvix::scannerIdOf(scan)}}),
        matching({{MetadataKeys::orvixId, device->serialNumber}}),
    };
    std::vector<StoreItem> candidates;
    // The first search with a hit decides alone, and sets are not merged: an old item of the same
    // mount wins over a recent one that shares just the device.
    for (const auto& search : searches) {
        candidates = store->findItems(search);
        if (!candidates.empty())
            break;
    }
    if (candidates.empty())
        return {};
    // Every candidate's keys are read before the sort, so that a bad item raises its error
    // here and the comparison stays a strict weak order.
    const double t = scan.getRecordingTime();
    // Pairs each key with its index in candidates, so the sort moves small entries and leaves the
    // items in place.
    std::vector<std::pair<Orvix::CalibrationRecency, size_t>> order;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Metadata& m = candidates[i].description.metadata;
        Orvix::CalibrationRecency r;
        // The distance ignores the direction: for a scan at 1000, items at 940 and 1060 are both
        // 60 away, and the newer release decides between them.
        r.timeDistance = std::abs(Orvix::parseRecordingTime(m.at(MetadataKeys::scanRecordingTime)) - t);
        r.hostVersion.setVersionNumbersFrom(Kr_1_1::String(m.at(MetadataKeys::hostVersion)));
        order.emplace_back(r, i);
    }
    // Being stable, it leaves items equal in time and release in store order, so the first one
    // found wins.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return Orvix::compareCalibrationRecency(a.first, b.first); });
    // Only the winner's data is read; the ranking needs the metadata alone.
    return textOf(store->readItemData(candidates[order.front().second]));
}

std::vector<std::string> getCalibWithUUIDandIMlibVer(const PtSetObject& scan)
{
    const std::shared_ptr<IDataStoreService> store = service();
    if (!store)
        return {};
    // Nothing is ranked here and no recording time is parsed, so an item with an unreadable time
    // is returned like the others.
    std::vector<std::string> out;
    for (const StoreItem& item : store->findItems(matching({{MetadataKeys::scanUuid, scanIdText(scan)},
                                                            {MetadataKeys::imagingVersion,
                                                             Imvex::ComputeEngine::Version::longString}})))
        out.push_back(textOf(store->readItemData(item)));
    return out;
}

bool removeAllCalibrations()
{
    const std::shared_ptr<IDataStoreService> store = service();
    if (!store)
        return false;
    // Selected by kind alone, without a look at scan or device. True also comes back when there
    // was nothing to remove.
    for (const StoreItem& item : store->findItemsOfKind(Orvix::DataObjectNames::metadata.toUtf8()))
        store->removeItem(item);
    return true;
}

} // namespace Tz::OrvixFileStore
