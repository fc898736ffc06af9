#include "measure.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "children.h"
#include "lines.h"

namespace bench {

namespace {

enum class Writer { door, cat };
enum class LineKind { pty, socket };

constexpr int kUnthrottledWarmUps = 2;

const char* nameOf(Writer w) { return w == Writer::door ? "door" : "cat "; }

std::vector<std::string> sendFile(const fs::path& file) { return {"-P1", "-F" + file.string()}; }

Command doorCommand(const Setup& setup, const std::string& line,
                    const std::vector<std::string>& arguments, const std::string& err) {
  Command c{{setup.door.string()}, {"BRIVET_COM1=" + line}, setup.dir.string()};
  c.argv.insert(c.argv.end(), arguments.begin(), arguments.end());
  c.err = err;
  return c;
}

// Exactly what the door sends the caller with these arguments: the simulated line records it.
std::string doorReference(const Setup& setup, const std::vector<std::string>& arguments) {
  const fs::path out = setup.dir / "reference.bin";
  fs::remove(out);
  if (!runToEnd(doorCommand(setup, "sim:out=" + out.string(), arguments,
                            (setup.dir / "reference.err").string()))) {
    fail("the reference run on the simulated line failed");
  }
  return readWhole(out);
}

struct RunResult {
  double toLastByte = 0;
  double finished = 0;
  double cpu = 0;
  double csw = 0;
  bool exact = false;
  bool succeeded = false;
};

// One writer sends expected over a fresh line to a reader at rate (0: as fast as it goes).
// The door gets the line as BRIVET_COM1 with doorArguments; cat writes file into it.
RunResult runWriter(const Setup& setup, Writer writer, LineKind kind,
                    const std::vector<std::string>& doorArguments, const fs::path& file,
                    const std::string& expected, double rate, const std::string& what,
                    const fs::path* straceSummary = nullptr) {
  std::unique_ptr<Pty> pty;
  std::unique_ptr<SocketPair> pair;
  Command command;
  const std::string err = (setup.dir / "writer.err").string();
  if (kind == LineKind::pty) {
    pty = Pty::open();
    if (writer == Writer::door) {
      command = doorCommand(setup, pty->slavePath() + setup.lineOptions, doorArguments, err);
    } else {
      // cat writes to the slave through a descriptor of its own, as the door does.
      command = Command{{"cat", file.string()}, {}, setup.dir.string(), pty->slavePath(), err};
    }
  } else {
    pair = SocketPair::local();
    if (writer == Writer::door) {
      command = doorCommand(setup, "fd:" + std::to_string(kLentDescriptor) + setup.lineOptions,
                            doorArguments, err);
      command.lend = pair->writer();
    } else {
      command = Command{{"cat", file.string()}, {}, setup.dir.string()};
      command.err = err;
      command.outFd = pair->writer();
    }
  }
  if (straceSummary != nullptr) command = underStrace(command, *straceSummary);
  Child child(command);
  if (pair) pair->closeWriterEnd();
  std::vector<Stream> streams(1);
  streams[0].fd = pty ? pty->master() : pair->reader();
  streams[0].expected = &expected;
  streams[0].rate = rate;
  streams[0].writer = &child;
  deliverAll(streams, what);
  const Stream& s = streams[0];
  return {s.toLastByte(),          s.finished(), child.cpuSeconds(),
          child.contextSwitches(), s.exact(),    child.succeeded()};
}

void record(WriterRuns& into, const RunResult& r, double rate) {
  const double kb = static_cast<double>(into.bytes) / 1024.0;
  into.ratio.push_back(rate > 0 ? r.toLastByte / (static_cast<double>(into.bytes) / rate) : 0);
  into.cswPerKb.push_back(r.csw / kb);
  into.cpuMs.push_back(r.cpu * 1000.0);
  into.finishedMs.push_back(r.finished * 1000.0);
  into.runs += 1;
  into.exact += r.exact && r.succeeded ? 1 : 0;
}

void progress(const std::string& label, int run, int runs, Writer w, const RunResult& r) {
  char line[256];
  std::snprintf(line, sizeof line,
                "%s run %d/%d: %s %.3f s to the last byte, %.3f s finished, %.1f ms cpu, "
                "%.0f context switches%s",
                label.c_str(), run, runs, nameOf(w), r.toLastByte, r.finished, r.cpu * 1000.0,
                r.csw, r.exact && r.succeeded ? "" : ", NOT EXACT");
  note(line);
}

// What each writer must deliver of file: the door frames it, cat sends it as it is. The sizes
// go into pair for the per-KB figures.
struct Expected {
  std::string door;
  std::string cat;
  [[nodiscard]] const std::string& of(Writer w) const { return w == Writer::door ? door : cat; }
};

Expected expectedFor(const Setup& setup, const fs::path& file, Pair& pair) {
  Expected expected{doorReference(setup, sendFile(file)), readWhole(file)};
  pair.door.bytes = expected.door.size();
  pair.cat.bytes = expected.cat.size();
  return expected;
}

Pair measureOn(const Setup& setup, LineKind kind, const fs::path& file, double rate, int runs,
               const std::string& label) {
  Pair pair;
  const Expected expected = expectedFor(setup, file, pair);
  // A run that lasts milliseconds is as long as the first one's cold caches and idle cores cost:
  // a few unrecorded runs of each writer come first.
  const int warmUps = rate > 0 ? 0 : kUnthrottledWarmUps;
  for (int run = 1 - warmUps; run <= runs; ++run) {
    for (const Writer w : {Writer::door, Writer::cat}) {
      const bool door = w == Writer::door;
      const RunResult r =
          runWriter(setup, w, kind, sendFile(file), file, expected.of(w), rate, label);
      if (run < 1) continue;
      record(door ? pair.door : pair.cat, r, rate);
      progress(label, run, runs, w, r);
    }
  }
  return pair;
}

// Room for descriptors: three for each node (master, slave, the child's pidfd), and some over.
int nodesTheLimitsAllow(int wanted, std::string& why) {
  int allowed = wanted;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    const rlim_t needed = static_cast<rlim_t>(wanted) * 3 + 64;
    if (files.rlim_cur < needed) {
      files.rlim_cur = std::min(needed, files.rlim_max);
      ::setrlimit(RLIMIT_NOFILE, &files);
      ::getrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur < needed) {
      allowed = std::max(0, static_cast<int>((files.rlim_cur - 64) / 3));
      why = "open files limited to " + std::to_string(files.rlim_cur);
    }
  }
  std::ifstream maxFile("/proc/sys/kernel/pty/max");
  std::ifstream nrFile("/proc/sys/kernel/pty/nr");
  long ptyMax = 0;
  long ptyInUse = 0;
  if (maxFile >> ptyMax && nrFile >> ptyInUse) {
    // Leave a few for the machine's own terminals.
    const long free = ptyMax - ptyInUse - 16;
    if (free < allowed) {
      allowed = static_cast<int>(std::max(0L, free));
      why = "pseudo-terminals limited to " + std::to_string(ptyMax) + " (" +
            std::to_string(ptyInUse) + " in use; /proc/sys/kernel/pty/max)";
    }
  }
  return allowed;
}

}  // namespace

Pair measurePty(const Setup& setup, const fs::path& file, double rate, int runs,
                const std::string& label) {
  return measureOn(setup, LineKind::pty, file, rate, runs, label);
}

Pair measureSocket(const Setup& setup, const fs::path& file, int runs, const std::string& label) {
  return measureOn(setup, LineKind::socket, file, 0, runs, label);
}

Pair measureSyscalls(const Setup& setup, const fs::path& file, double rate, int runs,
                     const std::string& label) {
  Pair pair;
  const Expected expected = expectedFor(setup, file, pair);
  const fs::path summary = setup.dir / "strace.txt";
  for (int run = 1; run <= runs; ++run) {
    for (const Writer w : {Writer::door, Writer::cat}) {
      const bool door = w == Writer::door;
      WriterRuns& into = door ? pair.door : pair.cat;
      const RunResult r = runWriter(setup, w, LineKind::pty, sendFile(file), file, expected.of(w),
                                    rate, label, &summary);
      record(into, r, rate);
      const double calls = straceCalls(summary);
      into.callsPerKb.push_back(calls / (static_cast<double>(into.bytes) / 1024.0));
      note(label + " run " + std::to_string(run) + "/" + std::to_string(runs) + ": " + nameOf(w) +
           " " + std::to_string(static_cast<long>(calls)) + " system calls" +
           (r.exact && r.succeeded ? "" : ", NOT EXACT"));
    }
  }
  return pair;
}

Nodes measureNodes(const Setup& setup, int nodes, std::size_t bytesEach, double rate) {
  Nodes result;
  result.wanted = nodes;
  result.bytesEach = bytesEach;
  nodes = nodesTheLimitsAllow(nodes, result.limitNote);
  std::vector<fs::path> files;
  std::vector<std::string> doorBytes;
  std::vector<std::string> catBytes;
  for (int i = 0; i < nodes; ++i) {
    files.push_back(setup.dir / ("node-" + std::to_string(i) + ".txt"));
    writeWhole(files.back(), makeText(bytesEach, 7000U + static_cast<std::uint32_t>(i)));
    doorBytes.push_back(doorReference(setup, sendFile(files.back())));
    catBytes.push_back(readWhole(files.back()));
  }
  for (const Writer w : {Writer::door, Writer::cat}) {
    const bool door = w == Writer::door;
    std::vector<std::unique_ptr<Pty>> ptys;
    for (int i = 0; i < nodes; ++i) {
      std::unique_ptr<Pty> pty = Pty::tryOpen();
      if (!pty) {
        nodes = i;
        result.limitNote = "no more pseudo-terminals after " + std::to_string(i);
        break;
      }
      ptys.push_back(std::move(pty));
    }
    std::vector<std::unique_ptr<Child>> children;
    std::vector<Stream> streams(static_cast<std::size_t>(nodes));
    for (std::size_t i = 0; i < streams.size(); ++i) {
      const std::string err = (setup.dir / ("node-" + std::to_string(i) + ".err")).string();
      Command command =
          door ? doorCommand(setup, ptys[i]->slavePath() + setup.lineOptions, sendFile(files[i]),
                             err)
               : Command{
                     {"cat", files[i].string()}, {}, setup.dir.string(), ptys[i]->slavePath(), err};
      children.push_back(std::make_unique<Child>(command));
      streams[i].fd = ptys[i]->master();
      streams[i].expected = door ? &doorBytes[i] : &catBytes[i];
      streams[i].rate = rate;
      streams[i].writer = children.back().get();
    }
    deliverAll(streams, std::to_string(nodes) + " nodes (" + nameOf(w) + ")");
    double cpu = 0;
    int exact = 0;
    Clock::time_point first = Clock::time_point::max();
    Clock::time_point last = Clock::time_point::min();
    for (std::size_t i = 0; i < streams.size(); ++i) {
      cpu += children[i]->cpuSeconds();
      exact += streams[i].exact() && children[i]->succeeded() ? 1 : 0;
      first = std::min(first, children[i]->started());
      last = std::max({last, children[i]->ended(), streams[i].lastByte});
    }
    const double wall = secondsOf(last - first);
    (door ? result.doorCpu : result.catCpu) = cpu;
    (door ? result.doorWall : result.catWall) = wall;
    (door ? result.doorExact : result.catExact) = exact;
    char line[160];
    std::snprintf(line, sizeof line, "%d nodes: %s %.3f s cpu over %.2f s, %d exact", nodes,
                  nameOf(w), cpu, wall, exact);
    note(line);
  }
  result.nodes = nodes;
  return result;
}

std::vector<std::string> carrierFaults() {
  return {"pty closed",
          "socket pair closed",
          "TCP connection reset",
          "connection back (tcp:) reset",
          "SIGHUP",
          "SIGTERM"};
}

std::map<std::string, CarrierLoss> measureCarrierLoss(const Setup& setup, const fs::path& file,
                                                      int runs) {
  std::map<std::string, CarrierLoss> result;
  // The fault lands anywhere in whatever wait the writer is in, not in step with its clock.
  std::mt19937 random(1954);
  std::uniform_int_distribution<int> jitter(0, 50'000);
  const std::string err = (setup.dir / "carrier.err").string();
  for (const std::string& fault : carrierFaults()) {
    CarrierLoss& loss = result[fault];
    const bool onSocket = fault.find("socket") != std::string::npos;
    const bool back = fault.find("tcp:") != std::string::npos;
    const bool onTcp = back || fault.find("TCP") != std::string::npos;
    for (int run = 0; run < runs; ++run) {
      for (const Writer w : {Writer::door, Writer::cat}) {
        const bool door = w == Writer::door;
        std::unique_ptr<Pty> pty;
        std::unique_ptr<SocketPair> pair;
        std::unique_ptr<Listener> listener;
        Command command;
        if (back && door) {
          // The door connects to the BBS; cat, which cannot, writes into a TCP connection.
          listener = Listener::tcp();
          command = doorCommand(
              setup, "tcp:127.0.0.1:" + std::to_string(listener->port()) + setup.lineOptions,
              sendFile(file), err);
        } else if (onSocket || onTcp) {
          pair = onTcp ? SocketPair::tcp() : SocketPair::local();
          if (door) {
            command =
                doorCommand(setup, "fd:" + std::to_string(kLentDescriptor) + setup.lineOptions,
                            sendFile(file), err);
            command.lend = pair->writer();
          } else {
            command = Command{{"cat", file.string()}, {}, setup.dir.string()};
            command.err = err;
            command.outFd = pair->writer();
          }
        } else {
          pty = Pty::open();
          command =
              door ? doorCommand(setup, pty->slavePath() + setup.lineOptions, sendFile(file), err)
                   : Command{{"cat", file.string()}, {}, setup.dir.string(), pty->slavePath(), err};
        }
        Child child(command);
        if (listener) pair = listener->accept(5000);
        if (pair) pair->closeWriterEnd();
        // By now the writer has filled the line and waits for room.
        std::this_thread::sleep_for(std::chrono::microseconds(40'000 + jitter(random)));
        pollfd early{child.exitFd(), POLLIN, 0};
        if (::poll(&early, 1, 0) > 0) fail(fault + ": the writer ended before the fault");
        const Clock::time_point at = Clock::now();
        if (fault == "SIGHUP") {
          ::kill(child.pid(), SIGHUP);
        } else if (fault == "SIGTERM") {
          ::kill(child.pid(), SIGTERM);
        } else if (pty) {
          pty->close();
        } else {
          pair->closeReader(onTcp);
        }
        pollfd ended{child.exitFd(), POLLIN, 0};
        int ready = 0;
        do {
          ready = ::poll(&ended, 1, 10'000);
        } while (ready < 0 && errno == EINTR);
        const Clock::time_point noticed = Clock::now();
        if (ready == 0) fail(fault + ": the writer was still there 10 s after the fault");
        child.reap();
        const double ms = secondsOf(noticed - at) * 1000.0;
        (door ? loss.doorMs : loss.catMs).push_back(ms);
        if (door && child.exitStatus() == 100) ++loss.doorRight;
      }
    }
    char line[160];
    std::snprintf(line, sizeof line, "carrier loss, %s: door p95 %.2f ms, cat p95 %.2f ms",
                  fault.c_str(), percentile(loss.doorMs, 95), percentile(loss.catMs, 95));
    note(line);
  }
  return result;
}

PortStartup measurePortStartup(const Setup& setup, int runs) {
  PortStartup result;
  const std::vector<std::string> port{"-P1", "-THello"};
  const std::vector<std::string> local{"-P0", "-THello"};
  const std::string expected = doorReference(setup, port);
  // -P0 is started and its end seen exactly as -P1's, with the same line lent and read, which it
  // leaves alone: only what the port costs differs between the two.
  for (int i = -10; i < runs; ++i) {  // the first ten warm the page cache and the loader's files
    const RunResult r = runWriter(setup, Writer::door, LineKind::socket, port, {}, expected, 0,
                                  "-P1 on a socket pair");
    const RunResult l = runWriter(setup, Writer::door, LineKind::socket, local, {}, {}, 0,
                                  "-P0 beside a socket pair");
    if (!l.succeeded || !l.exact) fail("-P0 -THello failed or sent to the line");
    if (i < 0) continue;
    result.portMs.push_back(r.finished * 1000.0);
    result.localMs.push_back(l.finished * 1000.0);
    result.exact += r.exact && r.succeeded ? 1 : 0;
  }
  return result;
}

Startup measureStartup(const Setup& setup, int runs) {
  const Command door{{setup.door.string(), "-P0", "-THello"}, {}, setup.dir.string()};
  // The trivial program prints exactly what the door prints, checked here once.
  Command capture = door;
  capture.out = (setup.dir / "door.out").string();
  runToEnd(capture);
  const std::string text = readWhole(capture.out);
  const Command hello{{setup.hello.string(), text}, {}, setup.dir.string()};
  capture = hello;
  capture.out = (setup.dir / "hello.out").string();
  runToEnd(capture);
  if (readWhole(capture.out) != text) fail("the trivial program does not print the door's bytes");

  Startup result;
  // Each run goes through the launcher, which reports the wall time and ru_maxrss it saw.
  const std::string report = (setup.dir / "launch.out").string();
  auto once = [&](const Command& command, std::vector<double>* wall, std::vector<double>* peak) {
    Command launched = command;
    launched.argv.insert(launched.argv.begin(), setup.launch.string());
    launched.out = report;
    if (!runToEnd(launched)) fail(command.argv[0] + " failed");
    long long nanoseconds = 0;
    long kilobytes = 0;
    if (std::sscanf(readWhole(report).c_str(), "%lld %ld", &nanoseconds, &kilobytes) != 2) {
      fail("the launcher reported nothing");
    }
    if (wall != nullptr) wall->push_back(static_cast<double>(nanoseconds) / 1e6);
    if (peak != nullptr) peak->push_back(static_cast<double>(kilobytes));
  };
  for (int i = 0; i < 10; ++i) {  // warm the page cache and the dynamic loader's files
    once(door, nullptr, nullptr);
    once(hello, nullptr, nullptr);
  }
  for (int i = 0; i < runs; ++i) {
    once(door, &result.doorMs, &result.doorPeakKb);
    once(hello, &result.helloMs, &result.helloPeakKb);
  }
  return result;
}

namespace {

// Reads from fd (non-blocking) until got ends with want, for at most 10 s.
void readUntil(int fd, std::string& got, const std::string& want, const std::string& what) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  char buffer[4096];
  while (!got.ends_with(want)) {
    pollfd p{fd, POLLIN, 0};
    if (Clock::now() > deadline) fail(what + ": nothing more came for 10 s");
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    if (n == 0) fail(what + ": the line ended early");
  }
}

}  // namespace

Latency measureLatency(const Setup& setup, int lines) {
  const fs::path empty = setup.dir / "empty.txt";
  writeWhole(empty, "");
  const std::string closing = "\x1B[0;37m\b\b\b\b\b\b\b\b\r\n\n";
  const std::string framed = doorReference(setup, {"-P1", "-F" + empty.string()});
  if (!framed.ends_with(closing)) fail("the door's closing sequence is not what it was");
  const std::string opening = framed.substr(0, framed.size() - closing.size());

  const fs::path fifo = setup.dir / "slow.fifo";
  fs::remove(fifo);
  if (::mkfifo(fifo.c_str(), 0600) != 0) fail("cannot make a FIFO");
  const auto pair = SocketPair::local();
  Command command =
      doorCommand(setup, "fd:" + std::to_string(kLentDescriptor) + setup.lineOptions,
                  {"-P1", "-F" + fifo.string()}, (setup.dir / "latency.err").string());
  command.lend = pair->writer();
  Child child(command);
  pair->closeWriterEnd();
  // Blocks until the door has opened its end, which it does without waiting for a writer.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  if (writer < 0) fail("cannot open the FIFO");
  std::string got;
  std::string expected = opening;
  readUntil(pair->reader(), got, opening, "latency, the opening");

  // Pauses of up to 40 ms, so that lines come both while the last one's bytes are on their way
  // (and the door gathers) and after a quiet while.
  std::mt19937 random(1954);
  std::uniform_int_distribution<int> pause(0, 40'000);
  Latency result;
  for (int i = 0; i < lines; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    const std::string line = "line " + std::to_string(i) + " of a text that comes slowly";
    const std::string text = line + "\n";
    const Clock::time_point at = Clock::now();
    if (::write(writer, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      fail("cannot write the FIFO");
    }
    expected += line + "\r\n";
    readUntil(pair->reader(), got, line + "\r\n", "latency, a line");
    result.ms.push_back(secondsOf(Clock::now() - at) * 1000.0);
  }
  ::close(writer);
  expected += closing;
  readUntil(pair->reader(), got, closing, "latency, the closing");
  pollfd ended{child.exitFd(), POLLIN, 0};
  (void)::poll(&ended, 1, 10'000);
  child.reap();
  result.exact = got == expected && child.exitStatus() == 0;
  return result;
}

}  // namespace bench
