#pragma once
// The camera pictures of a raw data stream. The scanner's camera sends its pictures inside the
// bus stream: "COO" payloads are JPEG bytes as they are, "COL" payloads 32-bit words of three
// 10-bit samples whose upper 8 bits are the bytes, and "COR" payloads 32-bit symbols that frame
// a JPEG (three bytes a data word) or a raw sensor frame (four). The listener rebuilds the byte
// stream, cuts it into pictures and keeps each as a record with the encoder position ("ENC"),
// the picture identifier ("PIC") and the exposure and gain the camera registers were last set
// to ("SCB"); the raw loader takes the records once the stream has been read.
//
// A JPEG is cut at the first FF D9 after its FF D8. A JPEG with an embedded EXIF thumbnail
// would therefore end at the thumbnail's end; the scanner's camera writes none. A further
// FF D8 before the end makes the bytes up to it a broken record. A picture (or a "COR" frame)
// of more than MAX_PICTURE_BYTES without its end is discarded as an error, so a stream without
// markers cannot fill the memory.
//
// process() and everything below it run on the reading thread and never throw; the list of
// records is shared with the consumer under a lock. Log records go through a relay, so the
// reading thread never waits for the host's log.
#include "bus/PictureListener.h"
#include "bus/VarnelBusLiteMessageProcessors.h"
#include "color/CameraLog.h"
#include "core/Logger.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tz {

class ColorPictureListener : public PictureListener {
public:
    static constexpr uint64_t MAX_PICTURE_BYTES = uint64_t{64} << 20;

    // sensorKind: the camera sensor kind (1 or 2) whose registers the exposure collector reads.
    explicit ColorPictureListener(uint32_t sensorKind);
    ColorPictureListener(const ColorPictureListener&) = delete;
    ColorPictureListener& operator=(const ColorPictureListener&) = delete;
    // Logs what the log budget left out; releases the records and the hold on the shared
    // relay; when no other listener holds it, its worker hands on every record first.
    ~ColorPictureListener() override;

    // Always true: the message stays free for the other consumers.
    bool process(const VarnelBusLiteMessage& message) override;

    PictureList::iterator begin() override { return pictures_.begin(); }
    PictureList::iterator end() override { return pictures_.end(); }

    uint32_t getCameraSensorKind() const noexcept override { return sensorKind_; }
    size_t getNumPictures() const override;
    // Stable, by descending exposure time x gain.
    void sortPicturesForHDR() override;
    PictureData popFront() override;
    using PictureListener::popFront;

    // Complete pictures (and raw frames) received; aborted frames, pictures with further begin
    // markers and discarded pictures.
    uint32_t getNumPicturesReceived() const noexcept { return numReceived_; }
    uint32_t getNumErrorPics() const noexcept { return numErrors_; }
    uint64_t getNumBytesLeftInBuffer() const noexcept { return buffer_.size(); }

    // The whole buffer as one picture; the buffer and the search start anew.
    void saveBufferToPicture();

    // The first pair FF D8 (findBegin), FF D9 (findEnd) or (first, second) at p, p + 1 for p
    // from start while p + 1 < limit: true with out = p; false with out = the last p tried
    // (start when none was).
    static bool findBegin(const std::vector<uint8_t>& bytes, uint64_t start, uint64_t& out, uint64_t limit);
    static bool findEnd(const std::vector<uint8_t>& bytes, uint64_t start, uint64_t& out, uint64_t limit);
    static bool findBytes(const std::vector<uint8_t>& bytes, uint64_t start, uint64_t& out, uint64_t limit,
                          uint8_t first, uint8_t second);
    void resetSearch() noexcept;

    // Test seams: appends a record as if it had been decoded; the hook is called with every
    // new listener (empty: none).
    void addPicture(PictureData picture);
    static void setCreatedHook(std::function<void(ColorPictureListener&)> hook);

private:
    // Holds the list's lock and raises the depth counter while it does.
    class Hold {
    public:
        explicit Hold(const ColorPictureListener& l) : l_(l), lock_(l.mutex_) { ++l_.lockDepth_; }
        ~Hold() { --l_.lockDepth_; }

    private:
        const ColorPictureListener& l_;
        std::lock_guard<std::mutex> lock_;
    };

    void appendCOL(const uint8_t* payload, uint64_t words);
    void processCOR(const uint8_t* payload, uint64_t words);
    // Cuts every complete picture out of the buffer; bounds what no marker ends.
    void extractPictures();
    // One picture per true; true also after a discarded picture, so that the rest is searched.
    bool tryExtractPicture();
    void extractPicture(uint64_t position, uint64_t length, bool broken);
    void appendRecord(PictureData record);
    void makeRawRecord();
    // A JPEG frame that ends (or is cut by a new start) before any picture of it was complete:
    // its bytes go, as an error.
    void dropUnfinishedJpeg(uint64_t bytes, int line);
    void endFrame() noexcept;
    // A "COR" frame past the cap: an error, the buffer emptied.
    void discardPicture(int line);
    PictureData recordTemplate() const;
    // Logs within the budget; goodPicture renews it, logging what it left out.
    void log(int level, int line, std::string message) noexcept;
    void log(int level, int line, const char* message) noexcept;
    // The same with the text made only when the budget admits it (the records of stream words).
    template <class MakeText>
    void logMade(int level, int line, MakeText makeText) noexcept;
    void goodPicture() noexcept;

    VBL_ExposureTimesCollector exposureTimes_;
    std::shared_ptr<logging::Logger> logger_;
    camera::LogBudget logBudget_;
    uint32_t sensorKind_;
    VBL_ENC_MessageProcessor encoder_;
    std::vector<uint8_t> buffer_;
    // The search: the next begin position to try, then (begin found) the begin and the next
    // end position to try.
    uint64_t beginPosition_ = 0;
    uint64_t endPosition_ = 0;
    bool beginFound_ = false;
    bool endFound_ = false;
    uint32_t verticalEncoder_ = 0;
    uint32_t horizontalEncoder_ = 0;
    PictureList pictures_;
    mutable std::mutex mutex_;
    mutable int lockDepth_ = 0;
    uint32_t pictureCounter_ = 0;
    uint32_t numReceived_ = 0;
    uint32_t numErrors_ = 0;
    uint32_t frameHeader_ = 0;
    uint32_t lastAbortWord_ = 0;
    uint32_t lastPictureId_ = 0;
    // The received count at the current frame's start.
    uint32_t frameStartReceived_ = 0;
    // Bytes at the buffer's front that belong to pictures already cut (or were dropped); they
    // go at the end of each payload's extraction, so a payload of many pictures moves its
    // rest once.
    uint64_t head_ = 0;
    // The frame passed the cap: its words are dropped until it ends.
    bool frameDiscarded_ = false;
    // "Jpeg frame data" and unsupported data words are logged once a frame (or a run outside
    // one).
    bool frameDataLogged_ = false;
    bool unsupportedLogged_ = false;
};

} // namespace Tz
