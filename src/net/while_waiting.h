// What a connection does with the time it spends waiting on the network.
#pragma once

namespace net {

/// The longest stretch a connection waits without calling Serve: connecting,
/// sending and every wait for data are cut into slices of at most this long.
/// The time-outs are those of the waits themselves; slicing changes none.
inline constexpr int kWaitSliceMs = 50;

/// Handed to the HTTP client by whoever runs it (the launcher: the window
/// system's upkeep, so that its windows are repainted and a quit request is
/// answered while it downloads). Serve must return promptly; an exception
/// it throws ends the exchange, with the connection closed (THTTPSend passes
/// it on; DownloadHTTP reports a failed download).
class WhileWaiting {
 public:
  virtual ~WhileWaiting() = default;
  virtual void Serve() = 0;
};

}  // namespace net
