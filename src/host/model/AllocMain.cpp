/*
 * Takes and gives back holds on model contexts by scope, with held_ recording whether an object
 * still owes a release. A lock when held and a release when not held do nothing, so destructors
 * and ReleaseAllocMain need no further bookkeeping. AllocMainAll builds one exclusive AllocMain
 * per context and gives each back by destroying it.
 */
#include "host/model/AllocMain.h"

#include <exception>

namespace Tz {

AllocMain::AllocMain(bool exclusive, Kr_1_1::SmartPtr<ModelContext> ctx)
    : ctx_(std::move(ctx)), exclusive_(exclusive)
{
    lock();
}

void AllocMain::lock()
{
    if (held_ || !ctx_)
        return;
    ctx_->acquireHold(exclusive_);
    // Kept because release passes the taking thread to releaseHold, whichever thread calls it.
    owner_ = std::this_thread::get_id();
    held_ = true;
}

void AllocMain::release()
{
    if (!held_)
        return;
    held_ = false;
    if (ctx_)
        ctx_->releaseHold(exclusive_, owner_);
}

ReleaseAllocMain::ReleaseAllocMain(AllocMain& hold) : hold_(hold), wasHeld_(hold.isHeld())
{
    if (wasHeld_)
        hold_.release();
}

ReleaseAllocMain::~ReleaseAllocMain() noexcept(false)
{
    if (!wasHeld_)
        return;
    if (std::uncaught_exceptions() > 0) {
        // Unwinding already: a second exception would end the process.
        try {
            hold_.lock();
        } catch (...) {
        }
        return;
    }
    hold_.lock();
}

AllocMainAll::AllocMainAll() { lock(); }

AllocMainAll::~AllocMainAll() { release(); }

void AllocMainAll::lock()
{
    if (held_)
        return;
    holds_.clear();
    try {
        for (auto& ctx : Models::contexts())
            holds_.push_back(std::make_unique<AllocMain>(true, ctx));
    } catch (...) {
        // Gives back the holds already taken, so a failure leaves none behind.
        holds_.clear();
        throw;
    }
    held_ = true;
}

void AllocMainAll::release()
{
    // Reverse order of taking.
    while (!holds_.empty())
        holds_.pop_back();
    held_ = false;
}

SyncAll::SyncAll(bool flag, Kr_1_1::SmartPtr<ModelContext> ctx) : ctx_(std::move(ctx)), flag_(flag)
{
    if (ctx_)
        ctx_->enterSync();
}

SyncAll::~SyncAll()
{
    if (ctx_)
        ctx_->leaveSync();
}

} // namespace Tz
