// How a fuzz input is cut into the pieces a parser is fed, so that one input
// reaches every way its bytes could arrive from a socket or a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace fuzz {

/// The input's first kControlBytes bytes choose the piece lengths, the rest
/// is the data. Lengths cycle through the control bytes: 0 is an empty piece
/// (a zero-length feed must change nothing), 255 takes all that is left.
inline constexpr std::size_t kControlBytes = 4;

struct SplitInput {
  std::string_view data;
  std::vector<std::string_view> pieces;  ///< concatenated, exactly `data`
};

inline SplitInput Split(const std::uint8_t* bytes, std::size_t size) {
  const std::size_t control = size < kControlBytes ? size : kControlBytes;
  SplitInput split;
  split.data = std::string_view(reinterpret_cast<const char*>(bytes) + control, size - control);
  std::string_view rest = split.data;
  bool allZero = true;
  for (std::size_t i = 0; i < control; ++i) allZero = allZero && bytes[i] == 0;
  for (std::size_t i = 0; !rest.empty(); ++i) {
    // Without control bytes, or with only empty pieces, the rest comes whole.
    const std::size_t length =
        control == 0 || allZero || bytes[i % control] == 255 ? rest.size() : bytes[i % control];
    const std::string_view piece = rest.substr(0, length);
    split.pieces.push_back(piece);
    rest.remove_prefix(piece.size());
  }
  return split;
}

}  // namespace fuzz
