#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/handle.h"
#include "platform/int14_stand_in.h"

namespace driver {

/// One trace line (without its line feed) for a call that went in as before and came back as
/// after: the function, its inputs in hex, "->" and its results; data= holds the bytes offered
/// to 19h, and size= and free= the output buffer fields of the record that 1Bh filled.
std::string traceLine(const platform::Registers& before, const platform::Registers& after);

/// Says what a port index stands for (its setting), for the trace.
using PortDescription = std::function<std::string(std::uint16_t index)>;

/// Passes every call on to another driver and appends its trace line to a file.
class TracingDriver final : public platform::FossilDriver {
 public:
  /// Appends to the file at path, opened once the first call has reached inner; one that cannot be
  /// opened or written, or that takes nothing when a hang-up comes, ends the trace, not the run,
  /// with one message on standard error. With describe, an 04h that initialised the port says after
  /// " # " what the port stands for; a refused one says why.
  TracingDriver(platform::FossilDriver& inner, std::string path, PortDescription describe = {});
  TracingDriver(const TracingDriver&) = delete;
  TracingDriver& operator=(const TracingDriver&) = delete;
  ~TracingDriver() override;

  void call(platform::Registers& r) override;

 private:
  void stopTracing(const std::string& what);

  platform::FossilDriver& inner_;
  std::string path_;
  PortDescription describe_;
  platform::Handle file_ = platform::kNoHandle;
  bool stopped_ = false;
};

}  // namespace driver
