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
  /// Ends the run as a lost carrier does: the message, IN_USE.flg removed, status 100. For the
  /// caller's hang-up once the port is released, during the door's last wait.
  [[noreturn]] static void endForLostCarrier();

 private:
  // The queries below serve the waits inside sendText and closePort; the tests look at them
  // through this peer, and nothing else in the door needs them. The order of the calls they
  // make is a contract with the driver: see platform/fossil_interface.h.
  friend class ComLinkTestPeer;

  /// 03h: true while the carrier is present.
  bool carrierPresent();
  /// 03h: true when the output buffer is empty.
  bool outputDrained();
  /// 1Bh: rereads the first 16 bytes of the driver information record.
  void refreshDriverInfo();
  /// Ends the run (status 100, IN_USE.flg removed) when the carrier is gone.
  void watchCarrier();
  /// Deletes ./IN_USE.flg; a missing file is no error.
  static void removeInUseFlag();

  [[nodiscard]] bool localMode() const { return localMode_; }
  /// The output buffer size and free count of the last record read; 0 before the first.
  [[nodiscard]] std::uint16_t outputSize() const;
  [[nodiscard]] std::uint16_t outputFree() const;

  static constexpr std::size_t kDriverInfoSize = platform::fossil_interface::record::kDoorSize;

  [[noreturn]] static void refuseInitialisation(unsigned comNumber);
  /// Refreshes the driver information and watches the carrier until there is room for
  /// threshold bytes.
  void awaitRoom(std::size_t threshold);
  [[nodiscard]] bool hasRoom(std::size_t threshold);

  /// The port index widened with its sign, as the calls carry it.
  std::int16_t portIndex_ = 0;
  bool localMode_ = false;
  std::array<std::uint8_t, kDriverInfoSize> driverInfo_{};
};
