#include "sim/ram_block.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

namespace sim {

namespace {

constexpr size_t kBusWindowBytes = (size_t{1} << 32) + 4096;

}  // namespace

RamBlock::RamBlock(size_t size, Reach reach)
    : size_(size),
      mapped_(reach == Reach::kBusWindow && size < kBusWindowBytes ? kBusWindowBytes : size),
      reach_(reach) {
  // Anonymous pages read as zero until written, as the loader leaves the RAM. The
  // window past the RAM is only reserved: it costs address space, not memory.
  int access = mapped_ == size ? PROT_READ | PROT_WRITE : PROT_NONE;
  void* p = mmap(nullptr, mapped_, access, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (access == PROT_NONE && mprotect(p, size, PROT_READ | PROT_WRITE) != 0) {
    munmap(p, mapped_);
    throw std::bad_alloc();
  }
  bytes_ = static_cast<uint8_t*>(p);
}

RamBlock::~RamBlock() { munmap(bytes_, mapped_); }

void RamBlock::clear() {
  // Private anonymous pages given back read as zero again.
  if (madvise(bytes_, size_, MADV_DONTNEED) != 0) std::memset(bytes_, 0, size_);
}

}  // namespace sim
