#include "sim/ram_block.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr size_t kBusWindowBytes = (size_t{1} << 32) + 4096;

std::string no_room(RamBlock::Reach reach) {
  if (reach == RamBlock::Reach::kBusWindow)
    return "no room for the board's bus: the ARM engine reserves 4 GiB of address space for it"
           " (is the address space limited, as with ulimit -v?)";
  return "no memory for the board's RAM";
}

}  // namespace

RamBlock::RamBlock(size_t size, Reach reach)
    : size_(size),
      mapped_(reach == Reach::kBusWindow && size < kBusWindowBytes ? kBusWindowBytes : size),
      reach_(reach) {
  // Anonymous pages read as zero until written, as the loader leaves the RAM. The
  // window past the RAM is only reserved: it costs address space, not memory.
  int access = mapped_ == size ? PROT_READ | PROT_WRITE : PROT_NONE;
  void* p = mmap(nullptr, mapped_, access, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error(no_room(reach_));
  if (access == PROT_NONE && mprotect(p, size, PROT_READ | PROT_WRITE) != 0) {
    munmap(p, mapped_);
    throw std::runtime_error(no_room(reach_));
  }
  bytes_ = static_cast<uint8_t*>(p);
}

RamBlock::~RamBlock() { munmap(bytes_, mapped_); }

void RamBlock::clear() {
  // Private anonymous pages given back read as zero again.
  if (madvise(bytes_, size_, MADV_DONTNEED) != 0) std::memset(bytes_, 0, size_);
}

}  // namespace sim
