#include "display/text_display.h"

#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/text_file.h"

void showTextFile(ComLink& link, const char* path) {
  platform::TextFile file;
  if (!file.open(path)) {
    platform::writeErr(std::string("\r\n\nERROR: An error occured while trying to open ") + path +
                       ".\r\n\n");
    platform::terminateAbnormally();
  }
  // A source that keeps the door waiting (a FIFO, a stalled writer) must not hide a hang-up.
  file.whileWaiting([&link] { link.keepWatch(); });
  // What a line shows ends at a NUL, and the reader says where: no send measures its text.
  std::string_view line;
  while (file.readLineText(line)) {
    link.sendText(line);
    link.sendText(std::string_view("\r\n"));
  }
  if (file.failed()) {
    platform::writeErr(std::string("\r\n\nERROR: An error occurred while reading ") + path +
                       ".\r\n\n");
    platform::terminateAbnormally();
  }
  file.close();
}
