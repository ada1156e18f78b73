/*
 * Reads a zip archive's central directory and single entries through a caller-supplied ReadAt
 * callback. Open finds the end record, or the zip64 end record when a field is at its limit, and
 * reads the directory in one piece. It turns each directory entry into an Entry whose offsets are
 * corrected for bytes placed before the archive. Find looks entries up by name, and Read returns
 * up to a given number of bytes of one entry, stored or raw-deflated through zlib.
 */
#include "zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace zip {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::size_t kDirectoryEntryBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;
// The end record's comment is at most this long, so the record lies in the
// file's last kEndBytes + kMaxComment bytes.
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kZip64ExtraTag = 0x0001;
constexpr std::uint16_t kEncryptedFlag = 0x0001;

std::uint16_t Le16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}
std::uint32_t Le32(const char* p) { return Le16(p) | static_cast<std::uint32_t>(Le16(p + 2)) << 16; }
std::uint64_t Le64(const char* p) { return Le32(p) | static_cast<std::uint64_t>(Le32(p + 4)) << 32; }

using Failure = platform::Unexpected<std::string>;
Failure Fail(std::string why) { return {std::move(why)}; }

// Exactly size bytes at offset, or nothing.
std::optional<std::string> ReadExactly(const ReadAt& read, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  const std::optional<std::size_t> got = read(offset, bytes.data(), size);
  // A short count, as a ReadAt returns at end of file, counts as failure, so every caller gets all
  // the bytes or none.
  if (!got || *got != size) return std::nullopt;
  return bytes;
}

// Where the directory is and how many entries it holds, from the end record
// and, where it says so, the zip64 end record.
struct Directory {
  std::uint64_t offset = 0;  // as the archive records it
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
  std::uint64_t endAt = 0;   // where the record that gave these starts
};

platform::Expected<Directory, std::string> FindDirectory(std::uint64_t size, const ReadAt& read) {
  if (size < kEndBytes) return Fail("it is too short to be a zip archive (" + std::to_string(size) + " bytes)");
  // At most 22 + 65535 bytes are read; a shorter file is read whole.
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndBytes + kMaxComment));
  const std::optional<std::string> last = ReadExactly(read, size - tail, tail);
  if (!last) return Fail("its end cannot be read");
  // The last end record whose comment reaches exactly to the end of the file.
  std::optional<std::size_t> at;
  // Scans backward from the last place a 22-byte record fits. A signature match is accepted only
  // when its comment length reaches exactly to the end of the file, which passes over signature
  // bytes sitting inside a comment. Example: with no comment, the record starts at tail - 22.
  for (std::size_t i = tail - kEndBytes + 1; i-- > 0;) {
    if (Le32(last->data() + i) == kEndSignature && i + kEndBytes + Le16(last->data() + i + 20) == tail) {
      at = i;
      break;
    }
  }
  if (!at) return Fail("it has no zip directory at its end (not a zip archive, or cut short)");
  const char* end = last->data() + *at;
  // The end record holds the entry count at offset 10, the directory size at 12 and its offset at
  // 16; endAt turns the position in the tail back into a file offset.
  Directory directory{Le32(end + 16), Le32(end + 12), Le16(end + 10), size - tail + *at};
  // Any of these at its all-ones value means the true value lies in the zip64 end record.
  const bool zip64 = directory.offset == 0xFFFFFFFF || directory.bytes == 0xFFFFFFFF || directory.entries == 0xFFFF;
  if (!zip64) return directory;
  // The zip64 locator fills the 20 bytes directly before the end record, and its byte 8 holds the
  // zip64 record's file offset; that record is read only if all 56 bytes fit.
  if (directory.endAt < kZip64LocatorBytes) return Fail("its zip64 end record is missing");
  const std::optional<std::string> locator =
      ReadExactly(read, directory.endAt - kZip64LocatorBytes, kZip64LocatorBytes);
  if (!locator || Le32(locator->data()) != kZip64LocatorSignature) return Fail("its zip64 end record is missing");
  const std::uint64_t recordAt = Le64(locator->data() + 8);
  const std::optional<std::string> record =
      recordAt <= size - kZip64EndBytes ? ReadExactly(read, recordAt, kZip64EndBytes) : std::nullopt;
  if (!record || Le32(record->data()) != kZip64EndSignature) return Fail("its zip64 end record is damaged");
  // Entries at 32, directory size at 40 and offset at 48; endAt becomes the zip64 record's offset,
  // where the directory must end.
  return Directory{Le64(record->data() + 48), Le64(record->data() + 40), Le64(record->data() + 32), recordAt};
}

// The zip64 sizes and offset of an entry, for the fields its directory
// entry leaves at their maximum.
bool ApplyZip64Extra(std::string_view extra, Entry& entry, bool wideSize, bool wideCompressed, bool wideOffset) {
  // Walks the extra field's tag-length blocks; a block whose length runs past the end marks the
  // entry damaged.
  while (extra.size() >= 4) {
    const std::uint16_t tag = Le16(extra.data());
    const std::uint16_t length = Le16(extra.data() + 2);
    if (extra.size() < 4U + length) return false;
    std::string_view field = extra.substr(4, length);
    if (tag == kZip64ExtraTag) {
      // The zip64 block lists only the widened values, 8 bytes each, in this order. An entry with
      // only its offset at the limit therefore finds that offset in the block's first 8 bytes.
      // Without such a block, the entry passes only when no field needed one.
      for (auto [wide, value] : {std::pair{wideSize, &entry.size}, std::pair{wideCompressed, &entry.compressedSize},
                                 std::pair{wideOffset, &entry.localHeaderOffset}}) {
        if (!wide) continue;
        if (field.size() < 8) return false;
        *value = Le64(field.data());
        field.remove_prefix(8);
      }
      return true;
    }
    extra.remove_prefix(4U + length);
  }
  return !(wideSize || wideCompressed || wideOffset);
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

platform::Expected<Archive, std::string> Archive::Open(std::uint64_t size, ReadAt read) {
  const platform::Expected<Directory, std::string> found = FindDirectory(size, read);
  if (!found) return Fail(found.error());
  const Directory& directory = *found;
  // The directory must end no later than endAt; both tests are arranged so no subtraction wraps
  // below zero.
  if (directory.bytes > directory.endAt || directory.offset > directory.endAt - directory.bytes)
    return Fail("its zip directory does not fit in the file");
  if (directory.bytes > kMaxDirectoryBytes)
    return Fail("its zip directory is larger than " + std::to_string(kMaxDirectoryBytes) + " bytes");
  // Bytes before the archive (a script or a stub in front of it) move every
  // recorded offset by the same amount, as the runtime allows.
  const std::uint64_t shift = directory.endAt - directory.bytes - directory.offset;
  // Example: with 100 stub bytes, a directory recorded at 5000 with 300 bytes ends at endAt 5400,
  // so shift is 100 and the directory is read from 5100.
  const std::optional<std::string> bytes =
      ReadExactly(read, directory.offset + shift, static_cast<std::size_t>(directory.bytes));
  if (!bytes) return Fail("its zip directory cannot be read");

  Archive archive(size, std::move(read));
  std::string_view rest = *bytes;
  // Parsing stops after the count the end record gives; any directory bytes after that are
  // ignored.
  for (std::uint64_t i = 0; i < directory.entries; ++i) {
    if (rest.size() < kDirectoryEntryBytes || Le32(rest.data()) != kDirectorySignature)
      return Fail("its zip directory is damaged at entry " + std::to_string(i + 1));
    const char* p = rest.data();
    // Name, extra and comment lengths sit at 28, 30 and 32; with the fixed 46 bytes they give the
    // step to the next entry.
    const std::size_t nameBytes = Le16(p + 28), extraBytes = Le16(p + 30), commentBytes = Le16(p + 32);
    if (rest.size() < kDirectoryEntryBytes + nameBytes + extraBytes + commentBytes)
      return Fail("its zip directory is damaged at entry " + std::to_string(i + 1));
    Entry entry;
    // Flags at 8, method at 10, compressed size at 20, size at 24 and local header offset at 42;
    // 32-bit values at their limit are replaced from the zip64 extra.
    entry.flags = Le16(p + 8);
    entry.method = Le16(p + 10);
    entry.compressedSize = Le32(p + 20);
    entry.size = Le32(p + 24);
    entry.localHeaderOffset = Le32(p + 42);
    entry.name.assign(p + kDirectoryEntryBytes, nameBytes);
    if (!ApplyZip64Extra(rest.substr(kDirectoryEntryBytes + nameBytes, extraBytes), entry, entry.size == 0xFFFFFFFF,
                         entry.compressedSize == 0xFFFFFFFF, entry.localHeaderOffset == 0xFFFFFFFF))
      return Fail("the zip64 sizes of " + entry.name + " are damaged");
    // The shift is added after any zip64 offset is taken, so both forms point at the actual local
    // header.
    entry.localHeaderOffset += shift;
    archive.entries_.push_back(std::move(entry));
    rest.remove_prefix(kDirectoryEntryBytes + nameBytes + extraBytes + commentBytes);
  }
  return archive;
}

const Entry* Archive::Find(std::string_view name, bool ignoreCase) const {
  // Linear search; among duplicate names, the first in directory order wins.
  for (const Entry& entry : entries_)
    if (ignoreCase ? SameIgnoringCase(entry.name, name) : entry.name == name) return &entry;
  return nullptr;
}

platform::Expected<std::string, std::string> Archive::Read(const Entry& entry, std::size_t maxBytes) const {
  if ((entry.flags & kEncryptedFlag) != 0) return Fail(entry.name + " is encrypted");
  if (entry.method != 0 && entry.method != Z_DEFLATED)
    return Fail(entry.name + " is compressed by method " + std::to_string(entry.method) + ", which Java cannot read");
  const std::optional<std::string> local =
      entry.localHeaderOffset <= size_ ? ReadExactly(read_, entry.localHeaderOffset, kLocalHeaderBytes) : std::nullopt;
  if (!local || Le32(local->data()) != kLocalSignature) return Fail("the entry " + entry.name + " is damaged");
  // The name and extra lengths come from the local header, at 26 and 28, not from the directory
  // entry, and they set where the data starts.
  const std::uint64_t dataAt = entry.localHeaderOffset + kLocalHeaderBytes + Le16(local->data() + 26) +
                               Le16(local->data() + 28);
  if (dataAt > size_ || entry.compressedSize > size_ - dataAt)
    return Fail("the entry " + entry.name + " runs past the end of the file");
  // maxBytes caps the result: a header check asking for 8 bytes of a large class gets exactly 8,
  // while a smaller entry is returned whole.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, maxBytes));

  if (entry.method == 0) {
    const std::optional<std::string> stored =
        ReadExactly(read_, dataAt, static_cast<std::size_t>(std::min<std::uint64_t>(want, entry.compressedSize)));
    if (!stored || stored->size() != want) return Fail("the entry " + entry.name + " cannot be read");
    return *stored;
  }
  // Deflated: inflated in blocks until `want` bytes came out.
  z_stream stream{};
  // Negative window bits select raw deflate, as zip entries hold it, with no zlib header or
  // checksum.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return Fail("cannot inflate " + entry.name);
  std::string out(want, '\0');
  std::string in(64 * 1024, '\0');
  std::uint64_t read = 0;
  int status = Z_OK;
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(want);
  // Stops once `want` bytes are out, so a capped read inflates only as far as needed; Z_STREAM_END
  // or an error also stops it.
  while (stream.avail_out > 0 && status == Z_OK) {
    if (stream.avail_in == 0) {
      const std::size_t block = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), entry.compressedSize - read));
      // Once the compressed bytes are used up, a zero-sized block ends the loop and the check
      // below decides.
      const std::optional<std::size_t> got = block > 0 ? read_(dataAt + read, in.data(), block) : std::nullopt;
      if (!got || *got != block) break;
      read += block;
      stream.next_in = reinterpret_cast<Bytef*>(in.data());
      stream.avail_in = static_cast<uInt>(block);
    }
    status = inflate(&stream, Z_NO_FLUSH);
  }
  // Success means the buffer filled; a stream that ends before the recorded size fails.
  const bool complete = stream.avail_out == 0;
  inflateEnd(&stream);
  if (!complete) return Fail("the entry " + entry.name + " does not inflate (damaged)");
  return out;
}

}  // namespace zip
