// How much the door costs on a caller's line beside cat writing the same bytes into the same
// kind of line: paced through a pty at three modem rates, 256 nodes at once, system calls,
// unthrottled over a pty and a socket pair, start-up with and without a port, and how soon a
// caller's going is noticed. Prints a Markdown table; with --doc PATH the table also replaces
// what stands between the benchmark markers in that file.
//
// Run on demand, never as a test: every figure depends on what else the machine is doing.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "children.h"
#include "measure.h"
#include "support.h"
#include "table.h"

namespace {

using namespace bench;

// Each paced rate with a file long enough that the pty's own buffer (about 20 KB, taken at
// once) is a small part of it, and short enough that a run takes under a minute.
// The CPU a door may spend against cat's: at the fastest rate the door's own work per byte shows
// most, and its CPU there is still a few tens of milliseconds for a screen of megabytes.
struct PacedRate {
  double rate;
  const char* name;
  std::size_t bytes;
  double cpuLimit;
};
constexpr PacedRate kPacedRates[] = {{960.0, "960", 48U << 10, 2.0},
                                     {11520.0, "11,520", 384U << 10, 2.0},
                                     {115200.0, "115,200", 3U << 20, 3.0}};
constexpr double kNodeRate = 11520.0;
constexpr std::size_t kNodeBytes = 128U << 10;
constexpr std::size_t kSyscallPacedBytes = 128U << 10;
constexpr std::size_t kBigBytes = 1U << 20;
// More than any line in the carrier runs holds, so the writer is still sending when the caller
// goes, whatever --short says.
constexpr std::size_t kCarrierBytes = 4U << 20;

// Targets: what a machine or a caller can feel (docs/benchmark.md says why each is so).
constexpr double kWakeUpLimit = 1.5;  // context switches per KB against cat, at every rate
constexpr double kNodesCpuLimit = 2.0;
constexpr double kSocketLimit = 2.5;
constexpr double kPtyLimit = 1.5;
constexpr double kStartupLimit = 1.2;      // wall time against the C program
constexpr double kPortStartupLimit = 1.5;  // -P1 against -P0
constexpr double kMemoryLimit = 1.5;       // peak memory against the C program
constexpr double kLineRateLimit = 1.003;   // time to the last byte over bytes at line rate
constexpr double kCarrierLimitMs = 5.0;    // at the 95th percentile
constexpr double kLatencyLimitMs = 100.0;  // a slow source's line to the caller, at the worst
constexpr int kLatencyLines = 100;

struct Options {
  int runs = 2;
  int startupRuns = 201;
  int carrierRuns = 40;
  int nodes = 256;
  int shrink = 1;  // --short divides every size by 8
  bool paced = true;
  bool nodesPart = true;
  bool syscalls = true;
  bool unthrottled = true;
  bool startup = true;
  bool carrier = true;
  bool latency = true;
  std::string doc;
  fs::path door = BRIVET_BINARY;
  std::string lineOptions;
};

constexpr const char* kUsage =
    "usage: brivet_delivery_bench [--runs N] [--startup-runs N] [--carrier-runs N] [--nodes N] "
    "[--short] [--only paced,nodes,syscalls,unthrottled,startup,carrier,latency] [--door PATH] "
    "[--line-options OPTIONS] [--doc docs/benchmark.md]";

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
    } else if (arg == "--startup-runs") {
      options.startupRuns = number(i);
    } else if (arg == "--carrier-runs") {
      options.carrierRuns = number(i);
    } else if (arg == "--nodes") {
      options.nodes = number(i);
    } else if (arg == "--short") {
      options.shrink = 8;
    } else if (arg == "--only" && i + 1 < argc) {
      const std::string parts = std::string(",") + argv[++i] + ",";
      auto wanted = [&](const char* part) {
        return parts.find(std::string(",") + part + ",") != std::string::npos;
      };
      options.paced = wanted("paced");
      options.nodesPart = wanted("nodes");
      options.syscalls = wanted("syscalls");
      options.unthrottled = wanted("unthrottled");
      options.startup = wanted("startup");
      options.carrier = wanted("carrier");
      options.latency = wanted("latency");
    } else if (arg == "--line-options" && i + 1 < argc) {
      options.lineOptions = std::string(",") + argv[++i];
    } else if (arg == "--door" && i + 1 < argc) {
      options.door = fs::absolute(argv[++i]);
    } else if (arg == "--doc" && i + 1 < argc) {
      options.doc = argv[++i];
    } else {
      fail(kUsage);
    }
  }
  return options;
}

std::string sizeName(std::size_t bytes) {
  if (bytes % (1U << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes >> 10) + " KiB";
}

std::string ms(double v) { return fixed(v, v < 10 ? 2 : 1) + " ms"; }

// A row shown for what it tells, with no target to meet.
Row informative(Row row) {
  row.target = "none";
  row.verdict = "";
  return row;
}

// A row of a figure against cat's with a ratio target.
Row against(const std::string& what, double door, double cat, const std::string& unit, int decimals,
            double limit, const std::string& yardstick = "cat") {
  const std::string suffix = unit.empty() ? "" : " " + unit;
  return {what,
          fixed(door, decimals) + suffix,
          yardstick + " " + fixed(cat, decimals) + suffix,
          ratioText(door, cat),
          "within " + fixed(limit, 1) + "x",
          verdict(door <= limit * cat)};
}

std::string countOf(int exact, int runs) {
  return std::to_string(exact) + " of " + std::to_string(runs);
}

// A figure from runs that did not all deliver exactly their bytes, and succeed, measures a
// failure: it meets nothing, whatever it is.
Row fromExactRuns(Row row, const Pair& runs) {
  if (runs.door.exact < runs.door.runs || runs.cat.exact < runs.cat.runs) {
    row.verdict = "**missed**: exact runs " + countOf(runs.door.exact, runs.door.runs) + ", cat " +
                  countOf(runs.cat.exact, runs.cat.runs);
  }
  return row;
}

struct Tally {
  int doorExact = 0;
  int doorRuns = 0;
  int catExact = 0;
  int catRuns = 0;
  void add(const Pair& p) {
    doorExact += p.door.exact;
    doorRuns += p.door.runs;
    catExact += p.cat.exact;
    catRuns += p.cat.runs;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  const TempDir temp;
  const Setup setup{options.door, options.lineOptions, BRIVET_HELLO, BRIVET_LAUNCH, temp.path()};
  const std::size_t shrink = static_cast<std::size_t>(options.shrink);
  const fs::path big = temp.path() / "big.txt";
  writeWhole(big, makeText(kBigBytes / shrink, 1954));
  const fs::path paced11 = temp.path() / "paced.txt";
  writeWhole(paced11, makeText(kSyscallPacedBytes / shrink, 11520));
  double load[1] = {0};
  ::getloadavg(load, 1);
  const double loadBefore = load[0];

  std::vector<Row> rows;
  std::vector<Row> delivery;  // the "unchanged" rows, gathered at the end
  Tally tally;

  if (options.paced) {
    for (const PacedRate& p : kPacedRates) {
      const std::size_t bytes = p.bytes / shrink;
      const fs::path file = temp.path() / ("paced-" + std::to_string(bytes) + ".txt");
      writeWhole(file, makeText(bytes, static_cast<std::uint32_t>(p.rate)));
      const std::string at = sizeName(bytes) + " paced through a pty at " + p.name + " B/s";
      const Pair r = measurePty(setup, file, p.rate, options.runs, at);
      tally.add(r);
      rows.push_back(
          fromExactRuns(against("context switches per KB, " + at, median(r.door.cswPerKb),
                                median(r.cat.cswPerKb), "", 2, kWakeUpLimit),
                        r));
      rows.push_back(fromExactRuns(against("CPU time, " + at, median(r.door.cpuMs),
                                           median(r.cat.cpuMs), "ms", 1, p.cpuLimit),
                                   r));
      const double ratio = median(r.door.ratio);
      delivery.push_back({"delivery at " + std::string(p.name) +
                              " B/s: time to the caller's last byte / bytes at line rate",
                          fixed(ratio, 4), "cat " + fixed(median(r.cat.ratio), 4), "",
                          "at most " + fixed(kLineRateLimit, 3), verdict(ratio <= kLineRateLimit)});
    }
  }

  if (options.nodesPart) {
    const Nodes n = measureNodes(setup, options.nodes, kNodeBytes / shrink, kNodeRate);
    const std::string what = std::to_string(n.nodes) + " doors at once at 11,520 B/s, " +
                             sizeName(n.bytesEach) + " each";
    const double doorShare = n.doorWall > 0 ? n.doorCpu / n.doorWall * 100 : 0;
    const double catShare = n.catWall > 0 ? n.catCpu / n.catWall * 100 : 0;
    Row cpu = against("all CPU of " + what + ", % of a core", doorShare, catShare, "%", 2,
                      kNodesCpuLimit, std::to_string(n.nodes) + " cats");
    if (n.nodes < n.wanted) {
      cpu.measurement += " (" + std::to_string(n.wanted) + " asked; " + n.limitNote + ")";
      cpu.verdict += ", fewer nodes";
    }
    rows.push_back(cpu);
    rows.push_back({"every caller of the " + what + " got exactly its bytes",
                    countOf(n.doorExact, n.nodes), "cats " + countOf(n.catExact, n.nodes), "",
                    "all", verdict(n.doorExact == n.nodes && n.nodes > 0)});
  }

  if (options.syscalls) {
    if (straceWorks(temp.path())) {
      const Pair paced = measureSyscalls(setup, paced11, kNodeRate, 1, "strace, paced");
      const Pair flat = measureSyscalls(setup, big, 0, 1, "strace, unthrottled");
      tally.add(paced);
      tally.add(flat);
      // Shown, with no target: a machine feels CPU and wake-ups, which the rows above hold to
      // theirs, not calls.
      rows.push_back(informative(
          against("system calls per KB, " + sizeName(kSyscallPacedBytes / shrink) +
                      " paced through a pty at 11,520 B/s (strace -f -c)",
                  median(paced.door.callsPerKb), median(paced.cat.callsPerKb), "", 2, 0)));
      rows.push_back(informative(against("system calls per KB, " + sizeName(kBigBytes / shrink) +
                                             " unthrottled through a pty (strace -f -c)",
                                         median(flat.door.callsPerKb), median(flat.cat.callsPerKb),
                                         "", 2, 0)));
    } else {
      rows.push_back({"system calls per KB, paced and unthrottled", "", "", "", "none",
                      "skipped: strace is not installed or may not trace here"});
    }
  }

  const int flatRuns = std::max(options.runs, 21);
  if (options.unthrottled) {
    const Pair socket = measureSocket(setup, big, flatRuns, "unthrottled, socket pair");
    const Pair pty = measurePty(setup, big, 0, flatRuns, "unthrottled, pty");
    tally.add(socket);
    tally.add(pty);
    const std::string what = sizeName(kBigBytes / shrink) + " unthrottled ";
    rows.push_back(
        fromExactRuns(against(what + "over a socket pair: delivered (writer ended, reader has all)",
                              median(socket.door.finishedMs), median(socket.cat.finishedMs), "ms",
                              2, kSocketLimit),
                      socket));
    rows.push_back(fromExactRuns(
        against(what + "over a pty: delivered (writer ended, reader has all)",
                median(pty.door.finishedMs), median(pty.cat.finishedMs), "ms", 2, kPtyLimit),
        pty));
  }

  if (options.startup) {
    const PortStartup port = measurePortStartup(setup, options.startupRuns);
    rows.push_back(against("start to end, `-P1 -THello` on a socket pair", median(port.portMs),
                           median(port.localMs), "ms", 2, kPortStartupLimit, "`-P0`"));
    const Startup s = measureStartup(setup, options.startupRuns);
    rows.push_back(against("start-up, `-P0 -THello` to /dev/null: wall time", median(s.doorMs),
                           median(s.helloMs), "ms", 2, kStartupLimit, "C program"));
    Row memory = against("start-up: peak memory (ru_maxrss)", median(s.doorPeakKb) / 1024.0,
                         median(s.helloPeakKb) / 1024.0, "MiB", 2, kMemoryLimit, "C program");
    rows.push_back(memory);
    tally.doorExact += port.exact;
    tally.doorRuns += static_cast<int>(port.portMs.size());
  }

  if (options.carrier) {
    const fs::path endless = temp.path() / "carrier.txt";
    writeWhole(endless, makeText(kCarrierBytes, 100));
    const auto losses = measureCarrierLoss(setup, endless, options.carrierRuns);
    for (const std::string& fault : carrierFaults()) {
      const CarrierLoss& l = losses.at(fault);
      const double door = percentile(l.doorMs, 95);
      const double cat = percentile(l.catMs, 95);
      std::string judged = verdict(door <= kCarrierLimitMs);
      const int runs = static_cast<int>(l.doorMs.size());
      if (l.doorRight < runs) {
        judged += "; status 100 in only " + countOf(l.doorRight, runs);
      }
      delivery.push_back({"carrier loss noticed, " + fault +
                              ": from the fault to the writer's exit, 95th percentile (median " +
                              ms(median(l.doorMs)) + ", worst " +
                              ms(*std::max_element(l.doorMs.begin(), l.doorMs.end())) + ")",
                          ms(door), "cat " + ms(cat), ratioText(door, cat),
                          "at most " + fixed(kCarrierLimitMs, 0) + " ms", judged});
    }
  }

  if (options.latency) {
    const Latency l = measureLatency(setup, kLatencyLines);
    const double worst = *std::max_element(l.ms.begin(), l.ms.end());
    delivery.push_back(
        {"a line from a slow source (a FIFO) to the caller over a socket pair: "
         "the worst of " +
             std::to_string(l.ms.size()) + " (median " + ms(median(l.ms)) + ", 95th percentile " +
             ms(percentile(l.ms, 95)) + ")",
         ms(worst), "", "", "at most " + fixed(kLatencyLimitMs, 0) + " ms",
         verdict(worst <= kLatencyLimitMs && l.exact) +
             (l.exact ? "" : ": bytes or status wrong")});
    tally.doorExact += l.exact ? 1 : 0;
    ++tally.doorRuns;
  }

  if (tally.doorRuns > 0) {
    delivery.push_back(
        {"no byte lost or reordered: runs above that delivered exactly the bytes "
         "sent and ended with status 0",
         countOf(tally.doorExact, tally.doorRuns), "cat " + countOf(tally.catExact, tally.catRuns),
         "", "all", verdict(tally.doorExact == tally.doorRuns)});
  }
  rows.insert(rows.end(), delivery.begin(), delivery.end());

  ::getloadavg(load, 1);
  const double loadAfter = load[0];
  std::ostringstream preface;
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
  preface << "Measured " << date << " on " << ::sysconf(_SC_NPROCESSORS_ONLN)
          << " cores (load average " << fixed(loadBefore, 2) << " before, " << fixed(loadAfter, 2)
          << " after), build type "
          << (std::strlen(BRIVET_BUILD_TYPE) > 0 ? BRIVET_BUILD_TYPE : "none")
          << ", the door linked " << BRIVET_DOOR_LINKED;
  if (!options.lineOptions.empty()) {
    preface << ", line options `" << options.lineOptions.substr(1) << "`";
  }
  if (options.shrink > 1) preface << ", sizes divided by " << options.shrink << " (--short)";
  preface << ". Medians of " << options.runs << " runs at each paced rate, " << flatRuns
          << " unthrottled, " << options.startupRuns << " start-ups; 95th percentiles of "
          << options.carrierRuns << " hang-ups of each kind; one run of the nodes and under "
          << "strace. The door and its yardstick took turns.";
  const std::string table = renderTable(preface.str(), rows);
  std::fputs(table.c_str(), stdout);
  if (!options.doc.empty()) putIntoDoc(options.doc, table);
  return 0;
}
