// The response of one exchange, parsed from the bytes as they arrive. Pure
// code without I/O: it can be fed any split of a response and fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/body_sink.h"
#include "net/chunk_decoder.h"
#include "net/parse_failure.h"

namespace net {

/// Bound on the header section (interim sections and chunk trailers counted
/// in). Real servers keep their response headers to a few KiB and refuse to
/// send more than 64 KiB; 256 KiB is far above that and still small memory.
inline constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
/// Bound on the number of header lines kept. Real responses carry a few
/// dozen; the bound keeps a flood of tiny lines from costing a string each
/// without end.
inline constexpr std::size_t kMaxHeaderLines = 1000;

class HTTPResponseParser {
 public:
  enum class State {
    kNeedMore,  ///< the response is not over yet
    kDone,      ///< complete; later bytes are not part of it
    kBad,       ///< malformed, over a limit, or cut short
  };

  /// SINK receives the body; null discards it.
  explicit HTTPResponseParser(BodySink* sink);

  /// Takes the next bytes received. Returns the state after them. Exceptions
  /// from the sink pass through.
  State Feed(const char* data, std::size_t size);
  /// The peer closed the connection: a body that runs until the close ends
  /// here, anything else still open is cut short.
  State Finish();
  /// The exchange broke off (a time-out or a failed read): cut short.
  void Abort();

  State CurrentState() const { return state_; }
  /// The status of the last status line; 0 before one arrived or when the
  /// first line is not a status line.
  int ResultCode() const { return resultCode_; }
  /// The status lines and header lines received, in order, line ends removed,
  /// continuations joined with one blank; one empty line follows once the
  /// final header section has ended. A line whose end arrived is kept even
  /// when the response is cut short after it.
  const std::vector<std::string>& Headers() const { return headers_; }
  /// Bytes of body delivered to the sink.
  std::uint64_t BodyBytes() const { return bodyBytes_; }
  /// Why the state is kBad; kNone otherwise.
  ParseFailure Failure() const { return failure_; }

 private:
  enum class Phase {
    kStatusLine,
    kHeaderLines,
    kBodyLength,
    kBodyToClose,
    kChunked,  ///< the chunk decoder has the bytes
    kOver,
  };

  std::size_t FeedHeaderByte(char c);
  void EndHeaderLine();
  void CommitPending();
  void EndHeaderSection();
  void ParseStatusLine(const std::string& line);
  void FeedChunked(const char* data, std::size_t size, std::size_t& used);
  void Deliver(const char* data, std::size_t size);
  void Fail(ParseFailure failure);

  BodySink* sink_;
  State state_ = State::kNeedMore;
  Phase phase_ = Phase::kStatusLine;
  int resultCode_ = 0;
  std::vector<std::string> headers_;
  std::size_t sectionStart_ = 0;  ///< index in headers_ of the current status line
  std::string line_;              ///< the line being received
  std::string pending_;           ///< last complete line, open for continuations
  bool hasPending_ = false;
  std::size_t headerBytes_ = 0;
  std::uint64_t remaining_ = 0;  ///< of the Content-Length
  std::optional<ChunkDecoder> chunks_;  ///< set once a chunked body begins
  ParseFailure failure_ = ParseFailure::kNone;
  std::uint64_t bodyBytes_ = 0;
};

}  // namespace net
