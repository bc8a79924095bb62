// A budget of bytes shared by tasks that each hold some for a while. A task that does not fit
// is told at once: waiting would keep what it came with alive.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace tamber::shell {

class ByteBudget {
 public:
  // Bytes granted; they go back to the budget when the lease goes.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();
    std::size_t bytes() const { return bytes_; }
    // Holds `total` bytes from now on, if the budget has the difference free; else nothing
    // changes.
    bool grow(std::size_t total);

   private:
    friend class ByteBudget;
    Lease(std::shared_ptr<ByteBudget> budget, std::size_t bytes)
        : budget_(std::move(budget)), bytes_(bytes) {}
    std::shared_ptr<ByteBudget> budget_;
    std::size_t bytes_ = 0;
  };

  static std::shared_ptr<ByteBudget> make(std::size_t capacity);

  // A lease of `bytes` when that much is free now; none otherwise. Any thread.
  std::optional<Lease> try_acquire(std::size_t bytes);

  std::size_t capacity() const { return capacity_; }
  std::size_t held() const;

 private:
  explicit ByteBudget(std::size_t capacity) : capacity_(capacity) {}
  void release(std::size_t bytes);
  bool take(std::size_t bytes);

  std::weak_ptr<ByteBudget> self_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
};

}  // namespace tamber::shell
