/*
 * Decodes a chunked body one byte or one slice at a time. Feed steps through the phases in order:
 * size line, data, data end, and after the zero-size chunk, the trailer. It hands chunk data
 * straight to Deliver and keeps only the current size line. EndSizeLine parses each completed size
 * line and picks the next phase. Fail records a reason and moves to kOver, after which Feed
 * consumes nothing more, and Finish decides what a closed connection means.
 */
#include "net/chunk_decoder.h"

#include <algorithm>

#include "net/ascii.h"

namespace net {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::size_t ChunkDecoder::Feed(const char* data, std::size_t size, const Deliver& deliver) {
  std::size_t i = 0;
  while (i < size && state_ == State::kNeedMore) {
    const char c = data[i];
    switch (phase_) {
      case Phase::kSizeLine:
        ++i;
        if (c == '\n') {
          EndSizeLine();
        } else if (sizeLine_.size() >= kMaxChunkLineBytes) {
          Fail(ParseFailure::kChunkLineTooLong);
        } else {
          sizeLine_ += c;
        }
        break;
      case Phase::kData: {
        // Delivers as much of the chunk as this buffer holds, taking the minimum in 64 bits before
        // narrowing; e.g. 10 bytes remaining with 4 left in the buffer delivers 4 and stays in
        // kData.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, size - i));
        deliver(data + i, n);
        i += n;
        remaining_ -= n;
        if (remaining_ == 0) phase_ = Phase::kDataEnd;
        break;
      }
      case Phase::kDataEnd:
        // The CR LF after a chunk's data; a bare LF is accepted as well.
        ++i;
        if (c == '\r' && !sawCR_) {
          sawCR_ = true;
        } else if (c == '\n') {
          sawCR_ = false;
          phase_ = Phase::kSizeLine;
        } else {
          Fail(ParseFailure::kBadChunkEnd);
        }
        break;
      case Phase::kTrailer:
        // Trailer fields are read past and not kept; an empty line (or a
        // lone CR before the LF) ends them.
        ++i;
        // Every trailer byte, line ends included, spends what the header section left of its
        // bound; at zero the response fails as an oversized header section.
        if (trailerBudget_ == 0) {
          Fail(ParseFailure::kHeaderSectionTooLarge);
          break;
        }
        --trailerBudget_;
        if (c == '\n') {
          const bool empty = trailerLineBytes_ == 0 || (trailerLineBytes_ == 1 && trailerLineStartsWithCR_);
          trailerLineBytes_ = 0;
          if (empty) {
            state_ = State::kDone;
            phase_ = Phase::kOver;
          }
        } else {
          if (trailerLineBytes_ == 0) trailerLineStartsWithCR_ = c == '\r';
          ++trailerLineBytes_;
        }
        break;
      case Phase::kOver:
        return i;
    }
  }
  return i;
}

void ChunkDecoder::EndSizeLine() {
  std::string line;
  line.swap(sizeLine_);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::size_t pos = 0;
  std::uint64_t chunkSize = 0;
  // Each step is checked against kMaxBodyBytes, so the running value stays below 2^54 and cannot
  // overflow; e.g. "1a" gives 1*16+10 = 26.
  for (; pos < line.size() && HexDigit(line[pos]) >= 0; ++pos) {
    chunkSize = chunkSize * 16 + static_cast<std::uint64_t>(HexDigit(line[pos]));
    if (chunkSize > kMaxBodyBytes) {
      Fail(ParseFailure::kChunkedBodyTooLarge);
      return;
    }
  }
  // A size, then nothing or chunk extensions (which are ignored).
  if (pos == 0 || (pos < line.size() && line[pos] != ';' && !IsBlank(line[pos]))) {
    Fail(ParseFailure::kBadChunkSize);
    return;
  }
  // decoded_ is at most kMaxBodyBytes here, so this sum of two values below 2^51 cannot overflow.
  if (decoded_ + chunkSize > kMaxBodyBytes) {
    Fail(ParseFailure::kChunkedBodyTooLarge);
    return;
  }
  decoded_ += chunkSize;
  if (chunkSize == 0) {
    phase_ = Phase::kTrailer;
  } else {
    remaining_ = chunkSize;
    phase_ = Phase::kData;
  }
}

ChunkDecoder::State ChunkDecoder::Finish() {
  if (state_ != State::kNeedMore) return state_;
  if (phase_ == Phase::kTrailer) {
    state_ = State::kDone;
    phase_ = Phase::kOver;
  } else {
    Fail(ParseFailure::kCutShort);
  }
  return state_;
}

void ChunkDecoder::Fail(ParseFailure failure) {
  state_ = State::kBad;
  failure_ = failure;
  phase_ = Phase::kOver;
}

}  // namespace net
