/*
 * Builds readings from their defaults; Ends starts from Of and adds the outcome of a finished
 * exchange.
 */
#include "link/port_framing.h"

namespace tq08link
{

Reading Reading::Of(Step step, Dropped dropped)
{
    Reading v;
    v.step = step;
    v.dropped = dropped;
    return v;
}

Reading Reading::Ends(ReplyStatus status, ByteArray reply, uint8_t gateway, Dropped dropped)
{
    // echoDiffers stays false here: a caller reporting a differing echo sets it on the result.
    Reading v = Of(Step::Reply, dropped);
    v.status = status;
    v.reply = std::move(reply);
    v.gateway = gateway;
    return v;
}

} // namespace tq08link
