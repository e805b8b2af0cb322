/*
 * Looks a command up when given its name, evaluates it, executes it if accessible and records in a
 * CommandRun how far it got. A null command comes back with found false and everything else at its
 * default.
 */
#include "host/testkit/RunCommand.h"

#include "host/base/Exceptions.h"

#include <exception>

namespace host::testkit {

CommandRun runCommand(Tz::CommandInterf* command, const Tz::StateContext& state)
{
    CommandRun run;
    if (!command)
        return run;
    run.found = true;
    try {
        run.evaluation = command->evaluate(state);
        if (run.evaluation.first == Tz::CommandInterf::ACCESSIBLE) {
            // Set before the call, so it stays true when execute() throws.
            run.executed = true;
            run.result = command->getExecutor()->execute(state);
        }
    } catch (const Tz::InternalErrorException& e) {
        run.threw = true;
        run.what = e.getDesc().toUtf8();
    } catch (const std::exception& e) {
        run.threw = true;
        run.what = e.what();
    } catch (...) {
        run.threw = true;
        run.what = "unknown exception";
    }
    return run;
}

CommandRun runCommand(const Kr_1_1::String& name, const Tz::StateContext& state)
{
    return runCommand(Tz::UIDispatcher::getCommand(name), state);
}

} // namespace host::testkit
