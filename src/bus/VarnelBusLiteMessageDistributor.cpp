/*
 * Passes messages on by direct calls: the distributor skips null entries and drops the answers,
 * while the filter returns its target's answer on a match.
 */
#include "bus/VarnelBusLiteMessageDistributor.h"

#include "bus/VarnelBusLiteMessage.h"

namespace Tz {

bool VarnelBusLiteMessageDistributor::process(const VarnelBusLiteMessage& message)
{
    for (VarnelBusLiteMessageProcessor* p : processors_)
        if (p)
            p->process(message);
    return true;
}

bool VarnelBusLiteSelectionByteFilter::process(const VarnelBusLiteMessage& message)
{
    if (message.getSelectionByte() != selection_ || !target_)
        return true;
    return target_->process(message);
}

} // namespace Tz
