// The chunked transfer coding: size lines, chunk data, the line end after
// each chunk, the last chunk and the trailer. Pure code without I/O, fed the
// bytes that follow a header section announcing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "net/parse_failure.h"

namespace net {

/// Bound on one chunk size line (hex size and extensions). A real one is a
/// few bytes long.
inline constexpr std::size_t kMaxChunkLineBytes = 4096;
/// Bound on a body length, summed over chunks here and announced or read to
/// the close in the response parser: no disk a user has takes a petabyte,
/// and the bound keeps every sum far from overflowing.
inline constexpr std::uint64_t kMaxBodyBytes = std::uint64_t{1} << 50;

class ChunkDecoder {
 public:
  enum class State { kNeedMore, kDone, kBad };
  /// Receives the chunks' data, framing removed; may throw.
  using Deliver = std::function<void(const char* data, std::size_t size)>;

  /// TRAILERBYTES bounds the trailer (what is left of the header bound).
  explicit ChunkDecoder(std::size_t trailerBytes) : trailerBudget_(trailerBytes) {}

  /// Takes the next bytes; returns how many belong to the chunked body (all
  /// of them unless it ended or failed within them).
  std::size_t Feed(const char* data, std::size_t size, const Deliver& deliver);
  /// The connection closed: lenient when only the trailer's end is missing,
  /// since the whole body is in; anything else is cut short.
  State Finish();

  State CurrentState() const { return state_; }
  ParseFailure Failure() const { return failure_; }

 private:
  enum class Phase { kSizeLine, kData, kDataEnd, kTrailer, kOver };

  void EndSizeLine();
  void Fail(ParseFailure failure);

  State state_ = State::kNeedMore;
  ParseFailure failure_ = ParseFailure::kNone;
  Phase phase_ = Phase::kSizeLine;
  std::size_t trailerBudget_;
  std::string sizeLine_;
  bool sawCR_ = false;               ///< the CR after a chunk's data arrived
  std::size_t trailerLineBytes_ = 0;
  bool trailerLineStartsWithCR_ = false;
  std::uint64_t remaining_ = 0;      ///< of the current chunk
  std::uint64_t decoded_ = 0;        ///< sum of the chunk sizes so far
};

}  // namespace net
