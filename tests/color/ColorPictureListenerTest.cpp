// The colour picture listener: markers, names, "COR" frames, the other messages, the list, its
// log, the memory bound and allocation failures.
#include "ListenerTestSupport.h"

#include "color/ColorPictureListener.h"

#include "host/testkit/FaultScope.h"
#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Tz {
namespace {

using kelvo::test::Bytes;
using kelvo::test::bytesOf;
using kelvo::test::cat;
using kelvo::test::EOI_MARK;
using kelvo::test::jpegLike;
using kelvo::test::makeMessage;
using kelvo::test::run;
using kelvo::test::SOI_MARK;
using kelvo::test::words;

// The part of a PictureData that the tests compare, with the name and the bytes copied out of the
// library's types.
struct Record {
    std::string name;
    Bytes bytes;
    bool broken, raw;
};

// Takes every picture off the list, oldest first, so a second call returns only what has arrived
// since.
std::vector<Record> drain(ColorPictureListener& l)
{
    std::vector<Record> out;
    while (l.getNumPictures() > 0) {
        const PictureListener::PictureData p = l.popFront();
        out.push_back({p.name.toUtf8(), bytesOf(p.data), p.broken, p.raw});
    }
    return out;
}

void coo(ColorPictureListener& l, const Bytes& b) { EXPECT_TRUE(l.process(makeMessage("COO", b))); }
// Words carry their kind in the top two bits: 01 starts a frame, 10 ends it, 11 aborts it and 00
// is data. In a JPEG frame a data word holds three picture bytes in its lower 24 bits.
void cor(ColorPictureListener& l, std::initializer_list<uint32_t> ws) { l.process(makeMessage("COR", words(ws))); }

TEST(ColorPictureListener, Markers)
{
    const Bytes x = run(5, 1), a = run(7, 2), b = run(9, 3), y = run(4, 4);
    // piece has a begin marker and no end, so it can only come out as broken; good is complete
    // with 2 + 9 + 2 = 13 bytes.
    const Bytes piece = cat({SOI_MARK, a}), good = cat({SOI_MARK, b, EOI_MARK});
    struct Case {
        const char* name;
        std::vector<Bytes> payloads;
        std::vector<Record> records;
        uint32_t received, errors;
        uint64_t left;
    };
    // A begin marker inside an open picture closes the bytes so far as a broken record and starts
    // a new picture. Two such pieces before one end still count as one error. Bytes before a begin
    // are trimmed only when the picture completes, so "begin only" leaves 5 + 2 + 7 = 14 bytes in
    // the buffer, while "further begin" leaves only the 4 bytes after the end.
    const Case cases[] = {
        // FF last in one payload, D8 first in the next.
        {"split begin", {cat({x, {0xFF}}), cat({{0xD8}, b, EOI_MARK})}, {{"Picture000", good, false, false}}, 1, 0, 0},
        {"split end", {cat({SOI_MARK, b, {0xFF}}), cat({{0xD9}, y})}, {{"Picture000", good, false, false}}, 1, 0, 4},
        {"further begin",
         {cat({x, SOI_MARK, a, SOI_MARK, b, EOI_MARK, y})},
         {{"Picture_Broken000", piece, true, false}, {"Picture001", good, false, false}},
         1, 1, y.size()},
        {"two further begins",
         {cat({SOI_MARK, a, SOI_MARK, a, SOI_MARK, b, EOI_MARK})},
         {{"Picture_Broken000", piece, true, false}, {"Picture_Broken001", piece, true, false},
          {"Picture002", good, false, false}},
         1, 1, 0},
        // An end before any begin goes with the next picture's trimming.
        {"end before begin", {cat({EOI_MARK, x}), cat({good, y})}, {{"Picture000", good, false, false}}, 1, 0, 4},
        {"begin only", {cat({x, SOI_MARK, a})}, {}, 0, 0, x.size() + 2 + a.size()},
        {"adjacent markers", {cat({SOI_MARK, EOI_MARK})}, {{"Picture000", cat({SOI_MARK, EOI_MARK}), false, false}}, 1, 0, 0},
        {"bytes one by one", {}, {{"Picture000", good, false, false}}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColorPictureListener l(2);
        std::vector<Bytes> payloads = c.payloads;
        // An empty payload list stands for the byte by byte case: 5 + 13 bytes make 18 messages,
        // which splits both markers.
        if (payloads.empty())
            for (uint8_t byte : cat({x, good}))
                payloads.push_back({byte});
        for (const Bytes& p : payloads)
            coo(l, p);
        EXPECT_EQ(l.getNumPicturesReceived(), c.received);
        EXPECT_EQ(l.getNumErrorPics(), c.errors);
        EXPECT_EQ(l.getNumBytesLeftInBuffer(), c.left);
        const std::vector<Record> got = drain(l);
        // The sizes must match before the loop indexes both lists.
        ASSERT_EQ(got.size(), c.records.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].name, c.records[k].name);
            EXPECT_EQ(got[k].bytes, c.records[k].bytes);
            EXPECT_EQ(got[k].broken, c.records[k].broken);
        }
    }
}

TEST(ColorPictureListener, Names)
{
    ColorPictureListener l(2);
    Bytes stream;
    // The numbers run from 0 to 1000, so the last name needs four digits: three is the least
    // width, not a limit.
    for (int k = 0; k < 1001; ++k)
        stream = cat({stream, jpegLike(1)});
    coo(l, stream);
    std::vector<Record> got = drain(l);
    ASSERT_EQ(got.size(), 1001u);
    EXPECT_EQ(got[7].name, "Picture007");
    EXPECT_EQ(got[100].name, "Picture100");
    EXPECT_EQ(got[1000].name, "Picture1000");

    ColorPictureListener m(2);
    // These twelve take the numbers 0 to 11. The next message gives a broken piece with number 12
    // and a whole picture with number 13.
    for (int k = 0; k < 12; ++k)
        coo(m, jpegLike(1));
    // The 13th extraction is a broken piece.
    coo(m, cat({SOI_MARK, run(3), jpegLike(2)}));
    cor(m, {0x40000001u, 0x01020304u, 0x80000000u});
    // Thirteen whole pictures and the raw frame are counted. The broken piece is in the list,
    // which makes 15 records, but not among the received.
    EXPECT_EQ(m.getNumPicturesReceived(), 14u);
    got = drain(m);
    ASSERT_EQ(got.size(), 15u);
    EXPECT_EQ(got[12].name, "Picture_Broken012");
    EXPECT_EQ(got[13].name, "Picture013");
    EXPECT_EQ(got[14].name, "Picture_RAW");
    EXPECT_TRUE(got[14].raw);
    // The raw frame did not advance the counter.
    coo(m, jpegLike(1));
    EXPECT_EQ(drain(m).at(0).name, "Picture014");
}

TEST(ColorPictureListener, CorFrames)
{
    struct Case {
        const char* name;
        std::vector<std::vector<uint32_t>> messages;
        std::vector<Bytes> records;
        uint32_t received, errors;
        // Texts named twice in a case have to occur twice.
        std::vector<std::string> texts;  // among the listener's records
    };
    // The low bits of a start word give the type: 1 is raw, 2 is RGB and 7 is JPEG. A raw record
    // keeps the whole frame with its start and end words, whereas a JPEG record holds only the
    // bytes between the markers. Bytes after the end marker are dropped without an error, but a
    // frame that ends or restarts inside a picture costs one error. The empty JPEG frame counts as
    // neither.
    const Case cases[] = {
        {"type 2",
         {{0x40000002u, 0x00112233u, 0x80000000u}},
         {},
         0,
         0,
         {"COR Frame start 0x40000002 format RGB", "Unsupported image data type 2", "COR Frame end 0x80000000",
          "Unsupported image data type 2"}},
        {"raw10packed",
         {{0x40000001u, 0x0A0B0C0Du}, {0x01020304u, 0x80000005u}},
         {words({0x40000001u, 0x0A0B0C0Du, 0x01020304u, 0x80000005u})},
         1,
         0,
         {"COR Frame start 0x40000001 format Raw10Packed", "COR Frame end 0x80000005"}},
        {"jpeg", {{0x40000007u, 0x00FFD801u, 0x0002FFD9u, 0x80000000u}}, {{0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9}}, 1, 0,
         {"COR Frame start 0x40000007 format JPEG", "Jpeg frame data", "Found begin of picture 0 at offset 0",
          "Found end of picture 0 at offset 4", "COR Frame end 0x80000000"}},
        {"outside a frame", {{0x00FFD8FFu, 0x00D90000u}}, {}, 0, 0, {"Unsupported image data type 0"}},
        {"start inside a frame",
         {{0x40000007u, 0x00FFD811u, 0x40000007u, 0x00FFD822u, 0x00FFD900u, 0x80000000u}},
         {{0xFF, 0xD8, 0x22, 0xFF, 0xD9}},
         1,
         1,
         {"COR Jpeg frame ended without a complete picture: 3 bytes dropped"}},
        {"unknown type", {{0x40000005u, 0x80000000u}}, {}, 0, 0, {"COR Frame start 0x40000005 format Unknown"}},
        {"jpeg without end",
         {{0x40000007u, 0x00FFD801u, 0x80000000u}},
         {},
         0,
         1,
         {"COR Jpeg frame ended without a complete picture: 3 bytes dropped"}},
        {"empty jpeg frame", {{0x40000007u, 0x80000000u}}, {}, 0, 0, {}},
        {"jpeg, rest after its end",
         {{0x40000007u, 0x00FFD801u, 0x00FFD977u, 0x80000000u}},
         {{0xFF, 0xD8, 0x01, 0xFF, 0xD9}},
         1,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::testkit::LogCapture capture;
        std::vector<Bytes> got;
        {
            // The listener ends before the captured records are read, so what it writes at its end
            // is included.
            ColorPictureListener l(2);
            for (const auto& m : c.messages) {
                // The words of one message are joined to one payload; a frame may spread over
                // several messages, as in the raw10packed case.
                Bytes payload;
                for (uint32_t w : m)
                    payload = cat({payload, words({w})});
                l.process(makeMessage("COR", payload));
            }
            EXPECT_EQ(l.getNumPicturesReceived(), c.received);
            EXPECT_EQ(l.getNumErrorPics(), c.errors);
            // Every case ends outside an open picture, so no bytes of a frame may leak into the
            // next one.
            EXPECT_EQ(l.getNumBytesLeftInBuffer(), 0u);
            for (const Record& r : drain(l))
                got.push_back(r.bytes);
        }
        EXPECT_EQ(got, c.records);
        // The relay hands records on by level, so only what arrived is compared.
        std::multiset<std::string> texts;
        for (const auto& r : capture.records())
            if (r.source == Kr_1_1::String("ColorPictureListener.cpp"))
                texts.insert(r.text.toUtf8());
        for (const std::string& t : c.texts) {
            const auto it = texts.find(t);
            EXPECT_NE(it, texts.end()) << "missing: " << t;
            // Erasing the iterator removes a single copy, so a text expected twice needs two
            // records.
            if (it != texts.end())
                texts.erase(it);
        }
    }
}

TEST(ColorPictureListener, AbortBits)
{
    // The index of a text is its bit number in the abort word.
    const char* messages[] = {"huffman_buffer_overflow(LUMA)", "huffman_buffer_overflow(CB)",
                              "huffman_buffer_overflow(CR)",   "aggregation_buffer_overflow",
                              "bytebuffer_overflow",           "stuffer_overflow"};
    struct Case {
        uint32_t bits;
        std::vector<std::string> after;
    };
    std::vector<Case> cases;
    for (uint32_t bit = 0; bit < 6; ++bit)
        cases.push_back({1u << bit, {messages[bit]}});
    // Bits 6 and 7 have no text of their own, but they do suppress the VBL text.
    cases.push_back({0x80, {}});
    cases.push_back({0x40, {}});
    cases.push_back({0x00, {"VBL buffer after camera overflow"}});
    // In 0x100 the low eight bits are clear, just as in 0, and the same text is expected.
    cases.push_back({0x100, {"VBL buffer after camera overflow"}});
    // 0x21 has bits 0 and 5 set; the texts follow in bit order.
    cases.push_back({0x21, {messages[0], messages[5]}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        host::testkit::LogCapture capture;
        {
            ColorPictureListener l(2);
            // The buffer holds an unfinished picture from COO bytes when the COR frame opens and
            // is aborted. The abort empties the buffer and counts one error in all.
            coo(l, cat({run(3), SOI_MARK, run(5)}));
            cor(l, {0x40000007u, 0x00FFD801u, 0xC0000000u | c.bits});
            EXPECT_EQ(l.getNumBytesLeftInBuffer(), 0u);
            EXPECT_EQ(l.getNumErrorPics(), 1u);
            // The search starts anew: a picture after the abort comes out whole.
            coo(l, jpegLike(4));
            EXPECT_EQ(l.getNumPicturesReceived(), 1u);
        }
        std::vector<std::string> texts;
        for (const auto& r : capture.records())
            if (r.source == Kr_1_1::String("ColorPictureListener.cpp") && r.level <= 3)
                texts.push_back(r.text.toUtf8());
        char first[48];
        // For bits 0x21 this gives 0xc0000021. The text needs 34 characters with its terminator
        // and fits the array.
        std::snprintf(first, sizeof first, "COR Jpeg frame aborted 0x%x", 0xC0000000u | c.bits);
        std::vector<std::string> expected = {first};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(texts, expected);
    }
}

TEST(ColorPictureListener, OtherMessages)
{
    ColorPictureListener l(2);
    // ENC carries two little-endian words, the horizontal encoder first, and PIC carries one word.
    // The values are kept and given to pictures that complete later.
    l.process(makeMessage("ENC", kelvo::test::le32s({11, 22})));
    l.process(makeMessage("PIC", kelvo::test::le32s({33})));
    // Too short: the values stay.
    l.process(makeMessage("ENC", {1, 2, 3, 4, 5, 6, 7}));
    l.process(makeMessage("PIC", {9, 9, 9}));
    // Six bytes of COL: one word, three bytes; the partial word is ignored.
    const uint32_t w = (0xFFu << 2 | 1) << 22 | (0xD8u << 2 | 2) << 12 | (0x5Au << 2 | 3) << 2;
    // The word holds three ten-bit groups at bits 22, 12 and 2. The upper eight bits of a group
    // are the byte, so the tags 1, 2 and 3 in the lower two drop out and FF, D8, 5A remain.
    l.process(makeMessage("COL", cat({words({w}), {0xAB, 0xCD}})));
    EXPECT_EQ(l.getNumBytesLeftInBuffer(), 3u);
    // COL and COO bytes go into one buffer, so the end marker sent here completes the picture
    // begun by the COL message.
    l.process(makeMessage("COO", cat({run(2), EOI_MARK})));
    const auto p = l.popFront();
    EXPECT_EQ(bytesOf(p.data), cat({{0xFF, 0xD8, 0x5A}, run(2), EOI_MARK}));
    EXPECT_EQ(p.horizontalEncoder, 11u);
    EXPECT_EQ(p.verticalEncoder, 22u);
    EXPECT_EQ(p.pictureId, 33u);
    // No camera register written: exposure and gain 0.
    EXPECT_EQ(p.exposureTime, 0.0);
    EXPECT_EQ(p.gain, 0.0);
    EXPECT_EQ(p.pictureIndex, 0u);
    EXPECT_FALSE(p.broken);
    EXPECT_FALSE(p.raw);
    // A message type the listener does not handle is still answered with true.
    EXPECT_TRUE(l.process(makeMessage("XYZ", {1, 2, 3})));
    // An empty COO payload appends nothing.
    l.process(makeMessage("COO", {}));
    EXPECT_EQ(l.getNumBytesLeftInBuffer(), 0u);
}

TEST(ColorPictureListener, ListOperations)
{
    ColorPictureListener l(2);
    // The sort goes by exposure times gain, largest first. Pictures 0 and 2 both have 4 and must
    // keep their order, followed by picture 3 with 2 and picture 1 with 1.
    const double products[] = {4, 1, 4, 2};
    for (int k = 0; k < 4; ++k) {
        PictureListener::PictureData p;
        p.exposureTime = products[k];
        p.gain = 1.0;
        p.pictureId = static_cast<uint32_t>(k);
        l.addPicture(p);
    }
    l.sortPicturesForHDR();
    std::vector<uint32_t> order;
    for (auto& p : l)
        order.push_back(p.pictureId);
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 2, 3, 1}));
    while (l.getNumPictures() > 0)
        l.popFront();

    // An empty list gives the empty record, in both forms, and touches no counter.
    PictureListener::PictureData out;
    // Old values are put in first, so the checks show that popFront overwrites the record even
    // when the list is empty.
    out.pictureId = 5;
    out.name = Kr_1_1::String(L"x");
    l.popFront(out);
    const PictureListener::PictureData r = l.popFront();
    for (const PictureListener::PictureData* p : {static_cast<const PictureListener::PictureData*>(&out), &r}) {
        EXPECT_EQ(p->pictureId, 0u);
        EXPECT_TRUE(p->name.isNull());
        EXPECT_FALSE(p->data);
        EXPECT_EQ(p->exposureTime, 0.0);
    }
    // The four pictures added by addPicture are not counted as received either; only those found
    // in the stream are.
    EXPECT_EQ(l.getNumPicturesReceived(), 0u);
    EXPECT_EQ(l.getNumErrorPics(), 0u);
}

TEST(ColorPictureListener, SaveBufferAndSearches)
{
    ColorPictureListener l(2);
    coo(l, cat({run(3), SOI_MARK, run(4)}));
    // Everything in the buffer becomes one record, including the three bytes before the begin
    // marker, and the buffer is empty afterwards.
    l.saveBufferToPicture();
    EXPECT_EQ(l.getNumBytesLeftInBuffer(), 0u);
    EXPECT_EQ(bytesOf(l.popFront().data), cat({run(3), SOI_MARK, run(4)}));

    // The begin marker is at index 1 and the end marker at index 4. The single FF at index 6 has
    // no partner.
    const Bytes b = {1, 0xFF, 0xD8, 2, 0xFF, 0xD9, 0xFF};
    uint64_t out = 99;
    EXPECT_TRUE(ColorPictureListener::findBegin(b, 0, out, b.size()));
    EXPECT_EQ(out, 1u);
    EXPECT_TRUE(ColorPictureListener::findEnd(b, 0, out, b.size()));
    EXPECT_EQ(out, 4u);
    // From index 2 on there is no further begin marker. The last pair that fits into seven bytes
    // starts at index 5, which is what out reports.
    EXPECT_FALSE(ColorPictureListener::findBegin(b, 2, out, b.size()));
    EXPECT_EQ(out, 5u);  // the last position tried
    // The limit 5 shuts out index 5, so the FF at index 4 cannot be matched with its D9 and index
    // 3 is the last pair tried.
    EXPECT_FALSE(ColorPictureListener::findEnd(b, 0, out, 5));
    EXPECT_EQ(out, 3u);
    EXPECT_TRUE(ColorPictureListener::findBytes(b, 0, out, b.size(), 0xD9, 0xFF));
    EXPECT_EQ(out, 5u);
    // No pair fits from index 6, so nothing is tried and out keeps the start position.
    EXPECT_FALSE(ColorPictureListener::findBytes(b, 6, out, b.size(), 0xFF, 0xD8));
    EXPECT_EQ(out, 6u);
}

// The value is the highest resident size so far and never goes down, so a difference of two
// readings shows only growth beyond the earlier peak. On Linux the unit is kilobytes.
long peakKilobytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A stream without markers, then a begun picture without end, then a good picture: the
// buffer stays bounded and the good picture comes out whole.
TEST(ColorPictureListener, MemoryBound)
{
    const uint64_t cap = ColorPictureListener::MAX_PICTURE_BYTES;
    const long before = peakKilobytes();
    host::testkit::LogCapture capture;
    {
        ColorPictureListener l(2);
        // One message is built and sent again and again, so the test itself adds little to the
        // measured memory.
        Tz::VarnelBusLiteMessage chunk = makeMessage("COO", run(65535, 9));
        uint64_t largest = 0;
        const auto send = [&](uint64_t bytes) {
            // Whole messages are sent until at least the wanted number of bytes is reached, so the
            // total can exceed it by up to one message.
            for (uint64_t sent = 0; sent < bytes; sent += chunk.getLength()) {
                l.process(chunk);
                largest = std::max(largest, l.getNumBytesLeftInBuffer());
            }
        };
        // 65 MiB is more than the cap of 64 MiB. No picture has begun, so dropping these bytes is
        // not an error.
        send(65ull << 20);
        EXPECT_EQ(l.getNumErrorPics(), 0u);
        coo(l, SOI_MARK);
        // Now a picture is open, and running past the cap discards it and counts one error. The
        // bytes that follow belong to no picture and add no second one.
        send(cap + (1u << 20));
        EXPECT_EQ(l.getNumErrorPics(), 1u);
        const Bytes good = jpegLike(60000, 5);
        coo(l, good);
        // The size is taken after each message and may exceed the cap by no more than one message.
        EXPECT_LE(largest, cap + 65535);
        ASSERT_EQ(l.getNumPictures(), 1u);
        EXPECT_EQ(bytesOf(l.popFront().data), good);
        EXPECT_EQ(l.getNumPicturesReceived(), 1u);
#ifndef KELVO_SANITIZER
        // The limit is twice the cap plus 16 MiB, that is 131072 + 16384 kilobytes. Sanitizer
        // builds skip it because their bookkeeping adds memory of its own.
        EXPECT_LT(peakKilobytes() - before, static_cast<long>(2 * cap / 1024 + (16 << 10)));
#else
        (void)before;
#endif

        // A "COR" frame past the cap is discarded as well, and its rest dropped until it ends.
        ColorPictureListener m(2);
        cor(m, {0x40000001u});
        Bytes data;
        // 16383 words make 65532 bytes, a whole number of words. Their top two bits are 00, so
        // they read as data and do not end the frame.
        for (int k = 0; k < 16383; ++k)
            data.insert(data.end(), {0x01, 0x02, 0x03, 0x04});
        const Tz::VarnelBusLiteMessage frame = makeMessage("COR", data);
        for (uint64_t sent = 0; sent < cap + (2u << 20); sent += data.size())
            m.process(frame);
        // The frame goes on after it was discarded, and the rest must neither fill the buffer
        // again nor count as a second error.
        EXPECT_EQ(m.getNumErrorPics(), 1u);
        EXPECT_EQ(m.getNumBytesLeftInBuffer(), 0u);
        // The end word of the discarded frame gives no record but returns the listener to normal,
        // so the next frame, a bare start and end, is stored.
        cor(m, {0x80000000u});
        EXPECT_EQ(m.getNumPictures(), 0u);
        cor(m, {0x40000001u, 0x80000000u});
        EXPECT_EQ(m.getNumPictures(), 1u);
    }
    EXPECT_TRUE(capture.find(Kr_1_1::String("Camera picture discarded: more than 67108864 bytes without end")));
}

TEST(ColorPictureListener, AllocationFailureDropsThePicture)
{
    host::testkit::LogCapture capture;
    {
        ColorPictureListener l(2);
        {
            // The record's block is the first allocation of the host's heap on the way.
            host::testkit::FaultScope fault("mem.alloc", {0, 1});
            // The failure stays inside process, which still returns true; it shows only in the
            // error count and in the log.
            EXPECT_TRUE(l.process(makeMessage("COO", jpegLike(10))));
        }
        EXPECT_EQ(l.getNumPictures(), 0u);
        EXPECT_EQ(l.getNumErrorPics(), 1u);
        EXPECT_EQ(l.getNumBytesLeftInBuffer(), 0u);
        // The fault scope has ended, so the same picture is now stored, which shows that the
        // failed attempt left the search in working order.
        coo(l, jpegLike(10));
        EXPECT_EQ(l.getNumPictures(), 1u);
    }
    EXPECT_TRUE(capture.find(Kr_1_1::String("Camera picture discarded: out of memory")));
}

// Every text at its host level, with the source file and no function, once the listener is
// gone; "Jpeg frame data" once a frame.
TEST(ColorPictureListener, LogRecords)
{
    host::testkit::LogCapture capture;
    {
        ColorPictureListener l(2);
        // The picture bytes are FF D8 01 FF D8 02 03 FF D9: a second begin marker at offset 3 and
        // the end marker at offset 7.
        cor(l, {0x40000007u, 0x00FFD801u, 0x00FFD802u, 0x0003FFD9u, 0x80000000u});
        cor(l, {0x40000007u, 0x00FFD801u, 0x80000000u});
        cor(l, {0x40000002u, 0x00000001u, 0x80000000u});
        // The last two messages come outside a frame: an abort, which is logged all the same, and
        // a data word, which is reported as type 0.
        cor(l, {0xC0000001u});
        cor(l, {0x00000001u});
    }
    const std::map<std::string, int> levels = {
        {"COR Frame start 0x40000007 format JPEG", 7},
        {"Jpeg frame data", 8},
        {"Found begin of picture 0 at offset 0", 7},
        {"Found end of picture 0 at offset 7", 7},
        {"Picture 0 had additional begins marker in stream", 3},
        {"COR Frame end 0x80000000", 8},
        {"Unsupported image data type 2", 1},
        {"COR Jpeg frame aborted 0xc0000001", 3},
        {"huffman_buffer_overflow(LUMA)", 1},
        {"Unsupported image data type 0", 1},
    };
    std::map<std::string, int> count;
    for (const auto& r : capture.records()) {
        if (r.source != Kr_1_1::String("ColorPictureListener.cpp"))
            continue;
        const std::string t = r.text.toUtf8();
        ++count[t];
        EXPECT_TRUE(r.function.isNull() || r.function.isEmpty()) << t;
        EXPECT_GT(r.line, 0);
        if (auto it = levels.find(t); it != levels.end()) {
            EXPECT_EQ(r.level, it->second) << t;
        }
    }
    // The lookup with [] gives 0 for a text that never came, so a missing record fails here with
    // its text.
    for (const auto& [text, level] : levels)
        EXPECT_GE(count[text], 1) << text;
    // Two JPEG frames carry data, the first of them in three words, yet the text comes once for
    // each frame.
    EXPECT_EQ(count["Jpeg frame data"], 2);
}

// A corrupt stream (here every word a frame abort with all six condition bits: seven records
// each) logs no more than the budget until a good picture, which logs how many were left out;
// a listener that ends in such a run says so at its end.
TEST(ColorPictureListener, CorruptStreamLogsWithinTheBudget)
{
    const auto fromListener = [](const host::testkit::LogCapture& capture) {
        std::vector<std::string> out;
        for (const auto& r : capture.records())
            if (r.source == Kr_1_1::String("ColorPictureListener.cpp"))
                out.push_back(r.text.toUtf8());
        return out;
    };
    // 0xC000003F is an abort with bits 0 to 5 set. A thousand of them make 4000 bytes and would
    // give 7000 records.
    const Bytes aborts = [] {
        Bytes b;
        for (int i = 0; i < 1000; ++i) {
            const Bytes w = words({0xC000003Fu});
            b.insert(b.end(), w.begin(), w.end());
        }
        return b;
    }();
    {
        host::testkit::LogCapture capture;
        {
            ColorPictureListener l(2);
            l.process(makeMessage("COR", aborts));
            // FF D8 01 03 FF D9: a good picture; its five records still fall outside the budget.
            cor(l, {0x40000007u, 0x00FFD801u, 0x0003FFD9u, 0x80000000u});
            EXPECT_EQ(l.getNumPicturesReceived(), 1u);
            EXPECT_EQ(l.getNumErrorPics(), 1000u);
            // The good picture has restored the budget, so this empty frame logs its start and its
            // end again.
            cor(l, {0x40000007u, 0x80000000u});
        }
        // The relay hands records on by level, so only their counts are compared: the budget
        // took three aborts (seven records, seven, two).
        std::map<std::string, int> count;
        for (const std::string& t : fromListener(capture))
            ++count[t];
        // The budget of 16 records is spent after 7 + 7 + 2. Left out are 7000 - 16 = 6984 records
        // of the aborts and the five of the good picture, which makes 6989.
        const std::map<std::string, int> expected = {
            {"COR Jpeg frame aborted 0xc000003f", 3},
            {"huffman_buffer_overflow(LUMA)", 3},
            {"huffman_buffer_overflow(CB)", 2},
            {"huffman_buffer_overflow(CR)", 2},
            {"aggregation_buffer_overflow", 2},
            {"bytebuffer_overflow", 2},
            {"stuffer_overflow", 2},
            {"6989 camera log records left out", 1},
            {"COR Frame start 0x40000007 format JPEG", 1},
            {"COR Frame end 0x80000000", 1},
        };
        EXPECT_EQ(count, expected);
    }
    {
        host::testkit::LogCapture capture;
        {
            ColorPictureListener l(2);
            // 400 bytes are 100 aborts and would give 700 records; 16 are logged and 684 left out.
            // No good picture follows, so the count is written when the listener is destroyed, as
            // one record beyond the limit.
            l.process(makeMessage("COR", Bytes(aborts.begin(), aborts.begin() + 400)));
        }
        const std::vector<std::string> texts = fromListener(capture);
        EXPECT_EQ(texts.size(), size_t(camera::LogBudget::LIMIT) + 1);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "684 camera log records left out"), 1);
    }
}

} // namespace
} // namespace Tz
