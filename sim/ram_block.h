// Board RAM as one page-aligned host block. Pages come from the operating system
// on first touch, so the 64 MiB the board has cost only what a run actually uses.
// The block never moves: an emulator may map it once for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

class RamBlock {
 public:
  // With kBusWindow the block starts 4 GiB of address space (and a page beyond,
  // for an access that straddles the end) in which everything past the RAM faults:
  // a recompiler can then take the whole 32-bit bus at the block's address, with
  // RAM accesses at host speed and every other access trapped to its callbacks.
  enum class Reach : uint8_t { kRamOnly, kBusWindow };

  // Throws std::runtime_error, saying why, when the system has no room for it.
  explicit RamBlock(size_t size, Reach reach = Reach::kRamOnly);
  ~RamBlock();
  RamBlock(const RamBlock&) = delete;
  RamBlock& operator=(const RamBlock&) = delete;

  uint8_t* data() { return bytes_; }
  const uint8_t* data() const { return bytes_; }
  size_t size() const { return size_; }
  Reach reach() const { return reach_; }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  uint8_t operator[](size_t i) const { return bytes_[i]; }
  uint8_t* begin() { return bytes_; }
  uint8_t* end() { return bytes_ + size_; }

  // Back to all zeros, as at power-on; the pages go back to the operating system.
  void clear();

 private:
  uint8_t* bytes_;
  size_t size_;
  size_t mapped_;
  Reach reach_;
};

}  // namespace sim
