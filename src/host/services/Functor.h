#pragma once
// Units of work for the functor threads and the UI queue.
#include "host/base/BaseNode.h"

#include <functional>

namespace Tz {

class GenericFunctor : public Kr_1_1::BaseNode {
public:
    // The flag is kept for callers that pass one; the stand-in gives it no meaning.
    explicit GenericFunctor(bool flag = false) noexcept : flag_(flag) {}

    static const Kr_1_1::TzClass* Class();
    const Kr_1_1::TzClass* getClassType() const override;

    virtual void run() = 0;
    bool getFlag() const noexcept { return flag_; }

private:
    bool flag_;
};

// Runs a callable; an empty one does nothing.
class FunctionPtrFunctor : public GenericFunctor {
public:
    explicit FunctionPtrFunctor(std::function<void()> fn, bool flag = false)
        : GenericFunctor(flag), fn_(std::move(fn))
    {
    }

    static const Kr_1_1::TzClass* Class();
    const Kr_1_1::TzClass* getClassType() const override;

    void run() override
    {
        if (fn_)
            fn_();
    }

private:
    std::function<void()> fn_;
};

} // namespace Tz
