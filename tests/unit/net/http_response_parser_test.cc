// Every response is fed whole, split in two at every byte boundary, and one
// byte at a time: the outcome must not depend on how the bytes arrive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/chunk_decoder.h"
#include "net/http_response_parser.h"

namespace {

using State = net::HTTPResponseParser::State;
using Lines = std::vector<std::string>;

// Gathers everything a parse leaves behind, so that one comparison checks state, status code,
// header lines, decoded body, the status given to Begin and the failure together. Cases that leave
// out the last fields expect a failure of kNone. The header list keeps a final empty line only
// when the header section ended; interim answers' lines stay in it.
struct Outcome {
  State state;
  int code;
  Lines headers;
  std::string body;
  int begun = -1;  // status handed to the sink's Begin, -1 when not called
  net::ParseFailure failure = net::ParseFailure::kNone;

  // The defaulted comparison checks each member in turn, so any new field is compared without
  // further code. Needs C++20.
  bool operator==(const Outcome&) const = default;
};

// The state has no printer of its own, so it is shown as its integer. The body and headers go
// through PrintToString, which escapes the NUL and high bytes some cases carry.
void PrintTo(const Outcome& o, std::ostream* out) {
  *out << "state " << static_cast<int>(o.state) << ", code " << o.code << ", begun " << o.begun
       << ", failure " << net::ParseFailureText(o.failure) << ", body " << testing::PrintToString(o.body) << ", headers "
       << testing::PrintToString(o.headers);
}

// Holds what reaches the sink rather than the raw bytes. For chunked replies that is the data with
// size lines, extensions and trailers removed, as in "hello world and".
class CollectingSink : public net::BodySink {
 public:
  // Stays -1 unless the parser reached a final status, so 1xx answers and failures inside the
  // headers show up as -1.
  void Begin(int resultCode) override { begun = resultCode; }
  void Write(const char* data, std::size_t size) override { body.append(data, size); }
  int begun = -1;
  std::string body;
};

/// Feeds PIECES, then reports a close unless the parser is already over.
Outcome Parse(const std::vector<std::string>& pieces) {
  // A fresh sink and parser for each call keeps one split's state from leaking into the next.
  CollectingSink sink;
  net::HTTPResponseParser parser(&sink);
  for (const std::string& piece : pieces) parser.Feed(piece.data(), piece.size());
  // Stands for the peer closing. A body with no length ("bodyUntilClose") ends in kDone only here.
  // Anything left incomplete, even the empty "nothing" case, turns into kBad with kCutShort.
  parser.Finish();
  return {parser.CurrentState(), parser.ResultCode(), parser.Headers(), sink.body, sink.begun, parser.Failure()};
}

// The name is printed on failure and is also the test's name suffix, so it must stay a valid
// identifier (the cases use camelCase).
struct ParserCase {
  const char* name;
  std::string response;
  Outcome expected;
};

void PrintTo(const ParserCase& c, std::ostream* out) { *out << c.name; }

class ResponseParserTest : public testing::TestWithParam<ParserCase> {};

// The parser's buffering across Feed calls is the point here. Each case must give an equal Outcome
// however its bytes are split.
TEST_P(ResponseParserTest, SameOutcomeForEverySplit) {
  const ParserCase& c = GetParam();
  EXPECT_EQ(Parse({c.response}), c.expected);
  // Only cuts that leave both pieces non-empty are tried, since the whole response was fed just
  // above. ASSERT stops at the first bad cut rather than reporting every later one.
  for (std::size_t cut = 1; cut < c.response.size(); ++cut) {
    ASSERT_EQ(Parse({c.response.substr(0, cut), c.response.substr(cut)}), c.expected)
        << "split at " << cut;
  }
  std::vector<std::string> bytes;
  // Each byte becomes a one-character piece, so a line end split between CR and LF is exercised
  // too.
  for (char b : c.response) bytes.emplace_back(1, b);
  EXPECT_EQ(Parse(bytes), c.expected) << "one byte at a time";
}

// Also used in the expected header lists, which hold lines without their CRLF.
const std::string kOk = "HTTP/1.1 200 OK";

// Notable expectations: header failures (lengthOverflows, lengthsDisagree) stop before the empty
// line and before Begin, while chunk failures come after Begin(200). Continuation lines are
// trimmed and joined with single spaces. For 204 and 304 the bytes after the headers are never
// body. With both headers present, chunked decoding wins over Content-Length. Bytes beyond
// Content-Length are dropped. In chunkDataWithoutLineEnd, the two data bytes "ab" reach the sink
// before the missing CRLF fails the parse.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseParserTest,
    testing::Values(
        ParserCase{"contentLengthIgnoresWhatFollows",
                   kOk + "\r\nContent-Length: 5\r\n\r\nhelloEXTRA",
                   {State::kDone, 200, {kOk, "Content-Length: 5", ""}, "hello", 200}},
        ParserCase{"bodyUntilClose", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nall of it",
                   {State::kDone, 200, {"HTTP/1.0 200 OK", "Server: x", ""}, "all of it", 200}},
        ParserCase{"chunkedWithoutSizeLines",
                   kOk + "\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\nA\r\n world and\r\n"
                         "0\r\nX-Trailer: t\r\n\r\n",
                   {State::kDone, 200, {kOk, "Transfer-Encoding: chunked", ""}, "hello world and", 200}},
        ParserCase{"chunkedWinsOverLength",
                   kOk + "\r\nContent-Length: 2\r\ntransfer-encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                   {State::kDone, 200,
                    {kOk, "Content-Length: 2", "transfer-encoding: Chunked", ""}, "abc", 200}},
        // Lenient: the body is whole; only the trailer's end is missing.
        ParserCase{"chunkedClosedAfterLastChunk",
                   kOk + "\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n",
                   {State::kDone, 200, {kOk, "Transfer-Encoding: chunked", ""}, "x", 200}},
        ParserCase{"noBodyFor204", "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\nabc",
                   {State::kDone, 204, {"HTTP/1.1 204 No Content", "Content-Length: 3", ""}, "", 204}},
        ParserCase{"noBodyFor304", "HTTP/1.1 304 Not Modified\r\n\r\nabc",
                   {State::kDone, 304, {"HTTP/1.1 304 Not Modified", ""}, "", 304}},
        ParserCase{"interim100ThenFinal",
                   "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz",
                   {State::kDone, 200,
                    {"HTTP/1.1 100 Continue", "X-A: 1", kOk, "Content-Length: 1", ""}, "z", 200}},
        ParserCase{"interim100ThenClose", "HTTP/1.1 100 Continue\r\n\r\n",
                   {State::kBad, 100, {"HTTP/1.1 100 Continue"}, "", -1, net::ParseFailure::kCutShort}},
        ParserCase{"continuationsJoined",
                   kOk + "\r\nX-A: one\r\n   two  \r\n\tthree\r\nX-B: b\r\nContent-Length: 0\r\n\r\n",
                   {State::kDone, 200, {kOk, "X-A: one two three", "X-B: b", "Content-Length: 0", ""}, "",
                    200}},
        ParserCase{"bareLineFeeds", "HTTP/1.0 302 Found\nLocation: /x\n\nbody",
                   {State::kDone, 302, {"HTTP/1.0 302 Found", "Location: /x", ""}, "body", 302}},
        ParserCase{"statusWithoutReason", "HTTP/1.0 200\r\n\r\nabc",
                   {State::kDone, 200, {"HTTP/1.0 200", ""}, "abc", 200}},
        ParserCase{"nulBytesKeptInLines", std::string("HTTP/1.0 200 OK\r\nX-N: a\0b\r\n\r\n\0", 30),
                   {State::kDone, 200, {"HTTP/1.0 200 OK", std::string("X-N: a\0b", 8), ""},
                    std::string(1, '\0'), 200}},
        ParserCase{"earlyCloseWithLength", kOk + "\r\nContent-Length: 10\r\n\r\nhel",
                   {State::kBad, 200, {kOk, "Content-Length: 10", ""}, "hel", 200, net::ParseFailure::kCutShort}},
        ParserCase{"chunkedCutShort", kOk + "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
                   {State::kBad, 200, {kOk, "Transfer-Encoding: chunked", ""}, "hel", 200, net::ParseFailure::kCutShort}},
        // A line whose end arrived counts; a partial one does not.
        ParserCase{"headersCutAfterCompleteLine", "HTTP/1.1 301 Moved\r\nLocation: http://h/\r\nX-Par",
                   {State::kBad, 301, {"HTTP/1.1 301 Moved", "Location: http://h/"}, "", -1, net::ParseFailure::kCutShort}},
        ParserCase{"statusLineOnly", "HTTP/1.1 200 OK\r\n",
                   {State::kBad, 200, {kOk}, "", -1, net::ParseFailure::kCutShort}},
        ParserCase{"statusLineCut", "HTTP/1.1 200 O", {State::kBad, 0, {}, "", -1, net::ParseFailure::kCutShort}},
        ParserCase{"nothing", "", {State::kBad, 0, {}, "", -1, net::ParseFailure::kCutShort}},
        ParserCase{"notAStatusLine", "<html>200</html>\r\n\r\n", {State::kBad, 0, {}, "", -1, net::ParseFailure::kNotStatusLine}},
        ParserCase{"lowerCasePrefix", "http/1.1 200 OK\r\n\r\n", {State::kBad, 0, {}, "", -1, net::ParseFailure::kNotStatusLine}},
        ParserCase{"binaryJunk", std::string("\x00\xff\x7f\r\n\r\n", 7), {State::kBad, 0, {}, "", -1, net::ParseFailure::kNotStatusLine}},
        ParserCase{"badStatusCode", "HTTP/1.1 2x0 OK\r\n\r\n", {State::kBad, 0, {}, "", -1, net::ParseFailure::kNotStatusLine}},
        ParserCase{"fourDigitStatus", "HTTP/1.1 2000 OK\r\n\r\n", {State::kBad, 0, {}, "", -1, net::ParseFailure::kNotStatusLine}},
        ParserCase{"lengthOverflows", kOk + "\r\nContent-Length: 99999999999999999999999999\r\n\r\nx",
                   {State::kBad, 200, {kOk, "Content-Length: 99999999999999999999999999"}, "", -1, net::ParseFailure::kContentLengthTooLarge}},
        ParserCase{"lengthNegative", kOk + "\r\nContent-Length: -1\r\n\r\nx",
                   {State::kBad, 200, {kOk, "Content-Length: -1"}, "", -1, net::ParseFailure::kBadContentLength}},
        ParserCase{"lengthsDisagree", kOk + "\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx",
                   {State::kBad, 200, {kOk, "Content-Length: 1", "Content-Length: 2"}, "", -1, net::ParseFailure::kContentLengthsDisagree}},
        ParserCase{"chunkSizeOverflows",
                   kOk + "\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\nx",
                   {State::kBad, 200, {kOk, "Transfer-Encoding: chunked", ""}, "", 200, net::ParseFailure::kChunkedBodyTooLarge}},
        ParserCase{"chunkSizeJunk", kOk + "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nx",
                   {State::kBad, 200, {kOk, "Transfer-Encoding: chunked", ""}, "", 200, net::ParseFailure::kBadChunkSize}},
        ParserCase{"chunkDataWithoutLineEnd",
                   kOk + "\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX0\r\n\r\n",
                   {State::kBad, 200, {kOk, "Transfer-Encoding: chunked", ""}, "ab", 200, net::ParseFailure::kBadChunkEnd}}),
    [](const testing::TestParamInfo<ParserCase>& info) { return std::string(info.param.name); });

// The limits, fed in large pieces (splitting these at every byte would
// take long and shows nothing new).
TEST(ResponseParserLimitsTest, EndlessHeaderSectionStopsAtItsLimit) {
  // These tests only read the parser's own state, so no sink is given. The trailer test still
  // expects its body byte to be counted through BodyBytes.
  net::HTTPResponseParser parser(nullptr);
  const std::string start = kOk + "\r\nX-Long: ";
  parser.Feed(start.data(), start.size());
  const std::string junk(4096, 'a');
  std::size_t fed = start.size();
  // The doubled limit keeps the loop finite if the limit never trips. The expectations below then
  // fail instead of the test hanging.
  while (parser.CurrentState() == State::kNeedMore && fed < 2 * net::kMaxHeaderBytes) {
    parser.Feed(junk.data(), junk.size());
    fed += junk.size();
  }
  EXPECT_EQ(parser.CurrentState(), State::kBad);
  EXPECT_EQ(parser.Failure(), net::ParseFailure::kHeaderSectionTooLarge);
  // The parser must stop within the block that crosses the limit. With 4096-byte blocks, the count
  // of fed bytes may pass kMaxHeaderBytes by at most one block.
  EXPECT_LE(fed, net::kMaxHeaderBytes + junk.size());
}

TEST(ResponseParserLimitsTest, FloodOfShortLinesStopsAtTheLineLimit) {
  net::HTTPResponseParser parser(nullptr);
  std::string response = kOk + "\r\n";
  // The loop runs kMaxHeaderLines + 1 times, so with the status line the section is two lines over
  // the limit. Each line is only four bytes, far below the byte limit, so only the line count can
  // trip.
  for (std::size_t i = 0; i <= net::kMaxHeaderLines; ++i) response += "X:\r\n";
  parser.Feed(response.data(), response.size());
  EXPECT_EQ(parser.CurrentState(), State::kBad);
  EXPECT_EQ(parser.Failure(), net::ParseFailure::kTooManyHeaderLines);
  // Lines past the limit are not kept, so memory stays bounded even as the parse fails.
  EXPECT_LE(parser.Headers().size(), net::kMaxHeaderLines);
}

TEST(ResponseParserLimitsTest, EndlessInterimAnswersCountAgainstTheHeaderLimit) {
  net::HTTPResponseParser parser(nullptr);
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  // Each interim answer is complete and valid on its own. Only by adding their bytes to the header
  // total can an endless series of 100 Continue ever fail.
  for (std::size_t fed = 0; parser.CurrentState() == State::kNeedMore && fed < 2 * net::kMaxHeaderBytes;
       fed += interim.size()) {
    parser.Feed(interim.data(), interim.size());
  }
  EXPECT_EQ(parser.CurrentState(), State::kBad);
  EXPECT_EQ(parser.Failure(), net::ParseFailure::kHeaderSectionTooLarge);
}

TEST(ResponseParserLimitsTest, EndlessChunkSizeLineIsBad) {
  net::HTTPResponseParser parser(nullptr);
  const std::string start = kOk + "\r\nTransfer-Encoding: chunked\r\n\r\n1";
  parser.Feed(start.data(), start.size());
  // The size digit "1" is followed by semicolons and no line end. Semicolons start a chunk
  // extension, so the size line only grows until it passes kMaxChunkLineBytes.
  const std::string zeros(net::kMaxChunkLineBytes + 1, ';');
  parser.Feed(zeros.data(), zeros.size());
  EXPECT_EQ(parser.CurrentState(), State::kBad);
  EXPECT_EQ(parser.Failure(), net::ParseFailure::kChunkLineTooLong);
}

TEST(ResponseParserLimitsTest, EndlessTrailerCountsAgainstTheHeaderLimit) {
  net::HTTPResponseParser parser(nullptr);
  // The one-byte chunk and the last-chunk line are complete, then a trailer line starts that never
  // ends. The trailer shares the header byte limit.
  const std::string start = kOk + "\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\nX-T: ";
  parser.Feed(start.data(), start.size());
  const std::string junk(4096, 't');
  for (std::size_t fed = 0; parser.CurrentState() == State::kNeedMore && fed < 2 * net::kMaxHeaderBytes;
       fed += junk.size()) {
    parser.Feed(junk.data(), junk.size());
  }
  EXPECT_EQ(parser.CurrentState(), State::kBad);
  EXPECT_EQ(parser.Failure(), net::ParseFailure::kHeaderSectionTooLarge);
  // The chunk's byte was decoded before the trailer failed, so the failure does not undo body
  // bytes already counted.
  EXPECT_EQ(parser.BodyBytes(), 1u);
}

TEST(ResponseParserLimitsTest, AbortKeepsCompleteHeaderLines) {
  net::HTTPResponseParser parser(nullptr);
  const std::string part = "HTTP/1.1 302 Found\r\nLocation: http://h/b\r\n";
  parser.Feed(part.data(), part.size());
  // Like a close in the middle of the headers: complete lines are kept for a caller that still
  // wants them, such as a Location. There is no empty line, since the section never ended.
  parser.Abort();
  EXPECT_EQ(parser.CurrentState(), State::kBad);
  EXPECT_EQ(parser.Headers(), (Lines{"HTTP/1.1 302 Found", "Location: http://h/b"}));
}

}  // namespace
