#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace driver {

/// Queued bytes as they lie in a ByteRing: one piece, or two where they wrap round its end.
/// A line hands both to the kernel in one system call.
struct RingPieces {
  std::span<const std::uint8_t> first;
  std::span<const std::uint8_t> second;
  [[nodiscard]] std::size_t size() const { return first.size() + second.size(); }
};

/// A driver's output buffer: a fixed-size ring of bytes, oldest out first.
class ByteRing {
 public:
  // Not zeroed: every byte is written before it is read, and a short run then never touches
  // most of a large buffer's pages.
  explicit ByteRing(std::size_t capacity)
      : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)), capacity_(capacity) {}

  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  [[nodiscard]] std::size_t queued() const { return queued_; }
  [[nodiscard]] std::size_t room() const { return capacity_ - queued_; }
  [[nodiscard]] bool empty() const { return queued_ == 0; }

  /// Appends one byte; the caller has checked room().
  void push(std::uint8_t byte) {
    bytes_[tail_] = byte;
    if (++tail_ == capacity_) tail_ = 0;
    ++queued_;
  }

  /// Appends count bytes; the caller has checked room().
  void append(const std::uint8_t* data, std::size_t count) {
    const std::size_t first = std::min(count, capacity_ - tail_);
    // A copy, not memcpy: an empty block's pointer may be null.
    std::copy_n(data, first, &bytes_[tail_]);
    // What does not fit before the end goes to the start.
    std::copy_n(data + first, count - first, &bytes_[0]);
    tail_ += count;
    if (tail_ >= capacity_) tail_ -= capacity_;
    queued_ += count;
  }

  /// The oldest queued bytes that lie in one piece (the rest wraps to the ring's start).
  [[nodiscard]] std::span<const std::uint8_t> front() const {
    const std::size_t run = queued_ < capacity_ - head_ ? queued_ : capacity_ - head_;
    return {&bytes_[head_], run};
  }

  /// The oldest queued bytes, at most limit of them, in one piece or two.
  [[nodiscard]] RingPieces oldest(std::size_t limit) const {
    const std::size_t count = std::min(limit, queued_);
    const std::size_t run = std::min(count, capacity_ - head_);
    return {{&bytes_[head_], run}, {&bytes_[0], count - run}};
  }

  /// Drops the count oldest bytes, which have left.
  void pop(std::size_t count) {
    head_ += count;
    if (head_ >= capacity_) head_ -= capacity_;
    queued_ -= count;
    // Emptied, the ring starts over: what gathers next lies in one piece and leaves in one
    // write.
    if (queued_ == 0) {
      head_ = 0;
      tail_ = 0;
    }
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_;
  std::size_t head_ = 0;
  // Where the next byte goes: head_ + queued_ round the end, kept rather than worked out
  // for every append.
  std::size_t tail_ = 0;
  std::size_t queued_ = 0;
};

}  // namespace driver
