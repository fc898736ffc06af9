#include "try/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>

namespace brivet_try {

namespace {

std::string lowered(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A whole decimal number from low to high; none for anything else.
std::optional<int> numberIn(const std::string& text, int low, int high) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, fault] = std::from_chars(text.data(), end, value);
  if (text.empty() || fault != std::errc{} || stop != end || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

Parsed refused(std::string why) {
  Parsed p;
  p.error = std::move(why);
  return p;
}

}  // namespace

std::string dropFileName(DropType type) {
  switch (type) {
    case DropType::dorinfo:
      return "DORINFO1.DEF";
    case DropType::door32:
      return "DOOR32.SYS";
    case DropType::doorSys:
      break;
  }
  return "DOOR.SYS";
}

std::string usageText() {
  return "usage: brivet-try [options] STYLE [options] -- COMMAND [ARG...]\n"
         "       brivet-try [options] STYLE [options] --shell 'COMMAND LINE'\n"
         "Plays the BBS and its caller for one door entry: writes a sample drop file in a fresh\n"
         "node folder ($TMPDIR/brivet-try-XXXXXX/nodeN/, kept afterwards), runs the command\n"
         "there (a shell line may cd elsewhere), shows on standard output what the caller\n"
         "receives, and then on standard error the door's status, its time, the bytes, and\n"
         "the files written.\n"
         "STYLE\n"
         "  handle  the caller's connection is a socket the door inherits (raw telnet)\n"
         "  pty     the door runs on a pty that is its standard input, output and error; the\n"
         "          relay stops reading the moment the command exits\n"
         "  tcp     brivet-try listens on a loopback TCP port and the door connects back\n"
         "  unix    brivet-try listens on a Unix-domain socket in the node folder\n"
         "-- COMMAND [ARG...]  runs COMMAND with its ARGs directly (ENiGMA, Magicka)\n"
         "--shell LINE         runs LINE with /bin/bash -c, or /bin/sh -c without bash (WWIV)\n"
         "Options:\n"
         "  --dropfile FILE   copy FILE (its name and contents) into the node folder as the\n"
         "                    drop file instead of writing a sample\n"
         "  --type door.sys|dorinfo1.def|door32.sys   the sample to write (default door.sys)\n"
         "  --node N          the node number, 1 to 255 (default 1)\n"
         "  --magicka         append the node number and the socket's descriptor number to\n"
         "                    the arguments, as Magicka does (handle and pty styles; in the\n"
         "                    pty style the socket is the BBS's, which the door does not get)\n"
         "  --seconds N       kill the command after N seconds (default 30)\n"
         "  --help            this text\n"
         "Replaced in COMMAND, its ARGs and the shell line:\n"
         "  ENiGMA: {dropFilePath} {dropFile} (its name) {node} {srvPort} (tcp) {fd} (handle)\n"
         "  WWIV:   %R (DOOR.SYS) %D (DORINFO1.DEF) %E (DOOR32.SYS) %H (the socket, handle)\n"
         "          %Z (the tcp port or the unix socket's path) %N (node) %I (node folder) %%\n"
         "The socket the handle style gives the door is descriptor 5 (or the one a given\n"
         "DOOR32.SYS names); the other styles give the door no descriptor beyond the three.\n"
         "Status: 0 when the command ended with status 0, else 1.\n";
}

Parsed parseOptions(const std::vector<std::string>& arguments) {
  Options o;
  std::size_t i = 0;
  // "--name value" or "--name=value"; none when the value is missing.
  const auto valueOf = [&](const std::string& name) -> std::optional<std::string> {
    const std::string& word = arguments[i];
    if (word.size() > name.size() && word.starts_with(name + "=")) {
      return word.substr(name.size() + 1);
    }
    if (word != name || i + 1 >= arguments.size()) return std::nullopt;
    return arguments[++i];
  };
  const auto named = [&](const std::string& name) {
    const std::string& word = arguments[i];
    return word == name || word.starts_with(name + "=");
  };

  // Options may come before STYLE or after it, up to -- or --shell: a guide may put them
  // either way.
  const auto readOptions = [&]() -> std::optional<Parsed> {
    for (; i < arguments.size() && arguments[i].starts_with("-") && arguments[i] != "--" &&
           arguments[i] != "--shell";
         ++i) {
      const std::string& word = arguments[i];
      if (word == "--help") {
        Parsed p;
        p.help = true;
        return p;
      }
      if (word == "--magicka") {
        o.magicka = true;
      } else if (named("--dropfile")) {
        const auto value = valueOf("--dropfile");
        if (!value || value->empty()) return refused("--dropfile needs a FILE");
        std::error_code fault;
        if (!std::filesystem::is_regular_file(*value, fault) ||
            !std::ifstream(*value, std::ios::binary)) {
          return refused("cannot read the drop file " + *value);
        }
        o.dropFile = *value;
      } else if (named("--type")) {
        const auto value = valueOf("--type");
        const std::string type = value ? lowered(*value) : "";
        if (type == "door.sys") {
          o.type = DropType::doorSys;
        } else if (type == "dorinfo1.def") {
          o.type = DropType::dorinfo;
        } else if (type == "door32.sys") {
          o.type = DropType::door32;
        } else {
          return refused("--type must be door.sys, dorinfo1.def or door32.sys");
        }
        o.typeGiven = true;
      } else if (named("--node")) {
        const auto value = valueOf("--node");
        const auto node = value ? numberIn(*value, 1, 255) : std::nullopt;
        if (!node) return refused("--node must be a number from 1 to 255");
        o.node = *node;
      } else if (named("--seconds")) {
        const auto value = valueOf("--seconds");
        const auto seconds = value ? numberIn(*value, 1, 86400) : std::nullopt;
        if (!seconds) return refused("--seconds must be a number from 1 to 86400");
        o.seconds = *seconds;
      } else {
        return refused("unknown option " + word);
      }
    }
    return std::nullopt;
  };
  if (auto stop = readOptions()) return *stop;

  if (i >= arguments.size()) return refused("no STYLE");
  const std::string& style = arguments[i++];
  if (style == "handle") {
    o.style = Style::handle;
  } else if (style == "pty") {
    o.style = Style::pty;
  } else if (style == "tcp") {
    o.style = Style::tcp;
  } else if (style == "unix") {
    o.style = Style::unixSocket;
  } else {
    return refused("unknown STYLE " + style + ": handle, pty, tcp or unix");
  }

  if (auto stop = readOptions()) return *stop;
  if (i >= arguments.size()) return refused("no command: give -- COMMAND or --shell LINE");
  if (arguments[i] == "--") {
    o.command.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
    if (o.command.empty() || o.command.front().empty()) return refused("no COMMAND after --");
  } else if (arguments[i] == "--shell") {
    if (i + 2 != arguments.size()) return refused("--shell takes one LINE, in quotes");
    o.shell = true;
    o.command = {arguments[i + 1]};
    if (o.command.front().empty()) return refused("the shell LINE is empty");
  } else {
    return refused("after STYLE comes -- COMMAND or --shell LINE, not " + arguments[i]);
  }

  if (o.typeGiven && !o.dropFile.empty()) {
    return refused("--type names a sample to write, and --dropfile gives the file: not both");
  }
  if (o.magicka && o.style != Style::handle && o.style != Style::pty) {
    return refused("--magicka is for Magicka's two styles: handle and pty");
  }
  Parsed p;
  p.options = std::move(o);
  return p;
}

}  // namespace brivet_try
