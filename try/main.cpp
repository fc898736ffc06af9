// brivet-try: plays the BBS and its caller for one door entry, so that a sysop can try the
// entry before giving it to the BBS.

#include <iostream>
#include <string>
#include <vector>

#include "launcher/child_posix.h"
#include "try/brivet_try.h"

namespace {

using namespace brivet_try;

// Turns a command line into one trial launch and its outcome into the exit status. The session
// comes first, since the entry needs its folder and its port or socket path; the report is made
// before the run, so that its snapshot of files predates the door. Messages go to standard error,
// leaving standard output to the caller's bytes and the help text.
int fail(const std::string& why) {
  std::cerr << "brivet-try: " << why << "\n";
  return 1;
}

int tryEntry(const Options& o) {
  Session session(o.style, o.node);
  if (!session.error().empty()) return fail(session.error());
  const Entry entry = entryFor(o, session);
  if (!entry.error.empty()) return fail(entry.error);

  std::string where = "node " + std::to_string(o.node) + " in " + session.nodeFolder() +
                      ", drop file " + entry.dropFileName +
                      (o.dropFile.empty() ? " (a sample)" : "");
  // This may differ from the default 5: a given DOOR32.SYS with comm type 2 and handle 7 makes it
  // 7.
  if (entry.fd) where += ", the socket on descriptor " + std::to_string(*entry.fd);
  if (entry.port) where += ", listening on 127.0.0.1:" + std::to_string(*entry.port);
  if (!entry.socketPath.empty()) where += ", listening on " + entry.socketPath;
  std::cerr << "brivet-try: " << kStyleNames.at(static_cast<std::size_t>(o.style)) << " style, "
            << where << "\nbrivet-try: running " << launcher::shellLine(entry.argv) << std::endl;

  Report report(o, session.nodeFolder());
  // Only the handle style sets fd; the 0 merely fills the argument in the others.
  const Outcome outcome = session.run(entry.argv, entry.fd.value_or(0), o.seconds,
                                      [&](std::string_view got) { report.take(got); });
  if (!outcome.startError.empty()) return fail(outcome.startError);
  std::cerr << report.summaryOf(outcome);
  // A door killed at its time limit also yields 1, whatever its status.
  return outcome.succeeded() ? 0 : 1;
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
