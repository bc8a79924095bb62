// The bridge's limit on a call's arguments against what kv_fetch must carry.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/kv_fetch.hpp"
#include "relay/limits.hpp"
#include "shell/ipc_request.hpp"

namespace tamber::app {
namespace {

// The desktop script's arguments for a request whose text body is as long as the longest body
// the relay handles, with a hundred headers of 4 KiB: they fit under the bridge's limit.
TEST(BridgeLimit, AKvFetchCallWithABodyOfTheRelaysBodyLimitFits) {
  nlohmann::json args;
  args["url"] = std::string(BackEndBase) + ".netlify/functions/upload?name=clip";
  args["method"] = "POST";
  args["body"] = std::string(relay::kBodyLimit, 'a');
  nlohmann::json headers = nlohmann::json::object();
  for (int i = 0; i < 100; ++i) headers["x-header-" + std::to_string(i)] = std::string(4096, 'v');
  args["headers"] = headers;
  const std::size_t size = args.dump().size();
  EXPECT_LE(size, shell::kMaxArgumentBytes);
}

}  // namespace
}  // namespace tamber::app
