/*
 * Tests parse_ipc_request, parse_ipc_arguments and the CORS header builders. The request helper
 * builds a POST that already has a JSON content type and the expected invoke key, so each test
 * changes only the part it checks: the address, the key header, the Origin, the Content-Type or
 * the body. A parsed request gives the command, the origin, the headers passed on and whether the
 * body is JSON. parse_ipc_arguments then turns the body into JSON or keeps its bytes. The answer
 * builders echo the caller's origin, or "*" when it is empty.
 */
#include "shell/ipc_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamber::shell {
namespace {

// The key that parsing expects; requests built by request() send exactly this value.
constexpr std::string_view kKey = "k3y-0f-tw3nty-chars!";
// Passed to every parse as the content origin, the only origin that counts as local.
constexpr std::string_view kContent = "tamber://localhost";

// Extra headers go after the Content-Type and key headers, so their order on the way out can be
// checked.
IpcRequest request(std::string uri, HeaderList extra = {}) {
  IpcRequest r{std::move(uri), "POST", {{"Content-Type", "application/json"}}};
  r.headers.emplace_back(std::string(kInvokeKeyHeader), std::string(kKey));
  for (auto& h : extra) r.headers.push_back(std::move(h));
  return r;
}

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(IpcRequest, CommandIsThePercentDecodedPath) {
  struct Case {
    std::string uri, command;
  } cases[] = {
      {"ipc://localhost/kv_fetch", "kv_fetch"},
      {"ipc://localhost/plugin%3Aapp%7Cname", "plugin:app|name"},
      {"ipc://localhost/plugin%3aapp%7cname", "plugin:app|name"},
      {"ipc://localhost/name?x=1#y", "name"},
      {"ipc://localhost/name#y?x", "name"},
      {"ipc://localhost/a/b%2Fc", "a/b/c"},
      {"ipc://localhost/KV_FETCH", "KV_FETCH"},
      {"ipc://localhost/a+b%20c", "a+b c"},
  };
  // The command is the path after the host with percent escapes decoded, in upper or lower case
  // hex. Whichever of query or fragment comes first ends it. "+" stays as it is, letters keep
  // their case, and an encoded slash joins the literal ones.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto call = parse_ipc_request(request(c.uri), kKey, kContent);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->command, c.command);
  }
}

// Another scheme, host, port or user part, an empty host or path, a path that starts with a query,
// a bad or cut-off escape, and an escape that decodes to a zero byte are all refused, with the
// whole address quoted in the error.
TEST(IpcRequest, OtherAddressesAreRefused) {
  for (std::string uri :
       {"http://localhost/kv_fetch", "ipcs://localhost/kv_fetch", "ipc:/localhost/kv_fetch",
        "ipc://example.com/kv_fetch", "ipc://localhost.example/kv_fetch",
        "ipc://localhost:80/kv_fetch", "ipc://user@localhost/kv_fetch", "ipc://localhost",
        "ipc://localhost/", "ipc://localhost/?kv_fetch", "ipc:///kv_fetch", "ipc://localhost/a%zz",
        "ipc://localhost/a%4", "ipc://localhost/a%", "ipc://localhost/a%00b"}) {
    SCOPED_TRACE(uri);
    auto call = parse_ipc_request(request(uri), kKey, kContent);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error(), "invalid IPC address " + uri);
  }
}

TEST(IpcRequest, TheInvokeKeyIsCheckedFirst) {
  IpcRequest none{"ipc://localhost/kv_fetch", "POST", {{"Content-Type", "application/json"}}};
  IpcRequest wrong = none;
  // The key minus its first character, so it is close but not equal.
  wrong.headers.emplace_back("Tamber-Invoke-Key", std::string(kKey.substr(1)));
  IpcRequest other_case = none;
  std::string upper(kKey);
  // Uppercasing changes the key's letters, so a value that matches only without regard to case is
  // still refused.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  other_case.headers.emplace_back("Tamber-Invoke-Key", upper);
  // This request has both a bad address and no key, yet it reports the key, so the key is checked
  // before the address.
  IpcRequest bad_address_without_key{"ipc://example.com/", "POST", {}};
  for (const IpcRequest* r : {&none, &wrong, &other_case, &bad_address_without_key}) {
    auto call = parse_ipc_request(*r, kKey, kContent);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error(), "invalid invoke key");
  }
  // The header's name is not case-sensitive; its value is.
  IpcRequest lower{"ipc://localhost/kv_fetch", "POST", {{"tamber-invoke-key", std::string(kKey)}}};
  EXPECT_TRUE(parse_ipc_request(lower, kKey, kContent));
}

TEST(IpcRequest, OnlyTheContentOriginIsLocal) {
  struct Case {
    std::optional<std::string> header;
    bool local;
  } cases[] = {
      {"tamber://localhost", true},
      {std::nullopt, false},
      {"", false},
      {"null", false},
      {"tamber://localhost/", false},
      {"TAMBER://localhost", false},
      {"tamber://localhost:1", false},
      {"http://localhost:5173", false},
      {"tamber://localhost.evil", false},
  };
  // Only an Origin equal byte for byte to the content origin marks the call local; a trailing
  // slash, another case, a port or a longer host do not. Whatever text was sent comes back in
  // origin.url, and an absent header leaves it empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    HeaderList extra;
    if (c.header) extra.emplace_back("Origin", *c.header);
    auto call = parse_ipc_request(request("ipc://localhost/x", extra), kKey, kContent);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->origin.local, c.local);
    EXPECT_EQ(call->origin.url, c.header.value_or(""));
  }
}

TEST(IpcRequest, HeadersPassOnWithoutTheKey) {
  auto call = parse_ipc_request(
      request("ipc://localhost/x", {{"Origin", "tamber://localhost"}, {"X-A", "1"}}), kKey,
      kContent);
  ASSERT_TRUE(call);
  // The invoke key header is dropped, and the other headers keep their order.
  EXPECT_EQ(call->headers, (HeaderList{{"Content-Type", "application/json"},
                                       {"Origin", "tamber://localhost"},
                                       {"X-A", "1"}}));
}

TEST(IpcRequest, ArgumentsAreJsonOnlyWhenTheContentTypeSaysSo) {
  struct Case {
    std::optional<std::string> content_type;
    bool json;
  } cases[] = {
      {"application/json", true}, {"application/json; charset=utf-8", true}, {"text/plain", false},
      {std::nullopt, false},      {"text/application/json", false},
  };
  // The body counts as JSON when the Content-Type starts as application/json, parameters allowed.
  // It does not count when that text only appears later in the value, or when the header is
  // missing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type.value_or("(none)"));
    IpcRequest r{"ipc://localhost/x", "POST", {{"Tamber-Invoke-Key", std::string(kKey)}}};
    if (c.content_type) r.headers.emplace_back("Content-Type", *c.content_type);
    auto call = parse_ipc_request(r, kKey, kContent);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->json_arguments, c.json);
  }
}

TEST(IpcArguments, JsonBodiesParseOrAreRefused) {
  auto object = parse_ipc_arguments(true, bytes(R"({"url":"https://x/","n":[1,2]})"));
  ASSERT_TRUE(object);
  EXPECT_EQ(std::get<nlohmann::json>(*object),
            (nlohmann::json{{"url", "https://x/"}, {"n", {1, 2}}}));
  EXPECT_EQ(std::get<nlohmann::json>(parse_ipc_arguments(true, bytes("[]")).value()),
            nlohmann::json::array());
  // An empty body, unclosed or trailing text, single quotes and a lone 0xff byte all give the same
  // error. Any JSON value is accepted, an empty array included.
  for (std::string body : {"", "{", "{} x", "{'a':1}", "\xff"}) {
    SCOPED_TRACE(body);
    auto args = parse_ipc_arguments(true, bytes(body));
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error(), "invalid JSON in command arguments");
  }
}

TEST(IpcArguments, OtherBodiesStayBytes) {
  // Without the JSON flag the bytes come back unchanged, even text that is not JSON and an
  // embedded zero byte.
  for (std::string body : {std::string(), std::string("{"), std::string("a\0b", 3)}) {
    auto args = parse_ipc_arguments(false, bytes(body));
    ASSERT_TRUE(args);
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(*args), bytes(body));
  }
}

// Answers allow the caller's origin, or "*" when it is empty. A preflight also allows POST and the
// two request headers used above, and may be cached for 600 seconds.
TEST(IpcAnswer, CorsGrantNamesTheCallersOrigin) {
  EXPECT_EQ(ipc_answer_headers("tamber://localhost"),
            (HeaderList{{"Content-Type", "application/json"},
                        {"Access-Control-Allow-Origin", "tamber://localhost"}}));
  EXPECT_EQ(ipc_answer_headers("")[1],
            (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "*"}));
  EXPECT_EQ(ipc_preflight_headers("null"),
            (HeaderList{{"Access-Control-Allow-Origin", "null"},
                        {"Access-Control-Allow-Methods", "POST"},
                        {"Access-Control-Allow-Headers", "Content-Type, Tamber-Invoke-Key"},
                        {"Access-Control-Max-Age", "600"}}));
  EXPECT_EQ(ipc_preflight_headers("")[0].second, "*");
}

}  // namespace
}  // namespace tamber::shell
