// Board RAM as one page-aligned host block. Pages come from the operating system
// on first touch, so the 64 MiB the board has cost only what a run actually uses.
// The block never moves: an emulator may map it once for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

class RamBlock {
 public:
  explicit RamBlock(size_t size);
  ~RamBlock();
  RamBlock(const RamBlock&) = delete;
  RamBlock& operator=(const RamBlock&) = delete;

  uint8_t* data() { return bytes_; }
  const uint8_t* data() const { return bytes_; }
  size_t size() const { return size_; }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  uint8_t operator[](size_t i) const { return bytes_[i]; }
  uint8_t* begin() { return bytes_; }
  uint8_t* end() { return bytes_ + size_; }

 private:
  uint8_t* bytes_;
  size_t size_;
};

}  // namespace sim
