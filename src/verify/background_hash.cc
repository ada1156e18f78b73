#include "verify/background_hash.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/served_call.h"

namespace verify {

BackgroundHasher::BackgroundHasher() : hasher_(std::in_place) {
  for (std::size_t i = 0; i < kBlocks; ++i) free_.push_back({std::make_unique<char[]>(kBlockBytes), 0});
  filling_ = TakeFree();
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread to be had: Send hashes in the caller, as a file read would.
  }
}

BackgroundHasher::~BackgroundHasher() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

BackgroundHasher::Block BackgroundHasher::TakeFree() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !free_.empty(); });
  Block block = std::move(free_.back());
  free_.pop_back();
  block.size = 0;
  return block;
}

void BackgroundHasher::Send() {
  if (filling_.size == 0) return;
  if (!thread_.joinable()) {
    hasher_->Update(filling_.data.get(), filling_.size);
    filling_.size = 0;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    full_.push_back(std::move(filling_));
  }
  changed_.notify_all();
  filling_ = TakeFree();
}

void BackgroundHasher::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !full_.empty(); });
    if (full_.empty()) return;  // stopped, with nothing left to hash
    Block block = std::move(full_.front());
    full_.pop_front();
    ++hashing_;
    lock.unlock();
    hasher_->Update(block.data.get(), block.size);
    lock.lock();
    --hashing_;
    free_.push_back(std::move(block));
    changed_.notify_all();
  }
}

void BackgroundHasher::Update(const char* data, std::size_t size) {
  bytes_ += size;
  while (size > 0) {
    const std::size_t take = std::min(size, kBlockBytes - filling_.size);
    std::memcpy(filling_.data.get() + filling_.size, data, take);
    filling_.size += take;
    data += take;
    size -= take;
    if (filling_.size == kBlockBytes) Send();
  }
}

void BackgroundHasher::Restart() {
  // What is in flight is hashed into the old state, which is then dropped.
  (void)Final();
}

FileHash BackgroundHasher::Final(platform::WhileWaiting* waiting) {
  Send();
  if (thread_.joinable()) {
    platform::ServeByTime serve(waiting);
    std::unique_lock<std::mutex> lock(mutex_);
    platform::WaitServed(lock, changed_, serve, [&] { return full_.empty() && hashing_ == 0; });
  }
  // The thread waits for the next block: the state is the caller's now.
  const FileHash hash = hasher_->Final();
  hasher_.emplace();
  bytes_ = 0;
  return hash;
}

}  // namespace verify
