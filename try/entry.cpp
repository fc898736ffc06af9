#include "try/entry.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

namespace brivet_try {

namespace {

std::string linesOf(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (const auto line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Whether the drop file in use is of the kind a WWIV placeholder names, by its name as the door
// reads it: DORINFO1.DEF stands for the DORINFOn.DEF of every node.
bool dropFileIs(const std::string& name, DropType type) {
  const std::string big = upper(name);
  switch (type) {
    case DropType::doorSys:
      return big == "DOOR.SYS";
    case DropType::door32:
      return big == "DOOR32.SYS";
    case DropType::dorinfo:
      return big.size() == 12 && big.starts_with("DORINFO") && big.ends_with(".DEF");
  }
  return false;
}

}  // namespace

std::string sampleDropFile(DropType type, int node, std::optional<int> handle) {
  const std::string number = std::to_string(node);
  switch (type) {
    case DropType::dorinfo:
      return linesOf({"BRIVET-TRY BBS", "ALEX", "DORAN", "COM1", "38400 BAUD,N,8,1", "0", "MARY",
                      "KELLER", "RIVERTON, WY", "1", "100", "60", "-1"});
    case DropType::door32: {
      const std::string commType = handle ? "2" : "0";
      const std::string descriptor = handle ? std::to_string(*handle) : "0";
      return linesOf({commType, descriptor, "38400", "brivet-try 1.0", "12", "Mary Keller", "mkell",
                      "100", "60", "1", number});
    }
    case DropType::doorSys:
      break;
  }
  return linesOf({"COM1:",
                  "38400",
                  "8",
                  number,
                  "38400",
                  "Y",
                  "Y",
                  "Y",
                  "Y",
                  "MARY KELLER",
                  "RIVERTON, WY",
                  "307-555-0142",
                  "307-555-0187",
                  "HIDDEN",
                  "100",
                  "42",
                  "12-20-26",
                  "3600",
                  "60",
                  "GR"});
}

Expanded expandPlaceholders(const std::string& text, const Places& places) {
  Expanded out;
  const auto named = [&](DropType type, const std::string& placeholder) -> std::string {
    if (dropFileIs(places.dropFileName, type)) return places.dropFilePath;
    if (out.error.empty()) {
      out.error = placeholder + " names a " + dropFileName(type) + ", and the drop file is " +
                  places.dropFileName;
    }
    return {};
  };
  const auto needs = [&](bool present, const std::string& placeholder, const char* what) {
    if (!present && out.error.empty()) {
      out.error = placeholder + " stands for " + what + ", which this style does not have";
    }
    return present;
  };
  const std::string fd = places.fd ? std::to_string(*places.fd) : "";
  const std::string port = places.port ? std::to_string(*places.port) : "";
  const std::array<std::pair<std::string_view, std::string>, 5> braces = {{
      {"{dropFilePath}", places.dropFilePath},
      {"{dropFile}", places.dropFileName},
      {"{node}", std::to_string(places.node)},
      {"{srvPort}", port},
      {"{fd}", fd},
  }};

  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = std::string_view(text).substr(i);
    if (text[i] == '{') {
      const auto* found = std::ranges::find_if(
          braces, [&](const auto& entry) { return rest.starts_with(entry.first); });
      if (found != braces.end()) {
        const std::string name(found->first);
        if (name == "{srvPort}") needs(places.port.has_value(), name, "the tcp port");
        if (name == "{fd}") needs(places.fd.has_value(), name, "the socket's descriptor");
        out.text += found->second;
        i += found->first.size();
        continue;
      }
    } else if (text[i] == '%' && rest.size() >= 2) {
      const char code = rest[1];
      const std::string placeholder = std::string("%") + code;
      bool known = true;
      switch (code) {
        case 'R':
          out.text += named(DropType::doorSys, placeholder);
          break;
        case 'D':
          out.text += named(DropType::dorinfo, placeholder);
          break;
        case 'E':
          out.text += named(DropType::door32, placeholder);
          break;
        case 'H':
          if (needs(places.fd.has_value(), placeholder, "the socket's descriptor")) out.text += fd;
          break;
        case 'Z':
          if (needs(places.port.has_value() || !places.socketPath.empty(), placeholder,
                    "the tcp port or the unix socket")) {
            out.text += places.port ? port : places.socketPath;
          }
          break;
        case 'N':
          out.text += std::to_string(places.node);
          break;
        case 'I':
          out.text += places.nodeFolder;
          break;
        case '%':
          out.text += '%';
          break;
        default:
          known = false;
      }
      if (known) {
        i += 2;
        continue;
      }
    }
    out.text += text[i++];
  }
  return out;
}

}  // namespace brivet_try
