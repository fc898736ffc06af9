/*
 * Makes the node folder, opens the caller's connection for one style, and runs the door's command
 * while relaying its output. The constructor opens the descriptors and leaves a reason in error_
 * if it cannot; run then hands the caller's end to a Relay, starts the child and fills an Outcome
 * through the relay's callbacks. A descriptor member is -1 when this object holds nothing there,
 * which lets run and the destructor share closeIfOpen.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "launcher/line_posix.h"
#include "launcher/relay_posix.h"
#include "try/brivet_try.h"

namespace brivet_try {

namespace {

// Resets each descriptor to -1, so a second call on it closes nothing.
void closeIfOpen(std::initializer_list<int*> fds) {
  for (int* fd : fds) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// A fresh folder $TMPDIR/brivet-try-XXXXXX/nodeN (TMPDIR unset: /tmp); why not, or empty.
std::string makeNodeFolder(int node, std::string& folder) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // mkdtemp overwrites the X's in place, so pattern holds the real path afterwards.
  std::string pattern = base + "/brivet-try-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    return launcher::because("cannot make a folder in " + base);
  folder = pattern + "/node" + std::to_string(node);
  return ::mkdir(folder.c_str(), 0700) == 0 ? "" : launcher::because("cannot make " + folder);
}

}  // namespace

Session::Session(Style style, int node) : style_(style) {
  if (error_ = makeNodeFolder(node, nodeFolder_); !error_.empty()) return;
  if (style == Style::handle) {
    error_ = launcher::openSocketPair(caller_, door_);
  } else if (style == Style::pty) {
    error_ = launcher::openPty(caller_, door_);
  } else {
    const std::string path = style == Style::unixSocket ? nodeFolder_ + "/brivet-try.sock" : "";
    error_ = launcher::listenFor(path, listener_, port_);
    // Set only once listening succeeded, so the destructor unlinks no path this object failed to
    // open.
    if (error_.empty()) socketPath_ = path;
  }
}

Session::~Session() {
  closeIfOpen({&caller_, &door_, &listener_});
  if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
}

Outcome Session::run(const std::vector<std::string>& argv, int handle, int seconds,
                     const std::function<void(std::string_view)>& toCaller) {
  Outcome outcome;
  launcher::Relay relay;  // which closes what it reads
  launcher::Spawn spawn;
  spawn.argv = argv;
  spawn.cwd = nodeFolder_;
  spawn.terminal = style_ == Style::pty ? door_ : -1;
  if (style_ == Style::handle) spawn.passed = {{door_, handle}};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // Close-on-exec keeps the command from inheriting stray pipe ends; a stray write end would hold
  // back end of file.
  if (style_ != Style::pty && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)) {
    outcome.startError = launcher::because("cannot set up the command's handles");
  }
  if (style_ != Style::pty) {
    spawn.standard = {-1, out[1], err[1]};
    spawn.group = launcher::Group::own;
  }
  relay.read(out[0], [&](std::string_view bytes) { outcome.outBytes += bytes.size(); });
  relay.read(err[0], [&](std::string_view bytes) { outcome.errText += bytes; });
  if (outcome.startError.empty() && !relay.catchInterruptions()) {
    outcome.startError = launcher::because("pipe");
  }
  std::optional<launcher::Child> child;
  if (outcome.startError.empty()) child.emplace(spawn);
  // Until these copies are closed, the pipes cannot reach end of file when the door exits. This
  // comes before the error return, so a failed start closes them too.
  closeIfOpen({&door_, &out[1], &err[1]});  // the command has its own copies
  if (child && !child->started()) {
    outcome.startError = "cannot run " + argv.front() + ": " + child->error();
  }
  if (!outcome.startError.empty()) return outcome;

  // A pty as the strictest BBS relays it: at a busy BBS's pace, and only while the door runs.
  const int caller = std::exchange(caller_, -1);
  const bool pty = style_ == Style::pty;
  // caller_ is already -1 here: the relay closes this descriptor, and the destructor must not
  // close it again.
  relay.read(caller, toCaller, pty ? launcher::kBusyBbs : launcher::Pace{},
             pty ? &outcome.leftInPty : nullptr);
  relay.watch(listener_, [this, &relay, &outcome, &toCaller] {
    const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) return;
    outcome.connected = true;
    // The BBS takes its caller back when the door's connection ends.
    relay.read(accepted, toCaller);
    // Dropped first, because closeIfOpen sets listener_ to -1. Only one connection is accepted.
    relay.drop(listener_);
    closeIfOpen({&listener_});
  });
  outcome.exit = relay.untilEnd(*child, child->startedAt() + std::chrono::seconds(seconds),
                                std::chrono::seconds(2));
  // Measured to the exit itself, so the draining below adds nothing.
  outcome.took = outcome.exit.at - child->startedAt();
  // A signal counts only if the door was killed; one that ended by itself leaves 0.
  outcome.stoppedBy = outcome.exit.killed ? launcher::Relay::interruption() : 0;
  relay.drain();
  return outcome;
}

}  // namespace brivet_try
