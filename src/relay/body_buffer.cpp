/*
 * Grows BodyBuffer storage: below kMapFrom it is a realloc'd heap block, and the first growth to
 * kMapFrom or more moves the contents into an anonymous mapping, which later grows with mremap.
 * The destructor releases whichever backing is current. space clamps every request to kBodyLimit,
 * so append and direct writers stop once the buffer is full.
 */
#include "relay/body_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tamber::relay {

namespace {

constexpr std::size_t kMapFrom = 1 << 20;

[[noreturn]] void out_of_memory() {
  std::fputs("relay: out of memory for a response body\n", stderr);
  std::abort();
}

}  // namespace

BodyBuffer::~BodyBuffer() {
  if (mapped_) {
    ::munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
}

std::pair<char*, std::size_t> BodyBuffer::space(std::size_t want) {
  // When the buffer is full, want becomes 0 and no growth happens.
  want = std::min(want, kBodyLimit - size_);
  if (capacity_ - size_ < want) {
    // Doubles with a 16 KiB floor: empty capacity with want 100 grows to 16384. The result is
    // capped at the limit.
    std::size_t cap = std::max<std::size_t>(capacity_ * 2, 16 * 1024);
    grow(std::min(std::max(cap, size_ + want), kBodyLimit));
  }
  return {data_ + size_, capacity_ - size_};
}

void BodyBuffer::append(std::string_view bytes) {
  while (!bytes.empty() && !full()) {
    auto [p, n] = space(bytes.size());
    n = std::min(n, bytes.size());
    std::memcpy(p, bytes.data(), n);
    commit(n);
    bytes.remove_prefix(n);
  }
}

void BodyBuffer::grow(std::size_t cap) {
  // Capacity only increases, so once mapped, cap is at least kMapFrom and this heap branch is not
  // taken again.
  if (cap < kMapFrom) {
    void* p = std::realloc(data_, cap);
    if (!p) out_of_memory();
    data_ = static_cast<char*>(p);
  } else if (mapped_) {
    void* p = ::mremap(data_, capacity_, cap, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) out_of_memory();
    data_ = static_cast<char*>(p);
  } else {
    void* p = ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) out_of_memory();
    // Only committed bytes are copied; the rest of the heap block carries nothing.
    if (size_ > 0) std::memcpy(p, data_, size_);
    std::free(data_);
    data_ = static_cast<char*>(p);
    mapped_ = true;
  }
  capacity_ = cap;
}

}  // namespace tamber::relay
