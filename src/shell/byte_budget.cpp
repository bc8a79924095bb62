/*
 * Counts the bytes held against a fixed capacity under one mutex. try_acquire takes the bytes
 * first and only then wraps them in a Lease. The Lease keeps a shared reference to the budget, so
 * the budget outlives its leases. A lease gives its bytes back when it is destroyed or
 * overwritten.
 */
#include "shell/byte_budget.hpp"

#include <utility>

namespace tamber::shell {

ByteBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}

ByteBudget::Lease& ByteBudget::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The old contents move into a temporary whose destructor returns them to their budget.
    Lease old(std::move(*this));
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

ByteBudget::Lease::~Lease() {
  if (budget_) budget_->release(bytes_);
}

bool ByteBudget::Lease::grow(std::size_t total) {
  // A lease never shrinks: a smaller total keeps what it already holds.
  if (total <= bytes_) return true;
  if (!budget_ || !budget_->take(total - bytes_)) return false;
  bytes_ = total;
  return true;
}

std::shared_ptr<ByteBudget> ByteBudget::make(std::size_t capacity) {
  std::shared_ptr<ByteBudget> budget(new ByteBudget(capacity));
  // The constructor is private, so self_ is set before try_acquire can hand it to a lease.
  budget->self_ = budget;
  return budget;
}

bool ByteBudget::take(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // Comparing against the free room avoids overflowing held_ + bytes.
  if (bytes > capacity_ - held_) return false;
  held_ += bytes;
  return true;
}

std::optional<ByteBudget::Lease> ByteBudget::try_acquire(std::size_t bytes) {
  if (!take(bytes)) return std::nullopt;
  return Lease(self_.lock(), bytes);
}

void ByteBudget::release(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  held_ -= bytes;
}

std::size_t ByteBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace tamber::shell
