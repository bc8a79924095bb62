/*
 * Tests the asset generator step by step: hash sources in the 'sha256-...' form, finding inline
 * scripts in HTML, collecting hashes across files, reading a folder, then generate_source, which
 * sorts the files, places their paths, hashes their scripts and writes C++ arrays. The last test
 * checks that each compression setting round-trips through assets::decompress.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "assetgen.hpp"

namespace tamber::assetgen {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(AssetGenerator, Sha256Sources) {
  EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // A SHA-256 digest is 32 bytes, which is 44 base64 characters; with "sha256-" and two quotes
  // that makes 53 for any input.
  EXPECT_EQ(sha256_source("location.replace(\"x\")").size(), 53u);
}

TEST(AssetGenerator, InlineScriptsOnly) {
  // In order: a plain script, a src script that is skipped, an uppercase tag with a space before
  // ">", a script inside a comment that is skipped, "<scripts" which is no script, a quoted ">"
  // that does not end the tag, an unquoted src, data-src which is not src, and an unclosed script
  // at the end that hashes as empty.
  const std::string html =
      "<!doctype html><script>a()</script>"
      "<script src=\"x.js\" defer></script>"
      "<SCRIPT type=\"module\">b()</SCRIPT >"
      "<!-- <script>commented()</script> -->"
      "<scripts>not a script</scripts>"
      "<script data-x=\">\" >c()</script>"
      "<script defer src=y.js></script>"
      "<script data-src=\"z\">d()</script>"
      "<script>";
  const std::vector<std::string> want{sha256_source("a()"), sha256_source("b()"),
                                      sha256_source("c()"), sha256_source("d()"),
                                      sha256_source("")};
  EXPECT_EQ(inline_script_hashes(html), want);
  EXPECT_TRUE(inline_script_hashes("<p>no scripts</p>").empty());
}

TEST(AssetGenerator, ScriptHashesComeFromHtmlFilesOnceEach) {
  // Only .html paths are scanned, and "two", found in both files, is listed once in first-seen
  // order.
  const std::vector<SourceFile> files{
      {"/a.html", bytes("<script>one</script><script>two</script>")},
      {"/b.js", bytes("<script>js files do not count</script>")},
      {"/c/index.html", bytes("<script>two</script><script>three</script>")},
  };
  const std::vector<std::string> want{sha256_source("one"), sha256_source("two"),
                                      sha256_source("three")};
  EXPECT_EQ(script_hashes(files), want);
}

TEST(AssetGenerator, ReadFolderListsEveryFileSorted) {
  // The random suffix keeps repeated or parallel runs from sharing a folder.
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("tamber-assetgen-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       "-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir / "sub" / "deeper");
  const std::pair<std::string, std::string> written[] = {{"z.txt", "last"},
                                                         {"sub/b.bin", std::string("\0\1\2", 3)},
                                                         {"a.html", ""},
                                                         {"sub/deeper/c-d.png", "png"}};
  for (const auto& [rel, content] : written) {
    std::ofstream(dir / rel, std::ios::binary) << content;
  }
  auto files = read_folder(dir);
  // Removed right after reading, so a failed assertion leaves nothing behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(files.has_value()) << files.error();
  ASSERT_EQ(files->size(), 4u);
  // Paths start with "/", use "/" between parts and sort as strings, so "/sub/..." comes before
  // "/z.txt".
  EXPECT_EQ((*files)[0].path, "/a.html");
  EXPECT_EQ((*files)[1].path, "/sub/b.bin");
  EXPECT_EQ((*files)[1].bytes, bytes(std::string("\0\1\2", 3)));
  EXPECT_EQ((*files)[2].path, "/sub/deeper/c-d.png");
  EXPECT_EQ((*files)[3].path, "/z.txt");
  EXPECT_EQ((*files)[3].bytes, bytes("last"));

  // A missing folder is an error, not an empty list.
  EXPECT_FALSE(read_folder(dir / "missing").has_value());
}

TEST(AssetGenerator, SourceIsReproducible) {
  std::vector<SourceFile> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back({"/dir" + std::to_string(i % 3) + "/file-" + std::to_string(i) + ".js",
                     bytes("console.log(" + std::to_string(i) + ");")});
  }
  files.push_back({"/index.html", bytes("<script>go()</script>")});
  auto first = generate_source(files);
  ASSERT_TRUE(first.has_value()) << first.error();
  // Shuffling must not change the output, since generate_source sorts the files by path before it
  // places them.
  std::shuffle(files.begin(), files.end(), std::mt19937(7));
  auto second = generate_source(files);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);
  EXPECT_NE(first->find(sha256_source("go()")), std::string::npos);
  EXPECT_NE(first->find("\"/dir2/file-5.js\""), std::string::npos);

  // A copy of the first file makes a duplicate path, which place refuses.
  files.push_back(files.front());
  EXPECT_FALSE(generate_source(files).has_value());
}

TEST(AssetGenerator, EveryEncodingRoundTrips) {
  std::mt19937 rng(3);
  // Quality 0, 9 and 11 go through the encoder; the last setting writes uncompressed stored
  // blocks.
  const Compression settings[] = {{0, false}, {9, false}, {11, false}, {9, true}};
  // Sizes around 65536 meet the edge of one stored block, and values under 7 make data that
  // compresses well.
  for (std::size_t size : {0u, 1u, 1000u, 65535u, 65536u, 65537u, 300000u}) {
    std::vector<std::uint8_t> data(size);
    for (auto& c : data) c = static_cast<std::uint8_t>(rng() % 7);
    for (const Compression& c : settings) {
      const auto packed = compress(data, c);
      EXPECT_EQ(assets::decompress(packed), data) << size << " q" << c.quality << c.store;
      if (c.store) {
        // Three header bytes per block of 64 KiB, one for the stream's end.
        EXPECT_EQ(packed.size(), size + 1 + 3 * ((size + 65535) / 65536)) << size;
      } else if (size >= 1000) {
        // Encoded output for 1000 or more such bytes must be under three quarters of the input.
        EXPECT_LT(packed.size(), size * 3 / 4) << size;
      }
    }
  }
}

}  // namespace
}  // namespace tamber::assetgen
