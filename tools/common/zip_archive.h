// Reading a zip archive (a jar) as the Java runtime reads it: the central
// directory found from the end record (zip64 included, data before the
// archive allowed), and an entry's bytes, stored or deflated, up to a limit.
// Enough to tell whether a runtime can start a package; no writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zip {

/// Reads up to size bytes at offset into `into`; the number read (short only
/// at the end of the archive), or nothing when the read failed.
using ReadAt = std::function<std::optional<std::size_t>(std::uint64_t offset, char* into, std::size_t size)>;

struct Entry {
  std::string name;
  std::uint16_t method = 0;  ///< 0 stored, 8 deflated; anything else is not read
  std::uint16_t flags = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localHeaderOffset = 0;  ///< from the start of the file
};

/// The largest central directory read: far beyond the hundreds of thousands
/// of entries of the largest real jars.
inline constexpr std::uint64_t kMaxDirectoryBytes = 256ULL * 1024 * 1024;

class Archive {
 public:
  /// The archive of `size` bytes read through `read`, or why it is not one,
  /// in words (no end record, a directory that does not fit in the file ...).
  static platform::Expected<Archive, std::string> Open(std::uint64_t size, ReadAt read);

  const std::vector<Entry>& Entries() const { return entries_; }
  /// The entry of that name; with ignoreCase, ASCII letters match either case.
  const Entry* Find(std::string_view name, bool ignoreCase = false) const;
  /// The first maxBytes (at most) of the entry's contents, or why they cannot
  /// be read.
  platform::Expected<std::string, std::string> Read(const Entry& entry, std::size_t maxBytes) const;

 private:
  Archive(std::uint64_t size, ReadAt read) : size_(size), read_(std::move(read)) {}
  std::uint64_t size_;
  ReadAt read_;
  std::vector<Entry> entries_;
};

}  // namespace zip
