// The project's documents link to each other, and to the headings of the guides, which change:
// every relative link must reach a file of the source tree, and every #anchor a heading there.

#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;

/// The anchor a Markdown heading gets where the documents are read: lower case, blanks as
/// hyphens, other punctuation dropped ("stdio = false: the caller's socket" is
/// "stdio--false-the-callers-socket"); bytes of other scripts stay.
std::string anchorOf(const std::string& heading) {
  std::string anchor;
  for (const char c : heading) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || std::isalnum(byte) != 0 || c == '-' || c == '_') {
      anchor += static_cast<char>(std::tolower(byte));
    } else if (c == ' ') {
      anchor += '-';
    }
  }
  return anchor;
}

/// The anchors of a document's headings, outside its fenced blocks.
std::set<std::string> anchorsOf(const fs::path& document) {
  std::set<std::string> anchors;
  std::istringstream lines(readFile(document));
  bool fenced = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("```")) fenced = !fenced;
    if (fenced || !line.starts_with("#")) continue;
    const auto text = line.find_first_not_of('#');
    if (text == std::string::npos || line[text] != ' ') continue;
    anchors.insert(anchorOf(line.substr(text + 1)));
  }
  return anchors;
}

/// The targets of a document's inline links, "](target)", outside its fenced blocks.
std::vector<std::string> linksOf(const fs::path& document) {
  std::vector<std::string> links;
  std::istringstream lines(readFile(document));
  bool fenced = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("```")) fenced = !fenced;
    if (fenced) continue;
    for (auto at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
      const auto end = line.find(')', at + 2);
      if (end != std::string::npos) links.push_back(line.substr(at + 2, end - at - 2));
    }
  }
  return links;
}

TEST(DocumentLinksTest, EveryLinkReachesItsFileAndHeading) {
  const fs::path source = BRIVET_SOURCE_DIR;
  std::vector<fs::path> documents = {source / "README.md"};
  for (const fs::path& folder : {source / "docs", source / "docs" / "bbs"}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".md") documents.push_back(entry.path());
    }
  }
  std::size_t checked = 0;
  for (const fs::path& document : documents) {
    for (const std::string& link : linksOf(document)) {
      if (link.find("://") != std::string::npos) continue;
      SCOPED_TRACE(fs::relative(document, source).string() + ": " + link);
      const auto hash = link.find('#');
      const fs::path target = hash == 0 ? document : document.parent_path() / link.substr(0, hash);
      ASSERT_TRUE(fs::exists(target)) << target;
      if (hash != std::string::npos) {
        EXPECT_EQ(anchorsOf(target).count(link.substr(hash + 1)), 1U);
      }
      ++checked;
    }
  }
  // README.md alone links to every guide and several of their headings.
  EXPECT_GE(checked, 20U);
}

// The anchors as the documents spell them, from headings of each shape they use.
TEST(DocumentLinksTest, HeadingsGiveTheAnchorsTheDocumentsLinkTo) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0xFF and telnet", "0xff-and-telnet"},
      {"io: stdio", "io-stdio"},
      {"stdio = false: the caller's socket", "stdio--false-the-callers-socket"},
      {"Exec Mode: DOOR32 (Socket), the one to choose",
       "exec-mode-door32-socket-the-one-to-choose"},
      {"What is tested, and how", "what-is-tested-and-how"},
  };
  for (const auto& [heading, anchor] : cases) EXPECT_EQ(anchorOf(heading), anchor) << heading;
}

}  // namespace
