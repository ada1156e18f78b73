// The launcher's one failure type for files: what its readers and stages
// throw when a file cannot be opened, read or put in place.
#pragma once

#include <stdexcept>

namespace launcher {

/// An input/output failure: a file that cannot be opened or read.
class EInOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace launcher
