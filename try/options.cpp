/*
 * Turns the command line into an Options value, or into a sentence saying why it is refused.
 * parseOptions walks the words up to -- or --shell, hands those that start with a dash to
 * readOption, which may use up the next word too, and takes one bare word as the STYLE. What
 * follows the separator becomes the command, and combinations of options are checked last. An
 * empty string means success, and a refusal can leave the Options partly filled in.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>

#include "try/brivet_try.h"

namespace brivet_try {

namespace {

// Indexed by DropType: readOption turns a position here into the enum and dropFileName goes the
// other way, so the order must stay doorSys, dorinfo, door32.
constexpr std::array<const char*, 3> kDropFileNames = {"DOOR.SYS", "DORINFO1.DEF", "DOOR32.SYS"};

// A whole decimal number from low to high; none for anything else.
std::optional<int> numberIn(const std::optional<std::string>& text, int low, int high) {
  int value = 0;
  if (!text || text->empty()) return std::nullopt;
  const char* end = text->data() + text->size();
  // from_chars skips no blanks and takes no plus sign, and stop != end refuses trailing text: 12x
  // stops at the x. A number too big for int sets fault.
  const auto [stop, fault] = std::from_chars(text->data(), end, value);
  if (fault != std::errc{} || stop != end || value < low || value > high) return std::nullopt;
  return value;
}

// Reads the option at words[i] into o, its value too ("--name value" or "--name=value"), leaving
// i at its last word; why it is refused, or nothing.
std::string readOption(const std::vector<std::string>& words, std::size_t& i, Options& o) {
  const std::string& word = words[i];
  if (word == "--magicka") {
    o.magicka = true;
    return {};
  }
  // Split at the first equals sign, so --dropfile=a=b names the file a=b. Without one, find gives
  // npos and substr returns the whole word.
  const std::size_t equals = word.find('=');
  const std::string name = word.substr(0, equals);
  if (name != "--dropfile" && name != "--type" && name != "--node" && name != "--seconds") {
    return "unknown option " + word;
  }
  std::optional<std::string> value;
  if (equals != std::string::npos) {
    value = word.substr(equals + 1);
  } else if (i + 1 < words.size()) {
    // The next word is taken whatever it is, even --, and moving i keeps parseOptions from reading
    // it again.
    value = words[++i];
  }
  if (name == "--dropfile") {
    if (!value || value->empty()) return "--dropfile needs a FILE";
    std::error_code fault;
    // Opening a directory for reading can succeed, hence the regular-file test; opening the file
    // then shows that it can be read.
    if (!std::filesystem::is_regular_file(*value, fault) ||
        !std::ifstream(*value, std::ios::binary)) {
      return "cannot read the drop file " + *value;
    }
    o.dropFile = *value;
  } else if (name == "--type") {
    // Unsigned char parameters, because tolower is undefined for most negative values, which a
    // plain char can hold.
    const auto same = [](unsigned char a, unsigned char b) {
      return std::tolower(a) == std::tolower(b);
    };
    const auto* known = std::ranges::find_if(kDropFileNames, [&](std::string_view n) {
      return std::ranges::equal(value.value_or(""), n, same);
    });
    if (known == kDropFileNames.end()) return "--type must be door.sys, dorinfo1.def or door32.sys";
    o.type = static_cast<DropType>(known - kDropFileNames.begin());
  } else {
    const int high = name == "--node" ? 255 : 86400;
    const auto number = numberIn(value, 1, high);
    if (!number) return name + " must be a number from 1 to " + std::to_string(high);
    (name == "--node" ? o.node : o.seconds) = *number;
  }
  return {};
}

}  // namespace

std::string dropFileName(DropType type) {
  return kDropFileNames.at(static_cast<std::size_t>(type));
}

// The defaults and ranges here are plain text: a change to those in Options or readOption has to
// be made here too.
std::string usageText() {
  return "usage: brivet-try [options] STYLE [options] -- COMMAND [ARG...]\n"
         "       brivet-try [options] STYLE [options] --shell 'COMMAND LINE'\n"
         "Plays the BBS and its caller for one door entry in a fresh node folder\n"
         "($TMPDIR/brivet-try-XXXXXX/nodeN/, kept): shows on standard output what the caller\n"
         "receives, then on standard error how the door ended and what it wrote.\n"
         "STYLE  handle  a socket the door inherits as descriptor 5 (or the one a given\n"
         "               DOOR32.SYS names); the other styles give it no descriptor\n"
         "       pty     a pty: the door's standard input, output and error\n"
         "       tcp     a loopback TCP port the door connects back to\n"
         "       unix    a Unix-domain socket in the node folder the door connects back to\n"
         "-- COMMAND [ARG...]  runs COMMAND directly (ENiGMA, Magicka)\n"
         "--shell LINE         runs LINE with /bin/bash -c, or /bin/sh -c without bash (WWIV)\n"
         "Options:\n"
         "  --dropfile FILE  copies FILE (its name and contents) instead of writing a sample\n"
         "  --type door.sys|dorinfo1.def|door32.sys   the sample (default door.sys)\n"
         "  --node N         the node number, 1 to 255 (default 1)\n"
         "  --magicka        appends the node and the socket's number, as Magicka does\n"
         "                   (handle and pty; in pty the socket is the BBS's own)\n"
         "  --seconds N      kills the command after N seconds (default 30)\n"
         "  --help           this text\n"
         "Replaced in COMMAND, its ARGs and the shell line:\n"
         "  ENiGMA: {dropFilePath} {dropFile} (its name) {node} {srvPort} (tcp) {fd} (handle)\n"
         "  WWIV:   %R (DOOR.SYS) %D (DORINFO1.DEF) %E (DOOR32.SYS) %H (the socket, handle)\n"
         "          %Z (the tcp port or the unix socket's path) %N (node) %I (node folder) %%\n"
         "Status: 0 when the command ended with status 0, else 1. See brivet-try(1).\n";
}

std::string parseOptions(const std::vector<std::string>& arguments, Options& o) {
  // Options may come before STYLE or after it, up to -- or --shell: a guide may put them either
  // way.
  std::size_t i = 0;
  bool styled = false;
  for (; i < arguments.size() && arguments[i] != "--" && arguments[i] != "--shell"; ++i) {
    const std::string& word = arguments[i];
    o.help = word == "--help";
    // Later words go unchecked, but a refusal earlier on the line comes first. After -- the word
    // belongs to the command.
    if (o.help) return {};
    if (word.starts_with("-")) {
      if (std::string why = readOption(arguments, i, o); !why.empty()) return why;
      continue;
    }
    if (styled) return "after STYLE comes -- COMMAND or --shell LINE, not " + word;
    // The position found becomes the Style, so kStyleNames must keep the enum's order.
    const auto* style = std::ranges::find(kStyleNames, word);
    if (style == kStyleNames.end()) return "unknown STYLE " + word + ": handle, pty, tcp or unix";
    o.style = static_cast<Style>(style - kStyleNames.begin());
    styled = true;
  }
  if (!styled) return "no STYLE";
  if (i >= arguments.size()) return "no command: give -- COMMAND or --shell LINE";
  if (arguments[i] == "--") {
    o.command.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
    if (o.command.empty() || o.command.front().empty()) return "no COMMAND after --";
  } else {
    // Exactly one word must follow: an unquoted --shell echo hi leaves two and is refused.
    if (i + 2 != arguments.size()) return "--shell takes one LINE, in quotes";
    o.shell = true;
    o.command = {arguments[i + 1]};
    if (o.command.front().empty()) return "the shell LINE is empty";
  }
  // Checked after the loop, because options may come in any order.
  if (o.type && !o.dropFile.empty()) {
    return "--type names a sample to write, and --dropfile gives the file: not both";
  }
  if (o.magicka && o.style != Style::handle && o.style != Style::pty) {
    return "--magicka is for Magicka's two styles: handle and pty";
  }
  return {};
}

}  // namespace brivet_try
