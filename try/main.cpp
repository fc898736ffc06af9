// brivet-try: plays the BBS and its caller for one door entry, so that a sysop can try the
// entry before giving it to the BBS.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/child_posix.h"
#include "platform/console.h"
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

// Writes the drop file in the node's folder as the BBS writes it: the one given, or a sample
// that names the handle style's socket. Why it cannot, or nothing.
std::string writeDropFile(const Options& o, Places& places) {
  std::string content;
  if (!o.dropFile.empty()) {
    places.dropFileName = fs::path(o.dropFile).filename().string();
    std::ifstream in(o.dropFile, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    places.dropFileName = dropFileName(o.type.value_or(DropType::doorSys));
    content = sampleDropFile(o.type.value_or(DropType::doorSys), o.node, places.fd);
  }
  places.dropFilePath = (fs::path(places.nodeFolder) / places.dropFileName).string();
  std::ofstream out(places.dropFilePath, std::ios::binary);
  out << content;
  if (!out.flush()) return "cannot write " + places.dropFilePath;
  // The socket goes where a given DOOR32.SYS tells the door to look for it.
  if (places.fd && !o.dropFile.empty())
    places.fd = socketNamedIn(places.dropFilePath).value_or(*places.fd);
  return {};
}

// The command as the BBS runs it: its placeholders filled in, Magicka's arguments after it, a
// shell line under the shell. Why it cannot be, or nothing.
std::string commandOf(const Options& o, const Places& places, std::vector<std::string>& argv) {
  std::vector<std::string> command;
  for (const auto& word : o.command) {
    Expanded e = expandPlaceholders(word, places);
    if (!e.error.empty()) return e.error;
    command.push_back(std::move(e.text));
  }
  // Magicka has no placeholders: it gives every door the node and the socket's number, even in
  // the pty style, where the socket stays the BBS's.
  const std::string node = std::to_string(o.node);
  const std::string socket = std::to_string(places.fd.value_or(kSocketNumber));
  if (o.magicka && o.shell) command.front() += " " + node + " " + socket;
  if (o.magicka && !o.shell) command.insert(command.end(), {node, socket});
  argv = command;
  if (o.shell) argv = {isExecutable("/bin/bash") ? "/bin/bash" : "/bin/sh", "-c", command.front()};
  return {};
}

int tryEntry(const Options& o) {
  std::string error;
  Places places;
  places.node = o.node;
  places.nodeFolder = makeNodeFolder(o.node, error);
  if (places.nodeFolder.empty()) return fail(error);
  if (o.style == Style::handle) places.fd = kSocketNumber;
  if (error = writeDropFile(o, places); !error.empty()) return fail(error);

  Session session(o.style, places.nodeFolder);
  if (!session.error().empty()) return fail(session.error());
  if (o.style == Style::tcp) places.port = session.port();
  places.socketPath = session.socketPath();
  std::vector<std::string> argv;
  if (error = commandOf(o, places, argv); !error.empty()) return fail(error);

  std::string where = "node " + std::to_string(o.node) + " in " + places.nodeFolder +
                      ", drop file " + places.dropFileName +
                      (o.dropFile.empty() ? " (a sample)" : "");
  if (places.fd) where += ", the socket on descriptor " + std::to_string(*places.fd);
  if (places.port) where += ", listening on 127.0.0.1:" + std::to_string(*places.port);
  if (!places.socketPath.empty()) where += ", listening on " + places.socketPath;
  std::cerr << "brivet-try: " << styleName(o.style) << " style, " << where << "\nbrivet-try: "
            << "running " << launcher::shellLine(argv) << std::endl;

  std::error_code ignored;
  const fs::path here = fs::current_path(ignored);
  const Snapshot nodeBefore = snapshotOf(places.nodeFolder, true);
  const Snapshot hereBefore = snapshotOf(here, false);
  CallerView view(o.style == Style::handle, platform::processConsoleDevice().outputIsTerminal() &&
                                                platform::localeCharsetIsUtf8());
  const Outcome outcome = session.run(argv, places.nodeFolder, places.fd.value_or(kSocketNumber),
                                      o.seconds, [&](std::string_view got) { view.take(got); });
  view.finish();
  if (!outcome.startError.empty()) return fail(outcome.startError);
  std::cout.flush();
  std::cerr << summaryOf(
      o, outcome, view,
      writtenIn(places.nodeFolder, nodeBefore, snapshotOf(places.nodeFolder, true)),
      writtenIn(here, hereBefore, snapshotOf(here, false)), here.string());
  return outcome.status == 0 && outcome.signal == 0 && !outcome.killed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const std::string refused = parseOptions({argv + 1, argv + argc}, options);
  if (!refused.empty()) {
    std::cerr << "brivet-try: " << refused << "\n" << usageText();
    return 1;
  }
  if (options.help) std::cout << usageText();
  return options.help ? 0 : tryEntry(options);
}
