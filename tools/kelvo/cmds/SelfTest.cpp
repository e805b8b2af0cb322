// A hidden subcommand that drives every part of the frame, so that the tests can watch the
// binary's progress lines, log levels, result and exit codes.
#include "kelvo/Args.h"
#include "kelvo/Command.h"
#include "kelvo/Output.h"

#include "host/model/Models.h"
#include "host/services/IProgress.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace kelvo::cli {

int selftestCommand(Context& ctx)
{
    int64_t steps = ctx.args.integer("steps", 1, 100000).value_or(20);
    int64_t stepMs = ctx.args.integer("step-ms", 0, 10000).value_or(0);
    bool log = ctx.args.flag("log");
    bool fail = ctx.args.flag("fail");
    ctx.args.done();

    if (log)
        for (int level : {1, 2, 3, 4, 5, 7, 8})
            Tz::Models::appendLogMsgExt("record at level " + std::to_string(level), level,
                                        "SelfTest", __LINE__, "selftestCommand");

    for (int64_t i = 1; i <= steps; ++i) {
        if (stepMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
        ctx.progress.setText(Kr_1_1::String("step " + std::to_string(i) + " of " +
                                            std::to_string(steps)));
        ctx.progress.setProgress(static_cast<double>(i) / static_cast<double>(steps));
    }
    ctx.out.result()["steps"] = static_cast<Json::Int64>(steps);
    if (fail)
        throw std::runtime_error("failed as asked");
    return EXIT_OK;
}

} // namespace kelvo::cli
