#pragma once
// The project-tree object that holds a scan (a point set). Writing the key string 5 into its
// attribute 1 asks the host to reload the scan: at the end of the enclosing SyncAll, or at
// once when there is none. Every text written to attribute 1 or 2 is recorded.
#include "host/model/GPSData.h"
#include "host/model/Object.h"
#include "host/storage/FileInfo.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace Tz {

class AllocMain;
class PointSet;
class ScanDataInterf;

class PtSetObject : public Object {
public:
    TZ_HOST_CLASS();

    // Attribute 1 (String): the host's request string. Attribute 2 (String): the display
    // state the library reports (the bitmap rendering writes it). Attribute 4 (Uuid): the
    // scan id. Attribute 1001 (double): the recording time (the stand-in's own number).
    static constexpr uint32_t ATTR_REQUEST = 1;
    static constexpr uint32_t ATTR_STATE = 2;
    static constexpr uint32_t ATTR_SCAN_ID = 4;
    static constexpr uint32_t ATTR_RECORDING_TIME = 1001;

    explicit PtSetObject(int createType = 0, Object* parent = nullptr);
    ~PtSetObject() override;

    Uuid getScanId() const { return getAttrValue<Uuid>(ATTR_SCAN_ID); }
    void setScanId(const Uuid& id) { set<Uuid>(ATTR_SCAN_ID, id); }
    // Seconds since 1970 (local time).
    double getRecordingTime() const { return getAttrValue<double>(ATTR_RECORDING_TIME); }
    void setRecordingTime(double seconds) { set<double>(ATTR_RECORDING_TIME, seconds); }

    // Its point set's answer; the flag set with setHasRawStreams without a point set.
    bool hasRawStreams() const;
    void setHasRawStreams(bool has) noexcept { rawStreams_.store(has); }

    // Makes the object's GPS data field (named FieldNames::key(0)) when it has none; the
    // field, or null when it cannot be added.
    Kr_1_1::SmartPtr<GPSData> setupGPSData();
    Kr_1_1::SmartPtr<GPSData> getGPSData() const;

    // The loaded-state query: whether the scan's data is loaded.
    bool isLoaded() const noexcept { return loaded_.load(); }
    void setLoaded(bool loaded) noexcept { loaded_.store(loaded); }
    bool isLoading() const noexcept { return loading_.load(); }
    // The readiness query: a point set that holds valid data and is not loading, and the
    // object not loading either.
    virtual bool isReady() const;
    // Unloads the scan's data: its point set's unloadData (the flag is the host's "ask the
    // user" switch). 0 without a point set, else the point set's result.
    int unloadData(bool ask = false);
    // The loader of the point-set holder (the object holds its point set): the point set's
    // loadData; loaded when the point set then holds valid data. 27 without a point set.
    int loadData(int maxLoadSize);
    // Loads the data (through the reload hook); 0 when it is loaded afterwards, else 27.
    int loadDataAndUnloadUnusedData();

    // The child Transform that holds the scan's pictures: named "Pictures" (model string 7)
    // or object name 13; made (and added with mode 36) when missing and create is set.
    Kr_1_1::SmartPtr<Object> findPicturesFolder(bool create = false);
    // The HDR radiance map: the first Picture (depth first) below the first object named
    // "HDRRadianceMap" in the object's subtree; null when there is none.
    Kr_1_1::SmartPtr<Object> findHDRRadianceMap() const;
    // The child Container that holds the scan's automatically found features (null when none;
    // made and added on first use when create is set).
    Kr_1_1::SmartPtr<Object> findAutoFeaturesContainer(bool create = false);
    // Mode 48 with a Checkerboard files it into the automatic-features container, under the
    // Container whose getTypeClass() is Checkerboard::Class() (both made on first use). Other
    // classes and modes append as Object::addChild does.
    bool addChild(const Kr_1_1::SmartPtr<Object>& child, int mode) override;

    // Reloads that ran, and every text written to attribute 1 (in order).
    int reloadCount() const noexcept { return reloads_.load(); }
    std::vector<Kr_1_1::String> requestsSeen() const;
    // Every text written to attribute 2, in order.
    std::vector<Kr_1_1::String> statesSeen() const;

    // The file the object stands for (empty for a new object).
    Kr_1_1::String getFileName() const;
    void setFileName(const Kr_1_1::String& name);

    // Readies the object for writing into `target`: 0, or the code a test set with
    // setPrepareSaveResult. Every call's target is kept (prepareSaveTargets).
    int prepareSave(const FileInfo& target);
    void setPrepareSaveResult(int code) noexcept { prepareSaveResult_.store(code); }
    std::vector<FileInfo> prepareSaveTargets() const;

    // Where the project keeps the scan's data: the storage path and the path as given, each
    // a virtual path operation called with the caller's model-context hold, the string to
    // give when the object has none (the host passes its nil string) and flags (0). Without
    // paths of its own (setDataPaths) the object gives its point set's file info paths.
    virtual Kr_1_1::String getDataStoragePath(AllocMain& hold, const Kr_1_1::String& none, int flags) const;
    virtual Kr_1_1::String getDataGivenPath(AllocMain& hold, const Kr_1_1::String& none, int flags) const;
    void setDataPaths(const Kr_1_1::String& storage, const Kr_1_1::String& given);

    // The point set this object shows (held); the point set names this object as its
    // container until it is replaced or the object goes.
    void setPointSet(Kr_1_1::SmartPtr<PointSet> pointSet);
    Kr_1_1::SmartPtr<PointSet> getPointSet() const;
    // A scan data interface over the point set; null without one. The host keeps the point
    // set whether its data is loaded or not, so the "on hand" form gives the same.
    virtual Kr_1_1::SmartPtr<ScanDataInterf> getScanDataInterf() const;
    Kr_1_1::SmartPtr<ScanDataInterf> getScanDataInterfOnHand() const;

    Action::ExecReturn changedNotify(Observer* source, Observer* observed) override;

private:
    void reload();

    std::atomic<bool> rawStreams_{false};
    std::atomic<bool> loaded_{false};
    std::atomic<bool> loading_{false};
    std::atomic<int> reloads_{0};
    mutable std::mutex requestsMutex_;
    std::vector<Kr_1_1::String> requests_;
    std::vector<Kr_1_1::String> states_;
    Kr_1_1::String fileName_{L""};
    std::vector<FileInfo> prepareSaveTargets_;
    std::atomic<int> prepareSaveResult_{0};
    mutable std::mutex pointSetMutex_;
    Kr_1_1::SmartPtr<PointSet> pointSet_;
    std::optional<Kr_1_1::String> dataStoragePath_;
    std::optional<Kr_1_1::String> dataGivenPath_;
};

} // namespace Tz

namespace host {

// What a reload does; true when the data is loaded afterwards. The default marks the data as
// loaded. An empty function restores the default.
void setScanReloadHook(std::function<bool(Tz::PtSetObject&)> hook);

} // namespace host
