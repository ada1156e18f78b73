// The text format a form's layout is stored in:
//
//   form TMainForm MainForm          (class, then name)
//     BorderStyle bsNone             (setting, one blank, value to the line end)
//     component TTimer Timer1        (an owned component, same shape inside)
//       Interval 1
//     end
//   end
//
// Lines are trimmed; empty lines and lines starting with "#" are skipped.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace toolkit {

struct LayoutNode {
  std::string className;
  std::string name;
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<LayoutNode> children;
};

class EStoredLayoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Parses one stored layout; throws EStoredLayoutError saying where and what.
LayoutNode ParseStoredLayout(std::string_view text);

}  // namespace toolkit
