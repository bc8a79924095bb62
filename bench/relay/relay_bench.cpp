// Relay costs against plain libcurl on one local server, printed as ratios of one run:
// a small relayed request against a direct libcurl request, the throughput of a 64 MiB body,
// and the peak memory of that call as a multiple of the body size.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "relay/relay.hpp"
#include "script_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tamber::testing::Peer;
using tamber::testing::ScriptServer;

constexpr std::size_t kBig = 64u << 20;

const std::string& chunk() {
  static const std::string c = [] {
    std::string s(1 << 20, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 131 + 7);
    return s;
  }();
  return c;
}

void serve(Peer& p) {
  while (auto q = p.read_request()) {
    if (q->line.find(" /big ") != std::string::npos) {
      p.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
             std::to_string(kBig) + "\r\n\r\n");
      for (std::size_t sent = 0; sent < kBig; sent += chunk().size()) p.send(chunk());
    } else {
      p.send(tamber::testing::response(200, std::string(64, 'p'),
                                       "Content-Type: application/json\r\n"));
    }
  }
}

std::size_t on_data(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A plain libcurl request with a client of its own, as the relay makes one per call.
std::size_t direct(const std::string& url) {
  CURL* h = curl_easy_init();
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(h) != CURLE_OK) std::abort();
  curl_easy_cleanup(h);
  return body.size();
}

std::size_t relayed(const std::string& url) {
  auto r = tamber::relay::relay_fetch_blocking({"GET", url, std::nullopt, std::nullopt});
  if (!r) {
    std::fprintf(stderr, "relay failed: %s\n", r.error().c_str());
    std::abort();
  }
  return r->body.size();
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  }
  return -1;
}

// Resets the peak to the current resident size.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_ALL);
  ScriptServer server(serve);
  const std::string small = server.url("/small");
  const std::string big = server.url("/big");

  // Small requests, interleaved in rounds so that drift hits both sides alike.
  for (int i = 0; i < 50; ++i) relayed(small), direct(small);
  constexpr int kRounds = 20, kPerRound = 100;
  Clock::duration t_relay{}, t_direct{};
  for (int r = 0; r < kRounds; ++r) {
    auto t0 = Clock::now();
    for (int i = 0; i < kPerRound; ++i) relayed(small);
    auto t1 = Clock::now();
    for (int i = 0; i < kPerRound; ++i) direct(small);
    auto t2 = Clock::now();
    t_relay += t1 - t0;
    t_direct += t2 - t1;
  }
  const int n = kRounds * kPerRound;
  std::printf("small request: relay %.1f us, direct libcurl %.1f us, ratio %.2fx (goal <= 1.3x)\n",
              seconds(t_relay) * 1e6 / n, seconds(t_direct) * 1e6 / n,
              seconds(t_relay) / seconds(t_direct));

  // 64 MiB body: best of three for throughput.
  double best_relay = 1e9, best_direct = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto t0 = Clock::now();
    relayed(big);
    auto t1 = Clock::now();
    direct(big);
    auto t2 = Clock::now();
    best_relay = std::min(best_relay, seconds(t1 - t0));
    best_direct = std::min(best_direct, seconds(t2 - t1));
  }
  std::printf(
      "64 MiB body: relay %.0f MiB/s (with base64), direct libcurl %.0f MiB/s, ratio %.2fx\n",
      64 / best_relay, 64 / best_direct, best_relay / best_direct);

  // Peak memory of one 64 MiB call, and of the call plus its JSON text as the command makes it.
  reset_peak();
  long before = status_kib("VmRSS:");
  long peak_worker;
  {
    auto r = tamber::relay::relay_fetch_blocking({"GET", big, std::nullopt, std::nullopt});
    peak_worker = status_kib("VmHWM:");
    std::string json = tamber::relay::reply_to_json(std::move(*r));
    if (json.size() < kBig) std::abort();
  }
  const long peak_command = status_kib("VmHWM:");
  const double mib = static_cast<double>(kBig) / 1024;
  std::printf(
      "64 MiB body: peak memory of the worker call %.2fx the body (goal < 3x), "
      "with the reply's JSON text %.2fx\n",
      (peak_worker - before) / mib, (peak_command - before) / mib);
  return 0;
}
