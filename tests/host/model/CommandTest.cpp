/*
 * These tests cover commands that register themselves by name while they exist, and the state they
 * are run with. Three small commands stand for the outcomes of a run: one does its work, one
 * throws, and one is held back by its own evaluation. The runner finds a command by name,
 * evaluates it and executes it, turning an exception into a result. The last test follows a latch,
 * a changeable copy of the user interface's state.
 */
#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/model/Command.h"
#include "host/model/StateContext.h"
#include "host/model/TreeObjects.h"
#include "host/testkit/RunCommand.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

using Kr_1_1::Module;
using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using namespace Tz;

namespace {

// Hands out the same module object at each call, which the address comparison in the first test
// relies on.
Module& module() { return Module::hostModule("ViDir"); }

// Sets a flag on the model context of the state, so a test can see from outside that the command
// ran. Without a context it falls back to the default execute.
struct Disable : Command {
    Disable() : Command(L"DisableSeamLineAnalysisForModelContext", module()) {}
    SmartPtr<Object> execute(const StateContext& state) override
    {
        AllocMain hold;
        if (!state.getModelContext())
            return CommandInterf::execute(state);
        state.getModelContext()->seamLineAnalysisDisabled = true;
        return nullptr;
    }
};

// Leaves evaluate at its default, so the runner gets as far as execute and has an exception to
// catch.
struct Throwing : Command {
    Throwing() : Command(L"Throws", module()) {}
    SmartPtr<Object> execute(const StateContext&) override { TZ_THROW_INTERNAL(String(L"no scan")); }
};

// Lowers an ACCESSIBLE verdict to ACCESSIBILITY_2 when nothing is selected. Any other verdict of
// the base passes through unchanged, so a refusal is never turned into a permission.
struct Picky : Command {
    Picky() : Command(L"Picky", module()) {}
    std::pair<Accessibility, Switchability> evaluate(const StateContext& s) const override
    {
        auto base = Command::evaluate(s);
        if (base.first == ACCESSIBLE && !s.getFirstSelectionObject())
            base.first = ACCESSIBILITY_2;
        return base;
    }
};

} // namespace

// The names are looked up before, during and after the inner block, because registration follows
// the lifetime of the command objects.
TEST(Command, RegistersByNameForItsLifetime)
{
    EXPECT_EQ(UIDispatcher::getCommand(String(L"DisableSeamLineAnalysisForModelContext")), nullptr);
    std::set<int> ids;
    {
        Disable disable;
        Throwing throwing;
        EXPECT_EQ(UIDispatcher::getCommand(String(L"DisableSeamLineAnalysisForModelContext")), &disable);
        EXPECT_EQ(UIDispatcher::getCommand(String(L"Throws")), &throwing);
        EXPECT_EQ(UIDispatcher::getCommand(String(L"throws")), nullptr);  // names are exact
        EXPECT_EQ(disable.getName(), String(L"DisableSeamLineAnalysisForModelContext"));
        EXPECT_EQ(&disable.getModule(), &module());
        EXPECT_EQ(disable.getExecutor(), &disable);
        ids = {disable.getID(), throwing.getID()};
        // A set drops duplicates, so a size of 2 means the two ids differ.
        EXPECT_EQ(ids.size(), 2u);
        EXPECT_TRUE(disable.getCommandInputDescription()->getInputKinds().empty());
    }
    EXPECT_EQ(UIDispatcher::getCommand(String(L"DisableSeamLineAnalysisForModelContext")), nullptr);
    EXPECT_EQ(UIDispatcher::getCommand(String(L"Throws")), nullptr);
}

TEST(Command, DefaultsAndTheRunnerThatCatches)
{
    // The commands must stay alive through the whole test, since the runner finds them by name
    // only.
    Disable disable;
    Throwing throwing;
    Picky picky;
    StateContext state;
    // The qualified calls reach the base versions past any override: evaluate gives 3 and 0,
    // execute a null object.
    const auto base = throwing.Command::evaluate(state);
    EXPECT_EQ(base.first, 3);
    EXPECT_EQ(base.second, 0);
    EXPECT_TRUE(picky.Command::execute(state).isNull());

    auto ran = host::testkit::runCommand(String(L"DisableSeamLineAnalysisForModelContext"), state);
    EXPECT_TRUE(ran.found && ran.executed && !ran.threw);
    EXPECT_TRUE(Models::context(-1)->seamLineAnalysisDisabled);
    // The context is shared and outlives this test, so the flag is put back by hand.
    Models::context(-1)->seamLineAnalysisDisabled = false;

    ran = host::testkit::runCommand(String(L"Throws"), state);
    EXPECT_TRUE(ran.threw);
    EXPECT_NE(ran.what.find("no scan"), std::string::npos);

    // The empty state has no selection, so Picky turns the default 3 into 2 and the runner finds
    // the command but does not execute it.
    ran = host::testkit::runCommand(String(L"Picky"), state);
    EXPECT_EQ(ran.evaluation.first, 2);
    EXPECT_FALSE(ran.executed);
    EXPECT_FALSE(host::testkit::runCommand(String(L"Missing"), state).found);
}

// The latch is filled step by step, and the state it was copied from is checked to stay empty.
TEST(Command, LatchCarriesSelectionContextAndLockingState)
{
    SmartPtr<Object> container(new PtSetFolder(0, nullptr));
    auto ctx = Models::context(-1);
    SmartPtr<StateContext> ui(new StateContext(ctx));
    ctx->setStateContext(ui);
    EXPECT_EQ(ctx->getStateContext(), ui);

    StateContextLatch latch(*ctx->getStateContext());
    EXPECT_EQ(latch.getModelContext(), ctx);
    latch.setSelectedObjects(SmartPtr<ImmutableObjectList<Object>>(new ImmutableObjectList<Object>(container)));
    latch.setContextObjects(container);
    EXPECT_EQ(latch.getFirstSelectionObject(), container);
    ASSERT_EQ(latch.getContextObjects().size(), 1u);
    EXPECT_TRUE(ui->getFirstSelectionObject().isNull());  // the latch is a copy

    EXPECT_FALSE(latch.isObjectPointWriteLocked(container.get()));
    // These two switches are global. The latch keeps the answers it had until
    // updatePointLockingState fetches them anew, so a caller sees one steady state in between.
    host::setObjectPointWriteLocked(container.get(), true);
    host::setSelectionPointWriteLocked(true);
    EXPECT_FALSE(latch.isObjectPointWriteLocked(container.get()));  // until updated
    latch.updatePointLockingState();
    EXPECT_TRUE(latch.isObjectPointWriteLocked(container.get()));
    EXPECT_TRUE(latch.isSelectionPointWriteLocked());
    EXPECT_EQ(latch.pointLockingUpdates(), 1);
    // Undone by hand, as the switches would otherwise stay on for later tests.
    host::setObjectPointWriteLocked(container.get(), false);
    host::setSelectionPointWriteLocked(false);

    Disable d;
    // No selection entry has been set on the latch yet, so there is none to return.
    EXPECT_TRUE(d.getContextSelectionEntry(latch, true).isNull());
    SmartPtr<SelectionEntry> sel(new SelectionEntry);
    latch.setSelectionEntry(sel);
    EXPECT_EQ(d.getContextSelectionEntry(latch, false), sel);
    // Empties the slot in the shared context, so that this test's state does not stay reachable
    // there.
    ctx->setStateContext(nullptr);
}
