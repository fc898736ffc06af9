#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/fossil.h"
#include "link/port_index.h"
#include "platform/fossil_interface.h"

/// The file whose removal tells the BBS that the caller's carrier was lost.
inline constexpr const char* kInUseFlagPath = "./IN_USE.flg";

/// The caller link: the only place that touches the serial port. Everything sent to the caller
/// is echoed on standard output first. Used in this order: enterLocalMode() or openPort() once,
/// sendText() any number of times, closePort() once.
class ComLink {
 public:
  /// Local operation: sends are only echoed and the driver is never called.
  void enterLocalMode();
  /// Initialises the port. Ends the run with status 1 when the driver refuses it, and for
  /// indexes 128..254, which no driver call may carry.
  void openPort(PortIndex index);
  /// Echoes s, then sends it to the caller and waits until the driver has room for more. Ends
  /// the run with status 100 when the carrier is lost while it waits.
  void sendText(const char* s) { sendText(std::string_view(s)); }
  /// sendText for a text whose length is known: every byte of it is sent, a NUL included.
  void sendText(std::string_view s);
  /// Waits until the driver's output buffer is empty, then releases the port.
  void closePort();
  /// For a wait outside the line, such as a text source that has nothing yet: shows the echo so
  /// far, then watches the carrier as the waits inside sendText do. No driver call in local mode.
  void keepWatch();

 private:
  // The queries and state below serve the waits inside sendText and closePort; the tests look
  // at them through this peer, and nothing else in the door needs them.
  friend class ComLinkTestPeer;

  /// 03h: true while the carrier is present; keeps AL in modemStatus.
  bool carrierPresent();
  /// 03h: true when the output buffer is empty; keeps AH in lineStatus.
  bool outputDrained();
  /// 1Bh: rereads the first 16 bytes of the driver information record.
  void refreshDriverInfo();
  /// Ends the run (status 100, IN_USE.flg removed) when the carrier is gone.
  void watchCarrier();
  [[noreturn]] [[gnu::cold]] [[gnu::noinline]] static void endForLostCarrier();
  /// Deletes ./IN_USE.flg; a missing file is no error.
  static void removeInUseFlag();

  [[nodiscard]] bool localMode() const { return localMode_; }
  [[nodiscard]] std::int16_t portIndex() const { return portIndex_.index(); }
  [[nodiscard]] std::uint8_t modemStatus() const { return modemStatus_; }
  [[nodiscard]] std::uint8_t lineStatus() const { return lineStatus_; }
  /// The output buffer size and free count of the last record read; 0 before the first.
  [[nodiscard]] std::uint16_t outputSize() const;
  [[nodiscard]] std::uint16_t outputFree() const;

  static constexpr std::size_t kDriverInfoSize = platform::fossil_interface::record::kDoorSize;

  [[noreturn]] void refuseInitialisation(unsigned comNumber);
  /// Sends text in blocks of at most half the buffer, each followed by a wait for room, until
  /// the driver has taken all of it.
  [[gnu::noinline]] void sendInBlocks(std::string_view text);
  /// For a text of one block that the driver took only the first taken bytes of: the wait
  /// after the block, then the rest in blocks.
  [[gnu::cold]] [[gnu::noinline]] void sendRest(std::size_t taken);
  /// Refreshes the driver information and watches the carrier until there is room for
  /// threshold_ bytes.
  void awaitRoom();
  [[gnu::noinline]] void waitForRoom();
  bool hasRoom();

  /// The port index widened with its sign, as the calls carry it.
  fossil::Port portIndex_;
  bool localMode_ = false;
  std::uint8_t modemStatus_ = 0;
  std::uint8_t lineStatus_ = 0;
  std::array<std::uint8_t, kDriverInfoSize> driverInfo_{};
  // The send in progress. Kept here rather than in registers: each driver call it spans would
  // have them saved and restored, while mostly only the threshold is looked at again after them.
  /// The text sendText was given; read only until it returns.
  std::string_view sending_;
  /// The free count that the wait after the last block waits for.
  std::size_t threshold_ = 0;
};
