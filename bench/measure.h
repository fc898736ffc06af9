// The measurements: each runs the door and its yardstick on the same kind of line, taking
// turns, so a change in the machine's load falls on both alike.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace bench {

struct Setup {
  fs::path door;
  std::string lineOptions;  // appended to every real line's setting, e.g. ",size=8192"
  fs::path hello;
  fs::path launch;
  fs::path dir;  // the temporary folder the children run in
};

/// One writer's figures over several runs.
struct WriterRuns {
  std::vector<double> ratio;       // time to the caller's last byte over bytes / rate
  std::vector<double> cswPerKb;    // context switches per 1,024 bytes sent
  std::vector<double> cpuMs;       // user + system time
  std::vector<double> finishedMs;  // until the writer has ended and the reader has every byte
  std::vector<double> callsPerKb;  // system calls per 1,024 bytes sent, under strace
  int runs = 0;
  int exact = 0;          // runs that delivered exactly the bytes sent
  std::size_t bytes = 0;  // what it sends in one run
};

struct Pair {
  WriterRuns door;
  WriterRuns cat;
};

/// The file at rate through a fresh pty for each run; rate 0 reads as fast as it can.
Pair measurePty(const Setup& setup, const fs::path& file, double rate, int runs,
                const std::string& label);
/// The file as fast as the reader takes it over a Unix socket pair: the door on fd:N, cat with
/// the socket as its standard output.
Pair measureSocket(const Setup& setup, const fs::path& file, int runs, const std::string& label);
/// System calls per KB through a pty under strace -f -c.
Pair measureSyscalls(const Setup& setup, const fs::path& file, double rate, int runs,
                     const std::string& label);

struct Nodes {
  int wanted = 0;
  int nodes = 0;          // how many ran: fewer when the system's limits would not allow
  std::string limitNote;  // why fewer, when fewer
  std::size_t bytesEach = 0;
  double doorCpu = 0;  // seconds, all nodes together
  double catCpu = 0;
  double doorWall = 0;  // from the first start to the last node finished
  double catWall = 0;
  int doorExact = 0;
  int catExact = 0;
};

/// nodes doors at once, each on its own pty with its own paced reader and its own file, then
/// as many cats.
Nodes measureNodes(const Setup& setup, int nodes, std::size_t bytesEach, double rate);

/// How quickly a writer blocked on a full line notices that the caller went.
struct CarrierLoss {
  std::vector<double> doorMs;  // from the fault to the writer's exit
  std::vector<double> catMs;
  int doorRight = 0;  // door runs that ended with the lost-carrier status
};

/// Every way a caller goes, each tried runs times on door and cat.
std::map<std::string, CarrierLoss> measureCarrierLoss(const Setup& setup, const fs::path& file,
                                                      int runs);
/// The order measureCarrierLoss reports its faults in.
std::vector<std::string> carrierFaults();

/// `-P1 -THello` on a socket pair against `-P0 -THello`, start to end.
struct PortStartup {
  std::vector<double> portMs;
  std::vector<double> localMs;
  int exact = 0;
};
PortStartup measurePortStartup(const Setup& setup, int runs);

/// `-P0 -THello` against the C program printing the same, through the small launcher.
struct Startup {
  std::vector<double> doorMs;
  std::vector<double> helloMs;
  std::vector<double> doorPeakKb;
  std::vector<double> helloPeakKb;
};
Startup measureStartup(const Setup& setup, int runs);

/// How long a line that a slow source (a FIFO) gives the door takes to reach the caller over a
/// socket pair, from the moment it is written into the FIFO: whatever the door gathered must
/// leave without waiting for more lines.
struct Latency {
  std::vector<double> ms;
  bool exact = false;  // the caller got exactly the bytes sent, and the door ended with 0
};
Latency measureLatency(const Setup& setup, int lines);

}  // namespace bench
