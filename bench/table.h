// The benchmark's table: rows of figures beside their yardsticks and targets, in Markdown, and
// the page section it replaces.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct Row {
  std::string measurement;
  std::string brivet;
  std::string beside;  // the yardstick's figure, named: "cat 0.29"
  std::string ratio;
  std::string target;
  std::string verdict;
};

std::string fixed(double value, int decimals);
/// 1048576 as "1,048,576".
std::string withThousands(std::size_t n);
/// "met", or "**missed**" so that it stands out.
std::string verdict(bool met);
/// "2.4x"; "n/a" when the yardstick is zero.
std::string ratioText(double door, double yardstick);

/// The preface, a blank line and the rows as a Markdown table.
std::string renderTable(const std::string& preface, const std::vector<Row>& rows);

/// Replaces what stands between the benchmark-table markers in the file at path.
void putIntoDoc(const std::string& path, const std::string& table);

}  // namespace bench
