// What sees the bytes a download writes into its target, as they are written:
// a package's hash taken in the same pass as its download, say.
#pragma once

#include <cstddef>

namespace fetch {

class BodyObserver {
 public:
  virtual ~BodyObserver() = default;
  /// A success body begins (after any redirect): nothing seen before it
  /// belongs to the file.
  virtual void Restart() = 0;
  /// These bytes, in order, have just been written into the file the
  /// download puts under the target's name when it succeeds.
  virtual void Written(const char* data, std::size_t size) = 0;
};

}  // namespace fetch
