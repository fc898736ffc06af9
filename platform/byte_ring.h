#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

/// A driver's output buffer: a fixed-size ring of bytes, oldest out first.
class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity) : bytes_(capacity) {}

  [[nodiscard]] std::size_t capacity() const { return bytes_.size(); }
  [[nodiscard]] std::size_t queued() const { return queued_; }
  [[nodiscard]] std::size_t room() const { return bytes_.size() - queued_; }
  [[nodiscard]] bool empty() const { return queued_ == 0; }

  /// Appends one byte; the caller has checked room().
  void push(std::uint8_t byte) {
    bytes_[(head_ + queued_) % bytes_.size()] = byte;
    ++queued_;
  }

  /// The oldest queued bytes that lie in one piece (the rest wraps to the ring's start).
  [[nodiscard]] std::span<const std::uint8_t> front() const {
    const std::size_t run = queued_ < bytes_.size() - head_ ? queued_ : bytes_.size() - head_;
    return {bytes_.data() + head_, run};
  }

  /// Drops the count oldest bytes, which have left.
  void pop(std::size_t count) {
    head_ = (head_ + count) % bytes_.size();
    queued_ -= count;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t head_ = 0;
  std::size_t queued_ = 0;
};

}  // namespace platform
