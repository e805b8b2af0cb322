// The panoramic camera index: the bytes as the stream of a scan's index object, read through
// the stationary-scan source kind's getIndex.
//
// Checked: the result is 0, the reader's 248 or 95; 0 exactly when the bytes parse and a
// hand-written reading of the schema accepts them with every step count inside 32 bits; then
// the record holds what the document says, and the device record is the index's.
#include "FuzzTarget.h"

#include "color/orvix/StationaryScansSpecification.h"
#include "synthetic/OrvixImages.h"

#include "host/model/Models.h"
#include "host/services/Json.h"

#include <limits>
#include <sstream>

namespace {

bool isString(const Json::Value& o, const char* name) { return o.isObject() && o.isMember(name) && o[name].isString(); }

bool integral(const Json::Value& v)
{
    return v.isIntegral() || (v.isDouble() && std::isfinite(v.asDouble()) && v.asDouble() == std::floor(v.asDouble()));
}

bool accepted(const Json::Value& v)
{
    if (!v.isObject() || !isString(v, "_version") || !isString(v, "mountId"))
        return false;
    if (!v.isMember("orvix") || !isString(v["orvix"], "serialNumber"))
        return false;
    const Json::Value& step = v["stepSize"];
    if (!step.isObject() || !step.isMember("value") || !step["value"].isNumeric() || !isString(step, "unit") ||
        step["unit"].asString() != "radian")
        return false;
    const Json::Value& angles = v["horAngles"];
    if (!angles.isObject())
        return false;
    for (const std::string& name : angles.getMemberNames())
        if (!angles[name].isNumeric() || !integral(angles[name]) || !angles[name].isInt())
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Tz::Orvix::StationaryScansOrvixSourceSpecification spec;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Kr_1_1::SmartPtr<Tz::PtSetObject> scan(new Tz::PtSetObject());
    const auto object = Tz::GenericBinaryObjectV2::createFrom(
        std::vector<char>(bytes.begin(), bytes.end()), Kr_1_1::String(L"application/json"),
        Kr_1_1::String(L"ORVIX_METADATA"), Kr_1_1::String(L"Orvix/index.json"), Kr_1_1::String(L""), false);
    scan->addChild(Kr_1_1::SmartPtr<Tz::Object>(object.get()), Tz::Object::ADD_CHILD_48);
    Tz::Orvix::OrvixIndex index;
    const int r = spec.getIndex(*scan, index);
    KELVO_FUZZ_CHECK(r == 0 || r == 248 || r == 95);
    Json::Value parsed;
    std::istringstream again(bytes);
    const bool parses = Tz::JSONReader::parseStream(again, parsed).code == 0;
    KELVO_FUZZ_CHECK((r == 248) == !parses);
    KELVO_FUZZ_CHECK((r == 0) == (parses && accepted(parsed)));
    if (r == 0) {
        KELVO_FUZZ_CHECK(index.serialNumber == parsed["orvix"]["serialNumber"].asString());
        KELVO_FUZZ_CHECK(index.mountId == parsed["mountId"].asString());
        KELVO_FUZZ_CHECK(index.horAngles.size() == parsed["horAngles"].size());
        const auto device = spec.extractDeviceInfo(*scan);
        KELVO_FUZZ_CHECK(device && device->mountId == index.mountId);
    }
    host::clearLog();
    return 0;
}

void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    for (const auto& input : seeds.inputs())
        seeds.add(input.filename().string(), kelvo::fuzz::SeedWriter::read(input));
    seeds.add("generated8", kelvo::test::orvixIndexText(8));
    seeds.add("generated1", kelvo::test::orvixIndexText(1, "S", "ü mount"));
}
