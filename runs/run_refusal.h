// Why a run request is refused: the field it is about and the reason in words.
// The program around the runs names the field as its users know it (an option,
// a file) and decides the status.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace flashupd {

enum class RunField : uint8_t {
  kBoard,  // what the board itself cannot take, of no one field
  kImage,
  kFlash,
  kUpdater,
  kEngine,  // the arm engine asked for: the host engine takes any image
  kCpu,
  kCpuModule,  // the CPU's module could not be loaded; the reason says which
  kCpuClock,
  kPowerCutAfterWrites,
  kSignalsWindow,  // a window given without the signals
  kSignalsFrom,
  kGdb,
  kCoverage,
};

class RunRefusal : public std::runtime_error {
 public:
  // file: the path, when the refusal is about a file's contents (and names it).
  RunRefusal(RunField field, const std::string& why, const std::string& file = {})
      : std::runtime_error(why), field_(field), file_(file) {}
  RunField field() const { return field_; }
  const std::string& file() const { return file_; }
  std::string why() const { return what(); }

 private:
  RunField field_;
  std::string file_;
};

}  // namespace flashupd
