// What a connection does with the time it spends on the network.
#pragma once

#include "platform/while_waiting.h"

namespace net {

/// Handed to the HTTP client by whoever runs it (the launcher: the window
/// system's upkeep, so that its windows are repainted and a quit request is
/// answered while it downloads). Connecting (the name lookup included),
/// sending and every receive, whether data arrives or not, call Serve at
/// least every platform::kServeIntervalMs of the clock. An exception Serve
/// throws ends the exchange, with the connection closed (THTTPSend passes it
/// on; DownloadHTTP reports a failed download). The time-outs are those of
/// the waits themselves; serving changes none.
using platform::WhileWaiting;

}  // namespace net
