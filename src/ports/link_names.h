#pragma once

#include "link/blocking_link.h"
#include "link/exchange.h"
#include "link/link.h"

// The command line speaks of the link in its own namespace.
namespace tq08cli
{
using tq08link::BlockingLink;
using tq08link::Exchange;
using tq08link::FramingOf;
using tq08link::LineSettings;
using tq08link::Link;
using tq08link::ReplyCompletion;
using tq08link::ReplyStatus;
} // namespace tq08cli
