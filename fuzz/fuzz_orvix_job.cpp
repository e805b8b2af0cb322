// The accessory's pre-processing job: the bytes parsed as JSON and given to perform as the
// request, over a small project (an accessory scan and its calibration scan, whose
// calibration is attached and stored, so that a selected scan's run has nothing to compute).
//
// Checked: no exception leaves perform; a request that is no object or has no list gives the
// missing-element error, any other request no error; nothing is added to the store or the
// calibration scan.
#include "FuzzTarget.h"

#include "color/orvix/OrvixFileStore.h"
#include "color/orvix/PreProcessingJob.h"
#include "color/orvix/SourceSpecification.h"
#include "support/OrvixScene.h"

#include "host/imvex/Imvex.h"
#include "host/model/DataStore.h"
#include "host/model/DelayedOperations.h"
#include "host/model/Models.h"
#include "host/model/RootObject.h"
#include "host/services/ServiceLocator.h"

#include <json/reader.h>

#include <memory>
#include <string>

namespace {

const std::string CALIBRATION_SCAN_ID = "2c5f39cb-3fb2-42e3-994f-1127e4ddb538";

struct Project {
    Project()
    {
        host::setUiQueueAvailable(false);
        Tz::Orvix::SourceSpecification::registerSpecification(
            "StationaryScan", Tz::Orvix::createStationaryScansSourceSpecification());
        Tz::ServiceLocator::instance().registerService<Tz::IDataStoreService>(store);
        Tz::Models::setTheRoot(root);
        scan.addComplete(2);
        kelvo::test::OrvixSceneOptions options;
        options.calibrationAttr = 1;
        calibration = std::make_unique<kelvo::test::OrvixScene>(options);
        calibration->scan().setScanId(Tz::Uuid::fromStr(std::string_view(CALIBRATION_SCAN_ID)).value());
        calibration->addComplete(2);
        const std::string text = "{\"version\": \"" + Imvex::ComputeEngine::Version::description + "\"}";
        calibration->addCalibration(text);
        Tz::OrvixFileStore::addCalibration(calibration->scan(), std::vector<char>(text.begin(), text.end()));
        root->addChild(Kr_1_1::SmartPtr<Tz::Object>(&scan.scan()), Tz::Object::ADD_CHILD);
        root->addChild(Kr_1_1::SmartPtr<Tz::Object>(&calibration->scan()), Tz::Object::ADD_CHILD);
    }
    size_t items() const { return store->findItemsOfKind("ORVIX_METADATA").size(); }
    size_t attached() const
    {
        std::vector<std::string> texts;
        Tz::Orvix::getCalibrationsFromTree(calibration->scan(), texts);
        return texts.size();
    }

    std::shared_ptr<Tz::InMemoryDataStore> store = std::make_shared<Tz::InMemoryDataStore>();
    Kr_1_1::SmartPtr<Tz::RootObject> root{new Tz::RootObject()};
    kelvo::test::OrvixScene scan;
    std::unique_ptr<kelvo::test::OrvixScene> calibration;
};

Project& project()
{
    static Project* p = new Project();  // lives for the process: the host's statics refer to it
    return *p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Project& p = project();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value request;
    std::string errors;
    if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), &request, &errors))
        return 0;
    const size_t items = p.items(), attached = p.attached();
    Json::Value response;
    std::unique_ptr<Tz::IError> error;
    try {
        error = Tz::OrvixPreProcessingHttpJob().perform(nullptr, nullptr, request, response);
    } catch (...) {
        KELVO_FUZZ_CHECK(!"an exception left perform");
    }
    const bool listed = request.isObject() && request.isMember("selectedScansUuids") &&
                        !request["selectedScansUuids"].isNull();
    KELVO_FUZZ_CHECK(response.isNull());
    KELVO_FUZZ_CHECK((error != nullptr) == !listed);
    if (error) {
        Json::Value v;
        error->toJson(v);
        KELVO_FUZZ_CHECK(v["Type"].asString() == "MissingElementError");
    }
    KELVO_FUZZ_CHECK(p.items() == items && p.attached() == attached);
    host::clearLog();
    return 0;
}

void kelvoFuzzSeeds(kelvo::fuzz::SeedWriter& seeds)
{
    for (const auto& input : seeds.inputs())
        seeds.add(input.filename().string(), kelvo::fuzz::SeedWriter::read(input));
}
