#include "table.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "support.h"

namespace bench {

namespace {

constexpr const char* kBeginMarker = "<!-- benchmark-table:begin -->";
constexpr const char* kEndMarker = "<!-- benchmark-table:end -->";

}  // namespace

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string withThousands(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string verdict(bool met) { return met ? "met" : "**missed**"; }

std::string ratioText(double door, double yardstick) {
  if (!(yardstick > 0) || std::isnan(door)) return "n/a";
  const double ratio = door / yardstick;
  return fixed(ratio, ratio < 10 ? 2 : ratio < 100 ? 1 : 0) + "x";
}

std::string renderTable(const std::string& preface, const std::vector<Row>& rows) {
  std::ostringstream t;
  t << preface << "\n\n";
  t << "| measurement | Brivet | beside it | ratio | target | |\n";
  t << "|---|---|---|---|---|---|\n";
  for (const Row& r : rows) {
    t << "| " << r.measurement << " | " << r.brivet << " | " << r.beside << " | " << r.ratio
      << " | " << r.target << " | " << r.verdict << " |\n";
  }
  return t.str();
}

void putIntoDoc(const std::string& path, const std::string& table) {
  std::string text = readWhole(path);
  const auto begin = text.find(kBeginMarker);
  const auto end = text.find(kEndMarker);
  if (begin == std::string::npos || end == std::string::npos || end < begin) {
    fail(path + " has no " + kBeginMarker + " ... " + kEndMarker + " markers");
  }
  const std::size_t from = begin + std::strlen(kBeginMarker);
  text.replace(from, end - from, "\n" + table);
  writeWhole(path, text);
}

}  // namespace bench
