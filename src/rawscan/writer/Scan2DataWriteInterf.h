#pragma once
// Records one scan into a storage in the format-1 raw scan layout while it is measured: the
// grey and distance row streams of both scan halves, the numbered scan data streams of bus
// frames (a new one from 8 MiB on, none while less than 13 MiB are free), the log and ROS
// bridge streams, and at close the calibration, the scanner parameter record, the row headers
// and an empty distance calibration element. The SHA-256 of every scan data stream and of
// the ROS bridge stream is taken while they are written.
//
// Order of use: setScanData, setCalib, [setIoActivityTracker], open, startAppend, per line
// append (or informNewScanline) mixed with raw or framed appends, informScanCompleted, close,
// [writeInfo]. Only appendLogEntry and appendRosBridgeMsg may run on other threads.
//
// Results are host result codes: 15 record or volume cannot be opened, 17 an entry cannot be
// opened or the target folder is missing, 18 no stream or a write failed, 23 overwrite
// declined, 25 folder cannot be created, 27 a required object is missing, 35 row count
// differs from the recorded rows, 36 a line's point count does not fit, 221 free space below
// the limit.
#include "bus/ScanPtCodeInfo.h"
#include "bus/VarnelBusLiteMessage.h"
#include "scan/stats/StatisticValLimits.h"

#include "host/base/BaseNode.h"
#include "host/base/String.h"
#include "host/model/AttrContainer.h"
#include "host/model/MapColor.h"
#include "host/model/Picture.h"
#include "host/model/PtSetObject.h"
#include "host/model/IOResult.h"
#include "host/model/Models.h"
#include "host/scanner/ScanLineDesc.h"
#include "host/services/ChannelActivityTracker.h"
#include "host/storage/FileInfo.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

namespace CryptoPP {
class SHA256;
}

namespace Tz {

class IndexingVarnelBusLiteMarshaller;
class ScanHashWriter;
class Scan2DataBase;
class Scan2DataCalib;
class Scan2DataDistCalib;
class ScanDataInterf;
class StreamProviderFactory;
class ZipExtIStream;
class ZipExtOStream;

class Scan2DataWriteInterf : public ScanLineCodeInfo, public LogCallbackInterface {
public:
    KELVO_BUS_CLASS();

    static constexpr uint64_t MAX_STREAM_BYTES = 8388608;
    static constexpr double MIN_FREE_MIB = 13.0;
    static constexpr size_t ROW_BUFFER_SIZE = 2052;
    using Digest = std::array<uint8_t, 32>;

    Scan2DataWriteInterf();
    Scan2DataWriteInterf(const Scan2DataWriteInterf&) = delete;
    Scan2DataWriteInterf& operator=(const Scan2DataWriteInterf&) = delete;
    // An unclosed recording is closed; its storage is removed only when this writer's open
    // created it.
    ~Scan2DataWriteInterf() override;

    // ---- collaborators ---------------------------------------------------------------------
    // The scan gets the writer's distance calibration; null unbinds. Reads the hashing
    // switches of field 5 (attributes 128, 129, 130).
    void setScanData(Scan2DataBase* scan);
    void setCalib(Scan2DataCalib* calib);
    void setDistCalib(Scan2DataDistCalib* calib);
    void setIoActivityTracker(std::shared_ptr<ChannelActivityTracker> tracker) { tracker_ = std::move(tracker); }
    Kr_1_1::SmartPtr<Scan2DataBase> getScan() const;

    // ---- lifecycle -------------------------------------------------------------------------
    int open(const Kr_1_1::String& path, bool confirmOverwrite, Kr_1_1::SmartPtr<Kr_1_1::BaseNode> owner = {},
             std::shared_ptr<StreamProviderFactory> factory = {});
    int close();
    // Flushes every open stream; with flushVolume also the file system of the storage: 0, 15
    // when the storage cannot be opened, 1 when the flush fails.
    int flush(bool flushVolume);
    // Saves the scan's node data (flag bytes 0 and a) through the host.
    int writeInfo(bool a, bool b);

    // ---- scan lines ------------------------------------------------------------------------
    int startAppend(int numCols, int numRows);
    int informNewScanline(int numPoints, int& column);
    int append(const ScanLineDesc& line);
    void updateSizeXFromScanlines(int numScanLines);
    int informScanCompleted(bool setPosition);

    // ---- scan data streams -----------------------------------------------------------------
    int appendScanDataStream(const unsigned char* bytes, uint64_t length, uint64_t* written);
    IOMessages::IOResult appendScanDataStream(const VarnelBusLiteMessage& message);
    IOMessages::IOResult getLastAppendResult() const noexcept { return lastAppendResult_; }
    void closeScanDataStream();
    // The next finished scan data stream opened for reading (the writer's; valid until the next
    // call), or null; more tells whether another may follow.
    ZipExtIStream* getNextInputScanDataStream(bool& more);

    // ---- side streams ----------------------------------------------------------------------
    void appendLogEntry(int level, const Kr_1_1::String& text) override;
    void appendRosBridgeMsg(const std::vector<unsigned char>& message);

    // ---- integrity -------------------------------------------------------------------------
    // Digests of the finished scan data and ROS bridge streams by their path in the scan
    // folder ("Scans\1\DataStream0", "Scans\1\RosBridge").
    const std::map<Kr_1_1::String, Digest>& getDigestCache() const noexcept { return digestCache_; }
    bool isHashingEnabled() const noexcept { return hashingEnabled_; }
    bool isOnTheFlyHashing() const noexcept { return onTheFlyHashing_; }
    bool isHashingAvailable() const noexcept { return hashingAvailable_; }
    const Kr_1_1::String& getOverallHash() const noexcept { return overallHash_; }
    // After close: the hash list of every file of the scan folder (cached digests for the
    // streams they name), its overall hash and its signature: 0 (also with hashing off or not
    // available), 18 a file cannot be hashed or written, 256 signing failed.
    int createHash();
    // The hash text of a file's content through the given hash object; empty when it fails.
    Kr_1_1::String getHashStringOfFile(const Kr_1_1::String& path, CryptoPP::SHA256& hash) const;
    // The scan's format-1 signature of the storage (Scan2DataBase::createScanSignature).
    int createSignature();
    // The hash list of earlier scans (folder path to hash text): 0 or 18.
    int saveTenXHashList(const std::map<Kr_1_1::String, Kr_1_1::String>& earlierScans);
    // The scan's sequence Uuid into the storage: 0 (nothing for NIL), 18 or 27.
    int saveTenXSequenceId();

    // ---- alerts (WriterAlerts.cpp) -----------------------------------------------------------
    // Files one alert into the five lists of the scan's messages field (field 1 of its scanner
    // parameters), when the lists are consistent (all of one length); otherwise logs and adds
    // nothing. Text form 0: each text is ";"-separated parts of which the first non-empty one
    // is shown; 1: shown whole; other: not shown. Severity up to 1 is an error, else a warning.
    // Throws NotInitialisedException without a scan, InvalidParamsException without scanner
    // parameters or without field 1.
    void reportAlertToScanParameters(int textForm, int number, int severity, const Kr_1_1::String& first,
                                     const Kr_1_1::String& second);
    // The lists as the scan's info text ("Errors: \r\n" and the error lines, then
    // "Warnings: \r\n" and the warning lines); 0, or 3 for inconsistent lists (the info text
    // then stays). Throws as reportAlertToScanParameters.
    int updateAlertInfo();
    // The parts of text between delimiters, with the delimiter kept on its part when asked and
    // empty parts only when asked; an empty delimiter gives the whole text as one part, an
    // empty text no part.
    static std::vector<Kr_1_1::String> splitText(const Kr_1_1::String& text, const Kr_1_1::String& delimiter,
                                                 bool keepDelimiter, bool keepEmpty);

    // ---- pictures (WriterPictures.cpp) ------------------------------------------------------
    // Adds the picture to the pictures folder (M7) of the scan's project-tree object, which is
    // made when the scan has none (named by the storage path). 1 added and 0 refused (the
    // host relies on this, the reverse of the usual codes), 27 without an object for the scan.
    // A picture of orientation type 100 or 4 then gets the writer's file description.
    int addPicture(Picture* picture);
    // The bytes as the entry `name` beside the scan data streams: 0; 17 when the entry cannot
    // be opened (an absolute name or one with "..", too; its name becomes the failing-entry
    // name); 18 when the bytes do not reach it; 27 without an open storage (or without bytes
    // for a size). The open mode flags come back to what they were.
    int addReferencePicture(const unsigned char* bytes, unsigned int size, const Kr_1_1::String& name);
    // Copies the colour preview folder into storage path + subPath (the texts joined as they
    // are), creating it first; every failure is logged. A subPath with a ".." component or a
    // drive or UNC prefix is refused (logged; nothing created).
    void copyColorPreviews(const Kr_1_1::String& source, const Kr_1_1::String& subPath);
    // The project-tree object the pictures went to (null until addPicture found or made one).
    Kr_1_1::SmartPtr<PtSetObject> getPtSetObject() const { return ptSetObject_; }
    // The scan's map colour, taken by the first startAppend of a recording; null after close.
    Kr_1_1::SmartPtr<MapReflectionColor> getMapColor() const { return mapColor_; }

    // ---- state -----------------------------------------------------------------------------
    const FileInfo& getFileInfo() const noexcept { return fileInfo_; }
    // 8 after construction; bit value 2 opens later streams with stream mode 0.
    unsigned getOpenModeFlags() const noexcept { return openModeFlags_; }
    // The grey half-0 stream is open (open succeeded at least that far, close not yet run).
    bool isOpen() const noexcept;
    bool isAppending() const noexcept { return appending_; }
    int getColumnsWritten() const noexcept { return columnsWritten_; }
    int getPointsPerHalfLine() const noexcept { return pointsPerHalfLine_; }
    int getScanDataStreamsOpened() const noexcept { return streamsOpened_; }
    uint64_t getBytesInScanDataStream() const noexcept { return bytesInStream_; }
    const StatisticValLimitsSetRounded<double>& getReflStatistics() const noexcept { return reflStat_; }
    const StatisticValLimitsSetRounded<double>& getDistStatistics() const noexcept { return distStat_; }

    // One whole frame from the marshaller's consumer into the current scan data stream; the
    // result is also the last append result.
    int writeFrame(uint64_t length, const uint8_t* bytes);

    // The row code of one number (1 to 5 bytes); returns the bytes written.
    static int encodeRowValue(int64_t value, uint8_t* out) noexcept;

private:
    struct Digests;
    struct Stream {
        std::unique_ptr<ZipExtOStream> out;
        Kr_1_1::String name;
        // Scan data and ROS bridge streams are hashed while written; an entry of the caller's
        // (a reference picture) never is, whatever its name.
        bool hashed = true;
        explicit operator bool() const noexcept { return out != nullptr; }
        ZipExtOStream* operator->() const noexcept { return out.get(); }
    };

    int streamMode() const noexcept { return (openModeFlags_ & 2) != 0 ? 0 : 1; }
    int openStreamInStorage(Stream& stream, const Kr_1_1::String& name);
    void finishStream(Stream& stream);
    int openNextScanDataStream();
    // The closing entries of the recording whose streams `close` just ended.
    int writeClosingEntries();
    // The end of every close that got that far: the project-tree object hears of the closed
    // recording, and appending ends.
    void endRecording();
    // The preconditions of the alert operations; the messages field.
    AttrContainer& messagesField(const char* function) const;
    void resetStatistics();
    int columnBookkeeping(int numPoints, int& column);
    int encodeGreyRow(std::ostream& os, int first, int end, const ScanLineDesc& line);
    int encodeDistanceRow(std::ostream& os, int first, int end, const ScanLineDesc& line, double factor);
    void recordLineCalibration(const ScanLineDesc& line, int column);
    static void log(int level, const Kr_1_1::String& text, int line, const char* function);
    // The integrity files' writer over this recording's storage, switches, scan and cache.
    ScanHashWriter hashWriter() const;

    std::shared_ptr<ChannelActivityTracker> tracker_;
    std::shared_ptr<IndexingVarnelBusLiteMarshaller> marshaller_;
    unsigned openModeFlags_ = 8;
    Kr_1_1::SmartPtr<Scan2DataBase> scan_;
    Kr_1_1::SmartPtr<ScanDataInterf> scanDataInterf_;
    Kr_1_1::SmartPtr<Scan2DataCalib> calib_;
    Kr_1_1::SmartPtr<Scan2DataDistCalib> distCalib_;
    Kr_1_1::SmartPtr<Kr_1_1::BaseNode> owner_;
    int columnsWritten_ = 0;
    int pointsPerHalfLine_ = 0;
    StatisticValLimitsSetRounded<double> reflStat_;
    StatisticValLimitsSetRounded<double> distStat_;
    bool appending_ = false;
    // Held from the first startAppend of a recording until close; also tells that the
    // quantiles were handed over.
    Kr_1_1::SmartPtr<MapReflectionColor> mapColor_;
    Kr_1_1::SmartPtr<PtSetObject> ptSetObject_;
    FileInfo fileInfo_;
    // The storage folder did not exist before this writer's open made it.
    bool createdStorage_ = false;

    Stream grey_[2];
    Stream dist_[2];
    Stream dataStream_;
    Stream log_;
    Stream ros_;
    std::mutex logMutex_;
    std::mutex rosMutex_;
    std::unique_ptr<ZipExtIStream> input_;
    int streamsOpened_ = 0;
    int streamsReadBack_ = 0;
    // 64 bits: appends of 2 GiB and more must still roll over.
    uint64_t bytesInStream_ = 0;
    std::array<uint8_t, ROW_BUFFER_SIZE> greyBuffer_{};
    std::array<uint8_t, ROW_BUFFER_SIZE> distBuffer_{};
    int lastAppendResult_ = 0;

    bool hashingEnabled_ = true;
    bool onTheFlyHashing_ = true;
    bool hashingAvailable_ = false;
    std::unique_ptr<Digests> digests_;
    Kr_1_1::String overallHash_{L""};
    std::map<Kr_1_1::String, Digest> digestCache_;
};

} // namespace Tz
