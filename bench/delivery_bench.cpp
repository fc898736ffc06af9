// Delivery to a caller through a pseudo-terminal, read at a modem's pace and as fast as it
// goes, beside cat writing the same file into the same kind of line; and start-up of a local
// run beside a trivial C program. Prints a Markdown table; with --readme PATH the table also
// replaces what stands between the benchmark markers in that file.
//
// Run on demand, never as a test: every figure depends on what else the machine is doing.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kBeginMarker = "<!-- benchmark-table:begin -->";
constexpr const char* kEndMarker = "<!-- benchmark-table:end -->";

// Line rates as a modem delivers them: 10 bits on the wire for each byte.
constexpr double kSlowRate = 960.0;
constexpr double kFastRate = 11520.0;
// The paced reader wakes every tick and may take what the line carried since the last one; a
// line left idle keeps at most two ticks of unused capacity, as a real line keeps none.
constexpr auto kTick = std::chrono::milliseconds(10);
constexpr double kBucketTicks = 2.0;
constexpr std::size_t kBigFileBytes = 1U << 20;
// A run that moves no byte for this long has failed.
constexpr auto kStallLimit = std::chrono::seconds(30);

// Targets.
constexpr double kPacedLimit = 1.03;
constexpr double kSlowCpuLimit = 0.02;
constexpr double kUnthrottledLimit = 2.0;
constexpr double kStartupLimit = 1.5;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "brivet_delivery_bench: %s\n", why.c_str());
  std::exit(2);
}

[[noreturn]] void failErrno(const std::string& what) { fail(what + ": " + std::strerror(errno)); }

double secondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double secondsOf(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeWhole(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) fail("cannot write " + path.string());
}

// A temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "brivet-bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) failErrno("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A fresh pseudo-terminal for each run, so nothing is left over from the one before. The
// benchmark holds the master and keeps one slave descriptor open, so the line never hangs up
// while the door or cat opens and closes its own. The slave is raw: cat's bytes go out as they
// are, as the door's do.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) failErrno("pty");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) failErrno("ptsname");
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) failErrno(slavePath_);
    termios raw{};
    if (::tcgetattr(slave_, &raw) != 0) failErrno("tcgetattr");
    ::cfmakeraw(&raw);
    if (::tcsetattr(slave_, TCSANOW, &raw) != 0) failErrno("tcsetattr");
    if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) failErrno("fcntl");
  }
  ~Pty() {
    ::close(slave_);
    ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  [[nodiscard]] int master() const { return master_; }
  [[nodiscard]] const std::string& slavePath() const { return slavePath_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

struct Command {
  std::vector<std::string> argv;
  std::vector<std::string> env;  // added to this process's environment less its BRIVET_ entries
  std::string cwd;
  std::string out = "/dev/null";
  std::string err = "/dev/null";
};

class Child {
 public:
  explicit Child(const Command& command) {
    std::vector<char*> argv;
    std::vector<std::string> argvText = command.argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "BRIVET_", 7) != 0) envText.emplace_back(*e);
    }
    envText.insert(envText.end(), command.env.begin(), command.env.end());
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, command.out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, command.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str());
    started_ = Clock::now();
    const int error = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) fail("cannot start " + command.argv[0] + ": " + std::strerror(error));
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) failErrno("pidfd_open");
  }
  ~Child() {
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      reap();
    }
    ::close(pidfd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The descriptor that becomes readable when the process has ended; -1 once it is reaped.
  [[nodiscard]] int exitFd() const { return exited_ ? -1 : pidfd_; }
  void reap() {
    if (exited_) return;
    int status = 0;
    pid_t got = -1;
    do {
      got = ::wait4(pid_, &status, 0, &usage_);
    } while (got < 0 && errno == EINTR);
    ended_ = Clock::now();
    exited_ = true;
    status_ = status;
  }
  [[nodiscard]] bool exited() const { return exited_; }
  [[nodiscard]] bool succeeded() const { return WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }
  [[nodiscard]] Clock::time_point started() const { return started_; }
  [[nodiscard]] double wallSeconds() const { return secondsOf(ended_ - started_); }
  [[nodiscard]] double cpuSeconds() const {
    return secondsOf(usage_.ru_utime) + secondsOf(usage_.ru_stime);
  }
  [[nodiscard]] long peakKilobytes() const { return usage_.ru_maxrss; }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool exited_ = false;
  int status_ = 0;
  rusage usage_{};
  Clock::time_point started_;
  Clock::time_point ended_;
};

// What one run through a pty measured.
struct Delivery {
  double toLastByte = 0;  // seconds from the start until the reader had the last byte
  double wall = 0;        // the writer's own run time
  double cpu = 0;         // the writer's user + system time
};

// Reads everything from the master until expected has arrived and the writer has ended. rate
// 0 reads as fast as it can; otherwise the reader takes at most rate bytes a second, a tick at
// a time, against the monotonic clock.
Delivery deliver(const Pty& pty, Child& child, const std::string& expected, double rate,
                 const std::string& what) {
  std::string got;
  got.reserve(expected.size());
  std::vector<char> buffer(1U << 16);
  const Clock::time_point start = child.started();
  Clock::time_point lastByte = start;
  Clock::time_point lastProgress = start;
  double tokens = 0;
  Clock::time_point tokensAt = start;
  Clock::time_point nextTick = start + kTick;

  // Reads at most limit bytes of what the master has now, and says how many.
  auto readAvailable = [&](std::size_t limit) {
    std::size_t taken = 0;
    while (taken < limit) {
      const std::size_t want = std::min(limit - taken, buffer.size());
      const ssize_t n = ::read(pty.master(), buffer.data(), want);
      if (n > 0) {
        got.append(buffer.data(), static_cast<std::size_t>(n));
        taken += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    if (taken > 0) {
      lastProgress = Clock::now();
      if (got.size() >= expected.size()) lastByte = lastProgress;
    }
    return taken;
  };

  while (got.size() < expected.size() || !child.exited()) {
    const Clock::time_point now = Clock::now();
    if (now - lastProgress > kStallLimit) {
      fail(what + ": stalled after " + std::to_string(got.size()) + " of " +
           std::to_string(expected.size()) + " bytes");
    }
    pollfd fds[2] = {{child.exitFd(), POLLIN, 0}, {-1, POLLIN, 0}};
    timespec wait{1, 0};
    if (rate <= 0) {
      fds[1].fd = got.size() < expected.size() ? pty.master() : -1;
    } else if (nextTick > now) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(nextTick - now);
      wait = {static_cast<time_t>(left.count() / 1'000'000'000),
              static_cast<long>(left.count() % 1'000'000'000)};
    } else {
      wait = {0, 0};
    }
    if (::ppoll(fds, 2, &wait, nullptr) < 0 && errno != EINTR) failErrno("ppoll");
    if ((fds[0].revents & POLLIN) != 0) child.reap();
    if (rate <= 0) {
      if ((fds[1].revents & POLLIN) != 0) readAvailable(expected.size() + buffer.size());
      continue;
    }
    const Clock::time_point tick = Clock::now();
    if (tick < nextTick) continue;  // woken by the writer's end
    tokens = std::min(tokens + rate * secondsOf(tick - tokensAt),
                      rate * kBucketTicks * secondsOf(kTick));
    tokensAt = tick;
    const auto allowed = static_cast<std::size_t>(tokens);
    tokens -= static_cast<double>(readAvailable(allowed));
    while (nextTick <= tick) nextTick += kTick;
  }
  readAvailable(buffer.size());  // anything past the expected end is a fault too
  if (got != expected) {
    fail(what + ": the reader got " + std::to_string(got.size()) + " bytes, not the " +
         std::to_string(expected.size()) + " expected, or not the same bytes");
  }
  if (!child.succeeded()) fail(what + ": the writer did not exit with status 0");
  return {secondsOf(lastByte - start), child.wallSeconds(), child.cpuSeconds()};
}

struct Setup {
  fs::path door;
  std::string lineOptions;
  fs::path hello;
  fs::path launch;
  fs::path dir;
};

Command doorOnLine(const Setup& setup, const std::string& line, const fs::path& file) {
  return {{setup.door.string(), "-P1", "-F" + file.string()},
          {"BRIVET_COM1=" + line},
          setup.dir.string(),
          "/dev/null",
          (setup.dir / "door.err").string()};
}

// Exactly what the door sends the caller for file: the simulated line records it.
std::string doorReference(const Setup& setup, const fs::path& file) {
  const fs::path out = setup.dir / "reference.bin";
  fs::remove(out);
  {
    Child child(doorOnLine(setup, "sim:out=" + out.string(), file));
    child.reap();
    if (!child.succeeded()) fail("the reference run on the simulated line failed");
  }
  return readWhole(out);
}

struct Paced {
  std::vector<double> ratio;  // time to the last byte over bytes / rate
  std::vector<double> cpuShare;
  std::vector<double> wall;
  std::vector<double> toLastByte;
};

struct PacedPair {
  Paced door;
  Paced cat;
  std::size_t doorBytes = 0;
  std::size_t catBytes = 0;
};

void record(Paced& into, const Delivery& d, std::size_t bytes, double rate) {
  into.toLastByte.push_back(d.toLastByte);
  into.ratio.push_back(rate > 0 ? d.toLastByte / (static_cast<double>(bytes) / rate) : 0);
  into.wall.push_back(d.wall);
  into.cpuShare.push_back(d.wall > 0 ? d.cpu / d.wall : 0);
}

// Door and cat runs take turns, so a change in the machine's load falls on both alike.
PacedPair measureLine(const Setup& setup, const fs::path& file, double rate, int runs,
                      const std::string& label) {
  PacedPair pair;
  const std::string doorBytes = doorReference(setup, file);
  const std::string catBytes = readWhole(file);
  pair.doorBytes = doorBytes.size();
  pair.catBytes = catBytes.size();
  for (int run = 1; run <= runs; ++run) {
    {
      const Pty pty;
      Child door(doorOnLine(setup, pty.slavePath() + setup.lineOptions, file));
      const Delivery d = deliver(pty, door, doorBytes, rate, label + " (door)");
      record(pair.door, d, doorBytes.size(), rate);
      std::fprintf(stderr, "%s run %d/%d: door %.3f s to the last byte, %.3f s wall, %.4f s cpu\n",
                   label.c_str(), run, runs, d.toLastByte, d.wall, d.cpu);
    }
    {
      const Pty pty;
      // cat writes to the slave through a descriptor of its own, as the door does.
      Child cat(Command{{"cat", file.string()}, {}, setup.dir.string(), pty.slavePath()});
      const Delivery d = deliver(pty, cat, catBytes, rate, label + " (cat)");
      record(pair.cat, d, catBytes.size(), rate);
      std::fprintf(stderr, "%s run %d/%d: cat  %.3f s to the last byte, %.3f s wall, %.4f s cpu\n",
                   label.c_str(), run, runs, d.toLastByte, d.wall, d.cpu);
    }
  }
  return pair;
}

struct Startup {
  std::vector<double> doorWall;
  std::vector<double> helloWall;
  std::vector<double> doorPeakKb;
  std::vector<double> helloPeakKb;
};

Startup measureStartup(const Setup& setup, int runs) {
  const Command door{{setup.door.string(), "-P0", "-THello"}, {}, setup.dir.string()};
  // The trivial program prints exactly what the door prints, checked here once.
  Command capture = door;
  capture.out = (setup.dir / "door.out").string();
  {
    Child child(capture);
    child.reap();
  }
  const std::string text = readWhole(capture.out);
  const Command hello{{setup.hello.string(), text}, {}, setup.dir.string()};
  capture = hello;
  capture.out = (setup.dir / "hello.out").string();
  {
    Child child(capture);
    child.reap();
  }
  if (readWhole(capture.out) != text) fail("the trivial program does not print the door's bytes");

  Startup result;
  // Each run goes through the launcher, which reports the wall time and ru_maxrss it saw.
  const std::string report = (setup.dir / "launch.out").string();
  auto once = [&](const Command& command, std::vector<double>* wall, std::vector<double>* peak) {
    Command launched = command;
    launched.argv.insert(launched.argv.begin(), setup.launch.string());
    launched.out = report;
    {
      Child child(launched);
      child.reap();
      if (!child.succeeded()) fail(command.argv[0] + " failed");
    }
    long long nanoseconds = 0;
    long kilobytes = 0;
    if (std::sscanf(readWhole(report).c_str(), "%lld %ld", &nanoseconds, &kilobytes) != 2) {
      fail("the launcher reported nothing");
    }
    if (wall != nullptr) wall->push_back(static_cast<double>(nanoseconds) / 1e9);
    if (peak != nullptr) peak->push_back(static_cast<double>(kilobytes));
  };
  for (int i = 0; i < 10; ++i) {  // warm the page cache and the dynamic loader's files
    once(door, nullptr, nullptr);
    once(hello, nullptr, nullptr);
  }
  for (int i = 0; i < runs; ++i) {
    once(door, &result.doorWall, &result.doorPeakKb);
    once(hello, &result.helloWall, &result.helloPeakKb);
  }
  return result;
}

// About a megabyte of plain text in DOS lines of 20 to 78 characters, the same every run.
std::string makeBigText() {
  static constexpr const char* kWords[] = {
      "the",    "caller", "line",   "modem", "board", "sysop",  "message",  "door",    "file",
      "screen", "node",   "echo",   "mail",  "area",  "upload", "zmodem",   "carrier", "baud",
      "night",  "menu",   "region", "net",   "user",  "time",   "bulletin", "news",    "packet"};
  std::string text;
  text.reserve(kBigFileBytes + 128);
  std::uint32_t seed = 1954;
  auto next = [&seed] {
    seed = seed * 1103515245U + 12345U;
    return (seed >> 16) & 0x7FFF;
  };
  while (text.size() < kBigFileBytes) {
    const std::size_t width = 20 + next() % 59;
    std::string line;
    while (line.size() < width) {
      if (!line.empty()) line += ' ';
      line += kWords[next() % std::size(kWords)];
    }
    line.resize(width);
    text += line;
    text += "\r\n";
  }
  return text;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string percent(double share) { return fixed(share * 100.0, 2) + " %"; }

std::string millis(double seconds) { return fixed(seconds * 1000.0, 2) + " ms"; }

std::string megabytes(double kilobytes) { return fixed(kilobytes / 1024.0, 2) + " MiB"; }

std::string verdict(bool met) { return met ? "met" : "**missed**"; }

std::string withThousands(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

struct Options {
  int runs = 3;
  int bigRuns = 3;
  int startupRuns = 201;
  // Which parts to run: the screen paced, the big file paced, unthrottled, start-up.
  bool paced = true;
  bool big = true;
  bool unthrottled = true;
  bool startup = true;
  std::string readme;
  fs::path door = BRIVET_BINARY;
  std::string lineOptions;  // appended to the pty's BRIVET_COM1 setting, e.g. ",size=8192"
  fs::path screen = fs::path(BRIVET_SOURCE_DIR) / "examples" / "files.ans";
};

Options parseOptions(int argc, char** argv) {
  Options options;
  auto number = [&](int& i) {
    if (i + 1 >= argc) fail(std::string(argv[i]) + " needs a number");
    const int n = std::atoi(argv[++i]);
    if (n < 1) fail(std::string(argv[i - 1]) + " needs a number of at least 1");
    return n;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs") {
      options.runs = number(i);
    } else if (arg == "--big-runs") {
      options.bigRuns = number(i);
    } else if (arg == "--startup-runs") {
      options.startupRuns = number(i);
    } else if (arg == "--no-big") {
      options.big = false;
    } else if (arg == "--only" && i + 1 < argc) {
      const std::string parts = std::string(",") + argv[++i] + ",";
      auto wanted = [&](const char* part) {
        return parts.find(std::string(",") + part + ",") != std::string::npos;
      };
      options.paced = wanted("paced");
      options.big = wanted("big");
      options.unthrottled = wanted("unthrottled");
      options.startup = wanted("startup");
    } else if (arg == "--line-options" && i + 1 < argc) {
      options.lineOptions = std::string(",") + argv[++i];
    } else if (arg == "--door" && i + 1 < argc) {
      options.door = fs::absolute(argv[++i]);
    } else if (arg == "--readme" && i + 1 < argc) {
      options.readme = argv[++i];
    } else {
      fail(
          "usage: brivet_delivery_bench [--runs N] [--big-runs N] [--startup-runs N] [--no-big] "
          "[--only paced,big,unthrottled,startup] [--door PATH] [--line-options OPTIONS] "
          "[--readme README.md]");
    }
  }
  return options;
}

void putIntoReadme(const std::string& path, const std::string& table) {
  std::string text = readWhole(path);
  const auto begin = text.find(kBeginMarker);
  const auto end = text.find(kEndMarker);
  if (begin == std::string::npos || end == std::string::npos || end < begin) {
    fail(path + " has no " + kBeginMarker + " ... " + kEndMarker + " markers");
  }
  const std::size_t from = begin + std::strlen(kBeginMarker);
  text.replace(from, end - from, "\n" + table);
  writeWhole(path, text);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  const TempDir temp;
  const Setup setup{options.door, options.lineOptions, BRIVET_HELLO, BRIVET_LAUNCH, temp.path()};
  const fs::path screen = temp.path() / options.screen.filename();
  fs::copy_file(options.screen, screen);
  const fs::path big = temp.path() / "big.txt";
  writeWhole(big, makeBigText());
  double load[1] = {0};
  ::getloadavg(load, 1);
  const double loadBefore = load[0];

  const std::string screenName = options.screen.filename().string();
  std::optional<PacedPair> slow;
  std::optional<PacedPair> fast;
  std::optional<PacedPair> bigFast;
  std::optional<PacedPair> flat;
  std::optional<Startup> startup;
  if (options.paced) {
    slow = measureLine(setup, screen, kSlowRate, options.runs, screenName + " at 960 B/s");
    fast = measureLine(setup, screen, kFastRate, options.runs, screenName + " at 11,520 B/s");
  }
  if (options.big) {
    bigFast = measureLine(setup, big, kFastRate, options.bigRuns, "1 MiB text at 11,520 B/s");
  }
  const int unthrottledRuns = std::max(options.runs, 5);
  if (options.unthrottled) {
    flat = measureLine(setup, big, 0, unthrottledRuns, "1 MiB text unthrottled");
  }
  if (options.startup) startup = measureStartup(setup, options.startupRuns);
  ::getloadavg(load, 1);
  const double loadAfter = load[0];

  std::ostringstream t;
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
  t << "Measured " << date << " on " << ::sysconf(_SC_NPROCESSORS_ONLN) << " cores (load average "
    << fixed(loadBefore, 2) << " before, " << fixed(loadAfter, 2) << " after), build type "
    << (std::strlen(BRIVET_BUILD_TYPE) > 0 ? BRIVET_BUILD_TYPE : "none");
  if (!options.lineOptions.empty()) t << ", line options `" << options.lineOptions.substr(1) << "`";
  std::vector<std::string> counts;
  if (slow) counts.push_back(std::to_string(options.runs) + " runs of the screen at each rate");
  if (bigFast) counts.push_back(std::to_string(options.bigRuns) + " of the 1 MiB file paced");
  if (flat) counts.push_back(std::to_string(unthrottledRuns) + " unthrottled");
  if (startup) counts.push_back(std::to_string(options.startupRuns) + " start-ups");
  t << ". Medians of ";
  for (std::size_t i = 0; i < counts.size(); ++i) {
    t << (i == 0 ? "" : i + 1 == counts.size() ? " and " : ", ") << counts[i];
  }
  t << "; each Brivet run took turns with the one beside it.\n\n";
  t << "| measurement | Brivet | beside it | target | |\n";
  t << "|---|---|---|---|---|\n";

  auto pacedRows = [&](const PacedPair& p, const std::string& name, std::size_t fileBytes,
                       bool cpuTarget) {
    const double ratio = median(p.door.ratio);
    t << "| " << name << " (" << withThousands(fileBytes) << " B; the door sends "
      << withThousands(p.doorBytes) << "): time to the caller's last byte / bytes at line rate | "
      << fixed(ratio, 4) << " | cat " << fixed(median(p.cat.ratio), 4) << " | at most "
      << fixed(kPacedLimit, 2) << " | " << verdict(ratio <= kPacedLimit) << " |\n";
    const double cpu = median(p.door.cpuShare);
    t << "| " << name << ": CPU time / wall time of the writer (wall "
      << fixed(median(p.door.wall), 2) << " s; cat " << fixed(median(p.cat.wall), 2) << " s) | "
      << percent(cpu) << " | cat " << percent(median(p.cat.cpuShare)) << " | "
      << (cpuTarget ? "under " + percent(kSlowCpuLimit) : std::string("none")) << " | "
      << (cpuTarget ? verdict(cpu < kSlowCpuLimit) : std::string("")) << " |\n";
  };
  const std::size_t screenBytes = fs::file_size(screen);
  if (slow) pacedRows(*slow, screenName + " at 960 B/s", screenBytes, true);
  if (fast) pacedRows(*fast, screenName + " at 11,520 B/s", screenBytes, false);
  if (bigFast) pacedRows(*bigFast, "1 MiB text at 11,520 B/s", fs::file_size(big), false);

  if (flat) {
    // Finished: the writer has ended and the reader has every byte.
    auto finished = [](const Paced& p) {
      std::vector<double> v;
      for (std::size_t i = 0; i < p.wall.size(); ++i) {
        v.push_back(std::max(p.wall[i], p.toLastByte[i]));
      }
      return median(v);
    };
    const double door = finished(flat->door);
    const double cat = finished(flat->cat);
    t << "| 1 MiB text, reader unthrottled: wall time until the writer has ended and the reader "
         "has every byte | "
      << millis(door) << " | cat " << millis(cat) << " | at most " << fixed(kUnthrottledLimit, 1)
      << "x cat | " << verdict(door <= kUnthrottledLimit * cat) << " (" << fixed(door / cat, 1)
      << "x) |\n";
  }
  if (startup) {
    const double door = median(startup->doorWall);
    const double hello = median(startup->helloWall);
    t << "| start-up, `-P0 -THello` to /dev/null: wall time | " << millis(door) << " | C program "
      << millis(hello) << " | at most " << fixed(kStartupLimit, 1) << "x | "
      << verdict(door <= kStartupLimit * hello) << " (" << fixed(door / hello, 2) << "x) |\n";
    const double doorPeak = median(startup->doorPeakKb);
    const double helloPeak = median(startup->helloPeakKb);
    t << "| start-up: peak memory (ru_maxrss) | " << megabytes(doorPeak) << " | C program "
      << megabytes(helloPeak) << " | at most " << fixed(kStartupLimit, 1) << "x | "
      << verdict(doorPeak <= kStartupLimit * helloPeak) << " (" << fixed(doorPeak / helloPeak, 2)
      << "x) |\n";
  }

  const std::string table = t.str();
  std::fputs(table.c_str(), stdout);
  if (!options.readme.empty()) putIntoReadme(options.readme, table);
  return 0;
}
