/*
 * Exercises ByteBudget, a fixed capacity from which try_acquire hands out Lease objects that
 * return their bytes when destroyed or overwritten. held() is the sum of live leases. The tests
 * pin down the boundaries: an exact fit succeeds, a refusal changes nothing, grow only raises a
 * lease, a moved lease releases once, a lease keeps its budget alive, and concurrent holders stay
 * within capacity.
 */
#include "shell/byte_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace tamber::shell {
namespace {

TEST(ByteBudget, GrantsWhatFitsAndRefusesTheRestUntilItIsReleased) {
  auto b = ByteBudget::make(100);
  auto a = b->try_acquire(60);
  ASSERT_TRUE(a);
  EXPECT_EQ(b->held(), 60u);
  // 60 + 41 = 101 exceeds 100, so this is refused.
  EXPECT_FALSE(b->try_acquire(41));
  EXPECT_EQ(b->held(), 60u);
  auto c = b->try_acquire(40);  // exactly the rest
  ASSERT_TRUE(c);
  EXPECT_FALSE(b->try_acquire(1));
  a.reset();
  // The temporary lease dies at the end of this statement, so held falls back to 40.
  EXPECT_TRUE(b->try_acquire(60));  // dropped at once: released again
  EXPECT_EQ(b->held(), 40u);
  c.reset();
  EXPECT_EQ(b->held(), 0u);
}

TEST(ByteBudget, ALeaseGrowsOnlyIntoWhatIsFree) {
  auto b = ByteBudget::make(100);
  auto a = b->try_acquire(10);
  auto c = b->try_acquire(50);
  // grow takes the new total, not an increment: 10 becomes 50, and 50 + 50 fills the 100.
  EXPECT_TRUE(a->grow(50));
  EXPECT_EQ(b->held(), 100u);
  EXPECT_FALSE(a->grow(51));
  EXPECT_EQ(a->bytes(), 50u);
  // A target below the current size succeeds and keeps 50.
  EXPECT_TRUE(a->grow(20));  // never shrinks
  EXPECT_EQ(a->bytes(), 50u);
  c.reset();
  EXPECT_TRUE(a->grow(100));
  a.reset();
  EXPECT_EQ(b->held(), 0u);
  // A default lease belongs to no budget, so it cannot grow.
  EXPECT_FALSE(ByteBudget::Lease().grow(1));
}

TEST(ByteBudget, MoreThanTheCapacityIsNeverGranted) {
  auto b = ByteBudget::make(100);
  EXPECT_FALSE(b->try_acquire(101));
  EXPECT_TRUE(b->try_acquire(100));
}

TEST(ByteBudget, AMovedLeaseReleasesOnce) {
  auto b = ByteBudget::make(10);
  auto a = b->try_acquire(10);
  ByteBudget::Lease moved = std::move(*a);
  a.reset();
  EXPECT_EQ(b->held(), 10u);
  ByteBudget::Lease other = std::move(moved);
  // The moved-from lease releases nothing; overwriting "other" releases the 10.
  moved = ByteBudget::Lease();
  EXPECT_EQ(b->held(), 10u);
  other = ByteBudget::Lease();
  EXPECT_EQ(b->held(), 0u);
}

TEST(ByteBudget, ALeaseOutlivesTheLastOtherHolderOfTheBudget) {
  auto b = ByteBudget::make(10);
  auto a = b->try_acquire(5);
  // The lease holds its own reference, so releasing into the budget still works.
  b.reset();
  EXPECT_EQ(a->bytes(), 5u);
  a.reset();  // releases into a budget that only the lease kept
}

TEST(ByteBudget, ThreadsTogetherNeverHoldMoreThanTheCapacity) {
  auto b = ByteBudget::make(1000);
  std::atomic<std::size_t> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // Leases of 300 allow at most three holders (900 fits in 1000, 1200 does not). held is
        // read while a lease is live, and the largest value seen is kept.
        if (auto l = b->try_acquire(300)) {
          std::size_t h = b->held();
          std::size_t m = most.load();
          // On failure compare_exchange_weak reloads m, so the loop ends once a value at least h
          // is stored.
          while (h > m && !most.compare_exchange_weak(m, h)) {
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 1000u);
  EXPECT_EQ(b->held(), 0u);
}

}  // namespace
}  // namespace tamber::shell
