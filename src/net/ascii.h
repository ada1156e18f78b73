// ASCII text rules of HTTP: scheme and header names compare without case,
// and blanks are the space and the horizontal tab.
#pragma once

#include <cstddef>
#include <string_view>

namespace net {

/// A space or a horizontal tab: what HTTP lets stand around a value.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

constexpr char LowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/// Case-insensitive comparison of ASCII text; other bytes compare as they are.
constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

}  // namespace net
