// Camera messages into the picture listeners of both sensor kinds and the counting listeners
// of every machine.
//
// Input: records of a type byte (mod 7: COO, COL, COR, COE, ENC, PIC, SCB), a 16-bit length
// (little endian) and as many payload bytes (fewer at the input's end).
//
// Checked: nothing throws; every record neither broken nor raw starts FF D8 and ends FF D9,
// a broken one starts FF D8; the pictures received are no more than the records made.
#include "FuzzTarget.h"

#include "color/ColorPictureListener.h"
#include "color/PictureCountingListener.h"
#include "synthetic/CameraStream.h"

#include "bus/VarnelBusLiteMessage.h"
#include "host/model/Models.h"

#include <cstring>
#include <string>
#include <vector>

using Tz::VarnelBusLiteMessage;

namespace {

constexpr const char* TYPES[] = {"COO", "COL", "COR", "COE", "ENC", "PIC", "SCB"};
constexpr size_t NUM_TYPES = sizeof(TYPES) / sizeof(TYPES[0]);

void checkRecords(Tz::ColorPictureListener& listener)
{
    size_t made = 0;
    for (const Tz::PictureListener::PictureData& p : listener) {
        ++made;
        KELVO_FUZZ_CHECK(p.data);
        if (p.raw)
            continue;
        const uint8_t* b = p.data->data();
        const size_t n = p.data->length();
        KELVO_FUZZ_CHECK(n >= 2 && b[0] == 0xFF && b[1] == 0xD8);
        if (!p.broken)
            KELVO_FUZZ_CHECK(n >= 4 && b[n - 2] == 0xFF && b[n - 1] == 0xD9);
    }
    KELVO_FUZZ_CHECK(made == listener.getNumPictures());
    KELVO_FUZZ_CHECK(listener.getNumPicturesReceived() <= made);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        Tz::ColorPictureListener sensor1(1), sensor2(2);
        Tz::PictureCountingListener type1(Tz::PictureCountingListener::OV3642, 0),
            type2(Tz::PictureCountingListener::OV8825, 0), raw(Tz::PictureCountingListener::OV8825, 1);
        Tz::VarnelBusLiteMessageProcessor* all[] = {&sensor1, &sensor2, &type1, &type2, &raw};

        size_t pos = 0;
        while (pos + 3 <= size) {
            const char* type = TYPES[data[pos] % NUM_TYPES];
            const size_t wanted = size_t(data[pos + 1]) | size_t(data[pos + 2]) << 8;
            pos += 3;
            const size_t length = std::min(wanted, size - pos);
            VarnelBusLiteMessage m(type, static_cast<uint16_t>(length));
            if (length > 0)
                std::memcpy(m.getData(), data + pos, length);
            pos += length;
            for (Tz::VarnelBusLiteMessageProcessor* p : all)
                KELVO_FUZZ_CHECK(p->process(m));
        }
        checkRecords(sensor1);
        checkRecords(sensor2);
        sensor1.sortPicturesForHDR();
        while (sensor1.getNumPictures() > 0)
            (void)sensor1.popFront();
        (void)type1.getPictureCount();
        (void)type2.getByteCount();
    }
    host::clearLog();
    return 0;
}

namespace {

// The fuzz records of the camera messages among `messages`.
std::string recordsOf(const std::vector<VarnelBusLiteMessage>& messages)
{
    std::string out;
    for (const VarnelBusLiteMessage& m : messages) {
        for (size_t t = 0; t < NUM_TYPES; ++t) {
            if (!m.isCMD(TYPES[t]))
                continue;
            out += char(t);
            out += char(m.getLength() & 0xFF);
            out += char(m.getLength() >> 8);
            if (m.getLength() > 0)
                out.append(reinterpret_cast<const char*>(m.getData()), m.getLength());
            break;
        }
    }
    return out;
}

kelvo::test::CameraStreamConfig small(kelvo::test::CameraPayload payload, uint64_t seed)
{
    kelvo::test::CameraStreamConfig c;
    c.payload = payload;
    c.pictures = 2;
    c.seed = seed;
    c.size = [](uint32_t k) { return std::pair<int, int>(24 + 8 * int(k), 16); };
    c.imageNoise = 8;
    c.jpegQuality = 50;
    c.maxChunk = 300;
    return c;
}

} // namespace

void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    using kelvo::test::CameraPayload;
    using kelvo::test::CameraStream;
    using kelvo::test::ShotKind;
    const std::pair<const char*, CameraPayload> forms[] = {
        {"coo", CameraPayload::COO}, {"col", CameraPayload::COL}, {"cor", CameraPayload::COR}};
    uint64_t seed = 1;
    for (const auto& [name, form] : forms) {
        for (uint32_t type : {1u, 2u}) {
            auto c = small(form, seed++);
            c.cameraType = type;
            seeds.add(std::string(name) + "_type" + std::to_string(type), recordsOf(CameraStream(c).messages()));
        }
        auto c = small(form, seed++);
        c.framed = form != CameraPayload::COR;
        c.pictures = 4;
        c.noise = true;
        c.garbage = true;
        c.kind = [](uint32_t k) {
            static constexpr ShotKind kinds[] = {ShotKind::Broken, ShotKind::Aborted, ShotKind::Raw, ShotKind::Good};
            return kinds[k % 4];
        };
        seeds.add(std::string(name) + "_kinds", recordsOf(CameraStream(c).messages()));
    }

    // FF at the end of one "COO" payload, D9 at the start of the next; the same split over
    // "COE" words, which only the counting listeners read.
    const std::string split = std::string("\x00\x04\x00\xFF\xD8\x11\xFF", 7) + std::string("\x00\x02\x00\xD9\x22", 5);
    seeds.add("split_marker", split);
    seeds.add("split_marker_coe", std::string("\x03\x04\x00\xFF\xD8\x11\xFF\x03\x04\x00\xD9\x00\x00\x00", 14));
}
