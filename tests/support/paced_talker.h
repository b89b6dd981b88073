// A far end that talks without pause at a line's rate: a thread that writes to a descriptor, paced
// by the clock (after t, t / characterMicros characters have gone), the characters "0" to "o" in
// turn so that a reader can tell one lost or out of order.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace testsupport {

class PacedTalker {
 public:
  PacedTalker(int fd, std::chrono::milliseconds length, long characterMicros)
      : thread_([this, fd, length, characterMicros] {
          const auto start = std::chrono::steady_clock::now();
          std::string chunk;
          for (auto now = start; now - start < length; now = std::chrono::steady_clock::now()) {
            const long due =
                std::chrono::duration_cast<std::chrono::microseconds>(now - start).count() /
                characterMicros;
            chunk.clear();
            for (long i = sent_; i < due; ++i)
              chunk.push_back(static_cast<char>('0' + i % 64));
            if (!chunk.empty() && write(fd, chunk.data(), chunk.size()) > 0)
              sent_ += static_cast<long>(chunk.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          done_ = true;
        }) {}
  ~PacedTalker() { Join(); }
  PacedTalker(const PacedTalker&) = delete;
  PacedTalker& operator=(const PacedTalker&) = delete;

  bool Done() const { return done_; }
  long Sent() const { return sent_; }
  void Join() {
    if (thread_.joinable())
      thread_.join();
  }
  // The character that follows c in what the talker sends.
  static char Next(char c) { return static_cast<char>('0' + (c - '0' + 1) % 64); }

 private:
  std::atomic<long> sent_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace testsupport
