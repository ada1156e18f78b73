// Why a response was refused: one named reason for each way a server's bytes
// can fail the parser, so a diagnostic tool can tell them apart.
#pragma once

namespace net {

enum class ParseFailure {
  kNone,
  kNotStatusLine,            ///< the first line is not "HTTP/x.y ddd [reason]"
  kHeaderSectionTooLarge,    ///< header lines (interim sections, trailers) over kMaxHeaderBytes
  kTooManyHeaderLines,       ///< more than kMaxHeaderLines header lines
  kBadContentLength,         ///< a Content-Length that is empty or not a decimal number
  kContentLengthTooLarge,    ///< a Content-Length above kMaxBodyBytes
  kContentLengthsDisagree,   ///< two Content-Length lines with different values
  kBodyTooLarge,             ///< a body read until the close grew beyond kMaxBodyBytes
  kChunkLineTooLong,         ///< a chunk size line over kMaxChunkLineBytes
  kBadChunkSize,             ///< a chunk size line that does not start with hex digits
  kChunkedBodyTooLarge,      ///< the chunk sizes add up to more than kMaxBodyBytes
  kBadChunkEnd,              ///< a chunk's data not followed by its line end
  kCutShort,                 ///< the connection ended before the response did
};

/// A short sentence for the reason, e.g. "bad Content-Length".
const char* ParseFailureText(ParseFailure failure);

}  // namespace net
