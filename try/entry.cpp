#include "try/entry.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "dropfile/kov_prog_type.h"
#include "platform/console.h"
#include "platform/process.h"

namespace brivet_try {

namespace {

// The lines of a drop file, separated by '|' here, each ended with CR LF.
std::string linesOf(std::string lines) {
  std::string text;
  for (const char c : lines + "|") text += c == '|' ? std::string("\r\n") : std::string(1, c);
  return text;
}

// Whether the drop file named name is of type, as the door tells it by its name: DORINFO1.DEF
// stands for the DORINFOn.DEF of every node.
bool isOfType(const std::string& name, DropType type) {
  return std::ranges::equal(KovProgType::typeOf(name), dropFileName(type), [](char door, char c) {
    return door == std::tolower(static_cast<unsigned char>(c));
  });
}

// The door's reader, hosted: where the door would end its run it throws, what it would say goes
// nowhere (the door says it itself when it runs), and what it offers the driver is kept.
struct ReaderHost final : platform::Process, platform::ConsoleDevice {
  struct Ended {};
  [[noreturn]] void exit(int /*status*/) override { throw Ended{}; }
  [[noreturn]] void terminateAbnormally() override { throw Ended{}; }
  bool delay(std::uint16_t /*milliseconds*/) override { return true; }
  void removeFile(const char* /*path*/) override {}
  void offerInheritedLine(std::uint8_t /*port*/, int handle, bool telnet) override {
    if (telnet) socket = handle;
  }
  void write(platform::Stream /*stream*/, std::string_view /*bytes*/) override {}
  bool outputIsTerminal() override { return false; }
  std::optional<int> socket;
};

}  // namespace

std::string sampleDropFile(DropType type, int node, std::optional<int> handle) {
  const std::string number = std::to_string(node);
  switch (type) {
    case DropType::dorinfo:
      return linesOf(
          "BRIVET-TRY BBS|ALEX|DORAN|COM1|38400 BAUD,N,8,1|0|MARY|KELLER|RIVERTON, WY|1|"
          "100|60|-1");
    case DropType::door32:
      return linesOf(std::string(handle ? "2|" + std::to_string(*handle) : "0|0") +
                     "|38400|brivet-try 1.0|12|Mary Keller|mkell|100|60|1|" + number);
    case DropType::doorSys:
      break;
  }
  return linesOf("COM1:|38400|8|" + number +
                 "|38400|Y|Y|Y|Y|MARY KELLER|RIVERTON, WY|307-555-0142|307-555-0187|HIDDEN|100|"
                 "42|12-20-26|3600|60|GR");
}

std::optional<int> socketNamedIn(const std::string& path) {
  ReaderHost host;
  platform::bindProcess(&host);
  platform::bindConsole(&host);
  try {
    const KovProgType reader(path.c_str());
  } catch (const ReaderHost::Ended&) {
    host.socket.reset();
  }
  platform::bindConsole(nullptr);
  platform::bindProcess(nullptr);
  return host.socket > 2 ? host.socket : std::nullopt;
}

Expanded expandPlaceholders(const std::string& text, const Places& places) {
  struct Fill {
    std::string_view token;
    std::optional<std::string> value;  // none: the refusal is why
    std::string refusal;
  };
  const auto number = [](std::optional<int> n) {
    return n ? std::optional(std::to_string(*n)) : std::nullopt;
  };
  const auto lacking = [](std::string_view token, const char* what) {
    return std::string(token) + " stands for " + what + ", which this style does not have";
  };
  const auto kind = [&](std::string_view token, DropType type) -> Fill {
    if (isOfType(places.dropFileName, type)) return {token, places.dropFilePath, {}};
    return {token, std::nullopt,
            std::string(token) + " names a " + dropFileName(type) + ", and the drop file is " +
                places.dropFileName};
  };
  const std::optional<std::string> socket =
      places.port || places.socketPath.empty() ? number(places.port) : places.socketPath;
  const std::string node = std::to_string(places.node);
  const std::vector<Fill> fills = {
      {"{dropFilePath}", places.dropFilePath, {}},
      {"{dropFile}", places.dropFileName, {}},
      {"{node}", node, {}},
      {"{srvPort}", number(places.port), lacking("{srvPort}", "the tcp port")},
      {"{fd}", number(places.fd), lacking("{fd}", "the socket's descriptor")},
      kind("%R", DropType::doorSys),
      kind("%D", DropType::dorinfo),
      kind("%E", DropType::door32),
      {"%H", number(places.fd), lacking("%H", "the socket's descriptor")},
      {"%Z", socket, lacking("%Z", "the tcp port or the unix socket")},
      {"%N", node, {}},
      {"%I", places.nodeFolder, {}},
      {"%%", "%", {}},
  };

  Expanded out;
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = std::string_view(text).substr(i);
    const auto fill =
        std::ranges::find_if(fills, [&](const Fill& f) { return rest.starts_with(f.token); });
    if (fill == fills.end()) {
      out.text += text[i++];
      continue;
    }
    if (fill->value) {
      out.text += *fill->value;
    } else if (out.error.empty()) {
      out.error = fill->refusal;
    }
    i += fill->token.size();
  }
  return out;
}

}  // namespace brivet_try
