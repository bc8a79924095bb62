/*
 * Drives the serving path over a small table built with `OwnedTable::build`. `request_path` strips
 * the scheme, host, port, query and fragment and percent-decodes what is left. `lookup_key`
 * normalises separators. `serve` then tries the cases' candidates: the exact key, the key with
 * ".html", the key as a directory's "index.html", and finally "/index.html". When even that last
 * fallback is missing, it answers 500 with a plain-text message. HTML bodies are passed through
 * `repair_utf8`; other bodies are returned unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assetgen.hpp"
#include "assets/asset_table.hpp"
#include "assets/serving.hpp"

namespace tamber::assets {
namespace {

using assetgen::OwnedTable;
using assetgen::SourceFile;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kOrigin = "tamber://localhost";
// The PNG signature prefix lets sniffing type these bodies as "image/png", since the ".png"
// extension alone gives nothing more specific.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "pixels";

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}
std::string text(const std::vector<std::uint8_t>& b) {
  return {b.begin(), b.end()};
}

// The front end's layout with small stand-in contents, so each answer shows which file won.
std::vector<SourceFile> front_end(bool with_index = true) {
  std::vector<SourceFile> f{
      {"/tamber-stock/index.html", bytes("<!doctype html><title>stock</title>")},
      {"/tamber-stock/manifest.webmanifest", bytes(R"({"name":"Tamber Stock"})")},
      {"/assets/qz-zoomhud.js", bytes("(()=>{/*zoom*/})();\n")},
      {"/assets/tamber-prices.json", bytes(R"({"prices":1})")},
      {"/assets/appicons/tamber-stock-180.png", bytes(kPng + "180")},
      {"/assets/icons/stock.png", bytes(kPng + "tool")},
      {"/assets/logo.svg", bytes("<?xml version=\"1.0\"?><svg/>")},
      {"/assets/broken.js", bytes("this is not brotli")},
      {"/latin1.html", bytes("<p>gr\xfc\xdf</p>")},
      {"/latin1.bin", bytes("gr\xfc\xdf")},
  };
  // The redirect page is optional, so one test can check the answer when the last fallback is
  // missing.
  if (with_index) f.push_back({"/index.html", bytes("<!doctype html><title>redirect</title>")});
  return f;
}

OwnedTable make_table(bool with_index = true) {
  auto files = front_end(with_index);
  // The broken entry is stored as given, every other one compressed.
  std::vector<SourceFile> stored;
  for (auto& f : files) {
    if (f.path != "/assets/broken.js") f.bytes = assetgen::compress(f.bytes);
    stored.push_back(std::move(f));
  }
  // Lets a failed build show up as a test failure rather than passing silently.
  auto t = OwnedTable::build(std::move(stored), std::nullopt);
  EXPECT_TRUE(t.has_value());
  return std::move(*t);
}

// Returns the uncompressed source bytes of a path. For an unknown path it returns "?", which
// matches no body and so shows up as a mismatch.
std::string content_of(std::string_view path) {
  for (const auto& f : front_end()) {
    if (f.path == path) return text(f.bytes);
  }
  return "?";
}

struct ServeCase {
  std::string uri;
  std::string file;  // path of the file whose bytes make the body
  std::string type;
};

// Each URI must answer 200 with the expected type and exactly the named file's bytes. Scheme, host
// and port are ignored. Query and fragment are cut at whichever comes first ("#a?b"). "%2f"
// becomes a separator. Backslashes and doubled slashes normalise. Unknown paths fall back to
// "/index.html".
TEST(AssetServe, CasesGiveTheirFileAndType) {
  const auto owned = make_table();
  const AssetTable table = owned.view();
  const ServeCase cases[] = {
      {"tamber://localhost/", "/index.html", "text/html"},
      {"tamber://localhost", "/index.html", "text/html"},
      {"tamber://localhost/index.html", "/index.html", "text/html"},
      {"tamber://localhost/tamber-stock", "/tamber-stock/index.html", "text/html"},
      {"tamber://localhost/tamber-stock/", "/tamber-stock/index.html", "text/html"},
      {"tamber://localhost/tamber-stock/index", "/tamber-stock/index.html", "text/html"},
      {"tamber://localhost/tamber-stock/index.html", "/tamber-stock/index.html", "text/html"},
      {"tamber://localhost/tamber-stock/index.html?x=1", "/tamber-stock/index.html", "text/html"},
      {"tamber://localhost/tamber-stock/?x=1", "/tamber-stock/index.html", "text/html"},
      {"tamber://localhost/tamber-stock/index.html#top", "/tamber-stock/index.html", "text/html"},
      {"tamber://localhost/tamber-stock#a?b", "/tamber-stock/index.html", "text/html"},
      {"tamber://localhost/x", "/index.html", "text/html"},
      {"tamber://localhost/x/y", "/index.html", "text/html"},
      {"tamber://localhost/?x=1#y", "/index.html", "text/html"},
      {"tamber://localhost/assets/qz-zoomhud.js", "/assets/qz-zoomhud.js", "text/javascript"},
      {"tamber://localhost/assets/qz%2Dzoomhud.js", "/assets/qz-zoomhud.js", "text/javascript"},
      {"tamber://localhost/assets%2fqz-zoomhud.js", "/assets/qz-zoomhud.js", "text/javascript"},
      {"tamber://localhost/tamber-stock/manifest.webmanifest", "/tamber-stock/manifest.webmanifest",
       "text/html"},
      {"tamber://localhost/assets/tamber-prices.json", "/assets/tamber-prices.json",
       "application/json"},
      {"tamber://localhost/assets/appicons/tamber-stock-180.png",
       "/assets/appicons/tamber-stock-180.png", "image/png"},
      {"tamber://localhost/assets\\icons\\stock.png", "/assets/icons/stock.png", "image/png"},
      {"tamber://localhost//assets//icons/stock.png", "/assets/icons/stock.png", "image/png"},
      {"tamber://localhost:8080/assets/tamber-prices.json", "/assets/tamber-prices.json",
       "application/json"},
      {"http://app.localhost/assets/tamber-prices.json", "/assets/tamber-prices.json",
       "application/json"},
      {"/tamber-stock/", "/tamber-stock/index.html", "text/html"},
      // Leading bytes say XML, but SVG keeps its own type.
      {"tamber://localhost/assets/logo.svg", "/assets/logo.svg", "image/svg+xml"},
      // Undecodable data counts as absent: the last fallback answers, typed by its bytes.
      {"tamber://localhost/assets/broken.js", "/index.html", "text/html"},
  };
  for (const ServeCase& c : cases) {
    const Response r = serve(table, c.uri, kOrigin);
    EXPECT_EQ(r.status, 200) << c.uri;
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", c.type},
                                  {"Access-Control-Allow-Origin", std::string(kOrigin)}}))
        << c.uri;
    EXPECT_EQ(text(r.body), content_of(c.file)) << c.uri;
  }
}

// Without "/index.html", unknown paths answer 500 with "text/plain" and "asset not found: "
// followed by the decoded request path. The "/?q" case shows the trailing slash and the query
// removed before the message is built.
TEST(AssetServe, MissingRedirectPageGivesTheNotFoundText) {
  const auto owned = make_table(/*with_index=*/false);
  const AssetTable table = owned.view();
  struct Case {
    std::string uri;
    std::string body;
  };
  const Case cases[] = {
      {"tamber://localhost/", "asset not found: index.html"},
      {"tamber://localhost/x", "asset not found: x"},
      {"tamber://localhost/a%20b/?q", "asset not found: a b"},
  };
  for (const Case& c : cases) {
    const Response r = serve(table, c.uri, kOrigin);
    EXPECT_EQ(r.status, 500) << c.uri;
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", "text/plain"},
                                  {"Access-Control-Allow-Origin", std::string(kOrigin)}}));
    EXPECT_EQ(text(r.body), c.body);
  }
  // The other files still come.
  EXPECT_EQ(serve(table, "tamber://localhost/tamber-stock/", kOrigin).status, 200);
}

TEST(AssetServe, HtmlBodiesAreRepairedToUtf8AndOthersPassUnchanged) {
  const auto owned = make_table();
  const AssetTable table = owned.view();
  // Each of the two non-UTF-8 bytes becomes one replacement sequence, because the body is typed as
  // HTML.
  EXPECT_EQ(text(serve(table, "tamber://localhost/latin1.html", kOrigin).body),
            "<p>gr\xef\xbf\xbd\xef\xbf\xbd</p>");
  // Winning through the ".html" candidate counts too.
  EXPECT_EQ(text(serve(table, "tamber://localhost/latin1", kOrigin).body),
            "<p>gr\xef\xbf\xbd\xef\xbf\xbd</p>");
  // The same bytes under ".bin" are not typed as HTML, so they pass through untouched.
  EXPECT_EQ(text(serve(table, "tamber://localhost/latin1.bin", kOrigin).body), "gr\xfc\xdf");
}

TEST(AssetServe, TheAllowedOriginIsTheContentOrigin) {
  const auto owned = make_table();
  // The allowed origin is whatever the caller passes, not a fixed value.
  const Response r = serve(owned.view(), "tamber://localhost/", "http://other.localhost");
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin",
                                                               "http://other.localhost"}));
}

TEST(AssetServe, RequestPath) {
  // The results carry no leading slash, and an empty path becomes "index.html". Only one trailing
  // slash is dropped ("a//" gives "a/"), and this happens before decoding, so "a%2F" keeps its
  // decoded "/". Malformed escapes stay literal.
  const std::pair<std::string, std::string> cases[] = {
      {"tamber://localhost/", "index.html"},
      {"tamber://localhost", "index.html"},
      {"tamber://localhost?x", "index.html"},
      {"tamber://localhost/a/b/", "a/b"},
      {"tamber://localhost/a//", "a/"},
      {"tamber://localhost/a%20b", "a b"},
      {"tamber://localhost/a%2", "a%2"},
      {"tamber://localhost/a%zz", "a%zz"},
      {"tamber://localhost/a%2F", "a/"},
      {"tamber://localhost:1420/a?b=/c", "a"},
      {"tamber://localhost/a#b?c", "a"},
      {"/a/b", "a/b"},
      {"", "index.html"},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(request_path(uri), path) << uri;
}

TEST(AssetServe, PercentDecode) {
  // Incomplete or non-hex escapes are copied as they are, so "%%41" keeps the first "%" and
  // decodes the rest to "A". Hex digits match in either case, and "+" is not turned into a space.
  const std::pair<std::string, std::string> cases[] = {
      {"%41%42", "AB"},
      {"%4", "%4"},
      {"100%", "100%"},
      {"%%41", "%A"},
      {"%e2%82%ac", "\xe2\x82\xac"},
      {"%2D%2d", "--"},
      {"a+b", "a+b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(AssetServe, LookupKey) {
  // Backslashes become slashes, runs of slashes collapse to one, a trailing slash is dropped, and
  // a leading slash is added. The empty string and a lone backslash both end up as "/".
  const std::pair<std::string, std::string> cases[] = {
      {"index.html", "/index.html"},
      {"a\\b/c", "/a/b/c"},
      {"a//b", "/a/b"},
      {"tamber-stock/", "/tamber-stock"},
      {"", "/"},
      {"\\", "/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lookup_key(in), out) << in;
}

TEST(AssetServe, RepairUtf8ReplacesEachMaximalInvalidSubpart) {
  const std::string r = "\xef\xbf\xbd";
  // A truncated sequence gives one replacement for all its bytes. In the overlong, surrogate and
  // out-of-range cases every byte gets its own, because no prefix of them can begin a valid
  // sequence. In the last case the cut sequence, the "(" and the stray continuation byte are
  // handled separately.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"a\xff"
       "b",
       "a" + r + "b"},
      {"\x80", r},
      {"\xc3", r},
      {"\xe2\x82", r},
      {"\xe2\x82x", r + "x"},
      {"\xf0\x9f\x98", r},
      {"\xc0\xaf", r + r},                  // overlong
      {"\xed\xa0\x80", r + r + r},          // surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xe2\x28\xa1", r + "(" + r},
  };
  for (const auto& [in, out] : cases) {
    std::vector<std::uint8_t> b(in.begin(), in.end());
    repair_utf8(b);
    EXPECT_EQ(text(b), out) << ::testing::PrintToString(in);
  }
}

TEST(AssetServe, RepairUtf8FindsFaultsAnywhereInLongAsciiRuns) {
  // Moves a fault through every offset of a 20-byte run of ASCII, so a fault is found at any
  // position.
  for (std::size_t before = 0; before < 20; ++before) {
    for (const std::string& fault : {std::string("\xff"), std::string("\xe2\x82")}) {
      const std::string in = std::string(before, 'a') + fault + std::string(19 - before, 'b');
      std::vector<std::uint8_t> b(in.begin(), in.end());
      repair_utf8(b);
      EXPECT_EQ(text(b), std::string(before, 'a') + "\xef\xbf\xbd" + std::string(19 - before, 'b'))
          << before;
    }
    // A valid two-byte sequence at every offset must come through unchanged.
    const std::string valid = std::string(before, 'a') + "\xc3\xa4" + std::string(19 - before, 'b');
    std::vector<std::uint8_t> b(valid.begin(), valid.end());
    repair_utf8(b);
    EXPECT_EQ(text(b), valid);
  }
}

}  // namespace
}  // namespace tamber::assets
