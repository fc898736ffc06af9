#include "app/command_line.h"

#include <cctype>
#include <string>

#include "app/banner.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

template <std::size_t Capacity>
void store(FixedText<Capacity>& field, char letter, const char* value) {
  if (!field.assign(value)) {
    platform::failWithError(std::string("The -") + letter + " value may be at most " +
                            std::to_string(Capacity) + " characters long.");
  }
}

}  // namespace

void printUsage() {
  // The second notice line ends in a blank and no line end: the first option line continues it.
  static constexpr const char* kUsage = BRIVET_PROGRAM_NAME BRIVET_MAKER_NOTICE
      "\r\n\n"
      "Usage: brivet [options] "
      "Options -D : Full path to DropFile            ex: -Dc:\\bbs\\door.sys\n"
      "        -P : COMPort (Instead of -D)          ex: -P1\n"
      "        -F : Full path to Text File           ex: -Fc:\\text\\hello.txt\n"
      "        -T : Text for output (Instead of -F)  ex: -T\"Hello World\"\n"
      "        -W : Wait for x milliseconds          ex: -W1000\n\n"
      "Refer to the docs for advanced help with this program.\r\n\n";
  platform::writeErr(kUsage);
  platform::exitProcess(1);
}

void parseCommandLine(int argc, const char* const* argv, RunOptions& options) {
  if (argc < 3) printUsage();
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // The first character is not examined: -P, /P and xP are the same option.
    const char letter =
        argument[0] == '\0'
            ? '\0'
            : static_cast<char>(std::tolower(static_cast<unsigned char>(argument[1])));
    const char* value = letter == '\0' ? "" : argument + 2;
    switch (letter) {
      case 'd':
        store(options.dropFilePath, 'D', value);
        break;
      case 'f':
        store(options.textFilePath, 'F', value);
        break;
      case 'p':
        store(options.portText, 'P', value);
        break;
      case 'w':
        store(options.waitText, 'W', value);
        break;
      case 't':
        // The shell has already split the line, and keeps -T"Hello World" as one argument:
        // text after the letter is the message. A bare -T takes the next argument whole.
        if (*value != '\0') {
          store(options.messageText, 'T', value);
        } else if (i + 1 < argc) {
          store(options.messageText, 'T', argv[++i]);
        }
        break;
      default:
        platform::failWithError(std::string("Invalid option \"") + argument + "\".");
    }
  }
}
