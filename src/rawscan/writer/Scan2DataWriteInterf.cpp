/*
 * Records a raw scan into one storage: scan data cut into numbered streams, side streams for log
 * and bridge messages, and headers written at the end. open() opens grey_[0] by path and the other
 * streams inside the storage it holds, so it comes first and is closed last. Messages pass through
 * the marshaller and its adapter back to writeFrame(), which starts a new data stream when the
 * current one is full. Digests restart and finish with their stream. close() ends the streams,
 * then opens the storage again by path for the closing entries.
 */
#include "rawscan/writer/Scan2DataWriteInterf.h"

#include "bus/EncoderAngleMappers.h"
#include "bus/RowAngleConverterStorage.h"
#include "bus/ScanDataRowToThetaConverter.h"
#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/Scan2DataDistCalib.h"
#include "calib/distance/Scan2DataDistCalibStreamReader.h"
#include "core/LibraryModule.h"
#include "core/Results.h"
#include "core/UpdateScanPropertiesValues.h"
#include "core/RawScanPaths.h"
#include "rawscan/writer/IndexingVarnelBusLiteMarshaller.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataR.h"

#include "host/base/File.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/UiStubs.h"
#include "host/platform/Files.h"
#include "host/platform/System.h"
#include "host/storage/ModelFormat.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/StgFile.h"
#include "host/storage/ZipExtStream.h"

#include <cryptopp/sha.h>

namespace Tz {

KELVO_BUS_CLASS_DEFINE(Scan2DataWriteInterf, ScanLineCodeInfo)

namespace {

constexpr const char* SOURCE = "Scan2DataWriteInterf";

Kr_1_1::String key(int n) { return ModelStrings::key(n); }

// "Scans\1" and an entry inside it.
Kr_1_1::String scanDir() { return key(1) + L"\\1"; }
Kr_1_1::String inScanDir(const Kr_1_1::String& name) { return scanDir() + L"\\" + name; }

// A string shorter than the prefix compares unequal. Used on stream names, where the text before
// the number tells which digest a stream belongs to.
bool startsWith(const Kr_1_1::String& s, const Kr_1_1::String& prefix)
{
    return s.wstr().compare(0, prefix.wstr().size(), prefix.wstr()) == 0;
}

Kr_1_1::String numbered(int k, int n) { return key(k) + Kr_1_1::String(std::to_wstring(n)); }

} // namespace

// One running SHA-256 for the scan data streams and one for the bridge messages. Each is restarted
// in openStreamInStorage(), fed beside the writes and finalised in finishStream(), so it covers
// one stream at a time.
struct Scan2DataWriteInterf::Digests {
    CryptoPP::SHA256 data;
    CryptoPP::SHA256 ros;
};

void Scan2DataWriteInterf::log(int level, const Kr_1_1::String& text, int line, const char* function)
{
    Models::appendLogMsgExt(text, level, SOURCE, line, function);
}

// Writes a signed value in one to five bytes, low bits first, and returns the count. The first
// byte holds six bits of magnitude, the sign in 0x40 and the continuation mark in 0x80; later
// bytes hold seven bits and the mark. For example, 5 gives 05, and -100 gives E4 01: 100 & 0x3F is
// 0x24, plus 0x40 and 0x80, and the remaining 100 >> 6 is 1. The caller provides room for five
// bytes.
int Scan2DataWriteInterf::encodeRowValue(int64_t value, uint8_t* out) noexcept
{
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps the smallest int64_t defined, where -value would
    // overflow.
    const uint64_t magnitude = negative ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // At least six bits are counted, so zero and other small values still fill the one byte. From
    // 2^32 on the count is fixed at 33, which gives five bytes with room for 34 bits of magnitude.
    const int bits = magnitude >= (uint64_t(1) << 32) ? 33 : std::max(6, Scan2DataBase::getHighestOrderBitFromLong(magnitude) + 1);
    const int n = (bits + 1 + 6) / 7;
    uint8_t first = static_cast<uint8_t>(magnitude & 0x3F);
    if (negative)
        first |= 0x40;
    if (n > 1)
        first |= 0x80;
    out[0] = first;
    uint64_t rest = magnitude >> 6;
    for (int i = 1; i < n; ++i) {
        uint8_t b = static_cast<uint8_t>(rest & 0x7F);
        rest >>= 7;
        if (i + 1 < n)
            b |= 0x80;
        out[i] = b;
    }
    return n;
}

// ---- construction ----------------------------------------------------------------------------

Scan2DataWriteInterf::Scan2DataWriteInterf()
    : marshaller_(std::make_shared<IndexingVarnelBusLiteMarshaller>(this)), digests_(std::make_unique<Digests>())
{
    marshaller_->setWriteTimeStamps(true);
    // An empty scan stands in until setScanData() supplies another, so open() does not refuse a
    // freshly built writer for want of a scan.
    scan_ = Kr_1_1::SmartPtr<Scan2DataBase>(new Scan2DataR(Kr_1_1::String(L"")));
    scanDataInterf_ = Kr_1_1::SmartPtr<ScanDataInterf>(new ScanDataBlockInterf(scan_.get()));
    resetStatistics();
}

Scan2DataWriteInterf::~Scan2DataWriteInterf()
{
    // A writer destroyed while open counts as an abandoned recording. Its storage is deleted if
    // this recording created it; a storage that existed before open() is kept and a log entry
    // names it.
    if (isOpen()) {
        const Kr_1_1::String path = fileInfo_.stringPath;
        const bool created = createdStorage_;
        close();
        if (created && !path.isEmpty()) {
            StgFile(path).remove();
        } else {
            log(1, Kr_1_1::String(L"Scan2DataWriteInterf: recording not closed, storage kept: ") + path, __LINE__,
                "Tz::Scan2DataWriteInterf::~Scan2DataWriteInterf");
        }
    } else {
        close();
    }
    Models::detachLogCallback(this);
    calib_ = nullptr;
    setScanData(nullptr);
    distCalib_ = nullptr;
    mapColor_ = nullptr;
    ptSetObject_ = nullptr;
    owner_ = nullptr;
    digestCache_.clear();
    digests_.reset();
    if (input_)
        input_->close();
    input_.reset();
    marshaller_.reset();
    tracker_.reset();
}

// ---- collaborators ---------------------------------------------------------------------------

void Scan2DataWriteInterf::setScanData(Scan2DataBase* scan)
{
    // setDistCalib() does the same from its side, so the scan gets the distance calibration
    // whichever of the two is set first.
    if (scan)
        scan->setDistCalib(distCalib_);
    scan_ = Kr_1_1::SmartPtr<Scan2DataBase>(scan);
    scanDataInterf_ = scan ? scan->getScanDataInterf() : Kr_1_1::SmartPtr<ScanDataInterf>();
    if (!scan)
        return;
    // These defaults stand when the scan has no scanner record or the record has no PC container:
    // hashing and on-the-fly hashing are then both on. A null scan returns earlier and leaves the
    // flags as they were.
    bool off = false, offOnTheFly = false;
    int available = 0;
    {
        AllocMain hold(true);
        const Kr_1_1::SmartPtr<const ScannerParam> record = scan->getScannerParam();
        const AttrContainer* pc = record ? record->getContainer(ScannerParam::PC_FIELD) : nullptr;
        if (pc) {
            off = attrBoolValue(pc->getAttribute(128));
            offOnTheFly = attrBoolValue(pc->getAttribute(129));
            available = attrIntValue(pc->getAttribute(130));
        }
    }
    hashingEnabled_ = !off;
    if (off)
        log(3, Kr_1_1::String(L"Hashing is disabled"), __LINE__, "Tz::Scan2DataWriteInterf::setScanData");
    // Digests restart when a stream is opened, so this flag has to be settled before open().
    // Switched on in the middle of a stream, the digest would cover just the rest of it.
    onTheFlyHashing_ = hashingEnabled_ && !offOnTheFly;
    if (!onTheFlyHashing_)
        log(3, Kr_1_1::String(L"On-The-Fly Hashing is disabled"), __LINE__, "Tz::Scan2DataWriteInterf::setScanData");
    hashingAvailable_ = available != 0;
}

void Scan2DataWriteInterf::setCalib(Scan2DataCalib* calib)
{
    if (calib)
        calib->invalidateCache();
    calib_ = Kr_1_1::SmartPtr<Scan2DataCalib>(calib);
}

void Scan2DataWriteInterf::setDistCalib(Scan2DataDistCalib* calib)
{
    distCalib_ = Kr_1_1::SmartPtr<Scan2DataDistCalib>(calib);
    if (scan_)
        scan_->setDistCalib(distCalib_);
}

Kr_1_1::SmartPtr<Scan2DataBase> Scan2DataWriteInterf::getScan() const { return scan_; }

// grey_[0] stands for the whole recording, because the other streams are opened inside its storage
// and it is closed after them.
bool Scan2DataWriteInterf::isOpen() const noexcept { return grey_[0].out && grey_[0].out->isOpen(); }

void Scan2DataWriteInterf::resetStatistics()
{
    reflStat_.reset();
    reflStat_.binWidth = 1.0;
    distStat_.reset();
    distStat_.binWidth = 1.0;
}

// ---- opening ---------------------------------------------------------------------------------

int Scan2DataWriteInterf::open(const Kr_1_1::String& path, bool confirmOverwrite, Kr_1_1::SmartPtr<Kr_1_1::BaseNode> owner,
                               std::shared_ptr<StreamProviderFactory>)
{
    // Nothing below works without a scan; refuse before anything changes.
    if (!scan_) {
        log(1, Kr_1_1::String(L"Scan2DataWriteInterf::open(): no scan"), __LINE__, "Tz::Scan2DataWriteInterf::open");
        return 27;
    }
    // An earlier recording ends in its own storage before the new path is taken.
    if (isOpen())
        close();
    Models::detachLogCallback(this);

    fileInfo_.givenPath = path;
    fileInfo_.stringPath = path;
    fileInfo_.writeAll = 1;
    fileInfo_.flag2 = confirmOverwrite ? 1 : 0;

    // Asked before the first stream is opened in the storage. The answer goes into
    // createdStorage_, by which the destructor decides whether an unfinished storage may be
    // deleted.
    const bool existed = _waccess(path.c_str(), 0) == 0;
    if (confirmOverwrite && existed) {
        const Kr_1_1::String question = Kr_1_1::String::loadFromResource(524, theModule());
        const Kr_1_1::String text = Kr_1_1::String::format(question.isEmpty() ? L"%ls" : question.c_str(), path.c_str());
        // The answer 7 leaves with 23 before any stream is opened. An earlier recording has
        // already been closed by then, and fileInfo_ already names the new path.
        if (SyncMessageBoxUserDecide(text, 36, 0) == 7)
            return 23;
    }

    Kr_1_1::String folder = getDirectory(path);
    std::wstring f = folder.wstr();
    if (!f.empty() && (f.back() == L'\\' || f.back() == L'/') && f.size() > 1)
        f.pop_back();
    folder = Kr_1_1::String(f);
    int sensorType = 0;
    {
        AllocMain hold(true);
        const Kr_1_1::SmartPtr<const ScannerParam> record = scan_->getScannerParam();
        const AttrContainer* sensor = record ? record->getContainer(ScannerParam::SENSOR_FIELD) : nullptr;
        if (sensor)
            sensorType = attrIntValue(sensor->getAttribute(28));
    }
    struct _stat64i32 st {};
    if (!f.empty() && _wstat64i32(folder.c_str(), &st) != 0) {
        // For these sensor types a missing folder is an error; for the others it is created.
        // _wmkdir makes one level only, so a missing parent folder ends in 25.
        if (sensorType >= 10)
            return 17;
        if (_wmkdir(folder.c_str()) != 0)
            return 25;
    }

    columnsWritten_ = 0;
    pointsPerHalfLine_ = 0;
    resetStatistics();
    digestCache_.clear();
    // The adapter refuses frames after its first failure, so without this reset a failed recording
    // would block the next one.
    marshaller_->getConsumer().resetLastResult();
    lastAppendResult_ = 0;
    close();
    createdStorage_ = !existed;

    scan_->setId(getBaseName(path));
    owner_ = owner;

    // Ends a half-opened recording. Once grey_[0] is open, this close() also writes the closing
    // entries. The log callback is registered again even so; with log_ gone, appendLogEntry()
    // drops what arrives.
    const auto fail = [&](int code) {
        close();
        Models::setLogCallback(this);
        return code;
    };

    grey_[0].out = std::make_unique<ZipExtOStream>();
    grey_[0].name = numbered(22, 0);
    const Kr_1_1::String grey0 = inScanDir(grey_[0].name);
    if (!grey_[0].out->open(path, grey0, streamMode(), false, false)) {
        fileInfo_.elementName = grey0;
        // Dropped before fail(), so that close() finds no open stream and writes no closing
        // entries into a storage that could not be opened.
        grey_[0].out.reset();
        return fail(17);
    }
    if (const int r = openStreamInStorage(grey_[1], numbered(22, 1)))
        return fail(r);
    // Reset before the first data stream is opened, since streamsOpened_ supplies the number in
    // its name.
    streamsOpened_ = 0;
    streamsReadBack_ = 0;
    bytesInStream_ = 0;
    if (const int r = openNextScanDataStream())
        return fail(r);
    if (const int r = openStreamInStorage(dist_[0], numbered(20, 0)))
        return fail(r);
    if (const int r = openStreamInStorage(dist_[1], numbered(20, 1)))
        return fail(r);
    // The result is carried out of the locked block because fail() calls close(), which takes
    // logMutex_ and rosMutex_ itself and would block on a lock still held here.
    int r = 0;
    {
        std::lock_guard lock(logMutex_);
        r = openStreamInStorage(log_, key(50));
    }
    if (r)
        return fail(r);
    {
        std::lock_guard lock(rosMutex_);
        r = openStreamInStorage(ros_, key(56));
    }
    if (r)
        return fail(r);
    // Registered once log_ is open, so entries arriving through the callback have a stream to go
    // to.
    Models::setLogCallback(this);
    return 0;
}

// Opens a stream at the innermost level of the storage held by grey_[0], hence 27 while that
// stream does not exist. On failure it returns 17 and leaves the element's name in fileInfo_.
int Scan2DataWriteInterf::openStreamInStorage(Stream& stream, const Kr_1_1::String& name)
{
    // Restarting here gives each numbered data stream a digest of its own instead of one that runs
    // on from the stream before.
    if (stream.hashed && onTheFlyHashing_ && digests_) {
        if (startsWith(name, key(33)))
            digests_->data.Restart();
        else if (startsWith(name, key(56)))
            digests_->ros.Restart();
    }
    if (!grey_[0].out)
        return 27;
    const Kr_1_1::SmartPtr<StgStorage> storage = grey_[0].out->getStorage();
    const Kr_1_1::SmartPtr<StgStorage> level = storage ? storage->getStgStorage(storage->getNumStorages() - 1)
                                                       : Kr_1_1::SmartPtr<StgStorage>();
    if (!stream.out)
        stream.out = std::make_unique<ZipExtOStream>();
    stream.name = name;
    if (level && stream.out->open(level.get(), name, streamMode(), false))
        return 0;
    fileInfo_.elementName = name;
    return 17;
}

void Scan2DataWriteInterf::finishStream(Stream& stream)
{
    if (!stream.out)
        return;
    // The open check keeps a stream that never opened, or is already closed, from replacing its
    // cached digest with one of no data.
    if (stream.hashed && onTheFlyHashing_ && digests_ && stream.out->isOpen()) {
        CryptoPP::SHA256* digest = nullptr;
        if (startsWith(stream.name, key(33)))
            digest = &digests_->data;
        else if (startsWith(stream.name, key(56)))
            digest = &digests_->ros;
        if (digest) {
            Digest d{};
            digest->Final(d.data());
            // Stored under the full entry path inside the scan directory, not under the bare
            // stream name.
            digestCache_[inScanDir(stream.name)] = d;
        }
    }
    stream.out->close();
}

int Scan2DataWriteInterf::openNextScanDataStream()
{
    double freeMiB = 0.0;
    UpdateScanPropertiesValues::calcFreeDiskSpace(fileInfo_.stringPath, freeMiB);
    // Checked before the current stream is finished, so on 221 that stream stays open and
    // bytesInStream_ keeps its value. The next block written directly then tries the change again.
    if (freeMiB < MIN_FREE_MIB) {
        log(5, Kr_1_1::String::format("Free space is %g. This is below limit. Scan file interface stopped.", freeMiB),
            __LINE__, "Tz::Scan2DataWriteInterf::openNextScanDataStream");
        return 221;
    }
    if (dataStream_.out) {
        dataStream_.out->flush();
        finishStream(dataStream_);
    } else {
        dataStream_.out = std::make_unique<ZipExtOStream>();
    }
    log(5, Kr_1_1::String(L"openNextScanDataStream"), __LINE__, "Tz::Scan2DataWriteInterf::openNextScanDataStream");
    const Kr_1_1::String name = numbered(33, streamsOpened_);
    log(7, Kr_1_1::String(L"Scan2DataWriteInterf::openNextScanDataStream(): ") + name, __LINE__,
        "Tz::Scan2DataWriteInterf::openNextScanDataStream");
    // Counted before the open, so a failed attempt uses up its number and the name is not tried
    // twice.
    ++streamsOpened_;
    const unsigned flags = openModeFlags_;
    // The flags are 2 for this one open and are put back whether it succeeds or not; the other
    // streams open with the value set before.
    openModeFlags_ = 2;
    const int r = openStreamInStorage(dataStream_, name);
    openModeFlags_ = flags;
    bytesInStream_ = 0;
    return r;
}

// ---- raw data --------------------------------------------------------------------------------

int Scan2DataWriteInterf::appendScanDataStream(const unsigned char* bytes, uint64_t length, uint64_t* written)
{
    lastAppendResult_ = 0;
    if (written)
        *written = 0;
    if (!dataStream_.out) {
        lastAppendResult_ = 18;
        return 18;
    }
    // The digest takes the same bytes in the same order as the stream, so both writing paths must
    // update it.
    if (onTheFlyHashing_ && length > 0)
        digests_->data.Update(bytes, static_cast<size_t>(length));
    if (length > 0)
        dataStream_.out->write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    bytesInStream_ += length;
    // Reports the bytes handed to the stream, before its state is checked, so it can equal length
    // even when 18 is returned. The tracker is told only when the caller asks for the count.
    if (written) {
        *written = length;
        if (tracker_)
            tracker_->notifyActivity(static_cast<double>(length));
    }
    // Tested after the write, so a block is never split over two streams and a stream may exceed
    // the limit by part of its last block. If the change fails, the block is already written
    // although an error is returned.
    if (bytesInStream_ >= MAX_STREAM_BYTES) {
        lastAppendResult_ = openNextScanDataStream();
        if (lastAppendResult_ != 0)
            return lastAppendResult_;
    }
    if (!dataStream_.out->good()) {
        lastAppendResult_ = 18;
        return 18;
    }
    return lastAppendResult_;
}

// Receives finished frames from the marshaller's adapter. A nonzero return is kept by the adapter,
// so after one failure no further frame arrives here until open() resets it.
int Scan2DataWriteInterf::writeFrame(uint64_t length, const uint8_t* bytes)
{
    lastAppendResult_ = 0;
    int r = 0;
    if (!dataStream_.out) {
        r = 18;
    } else {
        if (onTheFlyHashing_ && length > 0)
            digests_->data.Update(bytes, static_cast<size_t>(length));
        dataStream_.out->write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
        bytesInStream_ += length;
        if (tracker_)
            tracker_->notifyActivity(static_cast<double>(length));
        // The stream changes between frames, so each frame lies whole in one numbered stream.
        if (bytesInStream_ >= MAX_STREAM_BYTES)
            r = openNextScanDataStream();
        if (r == 0)
            r = dataStream_.out->good() ? lastAppendResult_ : 18;
    }
    lastAppendResult_ = r;
    return r;
}

IOMessages::IOResult Scan2DataWriteInterf::appendScanDataStream(const VarnelBusLiteMessage& message)
{
    const bool framed = marshaller_->process(message);
    // This is the adapter's kept result, not that of this message alone: after a failed frame,
    // later messages return the same code.
    lastAppendResult_ = marshaller_->getConsumer().getLastResult();
    if (!framed && lastAppendResult_ == 0) {
        // The marshaller refused the message itself (a length without its payload): no frame.
        lastAppendResult_ = 18;
        log(1, Kr_1_1::String(L"Scan2DataWriteInterf::appendScanDataStream(): message not framed"), __LINE__,
            "Tz::Scan2DataWriteInterf::appendScanDataStream");
    }
    return lastAppendResult_;
}

void Scan2DataWriteInterf::closeScanDataStream()
{
    if (!dataStream_.out)
        return;
    dataStream_.out->flush();
    finishStream(dataStream_);
    // Dropping the stream, not just closing it, tells getNextInputScanDataStream() that the last
    // one is finished and can be read.
    dataStream_.out.reset();
    dataStream_.name = Kr_1_1::String(L"");
}

// Hands out the finished data streams in order while recording may still go on. With a null
// result, more says whether further data can come; with a stream, it says whether that stream
// opened. The returned pointer belongs to input_ and is reused by the next call, so the caller
// must be done with one stream before asking for another.
ZipExtIStream* Scan2DataWriteInterf::getNextInputScanDataStream(bool& more)
{
    const auto none = [&]() -> ZipExtIStream* {
        more = dataStream_.out != nullptr;
        if (!more && input_)
            input_->close();
        return nullptr;
    };
    if (!grey_[0].out)
        return none();
    // The stream being written does not count. With three opened and the last still active,
    // numbers 0 and 1 can be read; number 2 follows after closeScanDataStream().
    const int finished = streamsOpened_ - (dataStream_.out ? 1 : 0);
    if (streamsReadBack_ >= finished)
        return none();
    const Kr_1_1::String name = numbered(33, streamsReadBack_);
    ++streamsReadBack_;
    if (!input_)
        input_ = std::make_unique<ZipExtIStream>();
    try {
        // An exception from closing the previous input is ignored, because the object is opened
        // again on the next stream right after.
        input_->close();
    } catch (...) {
    }
    const Kr_1_1::SmartPtr<StgStorage> storage = grey_[0].out->getStorage();
    const Kr_1_1::SmartPtr<StgStorage> level = storage ? storage->getStgStorage(StgStorage::INNERMOST)
                                                       : Kr_1_1::SmartPtr<StgStorage>();
    more = level && input_->open(level.get(), name, true);
    return input_.get();
}

// ---- side streams ----------------------------------------------------------------------------

void Scan2DataWriteInterf::appendLogEntry(int, const Kr_1_1::String& text)
{
    // Held over the test and the write, so close() cannot drop log_.out between them. Text that
    // arrives while the log is not open is discarded.
    std::lock_guard lock(logMutex_);
    if (log_.out && log_.out->isOpen())
        *log_.out << text;
}

void Scan2DataWriteInterf::appendRosBridgeMsg(const std::vector<unsigned char>& message)
{
    std::lock_guard lock(rosMutex_);
    if (!ros_.out || !ros_.out->isOpen())
        return;
    // Each message is preceded by its length as eight bytes, lowest first: 300 is 0x012C and gives
    // 2C 01 followed by six zero bytes. An empty message leaves just eight zero bytes.
    uint8_t length[8];
    uint64_t n = message.size();
    for (uint8_t& b : length) {
        b = static_cast<uint8_t>(n & 0xFF);
        n >>= 8;
    }
    ros_.out->write(reinterpret_cast<const char*>(length), 8);
    if (!message.empty())
        ros_.out->write(reinterpret_cast<const char*>(message.data()), static_cast<std::streamsize>(message.size()));
    if (onTheFlyHashing_) {
        // The digest covers the length bytes as well, since it must match the whole stream content
        // and not only the messages.
        digests_->ros.Update(length, 8);
        if (!message.empty())
            digests_->ros.Update(message.data(), message.size());
    }
}

// ---- flushing and closing --------------------------------------------------------------------

int Scan2DataWriteInterf::flush(bool flushVolume)
{
    // log_ and ros_ are not in this list because each is flushed under its own mutex below. No
    // stream state is checked here, so the return value reflects just the volume flush.
    for (Stream* s : {&dist_[0], &dist_[1], &grey_[0], &grey_[1], &dataStream_})
        if (s->out)
            s->out->flush();
    {
        std::lock_guard lock(logMutex_);
        if (log_.out)
            log_.out->flush();
    }
    {
        std::lock_guard lock(rosMutex_);
        if (ros_.out)
            ros_.out->flush();
    }
    if (!flushVolume)
        return 0;
    // No volume handle on this platform: the storage's file system is flushed.
    return platform::flushVolumeOf(fileInfo_.stringPath.wstr());
}

// Ends the recording and can be called again: with no stream open it writes nothing and returns 0.
int Scan2DataWriteInterf::close()
{
    log(5, Kr_1_1::String(L"Scan2DataWriteInterf::close()"), __LINE__, "Tz::Scan2DataWriteInterf::close");
    AllocMain hold(true);
    // Tells whether one of the scan streams was open. log_ and ros_ do not count, so they alone do
    // not lead to closing entries.
    bool written = false;
    for (Stream* s : {&dist_[1], &dist_[0], &grey_[1], &dataStream_}) {
        if (!s->out)
            continue;
        if (s->out->isOpen()) {
            finishStream(*s);
            written = true;
        }
        s->out.reset();
    }
    Models::detachLogCallback(this);
    {
        std::lock_guard lock(logMutex_);
        finishStream(log_);
        log_.out.reset();
    }
    {
        std::lock_guard lock(rosMutex_);
        finishStream(ros_);
        ros_.out.reset();
    }
    // Last of all, because the other streams lie in its storage. It must also be gone before
    // writeClosingEntries(), which opens the same storage by path.
    if (grey_[0].out) {
        if (grey_[0].out->isOpen()) {
            finishStream(grey_[0]);
            written = true;
        }
        grey_[0].out.reset();
    }
    // The recording ends here, whatever the closing entries give.
    mapColor_ = nullptr;
    if (!written) {
        endRecording();
        return 0;
    }
    if (!scan_)
        return 27;
    return writeClosingEntries();
}

void Scan2DataWriteInterf::endRecording()
{
    // The request is set only on an object that already has a file name; otherwise just the
    // appending state ends.
    if (ptSetObject_ && !ptSetObject_->getFileName().isEmpty())
        ptSetObject_->set<Kr_1_1::String>(PtSetObject::ATTR_REQUEST, AttrStrings::key(49));
    appending_ = false;
}

int Scan2DataWriteInterf::writeClosingEntries()
{
    int result = 0;
    const long rows = scan_->sizeRows();
    const long cols = scan_->sizeCols();
    // A calibration given to the writer takes precedence over the scan's own. With neither, no
    // angle table is filled and no calibration is saved.
    Kr_1_1::SmartPtr<Scan2DataCalib> calib = calib_ ? calib_ : scan_->getCalib();
    if (calib) {
        const EncoderAngleMappers mappers(Kr_1_1::SmartPtr<const ScannerHW>(scan_->hardware.get()));
        Kr_1_1::SmartPtr<RowAngleConverterStorage> table = calib->getRowAngles();
        // A newly made table is handed to the calibration before it is filled, so the save below
        // includes it.
        if (!table) {
            table = Kr_1_1::SmartPtr<RowAngleConverterStorage>(new RowAngleConverterStorage());
            calib->setRowAngles(table);
        }
        table->fillFrom(*mappers.getRowToTheta(), scan_->getViewDef()->getOffsetOfFirstSavedRow(),
                        static_cast<uint64_t>(rows), (scan_->getDataMode() & 0x20) != 0);
        result = calib->save(&fileInfo_, false);
    }

    {
        // Without scanner parameters the entry is still created, but stays empty. The block closes
        // it before the headers open the storage again.
        ZipExtOStream record(fileInfo_.stringPath, inScanDir(key(37)), 0);
        if (!record.isOpen())
            return 15;
        const Kr_1_1::SmartPtr<ScannerParam> param = scan_->getScannerParamNonConst();
        if (param) {
            const int oversample = scan_->hardware ? scan_->hardware->getOversample() : 1;
            // The record holds sizes before oversampling is divided out: 1000 columns at
            // oversampling 2 are stored as 2000. Without hardware the factor is 1.
            param->set<int32_t>(7, static_cast<int32_t>(oversample * cols));
            param->set<int32_t>(8, static_cast<int32_t>(oversample * rows));
            WriteContextBase context;
            param->writeTo(record, context);
        }
        record.close();
    }

    // Each half gets its own header. With 1000 columns recorded in both halves, the first covers
    // columns 0 to 500 and the second 500 to 1000. Otherwise the first covers the whole scan and
    // the second gets an empty rectangle, so its entries still exist.
    const bool bothHalves = getColOperationMode() == BOTH_HALVES;
    const Kr_1_1::String ext = PointSet::getDefaultStreamHeaderExtension();
    bool stop = false;
    for (int i = 0; i < 2 && !stop; ++i) {
        CRect rect;
        if (bothHalves)
            rect = CRect(static_cast<int>(i * cols / 2), 0, static_cast<int>(i * cols / 2 + cols / 2), static_cast<int>(rows));
        else if (i == 0)
            rect = CRect(0, 0, static_cast<int>(cols), static_cast<int>(rows));
        else
            rect = CRect(0, 0, 0, 0);
        for (int kind : {22, 20}) {
            const Kr_1_1::String name = inScanDir(numbered(kind, i) + ext);
            ZipExtOStream header(fileInfo_.stringPath, name, 1);
            if (!header.isOpen()) {
                fileInfo_.elementName = name;
                return 17;
            }
            const int r = scan_->writeRectangleToStream(header, rect, nullptr);
            header.close();
            result = combineResults(result, r);
            // An error or result 24 ends both loops. The distance calibration entry and
            // endRecording() still follow, and the combined result is returned.
            if (toErrorResult(result) != 0 || result == 24) {
                stop = true;
                break;
            }
        }
    }

    if (distCalib_)
        result = combineResults(result, Scan2DataDistCalibStreamReader::writeEmptyData(&fileInfo_));
    endRecording();
    return result;
}

// Saves the scan's information without its point data, into the storage of the recording. It works
// on a copy of fileInfo_, so the cleared writeAll does not reach later writes.
int Scan2DataWriteInterf::writeInfo(bool a, bool b)
{
    AllocMain hold(true);
    if (!scan_)
        return 27;
    FileInfo copy = fileInfo_;
    copy.writeAll = 0;
    copy.flag2 = a ? 1 : 0;
    const bool modifiedData = scan_->isModifiedData();
    scan_->setModifiedInfo(true);
    // Cleared for the save and put back at the end, so point data that was waiting to be saved is
    // still marked as modified afterwards.
    scan_->setModifiedData(false);
    scan_->setDataMode(scan_->getDataMode() & ~0x18);
    int result = 0;
    {
        // Gives up the hold during the save; leaving the block takes it again before the scan's
        // fields are changed below.
        ReleaseAllocMain released(hold);
        result = scan_->save(copy, b, true);
    }
    copy.stringPath = fileInfo_.stringPath;
    if (scan_->getDistCalib())
        result = combineResults(result, Scan2DataDistCalibStreamReader::writeEmptyData(&copy));
    scan_->loadTime = Time::getCurrentTime();
    // The scan gets the recording's own file information, with writeAll as open() set it, and not
    // the copy used for this save.
    scan_->fileInfo = fileInfo_;
    scan_->setModifiedData(modifiedData);
    return result;
}

} // namespace Tz
