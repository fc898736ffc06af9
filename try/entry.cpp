#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "dropfile/kov_prog_type.h"
#include "platform/console.h"
#include "platform/process.h"
#include "try/brivet_try.h"

namespace brivet_try {

namespace {

constexpr int kSocketNumber = 5;  // where BBS packages commonly leave the caller's socket

// The lines of a drop file, separated by '|' here, each ended with CR LF.
std::string linesOf(const std::string& lines) {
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

// A sample of the drop file BBS packages write for a remote caller on node, with CR LF line
// ends. DOOR32.SYS names handle with comm type 2, or comm type 0 (local) when handle is none.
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

// The descriptor above the standard three that the drop file at path names for a caller on a
// socket, as the door reads it: a DOOR32.SYS of comm type 2. None for another file, or for one
// the door would refuse (it says why itself when it runs).
std::optional<int> socketNamedIn(const std::string& path) {
  ReaderHost host;
  platform::bindProcess(&host);
  platform::bindConsole(&host);
  try {
    const KovProgType reader(path.c_str());
  } catch (const ReaderHost::Ended&) {  // the door says why when it runs
  }
  platform::bindConsole(nullptr);
  platform::bindProcess(nullptr);
  return host.socket > 2 ? host.socket : std::nullopt;
}

// What each placeholder stands for, or why it cannot be filled in.
struct Fill {
  std::string_view token;
  std::optional<std::string> value;  // none: refusal says why
  std::string refusal;
};

std::vector<Fill> fillsFor(const Entry& entry) {
  const auto number = [](std::optional<int> n) {
    return n ? std::optional(std::to_string(*n)) : std::nullopt;
  };
  const auto lacking = [](std::string_view token, const char* what) {
    return std::string(token) + " stands for " + what + ", which this style does not have";
  };
  const auto kind = [&](std::string_view token, DropType type) -> Fill {
    if (isOfType(entry.dropFileName, type)) return {token, entry.dropFilePath, {}};
    return {token, std::nullopt,
            std::string(token) + " names a " + dropFileName(type) + ", and the drop file is " +
                entry.dropFileName};
  };
  const std::optional<std::string> socket =
      entry.port || entry.socketPath.empty() ? number(entry.port) : entry.socketPath;
  const std::string node = std::to_string(entry.node);
  return {{"{dropFilePath}", entry.dropFilePath, {}},
          {"{dropFile}", entry.dropFileName, {}},
          {"{node}", node, {}},
          {"{srvPort}", number(entry.port), lacking("{srvPort}", "the tcp port")},
          {"{fd}", number(entry.fd), lacking("{fd}", "the socket's descriptor")},
          kind("%R", DropType::doorSys),
          kind("%D", DropType::dorinfo),
          kind("%E", DropType::door32),
          {"%H", number(entry.fd), lacking("%H", "the socket's descriptor")},
          {"%Z", socket, lacking("%Z", "the tcp port or the unix socket")},
          {"%N", node, {}},
          {"%I", entry.nodeFolder, {}},
          {"%%", "%", {}}};
}

// text with its placeholders filled in; error says why one could not be, when it is empty.
std::string filled(std::string_view text, const std::vector<Fill>& fills, std::string& error) {
  std::string out;
  while (!text.empty()) {
    const auto fill =
        std::ranges::find_if(fills, [&](const Fill& f) { return text.starts_with(f.token); });
    if (fill == fills.end()) {
      out += text.front();
      text.remove_prefix(1);
      continue;
    }
    if (!fill->value && error.empty()) error = fill->refusal;
    out += fill->value.value_or("");
    text.remove_prefix(fill->token.size());
  }
  return out;
}

// Writes the drop file in the node's folder as the BBS writes it: the one given, or a sample
// that names the handle style's socket. Why it cannot, or nothing.
std::string writeDropFile(const Options& o, Entry& entry) {
  std::string content;
  if (!o.dropFile.empty()) {
    entry.dropFileName = std::filesystem::path(o.dropFile).filename().string();
    std::ifstream in(o.dropFile, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    entry.dropFileName = dropFileName(o.type.value_or(DropType::doorSys));
    content = sampleDropFile(o.type.value_or(DropType::doorSys), o.node, entry.fd);
  }
  entry.dropFilePath = entry.nodeFolder + "/" + entry.dropFileName;
  std::ofstream out(entry.dropFilePath, std::ios::binary);
  if (!(out << content).flush()) return "cannot write " + entry.dropFilePath;
  // The socket goes where a DOOR32.SYS tells the door to look for it.
  if (entry.fd) entry.fd = socketNamedIn(entry.dropFilePath).value_or(*entry.fd);
  return {};
}

}  // namespace

Entry entryFor(const Options& o, const Session& session) {
  Entry entry;
  entry.nodeFolder = session.nodeFolder();
  entry.node = o.node;
  if (o.style == Style::handle) entry.fd = kSocketNumber;
  if (o.style == Style::tcp) entry.port = session.port();
  entry.socketPath = session.socketPath();
  if (entry.error = writeDropFile(o, entry); !entry.error.empty()) return entry;

  const std::vector<Fill> fills = fillsFor(entry);
  for (const auto& word : o.command) entry.argv.push_back(filled(word, fills, entry.error));
  // Magicka has no placeholders: it gives every door the node and the socket's number, even in
  // the pty style, where the socket stays the BBS's.
  const std::string node = std::to_string(o.node);
  const std::string socket = std::to_string(entry.fd.value_or(kSocketNumber));
  if (o.magicka && o.shell) entry.argv.front() += " " + node + " " + socket;
  if (o.magicka && !o.shell) entry.argv.insert(entry.argv.end(), {node, socket});
  if (o.shell) {
    std::error_code none;
    const bool bash = std::filesystem::exists("/bin/bash", none);
    entry.argv = {bash ? "/bin/bash" : "/bin/sh", "-c", entry.argv.front()};
  }
  return entry;
}

}  // namespace brivet_try
