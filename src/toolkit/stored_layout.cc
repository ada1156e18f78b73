/*
 * Parses a form's stored layout text into a tree of LayoutNode. Each line is trimmed and split
 * into a first word and the rest. "form" and "component" push a node on a stack of open nodes,
 * "end" pops the top node into its parent's children (or makes it the root), and any other word
 * becomes a setting of the innermost open node.
 */
#include "toolkit/stored_layout.h"

namespace toolkit {
namespace {

// Strips blanks, tabs and a "\r" from both ends; other whitespace stays.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits at the first blank and trims the rest: "Interval 1" gives ("Interval", "1"), and a lone
// "end" gives ("end", "").
std::pair<std::string_view, std::string_view> SplitWord(std::string_view s) {
  auto blank = s.find(' ');
  if (blank == std::string_view::npos) return {s, {}};
  return {s.substr(0, blank), Trim(s.substr(blank + 1))};
}

}  // namespace

LayoutNode ParseStoredLayout(std::string_view text) {
  std::vector<LayoutNode> open;  // the nodes whose "end" is still to come
  LayoutNode root;
  bool haveRoot = false;
  int lineNo = 0;
  // Throws and never returns, so the checks below can rely on it before they touch open.back().
  auto fail = [&](const std::string& what) {
    throw EStoredLayoutError("stored layout, line " + std::to_string(lineNo) + ": " + what);
  };
  while (!text.empty()) {
    auto eol = text.find('\n');
    std::string_view line = Trim(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    // Counted before blank and "#" lines are skipped, so messages number every physical line.
    ++lineNo;
    if (line.empty() || line.front() == '#') continue;
    auto [word, rest] = SplitWord(line);
    if (word == "form" || word == "component") {
      if ((word == "form") != (open.empty())) fail("\"form\" must open the layout and \"component\" only inside it");
      if (haveRoot) fail("text after the end of the form");
      auto [cls, name] = SplitWord(rest);
      // A name with a blank inside, as in "component TTimer Timer 1", is refused.
      if (cls.empty() || name.empty() || name.find(' ') != std::string_view::npos) fail("expected a class and a name");
      open.push_back(LayoutNode{std::string(cls), std::string(name), {}, {}});
    } else if (word == "end") {
      if (open.empty() || !rest.empty()) fail("unexpected \"end\"");
      LayoutNode done = std::move(open.back());
      open.pop_back();
      if (open.empty()) {
        root = std::move(done);
        haveRoot = true;
      } else {
        open.back().children.push_back(std::move(done));
      }
    } else {
      if (open.empty()) fail("setting outside a form");
      // Settings stay in file order, and a repeated one is kept twice.
      open.back().settings.emplace_back(std::string(word), std::string(rest));
    }
  }
  if (!open.empty()) fail("missing \"end\"");
  if (!haveRoot) fail("no form");
  return root;
}

}  // namespace toolkit
