#include "app/command_line.h"
#include "app/run_door.h"
#include "driver/environment_driver.h"
#include "platform/int14.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::bindFossilDriver(&driver::environmentDriver());
  RunOptions options;
  parseCommandLine(argc, argv, options);
  platform::exitProcess(runDoor(options));
}
