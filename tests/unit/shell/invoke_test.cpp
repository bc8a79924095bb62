/*
 * Tests the argument readers and Responder from invoke.hpp. Most cases build an Invoke whose
 * payload is a JSON object or raw bytes, read keys with required_string_arg or
 * optional_string_arg, and check either the value or the error text. The last case has eight
 * Responders on one shared ReplySlot answer at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/invoke.hpp"

namespace tamber::shell {
namespace {

// Every call here names the command "kv_fetch", so each error text checked below mentions it.
Invoke call_with(nlohmann::json payload) {
  Invoke c;
  c.command = "kv_fetch";
  c.payload = std::move(payload);
  return c;
}

TEST(ArgReaders, RequiredString) {
  auto c = call_with({{"url", "https://x/"}, {"n", 3}});
  EXPECT_EQ(required_string_arg(c, "url").value(), "https://x/");
  auto missing = required_string_arg(c, "method");
  ASSERT_FALSE(missing);
  // A missing key gives the full message, which names the key in backticks and the command twice.
  EXPECT_EQ(missing.error(),
            "invalid args `method` for command `kv_fetch`: command kv_fetch missing required key "
            "method");
  // "n" holds the number 3, so a present key of the wrong type also fails, and its message still
  // names the key and the command.
  auto wrong = required_string_arg(c, "n");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("`n`"), std::string::npos);
  EXPECT_NE(wrong.error().find("kv_fetch"), std::string::npos);
  auto null = required_string_arg(call_with({{"url", nullptr}}), "url");
  EXPECT_FALSE(null);
}

TEST(ArgReaders, OptionalStringTreatsNullAndMissingAlike) {
  // The four keys are null, an empty string and false, plus one that is absent: null and absent
  // read alike, "" is a real value, and false is an error.
  auto c = call_with({{"body", nullptr}, {"e", ""}, {"n", false}});
  EXPECT_EQ(optional_string_arg(c, "body").value(), std::nullopt);
  EXPECT_EQ(optional_string_arg(c, "absent").value(), std::nullopt);
  EXPECT_EQ(optional_string_arg(c, "e").value(), std::optional<std::string>(""));
  EXPECT_FALSE(optional_string_arg(c, "n"));
}

TEST(ArgReaders, RawBytesFailAtTheFirstKey) {
  Invoke c;
  c.command = "kv_fetch";
  // A byte payload has no keys, so even the first lookup fails, and the message says the payload
  // was raw bytes.
  c.payload = std::vector<std::uint8_t>{1, 2, 3};
  auto r = required_string_arg(c, "url");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`url`"), std::string::npos);
  EXPECT_NE(r.error().find("raw bytes"), std::string::npos);
}

TEST(Responder, OnlyTheFirstAnswerCounts) {
  std::atomic<int> answers{0};
  std::string first;
  // The callback counts its calls and keeps the one answer it saw; a rejection arrives as JSON
  // text, hence the quoted "no" below.
  auto slot = std::make_shared<ReplySlot>([&](bool ok, std::string json) {
    ++answers;
    first = (ok ? "ok:" : "err:") + json;
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([slot, i] {
      Responder r(slot);
      if (i % 2) {
        r.resolve("1");
      } else {
        r.reject_text("no");
      }
    });
  }
  for (auto& t : threads) t.join();
  // Odd threads resolve and even ones reject, so either kind may win, but only one of the eight
  // answers reaches the callback.
  EXPECT_EQ(answers.load(), 1);
  EXPECT_TRUE(first == "ok:1" || first == "err:\"no\"") << first;
}

}  // namespace
}  // namespace tamber::shell
