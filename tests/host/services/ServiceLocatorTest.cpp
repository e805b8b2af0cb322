/*
 * Exercises the process-wide ServiceLocator, which holds one shared service per type, through
 * registration, replacement, removal and lookups from other threads. ServiceScope registers a
 * service for its own lifetime and puts the previous one back when it ends. Both tests use the
 * same singleton, so each finishes with its type unregistered.
 */
#include "host/services/ServiceLocator.h"
#include "host/services/SignerSettings.h"
#include "host/testkit/ServiceScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Tz::ServiceLocator;
using Tz::SignerSettings;

namespace {
struct OtherService {
    int value = 0;
};
} // namespace

TEST(ServiceLocator, RegistersReplacesAndRemovesPerType)
{
    ServiceLocator& locator = ServiceLocator::instance();
    EXPECT_EQ(&locator, &ServiceLocator::instance());
    EXPECT_FALSE(locator.getService<SignerSettings>());
    {
        auto first = std::make_shared<SignerSettings>();
        first->signingPublicKeyPem = "first";
        host::testkit::ServiceScope<SignerSettings> scope(first);
        EXPECT_EQ(locator.getService<SignerSettings>(), first);
        EXPECT_FALSE(locator.getService<OtherService>());  // types do not mix

        // A caller keeps the service it was handed while it is replaced.
        std::shared_ptr<SignerSettings> held = locator.getService<SignerSettings>();
        {
            // These two scopes end in reverse order: none brings back the inner service, then
            // inner brings back first. Registering a null pointer makes the lookup come back
            // empty.
            host::testkit::ServiceScope<SignerSettings> inner(std::make_shared<SignerSettings>());
            EXPECT_NE(locator.getService<SignerSettings>(), first);
            EXPECT_EQ(held->signingPublicKeyPem, "first");
            host::testkit::ServiceScope<SignerSettings> none(nullptr);
            EXPECT_FALSE(locator.getService<SignerSettings>());
        }
        EXPECT_EQ(locator.getService<SignerSettings>(), first);
        locator.unregisterService<SignerSettings>();
        EXPECT_FALSE(locator.getService<SignerSettings>());
        // Puts the service back after the explicit removal, so the check after the block shows
        // that the end of the scope clears it.
        locator.registerService(first);
    }
    EXPECT_FALSE(locator.getService<SignerSettings>());
}

TEST(ServiceLocator, LookupsWhileAnotherThreadReplaces)
{
    ServiceLocator& locator = ServiceLocator::instance();
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<long> seen{0};
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                // The returned shared_ptr keeps the object alive while its value is read, even if
                // the writer replaces it at that moment. The lookup may also find nothing before
                // the first registration.
                if (auto s = locator.getService<OtherService>())
                    seen += s->value;
            }
        });
    for (int i = 0; i < 2000; ++i)
        locator.registerService(std::make_shared<OtherService>(OtherService{1}));
    // The readers loop until this is set, so it has to come before the joins.
    stop = true;
    for (auto& t : readers)
        t.join();
    locator.unregisterService<OtherService>();
    EXPECT_FALSE(locator.getService<OtherService>());
}
