// Checks the table generated from dist/ against the files it was made from.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "assetgen.hpp"
#include "assets/asset_table.hpp"

namespace tamber::assets {
namespace {

// Turns bytes back into a string, so bodies compare and print as text.
std::string text(const std::vector<std::uint8_t>& b) {
  return {b.begin(), b.end()};
}

// `TAMBER_DIST_DIR` is supplied by the build. On a read failure the expectation records the error
// and an empty list comes back, so callers stop at their emptiness check instead of crashing.
std::vector<assetgen::SourceFile> dist_files() {
  auto files = assetgen::read_folder(TAMBER_DIST_DIR);
  EXPECT_TRUE(files.has_value());
  return files ? std::move(*files) : std::vector<assetgen::SourceFile>{};
}

TEST(AssetEmbedded, HoldsEveryFileOfTheFrontEndExactly) {
  const AssetTable table = embedded_asset_table();
  const auto files = dist_files();
  // Guards against an empty folder, which would let every later loop pass without checking
  // anything.
  ASSERT_FALSE(files.empty());
  // Equal counts, together with every source path being found below, mean the table holds no
  // entries beyond the folder's files.
  EXPECT_EQ(table.entries.size(), files.size());
  for (const auto& f : files) {
    // `get` yields the stored body ready to compare with the source file's bytes; a missing path
    // gives nullopt, which the assertion reports with the path.
    auto body = table.get(f.path);
    ASSERT_TRUE(body.has_value()) << f.path;
    EXPECT_EQ(*body, f.bytes) << f.path;
  }
}

TEST(AssetEmbedded, HoldsTheFilesTheApplicationUses) {
  const AssetTable table = embedded_asset_table();
  for (const char* path :
       {"/index.html", "/tamber-stock/index.html", "/tamber-stock/manifest.webmanifest",
        "/assets/qz-zoomhud.js", "/assets/tamber-prices.json",
        "/assets/appicons/tamber-stock-180.png", "/assets/appicons/tamber-stock-512.png",
        "/assets/icons/stock.png", "/assets/logo-word-white.png", "/assets/logo-mark-white.png"}) {
    // `find` only locates the entry, so this checks presence without comparing contents.
    EXPECT_NE(table.find(path), nullptr) << path;
  }
}

TEST(AssetEmbedded, RedirectPage) {
  const std::string want =
      "<!doctype html><meta charset=\"utf-8\"><title>Tamber Stock</title>"
      "<style>html,body{margin:0;background:#181818}</style>"
      "<script>location.replace(\"tamber-stock/index.html\")</script>\n";
  // Pins the length of the expected literal itself, so an accidental edit to the string above is
  // caught before it is compared.
  ASSERT_EQ(want.size(), 178u);
  const AssetTable table = embedded_asset_table();
  EXPECT_EQ(text(table.get("/index.html").value()), want);
  // Both the bare root and the explicit "/index.html" must produce the redirect page.
  // `headers.at(0)` is the Content-Type header.
  for (const char* uri : {"tamber://localhost/", "tamber://localhost/index.html"}) {
    const Response r = serve(table, uri, "tamber://localhost");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.at(0).second, "text/html");
    EXPECT_EQ(text(r.body), want);
  }
}

// The shipped bytes, not stand-ins: a script or JSON file whose first bytes looked like HTML
// would be served as a page.
TEST(AssetEmbedded, ShippedFilesComeWithTheirTypes) {
  const AssetTable table = embedded_asset_table();
  // The trailing-slash form resolves to the directory's "index.html", the "%2D" escape decodes to
  // "-", and the query string is dropped before lookup.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/tamber-stock/", "text/html"},
      {"/tamber-stock/index.html", "text/html"},
      {"/tamber-stock/manifest.webmanifest", "text/html"},
      {"/assets/qz-zoomhud.js", "text/javascript"},
      {"/assets/qz%2Dzoomhud.js", "text/javascript"},
      {"/assets/tamber-prices.json", "application/json"},
      {"/assets/tamber-prices.json?x=1", "application/json"},
  };
  for (const auto& [path, type] : cases) {
    const Response r = serve(table, std::string("tamber://localhost") + path, "tamber://localhost");
    EXPECT_EQ(r.status, 200) << path;
    // The header order is fixed: Content-Type first, then the allowed origin, which echoes the
    // origin argument given to `serve`.
    EXPECT_EQ(r.headers.at(0), (std::pair<std::string, std::string>{"Content-Type", type})) << path;
    EXPECT_EQ(r.headers.at(1), (std::pair<std::string, std::string>{"Access-Control-Allow-Origin",
                                                                    "tamber://localhost"}))
        << path;
  }
}

TEST(AssetEmbedded, ManifestMembersInOrder) {
  const AssetTable table = embedded_asset_table();
  // `ordered_json` keeps members in file order, so comparing the dumps checks the order as well as
  // the values.
  const auto m =
      nlohmann::ordered_json::parse(text(table.get("/tamber-stock/manifest.webmanifest").value()));
  const nlohmann::ordered_json want = {
      {"name", "Tamber Stock"},
      {"short_name", "Stock"},
      {"id", "/tamber-stock/"},
      {"start_url", "./"},
      {"scope", "./"},
      {"display", "standalone"},
      {"background_color", "#0d0d10"},
      {"theme_color", "#1C1C1E"},
      {"lang", "de"},
      {"description", "Tamber Stock \xe2\x80\x93 Bronvale"},
      {"icons",
       {{{"src", "../assets/appicons/tamber-stock-512.png"},
         {"sizes", "512x512"},
         {"type", "image/png"},
         {"purpose", "any"}},
        {{"src", "../assets/appicons/tamber-stock-180.png"},
         {"sizes", "180x180"},
         {"type", "image/png"}}}},
  };
  EXPECT_EQ(m.dump(), want.dump());
  const Response r =
      serve(table, "tamber://localhost/tamber-stock/manifest.webmanifest", "tamber://localhost");
  // The manifest is served as "text/html" because ".webmanifest" is not in the extension table and
  // a JSON body has no signature.
  EXPECT_EQ(r.headers.at(0).second, "text/html");
}

TEST(AssetEmbedded, ImagesAreRgbaPngsOfTheirSizes) {
  struct Image {
    const char* path;
    std::uint32_t width, height;
  };
  const Image images[] = {{"/assets/appicons/tamber-stock-180.png", 180, 180},
                          {"/assets/appicons/tamber-stock-512.png", 512, 512},
                          {"/assets/icons/stock.png", 256, 256},
                          {"/assets/logo-word-white.png", 400, 81},
                          {"/assets/logo-mark-white.png", 291, 64}};
  const AssetTable table = embedded_asset_table();
  // Reads four bytes at `at` as a big-endian 32-bit value; PNG stores the width and height that
  // way.
  auto be32 = [](const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
  };
  for (const Image& img : images) {
    const auto png = table.get(img.path);
    ASSERT_TRUE(png.has_value()) << img.path;
    // Makes sure the reads at offsets 16 through 25 below stay inside the buffer.
    ASSERT_GE(png->size(), 33u);
    // The first 16 bytes are the PNG signature plus the length and type of the header chunk;
    // width, height, bit depth and colour type follow in that order.
    EXPECT_EQ(text({png->begin(), png->begin() + 16}),
              std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16))
        << img.path;
    EXPECT_EQ(be32(*png, 16), img.width) << img.path;
    EXPECT_EQ(be32(*png, 20), img.height) << img.path;
    EXPECT_EQ((*png)[24], 8) << img.path << ": bit depth";
    EXPECT_EQ((*png)[25], 6) << img.path << ": colour type RGBA";
    const Response r =
        serve(table, std::string("tamber://localhost") + img.path, "tamber://localhost");
    EXPECT_EQ(r.headers.at(0).second, "image/png") << img.path;
  }
}

TEST(AssetEmbedded, ScriptHashesOfTheInlineScripts) {
  const AssetTable table = embedded_asset_table();
  // The expected list comes from the generator run over the same dist files, and it is compared
  // element by element, so order matters too.
  const auto want = assetgen::script_hashes(dist_files());
  ASSERT_EQ(table.script_hashes.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(table.script_hashes[i], want[i]);
    EXPECT_EQ(table.script_hashes[i].size(), 53u);
  }
  // The redirect page's script is among them.
  EXPECT_NE(std::find(table.script_hashes.begin(), table.script_hashes.end(),
                      assetgen::sha256_source("location.replace(\"tamber-stock/index.html\")")),
            table.script_hashes.end());
  // `page_script_hashes` returns nothing for the stock page.
  EXPECT_TRUE(table.page_script_hashes("/tamber-stock/index.html").empty());
}

}  // namespace
}  // namespace tamber::assets
