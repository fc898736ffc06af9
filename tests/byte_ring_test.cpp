#include "driver/byte_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace {

using driver::ByteRing;

// What the ring holds, oldest first, as oldest() hands it out.
std::vector<std::uint8_t> contents(const ByteRing& ring, std::size_t limit) {
  const driver::RingPieces pieces = ring.oldest(limit);
  std::vector<std::uint8_t> bytes(pieces.first.begin(), pieces.first.end());
  bytes.insert(bytes.end(), pieces.second.begin(), pieces.second.end());
  return bytes;
}

std::vector<std::uint8_t> pattern(std::size_t count, std::size_t seed) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return bytes;
}

// Every block size a line or its line end can have, and some longer, appended at every place in
// rings of several sizes: before the end, up to it exactly, and across it.
TEST(ByteRingTest, AppendKeepsEachBlockWholeAndInOrderWhereverItLands) {
  for (const std::size_t capacity : {1U, 2U, 5U, 17U, 33U, 150U, 300U}) {
    for (std::size_t place = 0; place < capacity; ++place) {
      // At place 0 the ring is empty; elsewhere one byte is queued.
      const std::size_t room = place == 0 ? capacity : capacity - 1;
      for (std::size_t count = 0; count <= std::min<std::size_t>(room, 140); ++count) {
        SCOPED_TRACE(testing::Message()
                     << "capacity " << capacity << ", block of " << count << " at " << place);
        // One byte left queued at place - 1 puts the next append at place (an emptied ring
        // starts over at 0).
        ByteRing ring(capacity);
        const std::vector<std::uint8_t> before = pattern(place, 1);
        ring.append(before.data(), before.size());
        if (place > 0) ring.pop(place - 1);
        const std::vector<std::uint8_t> bytes = pattern(count, 2);
        ring.append(bytes.data(), bytes.size());

        std::vector<std::uint8_t> expected = bytes;
        if (place > 0) expected.insert(expected.begin(), before.back());
        ASSERT_EQ(ring.queued(), expected.size());
        ASSERT_EQ(contents(ring, ring.queued()), expected);
        // The next append goes right after the block, also where it wrapped or ended at the end.
        if (ring.room() > 0) {
          const std::uint8_t next = 0xA5;
          ring.append(&next, 1);
          expected.push_back(next);
          ASSERT_EQ(contents(ring, ring.queued()), expected);
        }
      }
    }
  }
}

// Appends and pops of many sizes in turn, against a plain queue: the bytes leave as they came,
// in one piece or two, and an emptied ring starts over at its start.
TEST(ByteRingTest, BytesLeaveInTheOrderTheyCameAcrossManyWraps) {
  for (const std::size_t capacity : {7U, 64U, 200U, 4096U}) {
    SCOPED_TRACE(testing::Message() << "capacity " << capacity);
    ByteRing ring(capacity);
    std::deque<std::uint8_t> model;
    // A 64-bit generator whatever the size of size_t; each draw is taken below its bound.
    std::uint64_t state = capacity;
    const auto draw = [&state](int shift, std::size_t bound) {
      return static_cast<std::size_t>((state >> shift) % bound);
    };
    for (int step = 0; step < 3000; ++step) {
      state = state * 6364136223846793005U + 1442695040888963407U;
      const std::size_t roll = draw(33, 1000);
      if (roll < 550) {
        const std::size_t count = std::min(draw(13, 200), ring.room());
        const std::vector<std::uint8_t> bytes = pattern(count, static_cast<std::size_t>(step));
        ring.append(bytes.data(), bytes.size());
        model.insert(model.end(), bytes.begin(), bytes.end());
      } else if (roll < 950) {
        const std::size_t count = std::min(draw(13, 250), ring.queued());
        ring.pop(count);
        model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(count));
      } else {
        ring.pop(ring.queued());
        model.clear();
        ASSERT_EQ(ring.front().size(), 0U);
      }
      ASSERT_EQ(ring.queued(), model.size());
      ASSERT_EQ(ring.room(), capacity - model.size());
      const std::size_t limit = draw(23, capacity + 1);
      const auto wanted = static_cast<std::ptrdiff_t>(std::min(limit, model.size()));
      ASSERT_EQ(contents(ring, limit),
                std::vector<std::uint8_t>(model.begin(), model.begin() + wanted));
      // front() is the oldest piece: all of it up to the end, the rest after the wrap.
      ASSERT_EQ(ring.front().size(), ring.oldest(ring.queued()).first.size());
      if (ring.empty()) {
        // Emptied, the ring starts over: a block no longer than it lies in one piece.
        const std::vector<std::uint8_t> whole = pattern(capacity, 9);
        ring.append(whole.data(), whole.size());
        ASSERT_EQ(ring.front().size(), capacity);
        ring.pop(capacity);
      }
    }
  }
}

}  // namespace
