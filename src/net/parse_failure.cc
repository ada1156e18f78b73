/*
 * Maps each parse failure reason to the short sentence the client reports in LastError.
 */
#include "net/parse_failure.h"

namespace net {

const char* ParseFailureText(ParseFailure failure) {
  switch (failure) {
    case ParseFailure::kNone: return "no failure";
    case ParseFailure::kNotStatusLine: return "not an HTTP status line";
    case ParseFailure::kHeaderSectionTooLarge: return "header section too large";
    case ParseFailure::kTooManyHeaderLines: return "too many header lines";
    case ParseFailure::kBadContentLength: return "bad Content-Length";
    case ParseFailure::kContentLengthTooLarge: return "Content-Length too large";
    case ParseFailure::kContentLengthsDisagree: return "Content-Length values disagree";
    case ParseFailure::kBodyTooLarge: return "body too large";
    case ParseFailure::kChunkLineTooLong: return "chunk size line too long";
    case ParseFailure::kBadChunkSize: return "bad chunk size";
    case ParseFailure::kChunkedBodyTooLarge: return "chunked body too large";
    case ParseFailure::kBadChunkEnd: return "chunk data not followed by a line end";
    case ParseFailure::kCutShort: return "response cut short";
  }
  // Reached only for a value that names no listed reason, e.g. one made by a cast, since every
  // listed reason returns inside the switch.
  return "unknown parse failure";
}

}  // namespace net
