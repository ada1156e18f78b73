// The response parser fed a response whole, and split into the pieces the
// input's first bytes choose, with a sink and without one: the outcome must
// not depend on how the bytes arrive, and must keep the parser's promises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_pieces.h"
#include "net/http_response_parser.h"

namespace {

using Parser = net::HTTPResponseParser;
using State = Parser::State;

class RecordingSink : public net::BodySink {
 public:
  void Begin(int resultCode) override {
    FUZZ_CHECK(begun == -1);  // once, and before any byte of the body
    FUZZ_CHECK(body.empty());
    begun = resultCode;
  }
  void Write(const char* data, std::size_t size) override {
    FUZZ_CHECK(begun != -1);
    FUZZ_CHECK(size > 0);
    body.append(data, size);
  }
  int begun = -1;
  std::string body;
};

struct Run {
  RecordingSink sink;
  Parser parser{&sink};
};

void CheckSame(const Parser& a, const Parser& b) {
  FUZZ_CHECK(a.CurrentState() == b.CurrentState());
  FUZZ_CHECK(a.ResultCode() == b.ResultCode());
  FUZZ_CHECK(a.Headers() == b.Headers());
  FUZZ_CHECK(a.BodyBytes() == b.BodyBytes());
  FUZZ_CHECK(a.Failure() == b.Failure());
}

void CheckPromises(const Run& run) {
  const Parser& p = run.parser;
  FUZZ_CHECK(p.ResultCode() >= 0 && p.ResultCode() <= 999);
  FUZZ_CHECK(p.BodyBytes() == run.sink.body.size());
  std::size_t headerBytes = 0;
  for (const std::string& line : p.Headers()) {
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    headerBytes += line.size();
  }
  FUZZ_CHECK(headerBytes <= net::kMaxHeaderBytes);
  if (!p.Headers().empty()) FUZZ_CHECK(std::string_view(p.Headers().front()).starts_with("HTTP/"));
  if (run.sink.begun != -1) {
    // The body starts only once the final header section has ended.
    FUZZ_CHECK(run.sink.begun == p.ResultCode());
    FUZZ_CHECK(!p.Headers().empty() && p.Headers().back().empty());
  } else {
    FUZZ_CHECK(p.BodyBytes() == 0);
  }
  if (p.CurrentState() == State::kDone) FUZZ_CHECK(run.sink.begun != -1);
  // A reason exactly when the response was refused.
  FUZZ_CHECK((p.CurrentState() == State::kBad) == (p.Failure() != net::ParseFailure::kNone));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const fuzz::SplitInput input = fuzz::Split(bytes, size);

  Run whole;
  whole.parser.Feed(input.data.data(), input.data.size());
  Run split;
  for (std::string_view piece : input.pieces) {
    const State state = split.parser.Feed(piece.data(), piece.size());
    FUZZ_CHECK(state == split.parser.CurrentState());
  }
  Parser discarding(nullptr);
  for (std::string_view piece : input.pieces) discarding.Feed(piece.data(), piece.size());

  CheckSame(whole.parser, split.parser);
  CheckSame(whole.parser, discarding);
  FUZZ_CHECK(whole.sink.body == split.sink.body);
  FUZZ_CHECK(whole.sink.begun == split.sink.begun);
  CheckPromises(whole);

  // A break-off ends anything still open as bad and takes nothing back.
  const State before = discarding.CurrentState();
  const std::vector<std::string> headersBefore = discarding.Headers();
  discarding.Abort();
  FUZZ_CHECK(discarding.CurrentState() == (before == State::kNeedMore ? State::kBad : before));
  FUZZ_CHECK(discarding.Headers().size() >= headersBefore.size());
  FUZZ_CHECK(std::equal(headersBefore.begin(), headersBefore.end(), discarding.Headers().begin()));

  const State finished = whole.parser.Finish();
  FUZZ_CHECK(finished != State::kNeedMore && finished == whole.parser.CurrentState());
  split.parser.Finish();
  CheckSame(whole.parser, split.parser);
  CheckPromises(whole);

  // Once over, later bytes are not part of the response.
  const std::vector<std::string> headersAtEnd = whole.parser.Headers();
  const std::uint64_t bodyAtEnd = whole.parser.BodyBytes();
  FUZZ_CHECK(whole.parser.Feed(input.data.data(), input.data.size()) == finished);
  FUZZ_CHECK(whole.parser.Finish() == finished);
  FUZZ_CHECK(whole.parser.Headers() == headersAtEnd && whole.parser.BodyBytes() == bodyAtEnd);
  return 0;
}
