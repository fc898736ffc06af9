// The DOS text-mode line reader on arbitrary file content: reads every line and holds each read
// to the reader's promises, against the text the file holds by the text-mode rules (carriage
// returns dropped, nothing from the first Ctrl-Z on).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/text_file.h"

namespace {

using fuzz_support::require;

// The bytes the reader may hand out, in order.
std::string textModeContent(const std::uint8_t* data, std::size_t size) {
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; i < size && data[i] != 0x1A; ++i) {
    if (data[i] != '\r') text += static_cast<char>(data[i]);
  }
  return text;
}

void readEveryLine(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const std::string text = textModeContent(data, size);
  platform::TextFile file;
  require(file.open(path.c_str()), "the text file does not open");
  platform::LineBuffer line;
  std::size_t taken = 0;  // bytes of text consumed so far: stored characters and line feeds
  std::size_t stored = 0;
  std::size_t reads = 0;
  for (;;) {
    // Every successful read takes at least one byte, so a reader that never ends shows here.
    require(++reads <= size + 1, "more lines than the file has bytes");
    line.fill('\x7F');
    const bool got = file.readLine(line);
    // The next line as the contract gives it: the characters up to the next line feed, which is
    // taken too, or the first 131 of them, which leaves the rest and the line feed for later.
    const std::size_t rest = text.size() - taken;
    const std::size_t upTo = std::min(text.find('\n', taken) - taken, rest);
    const std::size_t length = std::min(upTo, platform::kLineCapacity);
    const bool lineFeed = upTo < rest && upTo < platform::kLineCapacity;
    require(got == (length > 0 || lineFeed), got ? "read a line past the end" : "lost a line");
    if (!got) {
      require(line[0] == '\0', "a failed read stored characters");
      break;
    }
    // length <= kLineCapacity, so line[length] is inside the buffer.
    require(line[length] == '\0', "the line is not terminated where it ends");
    require(std::memcmp(line.data(), text.data() + taken, length) == 0,
            "the line is not the file's next characters (a CR or a byte after Ctrl-Z stored?)");
    require(std::memchr(line.data(), '\r', length) == nullptr, "a carriage return was stored");
    taken += length + (lineFeed ? 1 : 0);
    stored += length;
    require(stored <= size, "more characters read than the file holds");
  }
  // The end of the file stays the end.
  require(!file.readLine(line) && line[0] == '\0', "a read after the end stored a line");
}

// The display's reader against the one above: the same lines, each up to its first NUL.
void readEveryLineText(const std::string& path) {
  platform::TextFile lines;
  platform::TextFile texts;
  require(lines.open(path.c_str()) && texts.open(path.c_str()), "the text file does not open");
  platform::LineBuffer line;
  std::string_view text;
  for (;;) {
    const bool got = lines.readLine(line);
    require(texts.readLineText(text) == got, "the two readers differ on where the file ends");
    require(text == std::string_view(line.data()), "a line's text is not the line up to a NUL");
    if (!got) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& scratch = fuzz_support::Scratch::get();
  static const std::string kPath = scratch.pathOf("TEXT.ANS");
  scratch.write("TEXT.ANS", data, size);
  // Compared within the one input: libFuzzer itself may open descriptors between inputs.
  const int freeDescriptor = scratch.lowestFreeDescriptor();
  // Reading never ends the run.
  fuzz_support::runDoorCode(
      [&] {
        readEveryLine(kPath, data, size);
        readEveryLineText(kPath);
      },
      {});
  require(scratch.lowestFreeDescriptor() == freeDescriptor, "the text file was left open");
  return 0;
}
