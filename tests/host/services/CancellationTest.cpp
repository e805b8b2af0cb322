/*
 * Cancels a job running on a worker thread and checks the JSON form of the errors such jobs hand
 * back. The test and the worker share a progress recorder, a cancel flag and an error slot: once
 * progress shows that the job has begun, the test sets the flag, and the job returns a
 * CancellationError at its next poll. The error may be read only after the sync scope has ended,
 * because that end waits for the worker. Expected and actual JSON are compared as parsed values,
 * so spacing and key order do not matter.
 */
#include "host/services/Errors.h"
#include "host/services/FunctorThread.h"
#include "host/services/ICancelInfo.h"
#include "host/services/PartialProgress.h"
#include "host/testkit/RecordingProgress.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <chrono>
#include <memory>
#include <thread>

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using namespace std::chrono_literals;

namespace {

Json::Value parse(const char* text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    EXPECT_TRUE(r->parse(text, text + std::strlen(text), &v, &errors)) << errors;
    return v;
}

Json::Value json(const Tz::IError& e)
{
    // Starting from a string instead of an empty value shows that toJson replaces whatever the
    // target held.
    Json::Value v = "overwritten";
    e.toJson(v);
    return v;
}

// A job as the library writes them: polls the cancel query between steps and hands back
// an error instead of throwing.
std::unique_ptr<Tz::IError> job(std::shared_ptr<IProgress> progress, std::shared_ptr<Tz::ICancelInfo> cancel)
{
    PartialProgress part(progress, 0.5);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        // The cancel query may be null; the job then runs until its deadline and returns null,
        // meaning no error.
        if (cancel && cancel->isCancelled())
            return std::make_unique<Tz::CancellationError>();
        part.advance(0.001);
        std::this_thread::sleep_for(1ms);
    }
    return nullptr;
}

} // namespace

TEST(Cancellation, RequestFromAnotherThreadStopsAWorker)
{
    auto progress = std::make_shared<host::testkit::RecordingProgress>();
    auto cancel = std::make_shared<host::CancelFlag>();
    std::unique_ptr<Tz::IError> error;
    {
        // Declared before the thread handle, so it is destroyed after it and waits for the worker,
        // which writes to error by reference.
        Tz::FunctorThreadSync sync;
        SmartPtr<Tz::FunctorThread> t = new Tz::FunctorThread(true);
        t->addFunctorToQueue(new Tz::FunctionPtrFunctor([&] { error = job(progress, cancel); }));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Cancelling before the job has advanced would leave the progress at 0 and fail the check
        // below. The deadline keeps a stuck worker from blocking this loop.
        while (progress->getProgress() == 0.0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_FALSE(cancel->isCancelled());
        cancel->cancel();
    }
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(json(*error), parse(R"({"Type": "CancellationError"})"));
    EXPECT_GT(progress->getProgress(), 0.0);
    EXPECT_LT(progress->getProgress(), 0.5);
}

TEST(Errors, JsonForms)
{
    const String name(std::string_view("selectedScansUuids"));
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows, so \x9Fe would be read as one escape.
    const String umlaut(std::string_view("Gr\xC3\xBC\xC3\x9F" "e"));
    const struct {
        std::unique_ptr<Tz::IError> error;
        const char* expected;
    } rows[] = {
        {std::make_unique<Tz::CancellationError>(), R"({"Type": "CancellationError"})"},
        {std::make_unique<Tz::MissingElementError>(name),
         R"({"Type": "MissingElementError", "Element": "selectedScansUuids"})"},
        {std::make_unique<Tz::MissingElementError>(umlaut),
         "{\"Type\": \"MissingElementError\", \"Element\": \"Gr\xC3\xBC\xC3\x9F" "e\"}"},
        {std::make_unique<Tz::CancellationError>(std::make_unique<Tz::MissingElementError>(name)),
         R"({"Type": "CancellationError",
             "Inner": {"Type": "MissingElementError", "Element": "selectedScansUuids"}})"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(json(*r.error), parse(r.expected)) << r.expected;
}
