/*
 * Turns camera bus messages into a list of picture records. process() routes each message by its
 * command: COO and COL payloads are appended to buffer_ and searched for JPEG markers, COR words
 * drive a small frame state machine, and ENC and PIC update values that later records draw on.
 * buffer_, head_ and the search positions persist between messages, so a picture may span several
 * payloads. Finished records enter pictures_ through appendRecord, and popFront takes them from
 * the front. Broken or oversized pictures raise numErrors_ and are logged within a budget, and
 * collecting then goes on.
 */
#include "color/ColorPictureListener.h"

#include "bus/VarnelBusLiteMessage.h"
#include "color/CameraLog.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace Tz {

namespace {

constexpr const char* SOURCE = "ColorPictureListener.cpp";
// A JPEG image starts with the byte pair FF D8 and ends with FF D9.
constexpr uint8_t MARKER = 0xFF, SOI = 0xD8, EOI = 0xD9;

// "COR" symbol headers (bits 31..30) and the frame types made into pictures.
constexpr uint32_t SYMBOL_DATA = 0, SYMBOL_START = 1, SYMBOL_END = 2;
constexpr uint32_t TYPE_RAW10_PACKED = 1, TYPE_JPEG = 7;

uint32_t bigEndian(const uint8_t* p) noexcept
{
    // The bytes 01 02 03 04 give 0x01020304. Each byte is widened to uint32_t before its shift,
    // since a plain byte would be promoted to a signed int.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint32_t littleEndian(const uint8_t* p) noexcept
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

const char* dataTypeName(uint32_t type) noexcept
{
    switch (type) {
    case 0: return "Raw10";
    case 1: return "Raw10Packed";
    case 2: return "RGB";
    case 3: return "YCbCr";
    case 7: return "JPEG";
    default: return "Unknown";
    }
}

// The first position p >= from with bytes[p] == value and p < limit; limit when there is none.
uint64_t nextByte(const uint8_t* bytes, uint64_t from, uint64_t limit, uint8_t value) noexcept
{
    // Without this test limit - from would wrap around to a huge length for memchr.
    if (from >= limit)
        return limit;
    const void* hit = std::memchr(bytes + from, value, limit - from);
    return hit ? static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - bytes) : limit;
}

std::mutex& hookMutex()
{
    static std::mutex m;
    return m;
}

std::function<void(ColorPictureListener&)>& createdHook()
{
    static std::function<void(ColorPictureListener&)> h;
    return h;
}

} // namespace

ColorPictureListener::ColorPictureListener(uint32_t sensorKind)
    : exposureTimes_(static_cast<int>(sensorKind)), logger_(camera::makeRelay()), sensorKind_(sensorKind)
{
    std::function<void(ColorPictureListener&)> hook;
    {
        // The hook is copied under the lock and called after it is released, so a hook may itself
        // call setCreatedHook without a deadlock.
        std::lock_guard lock(hookMutex());
        hook = createdHook();
    }
    if (hook)
        hook(*this);
}

// No picture is finished here; the call serves to log the count of records still left out.
ColorPictureListener::~ColorPictureListener() { goodPicture(); }

void ColorPictureListener::setCreatedHook(std::function<void(ColorPictureListener&)> hook)
{
    std::lock_guard lock(hookMutex());
    createdHook() = std::move(hook);
}

void ColorPictureListener::log(int level, int line, std::string message) noexcept
{
    if (logBudget_.admit())
        camera::log(logger_, level, SOURCE, line, std::move(message));
}

template <class MakeText>
void ColorPictureListener::logMade(int level, int line, MakeText makeText) noexcept
{
    // The text is built only for an admitted record, which spares the string work on a stream that
    // logs heavily. A failure while building it loses that record and nothing else.
    if (!logBudget_.admit())
        return;
    try {
        camera::log(logger_, level, SOURCE, line, makeText());
    } catch (...) {
    }
}

void ColorPictureListener::log(int level, int line, const char* message) noexcept
{
    if (logBudget_.admit())
        camera::log(logger_, level, SOURCE, line, message);
}

void ColorPictureListener::goodPicture() noexcept
{
    // Goes to camera::log directly, so the summary neither needs room in the budget nor uses up
    // any of the renewed one.
    if (const uint64_t n = logBudget_.renew())
        camera::log(logger_, 2, SOURCE, __LINE__, camera::leftOutText(n));
}

bool ColorPictureListener::process(const VarnelBusLiteMessage& message)
{
    const uint8_t* payload = message.getData();
    // A missing payload counts as length 0, so the branches below never read through a null
    // pointer.
    const uint64_t length = payload ? message.getLength() : 0;
    try {
        exposureTimes_.process(message);
        if (message.isCMD("COO")) {
            buffer_.insert(buffer_.end(), payload, payload + length);
            extractPictures();
        } else if (message.isCMD("COL")) {
            // Works on whole 32-bit words; one to three bytes left at the end are ignored.
            appendCOL(payload, length / 4);
            extractPictures();
        } else if (message.isCMD("COR")) {
            processCOR(payload, length / 4);
        } else if (message.isCMD("ENC")) {
            encoder_.process(message);
            horizontalEncoder_ = encoder_.getFirstValue();
            verticalEncoder_ = encoder_.getSecondValue();
        } else if (message.isCMD("PIC")) {
            if (length >= 4)
                lastPictureId_ = littleEndian(payload);
        }
    } catch (const std::bad_alloc&) {
        // What was being collected goes; the memory it held with it.
        std::vector<uint8_t>().swap(buffer_);
        resetSearch();
        ++numErrors_;
        // Within a COR frame the bytes already lost make the rest useless, so its data words are
        // skipped until the frame ends, is aborted or a new one starts.
        if (frameHeader_ != 0)
            frameDiscarded_ = true;
        log(1, __LINE__, "Camera picture discarded: out of memory");
    }
    // True in every case, also for commands not handled here and after a discarded picture.
    return true;
}

void ColorPictureListener::appendCOL(const uint8_t* payload, uint64_t words)
{
    const size_t old = buffer_.size();
    // Each 4-byte word becomes 3 bytes, so the final size is known and the loop can write through
    // a pointer without further growth.
    buffer_.resize(old + 3 * words);
    uint8_t* out = buffer_.data() + old;
    for (uint64_t k = 0; k < words; ++k, payload += 4, out += 3) {
        // The upper 8 bits of the samples in bits 31..22, 21..12 and 11..2.
        const uint32_t w = bigEndian(payload);
        // The casts cut off the bits of the samples above. For the word 0xFFC00000 the shift by 14
        // leaves 0x3FF00, of which the cast keeps 0x00, the second sample.
        out[0] = static_cast<uint8_t>(w >> 24);
        out[1] = static_cast<uint8_t>(w >> 14);
        out[2] = static_cast<uint8_t>(w >> 4);
    }
}

void ColorPictureListener::processCOR(const uint8_t* payload, uint64_t words)
{
    // Room for every word's bytes, written through `out`; the buffer is cut to `n` bytes before
    // anything else reads it.
    size_t n = buffer_.size();
    // A word adds at most 4 bytes, so this size suffices for the whole message and `out` stays
    // valid until the frame-end case resizes the buffer.
    buffer_.resize(n + 4 * words);
    uint8_t* out = buffer_.data();
    const auto appendWord = [&](uint32_t w) {
        out[n] = static_cast<uint8_t>(w >> 24);
        out[n + 1] = static_cast<uint8_t>(w >> 16);
        out[n + 2] = static_cast<uint8_t>(w >> 8);
        out[n + 3] = static_cast<uint8_t>(w);
        n += 4;
    };
    for (uint64_t k = 0; k < words; ++k, payload += 4) {
        const uint32_t w = bigEndian(payload);
        // Read anew for each word, as a start or end symbol earlier in the same message changes
        // it. Outside a frame the header is 0, so a stray data word has type 0 and is reported
        // once as unsupported instead of being stored.
        const uint32_t type = frameHeader_ & 7;
        switch (w >> 30) {
        case SYMBOL_DATA:
            if (frameDiscarded_)
                break;
            if (type == TYPE_JPEG) {
                if (!frameDataLogged_) {
                    frameDataLogged_ = true;
                    log(5, __LINE__, "Jpeg frame data");
                }
                // A JPEG data word carries three bytes in bits 23..0: 0x00FFD8FF yields FF D8 FF.
                out[n] = static_cast<uint8_t>(w >> 16);
                out[n + 1] = static_cast<uint8_t>(w >> 8);
                out[n + 2] = static_cast<uint8_t>(w);
                n += 3;
            } else if (type == TYPE_RAW10_PACKED) {
                appendWord(w);
            } else if (!unsupportedLogged_) {
                unsupportedLogged_ = true;
                log(1, __LINE__, "Unsupported image data type " + std::to_string(type));
            }
            break;
        case SYMBOL_START:
            // type still belongs to the previous frame here. If that one never got its end symbol,
            // its collected bytes are reported as dropped before n goes back to 0.
            if (type == TYPE_JPEG)
                dropUnfinishedJpeg(n, __LINE__);
            // A start word has bit 30 set, so a stored header is never 0 and 0 can stand for "no
            // frame".
            frameHeader_ = w;
            // dropUnfinishedJpeg compares this with the current count to see whether the frame has
            // produced a picture.
            frameStartReceived_ = numReceived_;
            n = 0;
            resetSearch();
            frameDiscarded_ = frameDataLogged_ = unsupportedLogged_ = false;
            // A raw record keeps its words whole, from the start word to the end word, header bits
            // included.
            if ((w & 7) == TYPE_RAW10_PACKED)
                appendWord(w);
            logMade(4, __LINE__, [w] { return "COR Frame start " + camera::hex(w) + " format " + dataTypeName(w & 7); });
            break;
        case SYMBOL_END:
            logMade(5, __LINE__, [w] { return "COR Frame end " + camera::hex(w); });
            if (!frameDiscarded_) {
                if (type == TYPE_RAW10_PACKED) {
                    appendWord(w);
                    buffer_.resize(n);
                    makeRawRecord();
                } else if (type == TYPE_JPEG) {
                    // JPEG frames are searched only here, at their end. The cut to n must come
                    // first, or the search would run into the unwritten room behind the data.
                    buffer_.resize(n);
                    tryExtractPicture();
                    dropUnfinishedJpeg(buffer_.size(), __LINE__);
                } else {
                    logMade(1, __LINE__, [type] { return "Unsupported image data type " + std::to_string(type); });
                }
            }
            endFrame();
            // The buffer was cut and emptied for the finished frame, so it needs room again for
            // the words still to come, and `out` must be fetched anew. With 10 words and k = 3,
            // six words remain and get 24 bytes.
            buffer_.resize(4 * (words - k - 1));
            out = buffer_.data();
            n = 0;
            break;
        default: {  // frame abort
            n = 0;
            ++numErrors_;
            frameHeader_ = 0;
            resetSearch();
            lastAbortWord_ = w;
            frameDiscarded_ = frameDataLogged_ = unsupportedLogged_ = false;
            logMade(2, __LINE__, [w] { return "COR Jpeg frame aborted " + camera::hex(w); });
            static constexpr const char* conditions[] = {
                "huffman_buffer_overflow(LUMA)", "huffman_buffer_overflow(CB)", "huffman_buffer_overflow(CR)",
                "aggregation_buffer_overflow",   "bytebuffer_overflow",         "stuffer_overflow"};
            // Bits 0-5 each name one condition, and several may be set: 0xC0000005 logs the LUMA
            // and the CR overflow.
            for (uint32_t bit = 0; bit < 6; ++bit)
                if (w >> bit & 1)
                    log(1, __LINE__, conditions[bit]);
            if ((w & 0xFF) == 0)
                log(1, __LINE__, "VBL buffer after camera overflow");
            break;
        }
        }
    }
    // Drops the unused room, so that the buffer holds exactly the collected bytes for the next
    // message.
    buffer_.resize(n);
    // Bounds the memory of a frame whose end never comes. The flag is set after the discard so
    // that the frame's remaining words are not collected either.
    if (frameHeader_ != 0 && !frameDiscarded_ && buffer_.size() > MAX_PICTURE_BYTES) {
        discardPicture(__LINE__);
        frameDiscarded_ = true;
    }
}

void ColorPictureListener::dropUnfinishedJpeg(uint64_t bytes, int line)
{
    // Silent when the frame was already discarded, held no bytes, or has raised numReceived_ since
    // its start, which means a picture came out of it.
    if (frameDiscarded_ || bytes == 0 || numReceived_ != frameStartReceived_)
        return;
    ++numErrors_;
    log(2, line, "COR Jpeg frame ended without a complete picture: " + std::to_string(bytes) + " bytes dropped");
}

void ColorPictureListener::endFrame() noexcept
{
    buffer_.clear();
    head_ = 0;
    frameHeader_ = 0;
    resetSearch();
    frameDiscarded_ = frameDataLogged_ = unsupportedLogged_ = false;
}

void ColorPictureListener::discardPicture(int line)
{
    ++numErrors_;
    log(1, line, "Camera picture discarded: more than " + std::to_string(MAX_PICTURE_BYTES) + " bytes without end");
    buffer_.clear();
    head_ = 0;
    resetSearch();
}

void ColorPictureListener::extractPictures()
{
    // One payload can complete several pictures. Each call moves head_ past what it has dealt
    // with, and the loop ends when more bytes are needed.
    while (tryExtractPicture()) {
    }
    // Before a begin marker nothing belongs to a picture: past the cap it goes.
    if (!beginFound_ && buffer_.size() - head_ > MAX_PICTURE_BYTES)
        head_ = beginPosition_;
    // Used bytes are erased once after the loop rather than per picture, which saves moving the
    // rest each time. The positions shift along: head_ 500 and a begin at 520 become 0 and 20.
    if (head_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
        beginPosition_ -= std::min(beginPosition_, head_);
        endPosition_ -= std::min(endPosition_, head_);
        head_ = 0;
    }
}

bool ColorPictureListener::tryExtractPicture()
{
    const uint8_t* bytes = buffer_.data();
    const uint64_t size = buffer_.size();
    // After a reset the positions may lie before head_; the search must not go back into bytes
    // already dealt with.
    if (beginPosition_ < head_)
        beginPosition_ = endPosition_ = head_;
    if (!beginFound_) {
        uint64_t p = beginPosition_;
        for (;;) {
            p = nextByte(bytes, p, size, MARKER);
            if (p + 1 >= size)
                break;
            if (bytes[p + 1] == SOI)
                break;
            // An FF not followed by D8 may itself be followed by another FF, so the search
            // advances by one byte only.
            ++p;
        }
        if (p + 1 >= size) {
            // A marker split across two payloads is found with the next one.
            beginPosition_ = std::min(p, size);
            return false;
        }
        beginPosition_ = p;
        beginFound_ = true;
        endFound_ = false;
        endPosition_ = p + 2;
        log(4, __LINE__,
            "Found begin of picture " + std::to_string(numReceived_) + " at offset " + std::to_string(p - head_));
    }
    if (!endFound_) {
        // The picture from its begin through its end marker holds at most the cap.
        const uint64_t limit = std::min(size, beginPosition_ + MAX_PICTURE_BYTES);
        // Takes up where the last call stopped, so a picture that arrives in many payloads is not
        // searched from its begin each time.
        uint64_t q = endPosition_;
        for (;;) {
            q = nextByte(bytes, q, limit, MARKER);
            if (q + 1 >= limit || bytes[q + 1] == EOI)
                break;
            ++q;
        }
        if (q + 1 >= limit) {
            endPosition_ = std::min(q, limit);
            // What stands before the begin goes with the picture anyway: past the cap, at once.
            if (size - head_ > MAX_PICTURE_BYTES)
                head_ = std::max(head_, beginPosition_);
            // Still below the cap: the end marker may come with the next payload.
            if (size < beginPosition_ + MAX_PICTURE_BYTES)
                return false;
            // The last byte may start the next begin marker.
            const uint64_t keep = limit - 1;
            ++numErrors_;
            log(1, __LINE__,
                "Camera picture discarded: more than " + std::to_string(MAX_PICTURE_BYTES) + " bytes without end");
            // Must precede the next line, because it sets the positions to 0.
            resetSearch();
            head_ = beginPosition_ = endPosition_ = keep;
            // True here means progress, not a picture: extractPictures goes on searching from the
            // kept byte.
            return true;
        }
        endFound_ = true;
        endPosition_ = q;
    }
    const uint64_t e = endPosition_;
    log(4, __LINE__, "Found end of picture " + std::to_string(numReceived_) + " at offset " + std::to_string(e - head_));

    // Each further begin marker ends a broken piece.
    uint64_t b = beginPosition_;
    bool further = false;
    // A further begin needs two bytes between this begin marker and the end marker. With begins at
    // 0 and 40 and the end at 100, bytes 0-39 become a broken record, and the picture starts at 40
    // with length 100 - 40 + 2 = 62.
    while (b + 3 < e) {
        uint64_t k = b + 2;
        for (;;) {
            k = nextByte(bytes, k, e - 1, MARKER);
            if (k + 1 >= e || bytes[k + 1] == SOI)
                break;
            ++k;
        }
        if (k + 1 >= e)
            break;
        extractPicture(b, k - b, true);
        b = k;
        further = true;
    }
    // Counts one error per picture, however many broken pieces it left.
    if (further)
        ++numErrors_;
    extractPicture(b, e - b + 2, false);
    if (further)
        log(2, __LINE__, "Picture " + std::to_string(numReceived_) + " had additional begins marker in stream");
    // Rises once per complete picture, whereas pictureCounter_ also counts each broken piece.
    ++numReceived_;
    goodPicture();
    resetSearch();
    // Set after resetSearch, which clears the positions; e + 2 is the first byte after the end
    // marker.
    head_ = beginPosition_ = endPosition_ = e + 2;
    return true;
}

ColorPictureListener::PictureData ColorPictureListener::recordTemplate() const
{
    PictureData r;
    r.verticalEncoder = verticalEncoder_;
    r.horizontalEncoder = horizontalEncoder_;
    // Read before extractPicture raises the counter, so the index and the number in the record's
    // name agree.
    r.pictureIndex = pictureCounter_;
    return r;
}

void ColorPictureListener::extractPicture(uint64_t position, uint64_t length, bool broken)
{
    PictureData r = recordTemplate();
    r.data = Kr_1_1::SmartPtr<MemBlock>(new MemBlock(buffer_.data() + position, length));
    r.pictureId = lastPictureId_;
    r.broken = broken;
    std::wstring name = broken ? L"Picture_Broken" : L"Picture";
    // Pads the number to at least three digits: 7 gives Picture007, 42 gives Picture042 and 1234
    // stays Picture1234.
    if (pictureCounter_ < 100)
        name += L'0';
    if (pictureCounter_ < 10)
        name += L'0';
    name += std::to_wstring(pictureCounter_);
    r.name = Kr_1_1::String(std::move(name));
    double exposure = 0.0, gain = 0.0;
    // Without a known exposure the record keeps its default values.
    if (exposureTimes_.getLastExposureAndGain(exposure, gain)) {
        r.exposureTime = exposure;
        r.gain = gain;
    }
    ++pictureCounter_;
    appendRecord(std::move(r));
}

// Unlike extractPicture, this sets no picture id, exposure or gain and leaves pictureCounter_
// alone, so a raw record shares its index with the next JPEG record.
void ColorPictureListener::makeRawRecord()
{
    PictureData r = recordTemplate();
    r.data = Kr_1_1::SmartPtr<MemBlock>(new MemBlock(buffer_.data(), buffer_.size()));
    r.name = Kr_1_1::String(L"Picture_RAW");
    r.raw = true;
    appendRecord(std::move(r));
    ++numReceived_;
    goodPicture();
}

void ColorPictureListener::appendRecord(PictureData record)
{
    // Each access to pictures_ here stands under a Hold on the listener. The record is built
    // beforehand, so the Hold spans only the insertion.
    Hold hold(*this);
    pictures_.push_back(std::move(record));
}

void ColorPictureListener::addPicture(PictureData picture) { appendRecord(std::move(picture)); }

void ColorPictureListener::saveBufferToPicture()
{
    // Takes all bytes from head_ on as one picture, whether or not they contain markers.
    extractPicture(head_, buffer_.size() - head_, false);
    buffer_.clear();
    head_ = 0;
    resetSearch();
}

void ColorPictureListener::resetSearch() noexcept
{
    beginPosition_ = endPosition_ = 0;
    beginFound_ = endFound_ = false;
}

size_t ColorPictureListener::getNumPictures() const
{
    Hold hold(*this);
    return pictures_.size();
}

void ColorPictureListener::sortPicturesForHDR()
{
    Hold hold(*this);
    pictures_.sort([](const PictureData& a, const PictureData& b) {
        // Orders by the product of exposure time and gain, largest first: 10 with gain 2 comes
        // before 15 with gain 1.
        return a.exposureTime * a.gain > b.exposureTime * b.gain;
    });
}

ColorPictureListener::PictureData ColorPictureListener::popFront()
{
    Hold hold(*this);
    // An empty list yields a default record instead of an error.
    if (pictures_.empty())
        return {};
    PictureData r = std::move(pictures_.front());
    pictures_.pop_front();
    return r;
}

bool ColorPictureListener::findBytes(const std::vector<uint8_t>& bytes, uint64_t start, uint64_t& out, uint64_t limit,
                                     uint8_t first, uint8_t second)
{
    limit = std::min<uint64_t>(limit, bytes.size());
    // out is set on each path: start when the range holds no pair, the position of a hit, or limit
    // - 2 when nothing is found, which is 8 for a limit of 10.
    out = start;
    if (start + 1 >= limit)
        return false;
    for (uint64_t p = start;;) {
        // The first byte is sought only up to limit - 1, so that the second one still lies below
        // the limit. The check above ensures limit is at least 2.
        p = nextByte(bytes.data(), p, limit - 1, first);
        if (p + 1 >= limit)
            break;
        if (bytes[p + 1] == second) {
            out = p;
            return true;
        }
        ++p;
    }
    out = limit - 2;
    return false;
}

bool ColorPictureListener::findBegin(const std::vector<uint8_t>& bytes, uint64_t start, uint64_t& out, uint64_t limit)
{
    return findBytes(bytes, start, out, limit, MARKER, SOI);
}

bool ColorPictureListener::findEnd(const std::vector<uint8_t>& bytes, uint64_t start, uint64_t& out, uint64_t limit)
{
    return findBytes(bytes, start, out, limit, MARKER, EOI);
}

} // namespace Tz
