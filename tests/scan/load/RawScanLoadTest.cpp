// The command-line host's shared raw scan load: the scan it loads, and the run's settings
// held while it lives and restored after it, also when it refuses the folder.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/LogSink.h"
#include "kelvo/Output.h"
#include "kelvo/cmds/RawScanLoad.h"

#include "host/model/Models.h"
#include "host/scanner/AppSettings.h"
#include "host/services/Progress.h"
#include "support/RawScanFixture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

using kelvo::cli::RawLoadOptions;
using kelvo::cli::RawScanLoad;

// All that a command needs to run without a terminal, with a log sink that drops its text. Members
// are initialised in the order of declaration, so ctx has to stay last: it is built from the four
// above it.
struct CliContext {
    kelvo::cli::Args args;
    kelvo::cli::Output out{false};
    Progress progress;
    kelvo::cli::LogSink log{0, [](std::string_view) {}};
    kelvo::cli::Context ctx{args, out, progress, log};
};

TEST(RawScanLoad, HoldsTheRunsSettingsWhileItLivesAndRestoresThem)
{
    kelvo::test::TempFolder folder;
    const kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(folder.str(), {});
    // Settings installed by the test itself, so that the restoring can be checked by pointer
    // identity.
    Kr_1_1::SmartPtr<Tz::AppInterface> own(new Tz::AppInterface());
    own->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    Tz::Models::setApplicationSettings(Kr_1_1::SmartPtr<Tz::AttrContainer>(own.get()));

    CliContext c;
    RawLoadOptions options;
    options.threads = 3;
    {
        // The inner block ends the load's life before the settings are compared again.
        const RawScanLoad load(c.ctx, folder.path().string(), options);
        EXPECT_EQ(load.paramsResult, 0);
        EXPECT_EQ(load.result, 0);
        EXPECT_EQ(load.scan->sizeRows(), f.rows);
        EXPECT_EQ(load.scan->sizeCols(), f.cols);
        EXPECT_EQ(load.scan->loadedColumnCount.load(), f.cols);
        EXPECT_GT(load.seconds, 0.0);
        auto* app = dynamic_cast<Tz::AppInterface*>(Tz::Models::getApplicationSettings().get());
        ASSERT_NE(app, nullptr);
        // While the load lives, the global settings are another object, and it carries the three
        // threads asked for.
        EXPECT_NE(app, own.get());
        EXPECT_EQ(app->getNumLoadingThreads(), 3);
    }
    EXPECT_EQ(Tz::Models::getApplicationSettings().get(), own.get());

    kelvo::test::TempFolder empty;
    // When a constructor throws, the object's own destructor does not run, so the old settings
    // must come back by other means.
    EXPECT_THROW(RawScanLoad(c.ctx, empty.path().string(), options), kelvo::cli::InputError);
    EXPECT_EQ(Tz::Models::getApplicationSettings().get(), own.get());
    // This folder loaded well above, so the error has to come from the missing settings file.
    options.settingsPath = (empty.path() / "missing.json").string();
    EXPECT_THROW(RawScanLoad(c.ctx, folder.path().string(), options), kelvo::cli::InputError);
    EXPECT_EQ(Tz::Models::getApplicationSettings().get(), own.get());
    // Takes the test's settings out of the global place, so later tests do not find them there.
    Tz::Models::setApplicationSettings(nullptr);
}

} // namespace
