#include "app/command_line.h"
#include "app/run_door.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  RunOptions options;
  parseCommandLine(argc, argv, options);
  platform::exitProcess(runDoor(options));
}
