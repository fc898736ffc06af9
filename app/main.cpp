#include "app/command_line.h"
#include "app/run_door.h"
#include "platform/console.h"
#include "platform/int14.h"
#include "platform/process.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  // First of all: no signal may end the door with a line the BBS lent left changed, and a
  // console handle closed by the BBS must not go to the next file opened.
  platform::takeOverSignals();
  platform::openClosedStandardHandles();
  platform::loadFossilDriver();
  RunOptions options;
  parseCommandLine(argc, argv, options);
  platform::exitProcess(runDoor(options));
}
