/*
 * Tests the kv_fetch command end to end: dispatch by exact name, argument reading whose errors
 * name the key at fault, and the URL prefix check against BackEndBase. It also covers relaying
 * through a local ScriptServer and answering with status, headers and an encoded body, and
 * behaviour at runtime shutdown, behind a stalled peer and with 512 calls in flight. make_call
 * builds an Invoke whose responder writes into a shared Outcome, and the Outcome counts answers so
 * each test can check that a call is answered exactly once. Stall and wait_until let a test hold a
 * server request open and poll until it arrives.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/kv_fetch.hpp"
#include "script_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tamber::app::BackEndBase;
using tamber::shell::Invoke;
using tamber::shell::Payload;
using tamber::shell::Runtime;
using tamber::testing::Peer;
using tamber::testing::response;
using tamber::testing::ScriptServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// What the page would get for one call; counts every answer that reaches the sink.
struct Outcome {
  std::mutex m;
  std::condition_variable cv;
  int answers = 0;
  bool ok = false;
  std::string json;

  // The predicate covers answers that came before wait was called and spurious wakeups. The result
  // is false if the limit passes with no answer.
  bool wait(std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return answers > 0; });
  }
  int count() {
    std::lock_guard lock(m);
    return answers;
  }
  // The rejection's text.
  std::string error() {
    std::lock_guard lock(m);
    // Rejection text must be a JSON-encoded string. If it is not, parse or get throws and the test
    // fails.
    EXPECT_FALSE(ok) << json;
    return json::parse(json).get<std::string>();
  }
};

// The responder closure shares ownership of the Outcome, so the Outcome outlives the Invoke moved
// into the runtime. Each answer updates it under the mutex and wakes every waiter.
std::pair<Invoke, std::shared_ptr<Outcome>> make_call(std::string command, Payload payload) {
  auto outcome = std::make_shared<Outcome>();
  auto slot = std::make_shared<tamber::shell::ReplySlot>([outcome](bool ok, std::string text) {
    std::lock_guard lock(outcome->m);
    ++outcome->answers;
    outcome->ok = ok;
    outcome->json = std::move(text);
    outcome->cv.notify_all();
  });
  Invoke call;
  call.command = std::move(command);
  call.payload = std::move(payload);
  call.responder = tamber::shell::Responder(slot);
  call.window_label = "main";
  call.webview_label = "main";
  return {std::move(call), outcome};
}

std::string base_url(std::string_view rest = "") {
  return std::string(BackEndBase) + std::string(rest);
}

// The compiled BackEndBase must equal the file named by TAMBER_BACKEND_BASE_FILE byte for byte.
// Its 46 characters are the 8 of the scheme, a 37-character host and one final character.
TEST(RelayCommand, BackEndBaseIsTheBuiltInFile) {
  std::ifstream in(TAMBER_BACKEND_BASE_FILE, std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_EQ(BackEndBase, file.str());
  ASSERT_EQ(BackEndBase.size(), 46u);
  EXPECT_TRUE(BackEndBase.starts_with("https://"));
  // substr(8, size − 9) drops the scheme and the final character. A host with no ':', '/' or '@'
  // carries no port, path or user part.
  const std::string_view host = BackEndBase.substr(8, BackEndBase.size() - 9);
  EXPECT_EQ(host.size(), 37u);
  EXPECT_EQ(host.find_first_of(":/@"), std::string_view::npos);
}

// Case changes, padding, a dropped or added letter, the empty name and a plugin-style name are all
// declined.
TEST(RelayCommand, DispatchTakesOnlyTheExactName) {
  Runtime runtime;
  for (std::string name : {"KV_FETCH", "kv_fetch ", " kv_fetch", "kv_fetc", "kv_fetchx", "Kv_fetch",
                           "", "plugin:kv|kv_fetch"}) {
    auto [call, outcome] = make_call(name, json::object());
    EXPECT_FALSE(tamber::app::dispatch_command(std::move(call), runtime)) << name;
    // Left to the bridge: not answered, and its reply handle still there to refuse with.
    EXPECT_TRUE(call.responder.valid());
    EXPECT_EQ(outcome->count(), 0);
  }
  // Taken before any argument is read: the empty payload is refused by the task.
  auto [call, outcome] = make_call("kv_fetch", json::object());
  EXPECT_TRUE(tamber::app::dispatch_command(std::move(call), runtime));
  ASSERT_TRUE(outcome->wait());
  // Only the prefix is fixed; the detail text after it is not checked.
  EXPECT_THAT(outcome->error(),
              StartsWith(tamber::shell::invalid_args_text("kv_fetch", "url", "")));
}

// Running the future directly executes the task inline. The outside URL is refused, and the count
// of 1 shows no second answer follows.
TEST(RelayCommand, CommandTaskAnswersItsCallOnce) {
  Runtime runtime;
  auto [call, outcome] =
      make_call("kv_fetch", json{{"url", "http://outside.example/"}, {"method", "GET"}});
  tamber::app::RelayCommandFuture task{&runtime, std::move(call)};
  task();
  ASSERT_TRUE(outcome->wait());
  EXPECT_EQ(outcome->error(), "nicht erlaubt");
  EXPECT_EQ(outcome->count(), 1);
}

// A raw byte payload, even one spelling {}, fails on url just as an array or an empty object does.
// The outside URL with no method fails on method, so arguments are read before the prefix check.
// body must be a string, and headers an object of string values. In the body "x" case, body is
// accepted before headers is refused.
TEST(RelayCommand, ArgumentErrorsNameTheirKey) {
  const std::string ok = base_url("api/x");
  struct Case {
    Payload payload;
    std::string key;
  };
  const Case cases[] = {
      {std::vector<std::uint8_t>{'{', '}'}, "url"},
      {json::array({ok, "GET"}), "url"},
      {json::object(), "url"},
      {json{{"url", nullptr}, {"method", "GET"}}, "url"},
      {json{{"url", 5}, {"method", "GET"}}, "url"},
      {json{{"url", "http://outside.example/"}}, "method"},
      {json{{"url", ok}, {"method", nullptr}}, "method"},
      {json{{"url", ok}, {"method", true}}, "method"},
      {json{{"url", ok}, {"method", "GET"}, {"body", 5}}, "body"},
      {json{{"url", ok}, {"method", "GET"}, {"body", json::object()}}, "body"},
      {json{{"url", ok}, {"method", "GET"}, {"body", "x"}, {"headers", "a: b"}}, "headers"},
      {json{{"url", ok}, {"method", "GET"}, {"headers", 5}}, "headers"},
      {json{{"url", ok}, {"method", "GET"}, {"headers", json::array()}}, "headers"},
      {json{{"url", ok}, {"method", "GET"}, {"headers", false}}, "headers"},
      {json{{"url", ok}, {"method", "GET"}, {"headers", {{"a", "b"}, {"n", 1}}}}, "headers"},
      {json{{"url", ok}, {"method", "GET"}, {"headers", {{"a", nullptr}}}}, "headers"},
  };
  Runtime runtime;
  for (const auto& c : cases) {
    auto [call, outcome] = make_call("kv_fetch", c.payload);
    ASSERT_TRUE(tamber::app::dispatch_command(std::move(call), runtime));
    ASSERT_TRUE(outcome->wait());
    const std::string text = outcome->error();
    EXPECT_THAT(text, StartsWith(tamber::shell::invalid_args_text("kv_fetch", c.key, ""))) << text;
    EXPECT_EQ(outcome->count(), 1);
  }
}

// Unknown keys are ignored, and the method keeps its case. A null body or headers counts as
// absent, while an empty string or empty object stays present. Header names that differ only in
// case are both kept.
TEST(RelayCommand, ReadsOptionalArguments) {
  const std::string url = base_url("api");
  auto read = [&](json payload) {
    Invoke call;
    call.command = "kv_fetch";
    call.payload = std::move(payload);
    return tamber::app::read_relay_request(call);
  };
  auto r = read(json{{"url", url}, {"method", "post"}, {"extra", 1}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->method, "post");
  EXPECT_FALSE(r->body);
  EXPECT_FALSE(r->headers);
  r = read(json{{"url", url}, {"method", "GET"}, {"body", nullptr}, {"headers", nullptr}});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->body);
  EXPECT_FALSE(r->headers);
  r = read(json{{"url", url}, {"method", "GET"}, {"body", ""}, {"headers", json::object()}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "");
  ASSERT_TRUE(r->headers);
  EXPECT_TRUE(r->headers->empty());
  r = read(json{{"url", url}, {"method", "GET"}, {"headers", {{"X-A", "1"}, {"x-a", "2"}}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->headers, (tamber::relay::HeaderMap{{"X-A", "1"}, {"x-a", "2"}}));
}

// The check is a plain prefix comparison. Anything after the full base passes, even ".." or "@",
// because the host is already fixed by then. The base cut short by one character fails, as do an
// uppercased scheme or host, http, an explicit port and the host followed by another domain.
TEST(RelayCommand, AllowedPrefix) {
  const std::string base(BackEndBase);
  const std::string host = base.substr(8, base.size() - 9);
  std::string upper_host = host;
  // This shift to upper case holds only if the host starts with a lowercase letter.
  upper_host[0] = static_cast<char>(upper_host[0] - 'a' + 'A');
  const std::pair<std::string, bool> cases[] = {
      {base, true},
      {base + "api/items?x=1#f", true},
      {base + "../../etc/passwd", true},
      {base + "a/./b/../c", true},
      {base + "@evil.example/", true},
      {base.substr(0, 45), false},
      {"HTTPS://" + host + "/", false},
      {"https://" + upper_host + "/", false},
      {"http://" + host + "/", false},
      {"https://" + host + ":443/", false},
      {"https://" + host + ".evil.example/", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(tamber::app::relay_allowed(url), allowed) << url;
  }
}

TEST(RelayCommand, RefusedUrlIsNotRelayed) {
  Runtime runtime;
  for (std::string url :
       {std::string(BackEndBase.substr(0, 45)), std::string("http://127.0.0.1/")}) {
    // Headers are included so the refusal is shown to come from the URL, not from a missing
    // argument.
    auto [call, outcome] =
        make_call("kv_fetch", json{{"url", url}, {"method", "GET"}, {"headers", {{"a", "b"}}}});
    ASSERT_TRUE(tamber::app::dispatch_command(std::move(call), runtime));
    ASSERT_TRUE(outcome->wait());
    EXPECT_EQ(outcome->error(), "nicht erlaubt");
  }
}

TEST(RelayCommand, RelaysAndAnswersWithTheReplyJson) {
  ScriptServer server([](Peer& p) {
    // The body and a header value both hold a tab, so the reply shows how each is carried.
    if (p.read_request()) p.send(response(404, "not\there", "X-Tab: a\tb\r\n"));
  });
  Runtime runtime;
  auto [call, outcome] =
      make_call("kv_fetch", json{{"url", server.url("/api/v1")},
                                 {"method", "POST"},
                                 {"body", ""},
                                 {"headers", {{"Content-Type", "application/json"}}}});
  // The local server's root is passed as the allowed base, so its URLs pass the prefix check in
  // place of BackEndBase.
  tamber::app::run_kv_fetch(runtime, std::move(call), server.url("/"));
  ASSERT_TRUE(outcome->wait());
  ASSERT_TRUE(outcome->ok);
  // Header names arrive in lower case, with the server's content-length included. The tab is
  // escaped inside the JSON string, and the body is base64-encoded.
  EXPECT_EQ(outcome->json,
            "{\"status\":404,\"headers\":{\"content-length\":\"8\",\"x-tab\":\"a\\tb\"},"
            "\"body\":\"bm90CWhlcmU=\"}");
  const auto q = server.requests().at(0);
  EXPECT_EQ(q.line, "POST /api/v1 HTTP/1.1");
  // An empty-string body is still sent, with a length of 0.
  EXPECT_EQ(q.header("content-length"), "0");
  EXPECT_EQ(q.header("content-type"), "application/json");
  EXPECT_EQ(outcome->count(), 1);
}

TEST(RelayCommand, WorkerErrorRejects) {
  ScriptServer server([](Peer& p) {
    if (p.read_request()) p.send("HTTP/1.1 ok\r\n\r\n");
  });
  Runtime runtime;
  auto [call, outcome] =
      make_call("kv_fetch", json{{"url", server.url("/api")}, {"method", "GET"}});
  tamber::app::run_kv_fetch(runtime, std::move(call), server.url("/"));
  ASSERT_TRUE(outcome->wait());
  // A reply the worker cannot parse is rejected with the URL, a colon and the worker's error text.
  EXPECT_EQ(outcome->error(), server.url("/api") + ": Bad Status: malformed status line");
}

// Holds every request until released (or a bound passes), then closes without an answer.
class Stall {
 public:
  // arrived_ is bumped before locking, so tests can poll it without the mutex. Each request then
  // waits up to 30 s for release.
  ScriptServer::Script script() {
    return [this](Peer& p) {
      if (!p.read_request()) return;
      ++arrived_;
      std::unique_lock lock(m_);
      cv_.wait_for(lock, 30s, [&] { return released_; });
    };
  }
  void release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }
  int arrived() const { return arrived_.load(); }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  std::atomic<int> arrived_{0};
};

// Polls up to 3000 × 10 ms, 30 s in all, and returns silently either way; callers assert
// afterwards.
void wait_until(const std::function<bool()>& ready) {
  for (int i = 0; i < 3000 && !ready(); ++i) std::this_thread::sleep_for(10ms);
}

// With one blocking thread, the first call holds that thread in the stalled server while the
// second waits in the queue. Shutdown cancels the queued job, and it is answered with the join
// error. The first call may or may not be answered.
TEST(RelayCommand, JobDroppedAtShutdownGivesTheJoinError) {
  Stall stall;
  ScriptServer server(stall.script());
  Runtime::Options options;
  options.max_blocking = 1;
  auto runtime = std::make_unique<Runtime>(options);
  auto [first, first_outcome] =
      make_call("kv_fetch", json{{"url", server.url("/a")}, {"method", "GET"}});
  tamber::app::run_kv_fetch(*runtime, std::move(first), server.url("/"));
  wait_until([&] { return stall.arrived() == 1; });
  ASSERT_EQ(stall.arrived(), 1);
  // The one pool thread is busy: this job waits in the queue.
  auto [second, second_outcome] =
      make_call("kv_fetch", json{{"url", server.url("/b")}, {"method", "GET"}});
  tamber::app::run_kv_fetch(*runtime, std::move(second), server.url("/"));
  // Shutdown runs on its own thread so the test can wait for the second answer and then release
  // the stalled request.
  std::thread stopper([&] { runtime->shutdown(); });
  ASSERT_TRUE(second_outcome->wait());
  EXPECT_EQ(second_outcome->error(), "task 2 was cancelled");
  stall.release();
  stopper.join();
  // Still 1: the cancelled job never reached the server.
  EXPECT_EQ(stall.arrived(), 1);
  EXPECT_EQ(second_outcome->count(), 1);
  EXPECT_LE(first_outcome->count(), 1);
}

// The slow call and 32 quick ones are spawned on the same runtime. All quick ones must finish
// while the slow one still has no answer. Once released, the stalled server closes without
// replying, which gives a Network Error.
TEST(RelayCommand, StalledCallDoesNotHoldUpOthers) {
  Stall stall;
  ScriptServer stalled(stall.script());
  ScriptServer quick([](Peer& p) {
    if (p.read_request()) p.send(response(200, "ok"));
  });
  Runtime runtime;
  auto [slow_call, slow] =
      make_call("kv_fetch", json{{"url", stalled.url("/s")}, {"method", "GET"}});
  runtime.spawn([&runtime, c = std::move(slow_call), base = stalled.url("/")]() mutable {
    tamber::app::run_kv_fetch(runtime, std::move(c), base);
  });
  wait_until([&] { return stall.arrived() == 1; });
  std::vector<std::shared_ptr<Outcome>> others;
  for (int i = 0; i < 32; ++i) {
    auto [call, outcome] = make_call("kv_fetch", json{{"url", quick.url("/q")}, {"method", "GET"}});
    others.push_back(outcome);
    runtime.spawn([&runtime, c = std::move(call), base = quick.url("/")]() mutable {
      tamber::app::run_kv_fetch(runtime, std::move(c), base);
    });
  }
  for (auto& o : others) {
    ASSERT_TRUE(o->wait());
    EXPECT_TRUE(o->ok);
    EXPECT_EQ(o->count(), 1);
  }
  EXPECT_EQ(slow->count(), 0);
  stall.release();
  ASSERT_TRUE(slow->wait());
  EXPECT_THAT(slow->error(), StartsWith(stalled.url("/s") + ": Network Error"));
  EXPECT_EQ(slow->count(), 1);
}

TEST(RelayCommand, FiveHundredTwelveCallsAtOnce) {
  constexpr int kCalls = 512;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<bool> all_at_once{true};
  // Slow on purpose: no request is answered before all of them have arrived.
  ScriptServer server([&](Peer& p) {
    if (!p.read_request()) return;
    {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      if (!cv.wait_for(lock, 60s, [&] { return arrived >= kCalls; })) all_at_once = false;
    }
    // p.index gives each connection a distinct body.
    p.send(response(200, "n" + std::to_string(p.index)));
  });
  Runtime runtime;
  std::vector<std::shared_ptr<Outcome>> outcomes;
  for (int i = 0; i < kCalls; ++i) {
    auto [call, outcome] =
        make_call("kv_fetch", json{{"url", server.url("/c")}, {"method", "GET"}});
    outcomes.push_back(outcome);
    runtime.spawn([&runtime, c = std::move(call), base = server.url("/")]() mutable {
      tamber::app::run_kv_fetch(runtime, std::move(c), base);
    });
  }
  int answered = 0;
  for (auto& o : outcomes) {
    ASSERT_TRUE(o->wait(90s));
    answered += o->count();
    EXPECT_TRUE(o->ok) << o->json;
    EXPECT_THAT(o->json, StartsWith("{\"status\":200,"));
  }
  EXPECT_TRUE(all_at_once);
  EXPECT_EQ(answered, kCalls);
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kCalls));
  // Late second answers would show up here.
  std::this_thread::sleep_for(50ms);
  // Each call must still hold exactly one answer after the pause.
  for (auto& o : outcomes) EXPECT_EQ(o->count(), 1);
}

}  // namespace
