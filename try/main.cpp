// brivet-try: plays the BBS and its caller for one door entry, so that a sysop can try the
// entry before giving it to the BBS.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/locale.h"
#include "try/entry.h"
#include "try/options.h"
#include "try/report.h"
#include "try/session.h"

namespace {

using namespace brivet_try;
namespace fs = std::filesystem;

constexpr int kSocketNumber = 5;  // where BBS packages commonly leave the caller's socket

int fail(const std::string& why) {
  std::cerr << "brivet-try: " << why << "\n";
  return 1;
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The handle a given DOOR32.SYS names for a caller on a socket (comm type 2), where the door
// will look for it; none for another file or type.
std::optional<int> handleNamedIn(const std::string& name, const std::string& content) {
  std::string upper;
  for (const char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper != "DOOR32.SYS") return std::nullopt;
  std::istringstream lines(content);
  std::string type;
  std::string handle;
  std::getline(lines, type);
  std::getline(lines, handle);
  for (std::string* line : {&type, &handle}) {
    while (!line->empty() && (line->back() == '\r' || line->back() == ' ')) line->pop_back();
  }
  if (type != "2" || handle.empty() || handle.size() > 4 ||
      handle.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int number = std::stoi(handle);
  return number > 2 ? std::optional<int>(number) : std::nullopt;
}

std::string shellQuoted(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& word : words) {
    if (!line.empty()) line += ' ';
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789-_./=:,+%@{}") == std::string::npos;
    if (plain) {
      line += word;
      continue;
    }
    line += '\'';
    for (const char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

const char* styleName(Style style) {
  switch (style) {
    case Style::pty:
      return "pty";
    case Style::tcp:
      return "tcp";
    case Style::unixSocket:
      return "unix";
    case Style::handle:
      break;
  }
  return "handle";
}

std::string bytes(std::uint64_t n) { return withThousands(n) + (n == 1 ? " byte" : " bytes"); }

int tryEntry(const Options& o) {
  std::string error;
  const std::string node = makeNodeFolder(o.node, error);
  if (node.empty()) return fail(error);

  // The drop file, in the node's folder as the BBS writes it.
  Places places;
  places.node = o.node;
  places.nodeFolder = node;
  int handle = kSocketNumber;
  std::string content;
  if (!o.dropFile.empty()) {
    places.dropFileName = fs::path(o.dropFile).filename().string();
    content = readWhole(o.dropFile);
    if (o.style == Style::handle) {
      handle = handleNamedIn(places.dropFileName, content).value_or(kSocketNumber);
    }
  } else {
    places.dropFileName = dropFileName(o.type);
    content = sampleDropFile(o.type, o.node,
                             o.style == Style::handle ? std::optional<int>(handle) : std::nullopt);
  }
  places.dropFilePath = (fs::path(node) / places.dropFileName).string();
  {
    std::ofstream out(places.dropFilePath, std::ios::binary);
    out << content;
    if (!out.flush()) return fail("cannot write " + places.dropFilePath);
  }

  Launch launch;
  launch.style = o.style;
  launch.cwd = node;
  launch.seconds = o.seconds;
  launch.handle = handle;
  if (o.style == Style::handle) places.fd = handle;
  if (o.style == Style::tcp) {
    launch.listener = listenOnLoopback();
    places.port = launch.listener.port;
  } else if (o.style == Style::unixSocket) {
    launch.listener = listenOnUnixSocket((fs::path(node) / "brivet-try.sock").string());
    places.socketPath = launch.listener.path;
  }
  if (!launch.listener.error.empty()) return fail(launch.listener.error);

  std::vector<std::string> command;
  for (const auto& word : o.command) {
    Expanded e = expandPlaceholders(word, places);
    if (!e.error.empty()) return fail(e.error);
    command.push_back(std::move(e.text));
  }
  if (o.magicka) {
    const std::vector<std::string> added = {std::to_string(o.node), std::to_string(handle)};
    if (o.shell) {
      command.front() += " " + added[0] + " " + added[1];
    } else {
      command.insert(command.end(), added.begin(), added.end());
    }
  }
  if (o.shell) {
    const std::string shell = isExecutable("/bin/bash") ? "/bin/bash" : "/bin/sh";
    launch.argv = {shell, "-c", command.front()};
  } else {
    launch.argv = command;
  }

  std::string where = "node " + std::to_string(o.node) + " in " + node + ", drop file " +
                      places.dropFileName + (o.dropFile.empty() ? " (a sample)" : "");
  if (o.style == Style::handle) where += ", the socket on descriptor " + std::to_string(handle);
  if (o.style == Style::tcp)
    where += ", listening on 127.0.0.1:" + std::to_string(launch.listener.port);
  if (o.style == Style::unixSocket) where += ", listening on " + places.socketPath;
  std::cerr << "brivet-try: " << styleName(o.style) << " style, " << where << "\nbrivet-try: "
            << "running " << shellQuoted(launch.argv) << std::endl;

  std::error_code ignored;
  const fs::path here = fs::current_path(ignored);
  const bool hereToo = !here.empty();
  const Snapshot nodeBefore = snapshotOf(node, true);
  const Snapshot hereBefore = hereToo ? snapshotOf(here, false) : Snapshot{};

  CallerView view(o.style == Style::handle, outputIsTerminal() && platform::localeCharsetIsUtf8());
  const Outcome outcome =
      runCommand(std::move(launch), [&](std::string_view got) { view.take(got); });
  view.finish();
  if (!places.socketPath.empty()) fs::remove(places.socketPath, ignored);
  if (!outcome.startError.empty()) return fail(outcome.startError);

  std::cout.flush();
  if (!outcome.errText.empty()) {
    std::cerr << "brivet-try: the door's standard error:\n" << outcome.errText;
    if (outcome.errText.back() != '\n') std::cerr << "\n";
  }

  std::string summary = "brivet-try: ";
  if (outcome.stoppedBy != 0) {
    summary += std::string("brivet-try was told to stop (") + ::strsignal(outcome.stoppedBy) +
               ") and ended the door";
  } else if (outcome.killed) {
    summary +=
        "the door was still running after " + std::to_string(o.seconds) + " s and was killed";
    if (outcome.signal != 0) summary += std::string(" (") + ::strsignal(outcome.signal) + ")";
    if (outcome.status >= 0)
      summary += " (it ended with status " + std::to_string(outcome.status) + ")";
  } else if (outcome.signal != 0) {
    summary += "the door was ended by signal " + std::to_string(outcome.signal) + " (" +
               ::strsignal(outcome.signal) + ")";
  } else {
    summary += "the door ended with status " + std::to_string(outcome.status);
  }
  summary += " after " + inSeconds(outcome.took) + " s; ";
  if ((o.style == Style::tcp || o.style == Style::unixSocket) && !outcome.connected) {
    summary += "it never connected back; ";
  }
  summary += "the caller got " + bytes(outcome.callerBytes) + " (" + view.ffSummary() + "); ";
  if (view.lostOnTelnet()) {
    summary +=
        "a telnet caller takes a single 0xFF and the byte after it for a command: the door "
        "must double each (the recipes' telnet); ";
  }
  if (o.style == Style::pty) {
    summary += "the door's standard output and error: the pty, the caller's line; ";
  } else {
    summary += "the door's standard output: " + bytes(outcome.outBytes) +
               ", standard error: " + bytes(outcome.errBytes) + "; ";
  }
  const std::string inNode = changesIn(node, nodeBefore, snapshotOf(node, true));
  summary += inNode.empty() ? "nothing written in the node folder"
                            : "files written in the node folder: " + inNode;
  if (hereToo) {
    const std::string inHere = changesIn(here, hereBefore, snapshotOf(here, false));
    if (!inHere.empty()) summary += "; in the working folder " + here.string() + ": " + inHere;
  }
  std::cerr << summary << "\n";
  return outcome.status == 0 && outcome.signal == 0 && !outcome.killed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Parsed parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    std::cout << usageText();
    return 0;
  }
  if (!parsed.options) {
    std::cerr << "brivet-try: " << parsed.error << "\n" << usageText();
    return 1;
  }
  return tryEntry(*parsed.options);
}
