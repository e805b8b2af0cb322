// Bus frames cut into chunks through the frame reader and the distributor to every message
// processor of the bus.
//
// Input: one byte that chooses the chunking, then the byte stream. Byte 0: the stream in one
// block; else chunks of 1 .. 2^(b & 15) bytes drawn from a generator seeded with b, and with
// bit 7 set an empty block after each chunk.
//
// Checked: the messages (type, selection, payload) do not depend on the chunking; the
// residual bytes handed on are as many as reported; the message saver's frames read back as
// the non-bulk messages it was given.
#include "FuzzTarget.h"

#include "../tests/support/BusMessages.h"

#include "bus/AutomationData.h"
#include "bus/FileFromDataStreamParser.h"
#include "bus/VBLMessageSaver.h"
#include "bus/VarnelBusLiteMessage.h"
#include "bus/VarnelBusLiteMessageDistributor.h"
#include "bus/VarnelBusLiteMessageProcessors.h"
#include "bus/VarnelBusLiteProtocol.h"

#include "host/model/Models.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using Tz::VarnelBusLiteMessage;

namespace {

// What two runs must agree on for a message. The time stamp is not part of it, so a difference in
// time alone goes unnoticed by the comparisons.
struct Digest {
    uint8_t type[3];
    uint8_t selection;
    uint16_t length;
    uint64_t hash;
    friend bool operator==(const Digest&, const Digest&) = default;
};

// Reduces a message to plain values, so the digest stays valid after the message and its payload
// are gone.
Digest digestOf(const VarnelBusLiteMessage& m)
{
    Digest d{};
    std::memcpy(d.type, m.getCMD(), 3);
    d.selection = m.getSelectionByte();
    d.length = m.getLength();
    // Xor, then multiply for each byte, as FNV-1a does, so the order of the bytes matters as well
    // as their values. Without data the hash stays at its start value.
    uint64_t h = 1469598103934665603ull;
    if (m.getData())
        for (uint16_t k = 0; k < m.getLength(); ++k)
            h = (h ^ m.getData()[k]) * 1099511628211ull;
    d.hash = h;
    return d;
}

// Records every message in order of arrival. Comparing two such vectors therefore also finds lost,
// doubled and reordered messages.
class Digests : public Tz::VarnelBusLiteMessageProcessor {
public:
    bool process(const VarnelBusLiteMessage& m) override
    {
        all.push_back(digestOf(m));
        return true;
    }
    std::vector<Digest> all;
};

// Processors whose owners hand them one type only.
class OnlyType : public Tz::VarnelBusLiteMessageProcessor {
public:
    // Keeps the pointer and the reference, not copies: the type text and the target must outlive
    // this object. Here they are string literals and locals declared earlier.
    OnlyType(const char* type, Tz::VarnelBusLiteMessageProcessor& target) : type_(type), target_(target) {}
    bool process(const VarnelBusLiteMessage& m) override { return m.isCMD(type_) ? target_.process(m) : false; }

private:
    const char* type_;
    Tz::VarnelBusLiteMessageProcessor& target_;
};

// Counts the calls besides the bytes, because the residual data is expected in one piece.
class CountRaw : public RawMessageProcessor {
public:
    bool process(uint64_t length, const uint8_t*) override
    {
        bytes += length;
        ++calls;
        return true;
    }
    uint64_t bytes = 0, calls = 0;
};

// Tells which messages the saver is expected to leave out. The types in a Digest have no
// terminator, hence the comparison of exactly three bytes.
bool isBulk(const Digest& d)
{
    for (const char* t : {"SCN", "GRV", "MIF", "CSD", "CSE", "COO", "COL"})
        if (std::memcmp(d.type, t, 3) == 0)
            return true;
    return false;
}

// Feeds the stream in pieces that depend only on choice, so that an input replays the same way.
// For example 0x85 gives a maximum of 1 << 5 = 32 bytes per chunk and, by bit 7, an empty block
// after each; 0x80 gives single bytes.
void feedChunked(Tz::VarnelBusLiteDeMarshaller& reader, uint8_t choice, const uint8_t* data, size_t size)
{
    if (choice == 0) {
        reader.process(size, data);
        return;
    }
    const uint32_t max = 1u << (choice & 15);
    // A xorshift state must not be zero, or it would stay zero. choice changes only the low eight
    // bits, so the upper ones keep it nonzero.
    uint32_t state = 0x9E3779B9u ^ choice;
    size_t pos = 0;
    while (pos < size) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // At least 1, so the loop always moves on, and at most what is left, so the last chunk
        // ends with the stream.
        const size_t n = std::min<size_t>(size - pos, 1 + state % max);
        reader.process(n, data + pos);
        pos += n;
        // After the last chunk the pointer stands one past the end, which is valid as long as
        // nothing is read; the length of 0 says so.
        if (choice & 0x80)
            reader.process(0, data + pos);
    }
}

// Queries the processors after the stream, whatever it left in them. Most results are dropped: the
// point is that the calls get through on any state, also with nothing decoded.
void useResults(const Tz::AutomationData& automation, const Tz::FileFromDataStreamParser& files,
                const Tz::VBL_ExposureTimesCollector& camera1, const Tz::VBL_ExposureTimesCollector& camera2)
{
    // The smallest and the largest time and one between, so that searches run off both ends and
    // conversions meet extreme values.
    for (uint64_t t : {uint64_t(0), uint64_t(1) << 40, ~uint64_t(0)}) {
        (void)automation.getNextAutomationMessage(t);
        (void)automation.getPreviousAutomationMessage(t);
        (void)automation.getNextTrigger(t);
        (void)automation.getPreviousTrigger(t);
        (void)automation.convertInternTimeToExtern(t);
        (void)automation.convertExternTimeToIntern(t);
    }
    // Converts the recorded times too, since fixed values alone would seldom hit an existing
    // entry.
    for (uint64_t k = 0; k < automation.getNumAutomationMessages(); ++k) {
        const uint64_t t = automation.getAutomationMessage(k).time;
        (void)automation.convertInternTimeToExtern(t);
        (void)automation.convertExternTimeToIntern(t);
    }
    // Each file handed out must have a block, and the block must keep to the parser's own size
    // limit, however many pieces the stream sent.
    for (const auto& [name, block] : files.getFiles())
        KELVO_FUZZ_CHECK(block && block->length() <= Tz::FileFromDataStreamParser::MAX_FILE_BYTES);
    double exposure = 0, gain = 0;
    (void)camera1.getLastExposureAndGain(exposure, gain);
    (void)camera2.getLastExposureAndGain(exposure, gain);
}

} // namespace

// Decodes the stream twice, once whole and once in chunks, and compares. The chunked run also
// drives the distributor and the processors, whose state is queried afterwards.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a first byte there is no choice to read. A single byte is fine and gives an empty
    // stream.
    if (size == 0)
        return 0;
    const uint8_t choice = data[0];
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    // The reference run: one block, and the digests attached directly to the reader without a
    // distributor.
    Digests whole;
    {
        Tz::VarnelBusLiteDeMarshaller reader(whole);
        reader.process(length, stream);
    }

    // The processors are declared before the distributor and the reader, so they are destroyed
    // after them; the distributor is given only their addresses.
    Digests chunked;
    Tz::VBL_DAT_MessageProcessor dat;
    Tz::VBL_DRV_MessageProcessor drv;
    Tz::VBL_ENC_MessageProcessor enc;
    Tz::VBL_INF_MessageProcessor inf;
    OnlyType datOnly("DAT", dat), drvOnly("DRV", drv), encOnly("ENC", enc), infOnly("INF", inf);
    Tz::VBL_ECH_ECV_Processor ech("ECH"), ecv("ECV");
    Tz::VBL_END_MessageProcessor end;
    Tz::VBL_ERR_MessageProcessor err;
    Tz::VBL_NES_MessageProcessor nes;
    Tz::VBL_OCR_MessageProcessor ocr;
    Tz::VBL_OCT_MessageProcessor oct;
    Tz::VBL_UAD_Processor uad;
    Tz::VBL_ExposureTimesCollector camera1(1), camera2(2), camera3(3);
    Tz::VBL_AID_MessageProcessor aid;
    Tz::AutomationData automation;
    Tz::FileFromDataStreamParser files;
    Tz::VBLMessageSaver saver;

    Tz::VarnelBusLiteMessageDistributor distributor;
    for (Tz::VarnelBusLiteMessageProcessor* p :
         std::initializer_list<Tz::VarnelBusLiteMessageProcessor*>{
             &chunked, &datOnly, &drvOnly, &encOnly, &infOnly, &ech, &ecv, &end, &err, &nes, &ocr, &oct, &uad,
             &camera1, &camera2, &camera3, &aid, &automation, &files, &saver})
        distributor.addProcessor(p);

    Tz::VarnelBusLiteDeMarshaller reader(distributor);
    feedChunked(reader, choice, stream, length);
    // Since the reference run had no distributor, this also shows that the distributor passed
    // every message on to chunked, beside all the other processors.
    KELVO_FUZZ_CHECK(chunked.all == whole.all);

    // The residual is what the reader still holds at the end, so it cannot exceed the stream. It
    // must arrive in one call, or in none when there is nothing, and be gone afterwards.
    const uint64_t residual = reader.getResidualDataSize();
    KELVO_FUZZ_CHECK(residual <= length);
    CountRaw rest;
    reader.processResidualData(rest);
    KELVO_FUZZ_CHECK(rest.bytes == residual && rest.calls == (residual > 0 ? 1u : 0u));
    KELVO_FUZZ_CHECK(reader.getResidualDataSize() == 0);

    useResults(automation, files, camera1, camera2);

    // Round trip of the saver: its output is demarshalled again and must give the same messages in
    // the same order, less the bulk types.
    std::ostringstream saved;
    saver.writeTo(&saved);
    std::istringstream savedIn(saved.str());
    Digests reread;
    demarshallStream(savedIn, reread);
    std::vector<Digest> kept;
    for (const Digest& d : chunked.all)
        if (!isBulk(d))
            kept.push_back(d);
    KELVO_FUZZ_CHECK(reread.all == kept);

    // Every input starts from an empty log, and the log cannot grow across inputs.
    host::clearLog();
    return 0;
}

namespace {

using kelvo::test::makeMessage;

// Frames of the messages, written by the project's frame writer.
std::string framesOf(const std::vector<VarnelBusLiteMessage>& messages, bool stamps)
{
    kelvo::test::RecordingRawProcessor raw;
    Tz::VarnelBusLiteMarshaller writer(raw);
    writer.setWriteTimeStamps(stamps);
    for (const VarnelBusLiteMessage& m : messages)
        writer.marshall(m);
    return std::string(raw.all.begin(), raw.all.end());
}

// A pattern that is easy to repeat: bytes(3, 250) gives 250, 31, 68 as the values wrap at 256. The
// step 37 is odd, so no value repeats within 256 bytes.
std::vector<uint8_t> bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t k = 0; k < n; ++k)
        v[k] = static_cast<uint8_t>(seed + k * 37);
    return v;
}

// Builds kind byte, name, terminating zero and data, in that order. The explicit zero is needed
// because appending name does not add one; kind 1 with "none" and no data makes 1 + 4 + 1 = 6
// bytes.
std::vector<uint8_t> filPayload(uint8_t kind, const std::string& name, const std::vector<uint8_t>& piece)
{
    std::string p(1, char(kind));
    p += name;
    p += '\0';
    p.append(piece.begin(), piece.end());
    return std::vector<uint8_t>(p.begin(), p.end());
}

// A zero byte, the address with its low byte first, then the value: scb(0x350B, 0x31) gives 00 0B
// 35 31.
std::vector<uint8_t> scb(uint16_t address, uint8_t value) { return {0, uint8_t(address), uint8_t(address >> 8), value}; }

// A message of every type the processors decode, with the lengths they take.
std::vector<VarnelBusLiteMessage> processorMessages()
{
    // The pattern would put (3 + 8 * 37) % 256 = 43 into byte 8, so this byte and the next are set
    // by hand.
    std::vector<uint8_t> aid = bytes(18, 3);
    aid[8] = 3;  // set time
    aid[9] = 0;
    std::vector<VarnelBusLiteMessage> m = {
        makeMessage("DAT", {3}),
        makeMessage("DRV", bytes(15, 1)),
        makeMessage("ECH", bytes(16, 2)),
        makeMessage("ECV", bytes(16, 3)),
        makeMessage("END", bytes(8, 4)),
        makeMessage("ERR", {}),
        makeMessage("ERR", {7}),
        makeMessage("INF", {0x4F, 0x0B}),
        makeMessage("NES", bytes(17, 5)),
        makeMessage("OCR", bytes(48, 6)),
        makeMessage("OCT", {5}),
        makeMessage("UAD", bytes(6, 7)),
        makeMessage("ENC", bytes(8, 8)),
        makeMessage("SCB", scb(0x3500, 1)),
        makeMessage("SCB", scb(0x3501, 2)),
        makeMessage("SCB", scb(0x3502, 3)),
        makeMessage("SCB", scb(0x350A, 1)),
        makeMessage("SCB", scb(0x350B, 0x31)),
        makeMessage("AIM", bytes(24, 9)),
        makeMessage("AID", aid),
        makeMessage("ATM", bytes(18, 10)),
        makeMessage("FIL", filPayload(0, "a.txt", bytes(40, 11))),
        makeMessage("FIL", filPayload(0, "a.txt", bytes(7, 12))),
        makeMessage("FIL", filPayload(1, "a.txt", {})),
        makeMessage("FIL", filPayload(1, "none", {})),
        makeMessage("SCN", bytes(1024, 13)),
        makeMessage("CSD", bytes(301, 14)),
    };
    // Gives every message its own rising time, so the third one gets 43202000. Only frames written
    // with stamps carry it.
    for (size_t k = 0; k < m.size(); ++k)
        m[k].setTime(static_cast<uint32_t>(1000 * k + 43200000));
    return m;
}

// Puts the chunking byte in front, where LLVMFuzzerTestOneInput takes it off again.
std::string withChoice(uint8_t choice, const std::string& stream) { return std::string(1, char(choice)) + stream; }

// Keeps full copies instead of digests, because piecesOf must write the messages out as frames
// again. Type, payload, selection byte and time bytes are carried over; a message without data
// gets an empty payload.
class Collect : public Tz::VarnelBusLiteMessageProcessor {
public:
    bool process(const VarnelBusLiteMessage& m) override
    {
        std::vector<uint8_t> payload;
        if (m.getData())
            payload.assign(m.getData(), m.getData() + m.getLength());
        VarnelBusLiteMessage copy = makeMessage(kelvo::test::typeOf(m).c_str(), payload, m.getSelectionByte());
        copy.setTimeBytes(m.getTimeBytes());
        all.push_back(std::move(copy));
        return true;
    }
    std::vector<VarnelBusLiteMessage> all;
};

// A long stream of the script generator as streams of whole frames, each below `limit` bytes
// (the run's -max_len would cut it after its first frames); a frame that alone is longer
// stays whole in a stream of its own.
std::vector<std::string> piecesOf(const std::string& stream, bool stamps, size_t limit)
{
    // The stream is decoded and framed anew rather than cut, so a piece never ends inside a frame.
    // Bytes that the reader does not turn into a message are not in the pieces.
    Collect messages;
    {
        Tz::VarnelBusLiteDeMarshaller reader(messages);
        reader.process(stream.size(), reinterpret_cast<const uint8_t*>(stream.data()));
    }
    std::vector<std::string> pieces;
    std::string piece;
    for (const VarnelBusLiteMessage& m : messages.all) {
        const std::string frame = framesOf({m}, stamps);
        // Fills a piece until the next frame would pass the limit: with 1000 and frames of 400,
        // 400 and 300 bytes the third starts a new piece. The test for empty keeps an oversized
        // first frame from pushing an empty piece.
        if (!piece.empty() && piece.size() + frame.size() > limit) {
            pieces.push_back(piece);
            piece.clear();
        }
        piece += frame;
    }
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}

} // namespace

// Makes seeds from the script generator's streams, from single messages, from all messages
// together and from random ones, each with a leading chunking byte.
void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    // One block; chunks of up to 8 bytes; up to 4096 bytes; and up to 32 bytes with empty blocks
    // between. The pieces of an input take them in turn.
    const uint8_t choices[] = {0x00, 0x03, 0x0C, 0x85};
    // The fixed message list of the script generator, with and without stamps, in pieces.
    for (const auto& input : seeds.inputs()) {
        const std::string stream = kelvo::fuzz::SeedWriter::read(input);
        // The stamp setting is read from the input's file name and must match its content, because
        // piecesOf writes the frames anew with it.
        const bool stamps = input.stem().string().find("stamped") != std::string::npos;
        const std::vector<std::string> pieces = piecesOf(stream, stamps, 1000);
        for (size_t k = 0; k < pieces.size(); ++k)
            seeds.add(input.stem().string() + "_" + std::to_string(k), withChoice(choices[k % 4], pieces[k]));
    }

    const std::vector<VarnelBusLiteMessage> all = processorMessages();
    // One message per seed, in one block, so that each type is a small starting point of its own.
    for (size_t k = 0; k < all.size(); ++k)
        seeds.add("message_" + std::to_string(k), withChoice(0, framesOf({all[k]}, true)));
    // The same messages twice: with stamps in chunks of up to 1024 bytes, and without stamps in
    // chunks of up to 4.
    seeds.add("processors_stamped", withChoice(0x0A, framesOf(all, true)));
    seeds.add("processors_plain", withChoice(0x02, framesOf(all, false)));

    // Frames with bytes between them that the reader must skip.
    std::string gaps;
    // After message k come k % 13 filler bytes of value 0x80 | k, so k = 5 adds five bytes 0x85
    // and k = 13 adds none. The high bit keeps the filler apart from ASCII letters.
    for (size_t k = 0; k < all.size(); ++k) {
        gaps += framesOf({all[k]}, true);
        gaps += std::string(k % 13, char(0x80 | k));
    }
    seeds.add("gaps", withChoice(0x06, gaps));

    // The main road: stamped point payloads with small frames between (short enough for the
    // run's -max_len).
    std::vector<VarnelBusLiteMessage> road;
    for (int k = 0; k < 3; ++k) {
        road.push_back(makeMessage("SCN", bytes(240, uint8_t(k))));
        road.push_back(makeMessage("ENC", bytes(8, uint8_t(k))));
        road.push_back(makeMessage("INF", {1, 0}));
    }
    for (size_t k = 0; k < road.size(); ++k)
        road[k].setTime(static_cast<uint32_t>(k * 7));
    seeds.add("road", withChoice(0x0F, framesOf(road, true)));

    // The chunking bytes are 0x21, 0x42 and 0x63, so chunks of up to 2, 4 and 8 bytes. Seed 2 is
    // the one without stamps, both when made and when framed.
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::vector<VarnelBusLiteMessage> random = kelvo::test::randomMessages(12, seed, seed != 2);
        // Long random messages are replaced by one of 200 bytes, which bounds the payload of a
        // seed to 12 * 200 = 2400 bytes.
        for (auto& m : random)
            if (m.getLength() > 200)
                m = makeMessage("BIG", bytes(200, uint8_t(seed)));
        seeds.add("random_" + std::to_string(seed), withChoice(uint8_t(seed * 0x21), framesOf(random, seed != 2)));
    }
}
