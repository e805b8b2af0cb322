// The picture counting listener: its three state machines, the word tests, the counters read
// from another thread, its log and its copies.
#include "ListenerTestSupport.h"

#include "color/PictureCountingListener.h"

#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace Tz {
namespace {

using kelvo::test::Bytes;
using kelvo::test::makeMessage;
using kelvo::test::words;

// One step: a message of the type with these words.
struct Step {
    const char* type;
    std::vector<uint32_t> words;
};

// The words of each step arrive as one message. After the last step the picture count and the
// state number must match.
struct Case {
    const char* name;
    std::vector<Step> steps;
    uint32_t pictures;
    uint32_t state;
};

// Joins the words into one payload, each with its highest byte first.
Bytes payloadOf(const std::vector<uint32_t>& ws)
{
    Bytes b;
    for (uint32_t w : ws) {
        const Bytes one = words({w});
        b.insert(b.end(), one.begin(), one.end());
    }
    return b;
}

// Each case gets a fresh listener, but its steps share it, so state has to survive from message to
// message. process must also return true for messages the machine ignores.
void runCases(uint32_t type, uint32_t rawMode, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureCountingListener l(type, rawMode);
        for (const Step& s : c.steps)
            EXPECT_TRUE(l.process(makeMessage(s.type, payloadOf(s.words))));
        EXPECT_EQ(l.getPictureCount(), c.pictures);
        EXPECT_EQ(l.getState(), c.state);
    }
}

// The top two bits of a COR word are its header: 1 starts a frame, 2 ends it, 3 aborts it. The low
// bits of a start word hold the data type, 7 or 2 here.
constexpr uint32_t START_JPEG = 0x40000007u, START_RGB = 0x40000002u, END = 0x80000000u, ABORT = 0xC0000001u;
// The first word opens with the JPEG start marker FF D8 and carries two filler bytes; the second
// contains neither marker.
constexpr uint32_t SOI_WORD = 0xFFD81234u, DATA = 0x11223344u;

TEST(PictureCountingListener, WordTests)
{
    EXPECT_EQ(PictureCountingListener::getHeader(0xC0000000u), 3u);
    EXPECT_EQ(PictureCountingListener::getHeader(0x7FFFFFFFu), 1u);
    EXPECT_EQ(PictureCountingListener::getDataType(0x4000000Fu), 7u);
    // The start marker counts only in the upper half of a word. One byte further down it is not
    // recognised.
    EXPECT_TRUE(PictureCountingListener::isSOI(0xFFD80000u));
    EXPECT_FALSE(PictureCountingListener::isSOI(0x00FFD800u));
    // The end marker, unlike the start marker, may sit at any byte offset, which makes three
    // positions inside a word.
    for (uint32_t w : {0x0000FFD9u, 0x00FFD900u, 0xFFD90000u})
        EXPECT_TRUE(PictureCountingListener::isEOI(0, w)) << std::hex << w;
    // The fourth position is split over two words: FF must be the very last byte of the previous
    // word and D9 the first of this one. With another byte between them there is no marker.
    EXPECT_TRUE(PictureCountingListener::isEOI(0x000000FFu, 0xD9000000u));
    EXPECT_FALSE(PictureCountingListener::isEOI(0x0000FF00u, 0xD9000000u));
    EXPECT_FALSE(PictureCountingListener::isEOI(0, 0xD9FF0000u));
}

TEST(PictureCountingListener, OV3642)
{
    // Sensor type 1 is driven by camera data alone. An SOI word opens the picture, the next word
    // passes untested, and from state 3 on an EOI counts the picture at once and returns to 0. In
    // the split case the previous word has to be kept across two messages.
    runCases(1, 0, {
        {"whole picture", {{"COO", {SOI_WORD, DATA, 0x1122FFD9u}}}, 1, 0},
        // The word right after the SOI word is never tested.
        {"word after SOI", {{"COO", {SOI_WORD, 0x0000FFD9u}}}, 0, 3},
        {"EOI low", {{"COL", {SOI_WORD, DATA, 0x0000FFD9u}}}, 1, 0},
        {"EOI middle", {{"COE", {SOI_WORD, DATA, 0x00FFD900u}}}, 1, 0},
        {"EOI split", {{"COO", {SOI_WORD, DATA, 0x000000FFu}}, {"COO", {0xD9000000u}}}, 1, 0},
        {"COR ignored", {{"COR", {START_JPEG}}, {"COO", {SOI_WORD, DATA}}, {"COR", {ABORT}}, {"COO", {0xFFD90000u}}}, 1, 0},
        {"other types ignored", {{"XYZ", {SOI_WORD}}, {"COO", {DATA}}}, 0, 0},
    });
}

TEST(PictureCountingListener, OV8825)
{
    const Step start{"COR", {START_JPEG}}, end{"COR", {END}}, abort{"COR", {ABORT}};
    const Step jpeg{"COO", {SOI_WORD, DATA, 0xFFD90000u}};
    // Here the data must lie inside a frame: a start of type 7 gives state 1, SOI 2, the next word
    // 3, EOI 4, and the frame end then counts and returns to 0. Because counting waits for the
    // frame end, an abort in state 4 still loses the picture. A frame end in state 1 changes
    // nothing.
    runCases(2, 0, {
        {"full sequence", {start, jpeg, end}, 1, 0},
        {"SOI before any frame start", {{"COO", {SOI_WORD, DATA}}, start, {"COO", {0xFFD90000u}}, end}, 0, 1},
        {"frame start of RGB", {{"COR", {START_RGB}}, jpeg, end}, 0, 0},
        {"abort in state 1", {start, abort}, 0, 0},
        {"abort in state 2", {start, {"COO", {SOI_WORD}}, abort}, 0, 0},
        {"abort in state 3", {start, {"COO", {SOI_WORD, DATA}}, abort}, 0, 0},
        {"abort in state 4", {start, jpeg, abort, end}, 0, 0},
        {"COE counts as data", {start, {"COE", {SOI_WORD, DATA, 0x0000FFD9u}}, end}, 1, 0},
        {"COL counts as data", {start, {"COL", {SOI_WORD, DATA, 0x00FFD900u}}, end}, 1, 0},
        {"other types ignored", {start, {"XYZ", {SOI_WORD, DATA, 0xFFD90000u}}, end}, 0, 1},
        {"two pictures", {start, jpeg, end, start, jpeg, end}, 2, 0},
    });
    // Any other sensor type counts like type 2.
    runCases(5, 0, {{"type 5", {start, jpeg, end}, 1, 0}});
}

TEST(PictureCountingListener, RawMode)
{
    // With raw mode on, COR headers alone decide, and both data types count. The masked word in
    // the first case has header 0, so it must pass between start and end without effect.
    runCases(2, 1, {
        {"frame of type 7", {{"COR", {START_JPEG, DATA & 0x3FFFFFFFu, END}}}, 1, 0},
        {"frame of type 2", {{"COR", {START_RGB}}, {"COR", {END}}}, 1, 0},
        {"abort", {{"COR", {START_RGB, ABORT, END}}}, 0, 0},
        {"camera data ignored", {{"COO", {0x40000001u, END}}}, 0, 0},
    });
}

TEST(PictureCountingListener, ByteCount)
{
    PictureCountingListener l(2, 0);
    l.process(makeMessage("COR", words({START_JPEG})));
    l.process(makeMessage("COO", {0xFF, 0xD8, 1, 2, 3, 4}));
    EXPECT_EQ(l.getByteCount(), 6u);  // reset at the frame start, then six bytes, one word
    // State 2 shows that only FF D8 01 02 was read as a word. The two bytes left over are in the
    // byte count, but as a word they would have moved the state on to 3.
    EXPECT_EQ(l.getState(), 2u);
    l.process(makeMessage("XYZ", {1, 2, 3, 4}));
    EXPECT_EQ(l.getByteCount(), 6u);
    l.process(makeMessage("COR", words({ABORT})));
    EXPECT_EQ(l.getByteCount(), 0u);
    // The OV3642 machine never resets it.
    PictureCountingListener o(1, 0);
    for (int k = 0; k < 3; ++k)
        o.process(makeMessage("COO", Bytes(1000, 1)));
    EXPECT_EQ(o.getByteCount(), 3000u);
}

TEST(PictureCountingListener, LogAndCopies)
{
    host::testkit::LogCapture capture;
    {
        PictureCountingListener l(5, 0);
        l.process(makeMessage("COR", words({START_JPEG})));
        l.process(makeMessage("COO", words({SOI_WORD, DATA, 0xFFD90000u})));
        PictureCountingListener copy(1, 0);
        // Assignment carries over state, sensor type and raw mode, replacing those given at
        // construction. The copy then finishes the picture begun in l, while l keeps its own count
        // of 0.
        copy = l;
        EXPECT_EQ(copy.getState(), 4u);
        EXPECT_EQ(copy.getCmosCameraType(), 5u);
        copy.process(makeMessage("COR", words({END})));
        EXPECT_EQ(copy.getPictureCount(), 1u);
        EXPECT_EQ(l.getPictureCount(), 0u);
        PictureCountingListener moved(1, 1);
        moved = std::move(copy);
        EXPECT_EQ(moved.getPictureCount(), 1u);
        EXPECT_EQ(moved.getRawMode(), 0u);
        // The frame was already finished, so this abort loses no picture, but it is still logged,
        // which the last expected entry relies on.
        moved.process(makeMessage("COR", words({ABORT})));
    }
    const struct {
        const char* text;
        int level;
    } expected[] = {
        {"Unknown cmosCameraType=5 use default: OV8825", 1},
        {"found COR FRAMESTART", 7},
        {"found Jpeg SOI marker after FRAMESTART", 7},
        {"found Jpeg EOI marker", 7},
        {"found FRAMEEND - got valid picture", 7},
        {"found COR FRAMEABORT", 3},
    };
    for (const auto& e : expected) {
        const auto r = capture.find([&](const host::LogRecord& r) { return r.text == Kr_1_1::String(e.text); });
        ASSERT_TRUE(r) << e.text;
        EXPECT_EQ(r->level, e.level) << e.text;
        EXPECT_EQ(r->source, Kr_1_1::String("PictureCountingListener.cpp"));
        EXPECT_TRUE(r->function.isNull() || r->function.isEmpty());
    }
    host::testkit::LogCapture more;
    {
        // Type 1 and raw mode word their records differently from the type 2 machine, so each
        // needs a listener of its own.
        PictureCountingListener a(1, 0), b(2, 1);
        a.process(makeMessage("COO", words({SOI_WORD, DATA, 0xFFD90000u})));
        b.process(makeMessage("COR", words({START_RGB, END})));
    }
    for (const char* t : {"OV3642: found Jpeg SOI marker", "OV3642: found Jpeg EOI marker - got valid picture",
                          "found COR FRAMESTART (RAW)", "found FRAMEEND - got valid RAW picture"})
        EXPECT_TRUE(more.find([&](const host::LogRecord& r) { return r.text == Kr_1_1::String(t); })) << t;
}

// A run of frame aborts logs within the budget; a good picture, and the end, log how many
// records were left out.
TEST(PictureCountingListener, CorruptStreamLogsWithinTheBudget)
{
    host::testkit::LogCapture capture;
    {
        PictureCountingListener l(PictureCountingListener::OV8825, 1);
        Bytes aborts;
        for (int i = 0; i < 100; ++i) {
            const Bytes w = words({ABORT});
            aborts.insert(aborts.end(), w.begin(), w.end());
        }
        // All 100 aborts arrive in a single message, so the budget has to work per record and not
        // per message.
        l.process(makeMessage("COR", aborts));
        l.process(makeMessage("COR", words({START_RGB, END})));
        EXPECT_EQ(l.getPictureCount(), 1u);
        l.process(makeMessage("COR", aborts));
    }
    std::vector<std::string> texts;
    // The capture may hold records from other sources, which would upset the exact positions
    // checked below.
    for (const auto& r : capture.records())
        if (r.source == Kr_1_1::String("PictureCountingListener.cpp"))
            texts.push_back(r.text.toUtf8());
    const size_t limit = camera::LogBudget::LIMIT;
    // Each of the two runs logs up to the limit and adds one summary. Since 84 of 100 aborts are
    // left out, 16 get through, which makes 2 * 16 + 2 = 34 records. The picture's summary also
    // opens a new budget for the second run, and the last summary comes when the listener is
    // destroyed.
    ASSERT_EQ(texts.size(), 2 * limit + 2);
    EXPECT_EQ(texts[limit - 1], "found COR FRAMEABORT");
    // 84 aborts, the frame start and the frame end left out before the picture.
    EXPECT_EQ(texts[limit], "86 camera log records left out");
    EXPECT_EQ(texts.back(), "84 camera log records left out");
}

// Another thread reads both counters while the stream is processed.
TEST(PictureCountingListener, CountersReadDuringAStream)
{
    PictureCountingListener l(2, 0);
    std::atomic<bool> done{false};
    // A plain variable is enough: the reader thread alone writes it, and the test reads it after
    // join.
    uint32_t seenPictures = 0;
    std::thread reader([&] {
        while (!done.load()) {
            seenPictures = std::max(seenPictures, l.getPictureCount());
            (void)l.getByteCount();
        }
    });
    const Bytes jpeg = payloadOf({SOI_WORD, DATA, DATA, 0x00FFD900u});
    for (int k = 0; k < 2000; ++k) {
        l.process(makeMessage("COR", words({START_JPEG})));
        l.process(makeMessage("COO", jpeg));
        l.process(makeMessage("COR", words({END})));
    }
    // The flag must be set before join, or the reader would loop forever.
    done = true;
    reader.join();
    EXPECT_EQ(l.getPictureCount(), 2000u);
    // Just an upper bound is checked, because the reader may have run seldom or not at all before
    // the stream ended.
    EXPECT_LE(seenPictures, 2000u);
}

} // namespace
} // namespace Tz
