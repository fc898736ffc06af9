#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fuzz_support {

void require(bool condition, std::string_view what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

void checkStatus(int status, std::initializer_list<int> allowed) {
  const std::string shown = std::to_string(status);
  // The statuses the program is documented to end with.
  require(status == 0 || status == 1 || status == 3 || status == 100,
          "the run ended with status " + shown + ", which the program never gives");
  require(std::find(allowed.begin(), allowed.end(), status) != allowed.end(),
          "the run ended with status " + shown + ", which this code must not give");
}

Scratch& Scratch::get() {
  static Scratch scratch;
  return scratch;
}

Scratch::Scratch() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brivet-fuzz-XXXXXX").string();
  require(::mkdtemp(pattern.data()) != nullptr, "cannot make a scratch directory");
  directory_ = pattern;
  directoryFd_ = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  require(directoryFd_ >= 0, "cannot open the scratch directory");
}

Scratch::~Scratch() {
  ::close(directoryFd_);
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::string Scratch::pathOf(std::string_view name) const {
  std::string path = directory_;
  path += '/';
  path += name;
  return path;
}

void Scratch::write(const char* name, const std::uint8_t* bytes, std::size_t size) const {
  // Relative to the open directory: no path to look up on every input.
  const int fd = ::openat(directoryFd_, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  require(fd >= 0, "cannot write a scratch file");
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    require(n > 0, "cannot write a scratch file");
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

int Scratch::lowestFreeDescriptor() const {
  const int fd = ::dup(directoryFd_);
  require(fd >= 0, "cannot duplicate a descriptor");
  ::close(fd);
  return fd;
}

}  // namespace fuzz_support
