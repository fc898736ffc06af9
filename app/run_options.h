#pragma once

#include "app/fixed_text.h"

/// The command-line values. Each is empty when its option was not given, and otherwise holds
/// the value exactly as typed.
struct RunOptions {
  FixedText<131> dropFilePath;  ///< -D: the BBS drop file.
  FixedText<32> portText;       ///< -P: port number as text, 1 = COM1, 0 = local.
  FixedText<131> textFilePath;  ///< -F: the text file to show.
  FixedText<998> messageText;   ///< -T: the text to send when no text file is named.
  FixedText<32> waitText;       ///< -W: milliseconds to wait before ending, as text.
};
