// Throughput of the caller link over the simulated line, and heap allocations per send.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "driver/stand_in.h"
#include "link/com_link.h"
#include "platform/console.h"

namespace {

std::atomic<long> allocations{0};

class NullConsole final : public platform::ConsoleDevice {
 public:
  void write(platform::Stream /*stream*/, std::string_view /*bytes*/) override {}
  bool outputIsTerminal() override { return false; }
};

void sendLines(benchmark::State& state, const char* setting, std::size_t length) {
  NullConsole console;
  platform::bindConsole(&console);
  driver::StandInDriver driver([setting](const char* /*name*/) { return setting; });
  platform::bindFossilDriver(&driver);
  ComLink link;
  link.openPort(0);
  const std::string line(length, 'x');
  link.sendText(line.c_str());  // the first send sets the link up

  const long before = allocations.load();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    link.sendText(line.c_str());
    link.sendText("\r\n");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(length + 2));
  state.counters["allocs/send"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
  platform::bindFossilDriver(nullptr);
  platform::bindConsole(nullptr);
}

void BM_TextFileLines(benchmark::State& state) { sendLines(state, "sim:", 131); }
void BM_LongTextSmallBuffer(benchmark::State& state) {
  sendLines(state, "sim:size=64,drain=16", 998);
}

BENCHMARK(BM_TextFileLines);
BENCHMARK(BM_LongTextSmallBuffer);

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { std::free(p); }

BENCHMARK_MAIN();
