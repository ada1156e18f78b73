// A file's hash (FileHasher) taken on a thread of its own while the bytes
// are still arriving: the caller copies each piece in and goes on, so that
// hashing a download costs it no more than the copy.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/while_waiting.h"
#include "verify/file_hash.h"

namespace verify {

class BackgroundHasher {
 public:
  /// The bytes are handed over in blocks of this size: small enough to
  /// stay in the cache between the copy and the hash.
  static constexpr std::size_t kBlockBytes = 128 * 1024;
  /// Blocks in flight at most; a caller that gets this far ahead waits.
  static constexpr std::size_t kBlocks = 8;

  BackgroundHasher();
  ~BackgroundHasher();
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;

  /// Forgets every byte passed so far: the hash starts again.
  void Restart();
  /// Passes the next bytes, copied: the caller may reuse its buffer at once.
  void Update(const char* data, std::size_t size);
  /// The hash of every byte passed since the last Restart (or construction),
  /// and their number; waits for the thread to finish them, serving WAITING
  /// (may be null) meanwhile. Later calls of Update or Final follow a
  /// Restart.
  FileHash Final(platform::WhileWaiting* waiting = nullptr);
  std::uint64_t Bytes() const { return bytes_; }

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };
  void Run();
  void Send();  // hands the filling block to the thread
  Block TakeFree();

  std::uint64_t bytes_ = 0;
  Block filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> full_;    // waiting to be hashed, in order
  std::vector<Block> free_;   // hashed, to be filled again
  std::size_t hashing_ = 0;   // blocks taken by the thread and not yet given back
  bool stop_ = false;
  std::optional<FileHasher> hasher_;  // used by the thread alone while it runs
  std::thread thread_;        // not joinable: the caller hashes itself
};

}  // namespace verify
