// Camera messages into the picture listeners of both sensor kinds and the counting listeners
// of every machine.
//
// Input: a byte that chooses the listeners (bit 0: picture listener of sensor 1 or 2; the
// byte / 2 mod 3: counting listener of type 1, type 2 or type 2 in raw mode), then records of
// a type byte (mod 7: COO, COL, COR, COE, ENC, PIC, SCB), a 16-bit length (little endian) and
// as many payload bytes (fewer at the input's end). One listener of each kind per input; both
// log through the one relay of the run, which hands on every record (to a logger that writes
// nothing) before the input ends.
//
// Checked: nothing throws; every record neither broken nor raw starts FF D8 and ends FF D9,
// a broken one starts FF D8; the pictures received are no more than the records made.
#include "FuzzTarget.h"

#include "color/CameraLog.h"
#include "color/ColorPictureListener.h"
#include "color/PictureCountingListener.h"
#include "core/ThreadRelayLogger.h"
#include "synthetic/CameraStream.h"

#include "bus/VarnelBusLiteMessage.h"
#include "host/model/Models.h"

#include <cstring>
#include <memory>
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

namespace {

// Held for the whole run: otherwise every input starts the relay's worker thread and ends it.
std::shared_ptr<logging::Logger> relay;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The records go to a logger that writes nothing: the host's log is not what is fuzzed,
    // and writing each into it cost more than the listeners' own work.
    Tz::camera::setRelayTarget(std::make_shared<logging::Logger>());
    relay = Tz::camera::makeRelay();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    {
        const uint8_t choice = data[0];
        static constexpr uint32_t counterTypes[3][2] = {
            {Tz::PictureCountingListener::OV3642, 0},
            {Tz::PictureCountingListener::OV8825, 0},
            {Tz::PictureCountingListener::OV8825, 1}};
        const auto& counterType = counterTypes[choice / 2 % 3];
        Tz::ColorPictureListener pictures(choice & 1 ? 2 : 1);
        Tz::PictureCountingListener counter(counterType[0], counterType[1]);
        Tz::VarnelBusLiteMessageProcessor* all[] = {&pictures, &counter};

        size_t pos = 1;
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
        checkRecords(pictures);
        pictures.sortPicturesForHDR();
        while (pictures.getNumPictures() > 0)
            (void)pictures.popFront();
        (void)counter.getPictureCount();
        (void)counter.getByteCount();
    }
    // Every record of the input let go before it ends, or the fuzzer's leak check runs after
    // each input.
    static_cast<logging::ThreadRelayLogger&>(*relay).flush();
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
    // Sensor kind 1 with the type-1 counter, kind 2 with the type-2 counter or in raw mode.
    const auto chosen = [](uint32_t sensor, bool rawMode) {
        return std::string(1, char(sensor == 1 ? 0 : rawMode ? 5 : 3));
    };
    uint64_t seed = 1;
    for (const auto& [name, form] : forms) {
        for (uint32_t type : {1u, 2u}) {
            auto c = small(form, seed++);
            c.cameraType = type;
            seeds.add(std::string(name) + "_type" + std::to_string(type),
                      chosen(type, false) + recordsOf(CameraStream(c).messages()));
        }
        auto c = small(form, seed++);
        c.framed = form != CameraPayload::COR;
        c.pictures = 4;
        // Small pictures, the good one last: the run's MAX_LEN of 2 KiB may cut it, the other
        // seeds have good ones.
        c.size = [](uint32_t) { return std::pair<int, int>(16, 8); };
        c.noise = true;
        c.garbage = true;
        c.kind = [](uint32_t k) {
            static constexpr ShotKind kinds[] = {ShotKind::Raw, ShotKind::Broken, ShotKind::Aborted, ShotKind::Good};
            return kinds[k % 4];
        };
        for (const bool rawMode : {false, true})
            seeds.add(std::string(name) + (rawMode ? "_kinds_raw_mode" : "_kinds"),
                      chosen(2, rawMode) + recordsOf(CameraStream(c).messages()));
    }

    // FF at the end of one "COO" payload, D9 at the start of the next; the same split over
    // "COE" words, which only the counting listeners read.
    const std::string split = std::string("\x00\x04\x00\xFF\xD8\x11\xFF", 7) + std::string("\x00\x02\x00\xD9\x22", 5);
    seeds.add("split_marker", chosen(1, false) + split);
    seeds.add("split_marker_coe",
              chosen(1, false) + std::string("\x03\x04\x00\xFF\xD8\x11\xFF\x03\x04\x00\xD9\x00\x00\x00", 14));
}
