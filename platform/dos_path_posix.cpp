#include <dirent.h>

#include <cstring>

#include "platform/dos_path.h"

namespace platform {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when a and b, both of length n, differ at most in the case of ASCII letters. Bytes
// outside ASCII are compared exactly: their case depends on an encoding the door cannot know.
bool sameIgnoringCase(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

class FolderReader {
 public:
  explicit FolderReader(const char* folder) : dir_(::opendir(folder)) {}
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;
  ~FolderReader() {
    if (dir_ != nullptr) ::closedir(dir_);
  }

  [[nodiscard]] bool isOpen() const { return dir_ != nullptr; }
  /// The next entry's name, or nullptr at the end of the folder or on a read error.
  const char* next() {
    const dirent* entry = ::readdir(dir_);
    return entry != nullptr ? entry->d_name : nullptr;
  }

 private:
  DIR* dir_;
};

}  // namespace

bool findCaseVariant(const char* path, DosPathBuffer& found) {
  const std::size_t length = std::strlen(path);
  if (length == 0 || length > kDosPathCapacity) return false;
  const char* slash = std::strrchr(path, '/');
  const std::size_t folderLength =
      slash != nullptr ? static_cast<std::size_t>(slash - path) + 1 : 0;
  const char* name = path + folderLength;
  const std::size_t nameLength = length - folderLength;
  if (nameLength == 0) return false;

  // The folder part, terminated, is opened from found itself; a variant's name has the length
  // of the given one, so the whole result fits where the path did.
  std::memcpy(found.data(), path, folderLength);
  found[folderLength] = '\0';
  FolderReader folder(folderLength > 0 ? found.data() : ".");
  if (!folder.isOpen()) return false;

  char* chosen = found.data() + folderLength;
  bool any = false;
  while (const char* entry = folder.next()) {
    if (std::strlen(entry) != nameLength || std::memcmp(entry, name, nameLength) == 0) continue;
    if (!sameIgnoringCase(entry, name, nameLength)) continue;
    if (any && std::memcmp(entry, chosen, nameLength) >= 0) continue;
    std::memcpy(chosen, entry, nameLength + 1);
    any = true;
  }
  return any;
}

}  // namespace platform
