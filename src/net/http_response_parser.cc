/*
 * Parses a response incrementally. Feed routes status and header bytes through FeedHeaderByte,
 * which builds lines and hands each to EndHeaderLine; there, continuation lines join the pending
 * line before CommitPending stores it. At the empty line, EndHeaderSection reads Transfer-Encoding
 * and Content-Length, calls the sink's Begin, and picks how the body ends: no body, a
 * ChunkDecoder, a byte count, or the close. Body bytes pass through Deliver to the sink and into
 * BodyBytes, and once the state leaves kNeedMore, Feed ignores later bytes.
 */
#include "net/http_response_parser.h"

#include <algorithm>

#include "net/ascii.h"

namespace net {

namespace {

constexpr char kStatusPrefix[] = "HTTP/";
constexpr std::size_t kStatusPrefixLength = sizeof(kStatusPrefix) - 1;

std::string Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

/// Splits "Name: value" into its trimmed parts; false when there is no colon.
bool SplitHeader(const std::string& line, std::string* name, std::string* value) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  *name = Trim(line.substr(0, colon));
  *value = Trim(line.substr(colon + 1));
  return true;
}

}  // namespace

HTTPResponseParser::HTTPResponseParser(BodySink* sink) : sink_(sink) {}

HTTPResponseParser::State HTTPResponseParser::Feed(const char* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size && state_ == State::kNeedMore) {
    switch (phase_) {
      case Phase::kStatusLine:
      case Phase::kHeaderLines:
        // Header bytes go one at a time, since the body may begin right after the empty line
        // inside the same buffer.
        i += FeedHeaderByte(data[i]);
        break;
      case Phase::kBodyLength: {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(remaining_, size - i));
        Deliver(data + i, n);
        i += n;
        remaining_ -= n;
        if (remaining_ == 0) {
          state_ = State::kDone;
          phase_ = Phase::kOver;
        }
        break;
      }
      case Phase::kChunked:
        // FeedChunked adds the bytes the decoder consumed to i; when the decoder ends or fails
        // within the buffer, the state leaves kNeedMore and the loop stops.
        FeedChunked(data + i, size - i, i);
        break;
      case Phase::kBodyToClose:
        // The whole buffer is refused when it would take the delivered total past kMaxBodyBytes;
        // no part of it is delivered.
        if (bodyBytes_ + (size - i) > kMaxBodyBytes) {
          Fail(ParseFailure::kBodyTooLarge);
          break;
        }
        Deliver(data + i, size - i);
        i = size;
        break;
      case Phase::kOver:
        i = size;
        break;
    }
  }
  return state_;
}

std::size_t HTTPResponseParser::FeedHeaderByte(char c) {
  // Every header byte counts, CR and LF included, across interim sections too; what is left later
  // becomes the trailer budget.
  if (++headerBytes_ > kMaxHeaderBytes) {
    Fail(ParseFailure::kHeaderSectionTooLarge);
    return 1;
  }
  if (c == '\n') {
    // Lenient: a bare LF ends a line as CR LF does, as many servers' scripts
    // write it.
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    EndHeaderLine();
    return 1;
  }
  line_ += c;
  // While the first line is at most five bytes long, each byte must match "HTTP/" at its place;
  // e.g. "<" as the first byte fails at once.
  if (phase_ == Phase::kStatusLine && line_.size() <= kStatusPrefixLength &&
      line_.back() != kStatusPrefix[line_.size() - 1]) {
    // Not a status line: nothing after it can be trusted, so stop at once
    // rather than read junk up to a limit.
    resultCode_ = 0;
    Fail(ParseFailure::kNotStatusLine);
  }
  return 1;
}

void HTTPResponseParser::EndHeaderLine() {
  std::string line;
  line.swap(line_);
  switch (phase_) {
    case Phase::kStatusLine:
      ParseStatusLine(line);
      if (state_ != State::kNeedMore) return;
      // sectionStart_ marks this status line, so EndHeaderSection scans only the lines of the
      // current section, after any interim 100 section.
      sectionStart_ = headers_.size();
      headers_.push_back(std::move(line));
      phase_ = Phase::kHeaderLines;
      break;
    case Phase::kHeaderLines:
      if (line.empty()) {
        CommitPending();
        if (state_ == State::kNeedMore) EndHeaderSection();
      } else if (IsBlank(line[0]) && hasPending_) {
        pending_ += ' ';
        pending_ += Trim(line);
      } else {
        CommitPending();
        pending_ = IsBlank(line[0]) ? Trim(line) : std::move(line);
        hasPending_ = true;
      }
      break;
    default:
      break;
  }
}

void HTTPResponseParser::CommitPending() {
  if (!hasPending_) return;
  if (headers_.size() >= kMaxHeaderLines) {
    Fail(ParseFailure::kTooManyHeaderLines);
    return;
  }
  headers_.push_back(std::move(pending_));
  pending_.clear();
  hasPending_ = false;
}

void HTTPResponseParser::ParseStatusLine(const std::string& line) {
  // "HTTP/x.y SP ddd [SP reason]"; anything else is not a status line.
  resultCode_ = 0;
  if (line.compare(0, kStatusPrefixLength, kStatusPrefix) != 0) {
    Fail(ParseFailure::kNotStatusLine);
    return;
  }
  std::size_t pos = line.find(' ');
  if (pos == std::string::npos) {
    Fail(ParseFailure::kNotStatusLine);
    return;
  }
  while (pos < line.size() && line[pos] == ' ') ++pos;
  int code = 0;
  // Exactly three digits are read; e.g. "HTTP/1.1 200 OK" builds 2, 20, 200, and the blank after
  // them passes the next check.
  for (int digit = 0; digit < 3; ++digit, ++pos) {
    if (pos >= line.size() || line[pos] < '0' || line[pos] > '9') {
      Fail(ParseFailure::kNotStatusLine);
      return;
    }
    code = code * 10 + (line[pos] - '0');
  }
  if (pos < line.size() && !IsBlank(line[pos])) {
    Fail(ParseFailure::kNotStatusLine);
    return;
  }
  resultCode_ = code;
}

void HTTPResponseParser::EndHeaderSection() {
  // Only 100 restarts at a status line; any other status, 1xx included, is taken as final.
  if (resultCode_ == 100) {
    // An interim answer: the final status line follows.
    phase_ = Phase::kStatusLine;
    return;
  }
  bool chunked = false;
  bool hasLength = false;
  std::uint64_t length = 0;
  std::string name;
  std::string value;
  for (std::size_t i = sectionStart_ + 1; i < headers_.size(); ++i) {
    if (!SplitHeader(headers_[i], &name, &value)) continue;
    if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
      std::transform(value.begin(), value.end(), value.begin(), LowerASCII);
      if (value.find("chunked") != std::string::npos) chunked = true;
    } else if (EqualsIgnoringCase(name, "Content-Length")) {
      if (value.empty()) {
        Fail(ParseFailure::kBadContentLength);
        return;
      }
      std::uint64_t parsed = 0;
      for (char c : value) {
        if (c < '0' || c > '9') {
          Fail(ParseFailure::kBadContentLength);
          return;
        }
        parsed = parsed * 10 + static_cast<std::uint64_t>(c - '0');
        if (parsed > kMaxBodyBytes) {
          Fail(ParseFailure::kContentLengthTooLarge);
          return;
        }
      }
      // Two different lengths leave the end of the body in doubt.
      if (hasLength && parsed != length) {
        Fail(ParseFailure::kContentLengthsDisagree);
        return;
      }
      hasLength = true;
      length = parsed;
    }
  }

  // The empty line marks the end of the final header section in Headers before the sink hears of
  // the status.
  headers_.emplace_back();
  if (sink_ != nullptr) sink_->Begin(resultCode_);
  // 204 and 304 end without a body whatever their headers say; chunked framing is tested before
  // Content-Length and takes precedence over it.
  if (resultCode_ == 204 || resultCode_ == 304) {
    state_ = State::kDone;
    phase_ = Phase::kOver;
  } else if (chunked) {
    // Trailers count against the header bound, as header lines do.
    chunks_.emplace(kMaxHeaderBytes - headerBytes_);
    phase_ = Phase::kChunked;
  } else if (hasLength) {
    if (sink_ != nullptr) sink_->Announced(length);
    remaining_ = length;
    phase_ = length == 0 ? Phase::kOver : Phase::kBodyLength;
    if (length == 0) state_ = State::kDone;
  } else {
    phase_ = Phase::kBodyToClose;
  }
}

void HTTPResponseParser::FeedChunked(const char* data, std::size_t size, std::size_t& used) {
  used += chunks_->Feed(data, size, [this](const char* bytes, std::size_t n) { Deliver(bytes, n); });
  if (chunks_->CurrentState() == ChunkDecoder::State::kDone) {
    state_ = State::kDone;
    phase_ = Phase::kOver;
  } else if (chunks_->CurrentState() == ChunkDecoder::State::kBad) {
    Fail(chunks_->Failure());
  }
}

void HTTPResponseParser::Deliver(const char* data, std::size_t size) {
  // Empty slices are not passed on, so the sink only sees Write calls that carry data.
  if (size == 0) return;
  if (sink_ != nullptr) sink_->Write(data, size);
  bodyBytes_ += size;
}

HTTPResponseParser::State HTTPResponseParser::Finish() {
  if (state_ != State::kNeedMore) return state_;
  // Only a body read to the close ends well here; a chunked body leaves the decision to the
  // decoder, which accepts a missing trailer end.
  if (phase_ == Phase::kBodyToClose) {
    state_ = State::kDone;
    phase_ = Phase::kOver;
  } else if (phase_ == Phase::kChunked) {
    if (chunks_->Finish() == ChunkDecoder::State::kDone) {
      state_ = State::kDone;
      phase_ = Phase::kOver;
    } else {
      Fail(chunks_->Failure());
    }
  } else {
    Abort();
  }
  return state_;
}

void HTTPResponseParser::Abort() {
  if (state_ != State::kNeedMore) return;
  // A header line whose end arrived counts even though the response broke
  // off after it.
  if (phase_ == Phase::kHeaderLines) CommitPending();
  if (state_ == State::kNeedMore) Fail(ParseFailure::kCutShort);
}

void HTTPResponseParser::Fail(ParseFailure failure) {
  state_ = State::kBad;
  failure_ = failure;
  phase_ = Phase::kOver;
}

}  // namespace net
