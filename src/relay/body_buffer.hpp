// The decoded body: one buffer that grows as data arrives, never past the body limit.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "relay/limits.hpp"

namespace tamber::relay {

// Past 1 MiB it lives in its own mapping, which grows by remapping pages instead of copying them
// and goes back to the system whole when released; a heap block of that size could stay
// resident after free. Running out of memory aborts.
class BodyBuffer {
 public:
  BodyBuffer() = default;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;
  ~BodyBuffer();

  bool full() const { return size_ == kBodyLimit; }
  std::size_t size() const { return size_; }
  const char* data() const { return data_; }
  std::string_view view() const { return {data_, size_}; }

  // Free space at the end, at least `want` bytes where the limit allows.
  std::pair<char*, std::size_t> space(std::size_t want);
  void commit(std::size_t n) { size_ += n; }

  // Copies as much of `bytes` as the limit allows.
  void append(std::string_view bytes);

 private:
  void grow(std::size_t cap);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
};

}  // namespace tamber::relay
