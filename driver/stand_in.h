#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fossil_interface.h"
#include "platform/int14.h"

namespace driver {

class RealLine;

/// The highest number of ports the stand-in driver serves (indexes 0..127).
inline constexpr std::uint16_t kStandInPorts = 128;

/// What a stand-in reports of its buffers in the driver information record.
struct BufferReport {
  std::uint16_t inputSize = 0;
  std::uint16_t inputFree = 0;
  std::uint16_t outputSize = 0;
  std::uint16_t outputFree = 0;
};

namespace driver_info {

namespace rec = platform::fossil_interface::record;

/// The stand-ins fill the whole record.
inline constexpr std::uint16_t kRecordSize = rec::kFullSize;

/// The record's fields that are the same in every report; the buffer counts are zero here.
constexpr std::array<std::uint8_t, kRecordSize> fixedFields() {
  std::array<std::uint8_t, kRecordSize> full{};
  full[rec::kStructSize] = static_cast<std::uint8_t>(kRecordSize & 0xFF);
  full[rec::kStructSize + 1] = static_cast<std::uint8_t>(kRecordSize >> 8);
  full[rec::kSpecRevision] = 5;    // the revision level of the interface
  full[rec::kDriverRevision] = 0;  // this driver's own revision
  // The far pointer to an identification text, which a stand-in cannot give, stays zero.
  full[rec::kScreenWidth] = 80;
  full[rec::kScreenHeight] = 25;
  full[rec::kBaudCode] = 0;  // unknown
  return full;
}

inline constexpr std::array<std::uint8_t, kRecordSize> kFixedFields = fixedFields();

inline void putWord(std::uint8_t* record, std::uint16_t at, std::uint16_t value) {
  record[at] = static_cast<std::uint8_t>(value & 0xFF);
  record[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void putCounts(std::uint8_t* record, const BufferReport& report) {
  // The four counts lie in the record in the order of BufferReport's fields, 16 bits each: on a
  // little-endian machine the struct's bytes are the record's.
  static_assert(offsetof(BufferReport, inputSize) == 0 && offsetof(BufferReport, inputFree) == 2 &&
                offsetof(BufferReport, outputSize) == 4 &&
                offsetof(BufferReport, outputFree) == 6 && sizeof(BufferReport) == 8);
  static_assert(rec::kInputFree == rec::kInputSize + 2 && rec::kOutputSize == rec::kInputSize + 4 &&
                rec::kOutputFree == rec::kInputSize + 6);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(record + rec::kInputSize, &report, sizeof report);
  } else {
    putWord(record, rec::kInputSize, report.inputSize);
    putWord(record, rec::kInputFree, report.inputFree);
    putWord(record, rec::kOutputSize, report.outputSize);
    putWord(record, rec::kOutputFree, report.outputFree);
  }
}

/// writeDriverInfo() for a capacity short of the fields the door reads.
std::uint16_t writeShort(std::uint8_t* record, std::uint16_t capacity, const BufferReport& report);

}  // namespace driver_info

/// Writes the driver information record for report into record, at most capacity bytes of it,
/// and returns how many were written.
inline std::uint16_t writeDriverInfo(std::uint8_t* record, std::uint16_t capacity,
                                     const BufferReport& report) {
  namespace rec = driver_info::rec;
  // Asked for after every block the door sends, mostly for the fields up to the output buffer's
  // free count: those go straight into the caller's record, the fixed ones in one copy.
  static_assert(rec::kInputSize == 8 && rec::kOutputFree + 2 == rec::kDoorSize);
  if (capacity < rec::kDoorSize) [[unlikely]] {
    return driver_info::writeShort(record, capacity, report);
  }
  std::memcpy(record, driver_info::kFixedFields.data(), rec::kInputSize);
  driver_info::putCounts(record, report);
  if (capacity == rec::kDoorSize) [[likely]]
    return capacity;
  const std::uint16_t count =
      capacity < driver_info::kRecordSize ? capacity : driver_info::kRecordSize;
  for (std::uint16_t at = rec::kDoorSize; at < count; ++at) {
    record[at] = driver_info::kFixedFields[at];
  }
  return count;
}

/// One line behind one port index: a simulated line, a tty, a socket. The register decoding is
/// the driver's; a line sees only what each call means.
class LinePort {
 public:
  virtual ~LinePort() = default;
  /// 04h: true when the port is ready for use.
  virtual bool initialise() = 0;
  /// 03h: the status word (AH line status, AL modem status).
  virtual std::uint16_t status() = 0;
  /// 19h: queues what fits of [data, data + count) and returns how many bytes were taken.
  virtual std::uint16_t writeBlock(const std::uint8_t* data, std::uint16_t count) = 0;
  /// 1Bh: fills at most capacity bytes of the information record; returns how many.
  virtual std::uint16_t driverInfo(std::uint8_t* record, std::uint16_t capacity) = 0;
  /// 05h: releases the port.
  virtual void deinitialise() = 0;
  /// The process is ending, with or without 05h: puts back what the port changed on a line
  /// the door did not open, and lets go of the line, also of one kept open through 05h.
  virtual void abandon() {}
  /// Why the last 04h failed, when the line can say.
  [[nodiscard]] virtual std::string_view refusal() const { return {}; }
};

/// Looks up a driver setting by name; nullptr when it is unset.
using SettingLookup = std::function<const char*(const char* name)>;

/// Told the port index of an 04h that was refused; refusalReason() says why, when it can.
using RefusalNotice = std::function<void(std::uint16_t index)>;

/// The stand-in FOSSIL driver: port index n stands for the line that setting BRIVET_COM<n+1>
/// names, set up at the first call on that port; with no setting, the serial port /dev/ttyS<n>,
/// as Linux names the PC's ports. A setting that names no kind of line this driver has refuses
/// initialisation and answers every other call with zero. While a port is open, SIGHUP and
/// SIGTERM make its carrier count as lost.
class StandInDriver final : public platform::FossilDriver {
 public:
  explicit StandInDriver(SettingLookup lookup, RefusalNotice onRefusal = {});
  void call(platform::Registers& r) override;
  /// The three calls made for every line sent: on a real line that is set up, its common paths
  /// with no decoding of AH; everything else as call() answers it.
  void requestStatus(platform::Registers& r) override;
  void writeBlock(platform::Registers& r) override;
  void driverInfo(platform::Registers& r) override;
  [[nodiscard]] std::string_view refusalReason() const override { return refusal_; }
  /// Lets go of every port as the process ends: those still open and those a release kept
  /// open. SIGHUP and SIGTERM are watched meanwhile, so that either cuts a last wait short.
  void abandonAll();

 private:
  /// 03h, 19h and 1Bh on a port that is set up; false for any other call, which takes the long
  /// way. Inline wherever it is called: in call(), a real line's common paths with it.
  template <class Port>
  [[gnu::always_inline]] static inline bool callPacing(Port& port, platform::Registers& r);
  /// The real line behind r.dx once it is set up; nullptr while it is not, or is no real line.
  [[nodiscard]] RealLine* realLineFor(const platform::Registers& r) const {
    return r.dx < kStandInPorts ? realLines_[r.dx] : nullptr;
  }
  /// Any call on a port that is set up and is not a real line.
  [[gnu::noinline]] void callSetUpPort(LinePort& port, platform::Registers& r);
  /// Any call on any port index, set up or not.
  [[gnu::noinline]] void callAnyPort(platform::Registers& r);
  LinePort* portFor(std::uint16_t index);
  /// Sets up the line behind index, once. Kept out of portFor(), which every call goes through:
  /// the names it builds would make each call pay for their set-up.
  [[gnu::noinline]] void configure(std::uint16_t index);

  SettingLookup lookup_;
  RefusalNotice onRefusal_;
  std::array<std::unique_ptr<LinePort>, kStandInPorts> ports_;
  // The ports that are real lines, reached without a virtual call: every line the door sends
  // costs three calls on one of them.
  std::array<RealLine*, kStandInPorts> realLines_{};
  std::array<bool, kStandInPorts> configured_{};
  std::array<bool, kStandInPorts> open_{};
  std::string refusal_;
};

/// Makes the line that setting value names; nullptr when it names no kind of line this driver
/// has. A malformed setting of a known kind ends the run with a message naming the setting.
std::unique_ptr<LinePort> makeLinePort(const char* name, std::string_view value);

}  // namespace driver
