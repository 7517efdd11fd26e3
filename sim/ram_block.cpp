#include "sim/ram_block.h"

#include <sys/mman.h>

#include <new>

namespace sim {

RamBlock::RamBlock(size_t size) : size_(size) {
  // Anonymous pages read as zero until written, as the loader leaves the RAM.
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  bytes_ = static_cast<uint8_t*>(p);
}

RamBlock::~RamBlock() { munmap(bytes_, size_); }

}  // namespace sim
