#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
    if (takesShort(count)) [[likely]] {
      appendShort(data, count);
    } else {
      appendLong(data, count);
    }
  }

  /// True when count bytes are a line's worth that ends short of the ring's end: appendShort()
  /// copies them with no library call, so that its callers need no frame of their own.
  [[nodiscard]] bool takesShort(std::size_t count) const {
    return count <= kShortAppend && tail_ + count < capacity_;
  }

  /// append() for count bytes that takesShort().
  void appendShort(const std::uint8_t* data, std::size_t count) {
    const std::size_t at = tail_;
    queued_ += count;
    copyShort(&bytes_[at], data, count);
    // A block that reaches the end, after which the next byte goes to the start, is
    // appendLong()'s.
    tail_ = at + count;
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
  /// append() for a block that is longer than kShortAppend or reaches the ring's end: one
  /// copy, or two where it wraps round it.
  [[gnu::noinline]] void appendLong(const std::uint8_t* data, std::size_t count) {
    const std::size_t first = std::min(count, capacity_ - tail_);
    std::memcpy(&bytes_[tail_], data, first);
    // What does not fit before the end goes to the start.
    std::memcpy(&bytes_[0], data + first, count - first);
    tail_ += count;
    if (tail_ >= capacity_) tail_ -= capacity_;
    queued_ += count;
  }

  /// Copies count bytes, from Size to twice Size of them, as two pieces of Size bytes, one from
  /// the start and one to the end, overlapping where count is short of twice Size. Each is a
  /// fixed-size copy, which the compiler makes a few moves of.
  template <std::size_t Size>
  static void copyEnds(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    std::memcpy(to, from, Size);
    std::memcpy(to + count - Size, from + count - Size, Size);
  }

  /// Copies count bytes, at most kShortAppend, with copyEnds() of the largest size that fits;
  /// the sizes are tested as a tree, so that a line's text is found in two tests.
  static void copyShort(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    static_assert(kShortAppend == 128);
    if (count >= 16) {
      if (count > 64) {
        copyEnds<64>(to, from, count);
      } else if (count > 32) {
        copyEnds<32>(to, from, count);
      } else {
        copyEnds<16>(to, from, count);
      }
    } else if (count >= 4) {
      if (count >= 8) {
        copyEnds<8>(to, from, count);
      } else {
        copyEnds<4>(to, from, count);
      }
    } else if (count >= 2) {
      copyEnds<2>(to, from, count);
    } else if (count == 1) {
      to[0] = from[0];
    }
  }

  // A text line and its line end, each sent as a block of its own.
  static constexpr std::size_t kShortAppend = 128;

  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_;
  std::size_t head_ = 0;
  // Where the next byte goes: head_ + queued_ round the end, kept rather than worked out
  // for every append.
  std::size_t tail_ = 0;
  std::size_t queued_ = 0;
};

}  // namespace driver
