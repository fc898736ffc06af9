#include "display/text_display.h"

#include <string>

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
  platform::LineBuffer line;
  while (file.readLine(line)) {
    link.sendText(line.data());
    link.sendText("\r\n");
  }
  if (file.failed()) {
    platform::writeErr(std::string("\r\n\nERROR: An error occurred while reading ") + path +
                       ".\r\n\n");
    platform::terminateAbnormally();
  }
  file.close();
}
