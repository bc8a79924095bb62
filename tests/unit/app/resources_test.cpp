// Compiles the Windows resource script and checks what the executable would carry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Windows resource type ordinals for icon images, icon groups, version information and manifests.
constexpr std::uint16_t kIcon = 3, kGroupIcon = 14, kVersion = 16, kManifest = 24;
constexpr std::uint16_t kEnglishUs = 1033;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Reads little-endian; at() throws std::out_of_range on truncated data instead of reading past the
// end.
std::uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return le16(b, at) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}
// Rounds up to a multiple of four, for example 5 → 8 and 8 → 8.
std::size_t align4(std::size_t n) {
  return (n + 3) & ~std::size_t{3};
}

struct Resource {
  std::uint16_t type = 0;  // ordinal ids only: the script names everything by number
  std::uint16_t name = 0;
  std::uint16_t language = 0;
  Bytes data;
};

// The .res format: a header (sizes, type, name, flags, language) before each resource's data.
std::vector<Resource> parse_res(const Bytes& b) {
  std::vector<Resource> out;
  std::size_t at = 0;
  // Stops once fewer than eight bytes, the two size fields, remain.
  while (at + 8 <= b.size()) {
    const std::uint32_t data_size = le32(b, at);
    const std::uint32_t header_size = le32(b, at + 4);
    Resource r;
    std::size_t p = at + 8;
    // An id is either 0xFFFF followed by a 16-bit ordinal, four bytes in all, or a NUL-terminated
    // UTF-16 name. Names fail the test, are skipped and read as 0.
    auto ordinal = [&]() -> std::uint16_t {
      if (le16(b, p) != 0xFFFF) {
        ADD_FAILURE() << "named resource id at " << p;
        while (le16(b, p) != 0) p += 2;
        p += 2;
        return 0;
      }
      const std::uint16_t v = le16(b, p + 2);
      p += 4;
      return v;
    };
    r.type = ordinal();
    r.name = ordinal();
    // After the name the header is padded to four bytes; the data version (4 bytes) and memory
    // flags (2 bytes) come before the language, hence +6.
    p = align4(p);
    r.language = le16(b, p + 6);
    // The data starts header_size bytes after the entry start, whatever the id parsing consumed.
    const std::size_t data_at = at + header_size;
    r.data.assign(b.begin() + static_cast<std::ptrdiff_t>(data_at),
                  b.begin() + static_cast<std::ptrdiff_t>(data_at + data_size));
    // Entries with no data, such as the empty one a .res file opens with, are dropped so the
    // counts cover real resources only.
    if (data_size != 0) out.push_back(std::move(r));
    at = align4(data_at + data_size);
  }
  return out;
}

// A node of the version block: length, value length, type, key, value, children.
struct VersionNode {
  std::u16string key;
  std::uint16_t type = 0;
  Bytes value;
  std::vector<VersionNode> children;

  // Decodes UTF-16LE up to the first NUL and keeps each unit's low byte, which preserves ASCII
  // text.
  std::string text() const {
    std::string s;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
      const std::uint16_t c = le16(value, i);
      if (c == 0) break;
      s.push_back(static_cast<char>(c));
    }
    return s;
  }
  // Returns the first child with that key, or nullptr when there is none.
  const VersionNode* child(std::u16string_view k) const {
    for (const VersionNode& c : children) {
      if (c.key == k) return &c;
    }
    return nullptr;
  }
};

VersionNode parse_version_node(const Bytes& b, std::size_t at) {
  VersionNode n;
  // The node's length includes its children, so end bounds the child loop below.
  const std::size_t end = at + le16(b, at);
  const std::uint16_t value_length = le16(b, at + 2);
  n.type = le16(b, at + 4);
  std::size_t p = at + 6;
  while (le16(b, p) != 0) {
    n.key.push_back(static_cast<char16_t>(le16(b, p)));
    p += 2;
  }
  p = align4(p + 2);
  // For text nodes (type 1) the value length counts 16-bit units, so 6 means 12 bytes; for other
  // types it counts bytes.
  const std::size_t value_bytes = n.type == 1 ? value_length * 2u : value_length;
  n.value.assign(b.begin() + static_cast<std::ptrdiff_t>(p),
                 b.begin() + static_cast<std::ptrdiff_t>(p + value_bytes));
  p = align4(p + value_bytes);
  // Children follow the padded value, each aligned to four and sized by its own length field.
  while (p < end) {
    n.children.push_back(parse_version_node(b, p));
    p = align4(p + le16(b, p));
  }
  return n;
}

class AppResources : public ::testing::Test {
 protected:
  // The tool path comes from the build; when it is empty the suite is skipped rather than failed.
  void SetUp() override {
    const std::string windres = TAMBER_WINDRES;
    if (windres.empty()) GTEST_SKIP() << "x86_64-w64-mingw32-windres is not installed";
    // The process id keeps parallel runs from writing the same output file.
    out_ = ::testing::TempDir() + "tamber-" + std::to_string(::getpid()) + ".res";
    const std::string rc = TAMBER_RC_FILE;
    // The script's directory goes on the include path so files it names relative to itself are
    // found.
    const std::string dir = rc.substr(0, rc.rfind('/'));
    // Each path is single-quoted so spaces survive the shell.
    std::string cmd = "'" + windres + "'";
    if (std::string pre = TAMBER_RC_PREPROCESSOR; !pre.empty())
      cmd += " --preprocessor='" + pre + "'";
    cmd += " -I '" + dir + "' -O res '" + rc + "' '" + out_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    resources_ = parse_res(read_file(out_));
  }
  void TearDown() override {
    // out_ stays empty when SetUp skipped before setting it, so nothing is removed.
    if (!out_.empty()) std::remove(out_.c_str());
  }

  const Resource* find(std::uint16_t type, std::uint16_t name) const {
    for (const Resource& r : resources_) {
      if (r.type == type && r.name == name) return &r;
    }
    return nullptr;
  }

  std::string out_;
  std::vector<Resource> resources_;
};

TEST_F(AppResources, IconGroupHoldsTheSixImagesOfTheIco) {
  const Resource* group = find(kGroupIcon, 32512);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->language, kEnglishUs);
  const Bytes& g = group->data;
  // A 6-byte header followed by six 14-byte entries.
  ASSERT_EQ(g.size(), 6u + 6 * 14);
  // Reserved 0, type 1 for icons, and an image count of 6.
  EXPECT_EQ(le16(g, 0), 0);
  EXPECT_EQ(le16(g, 2), 1);
  ASSERT_EQ(le16(g, 4), 6);

  const Bytes ico = read_file(TAMBER_ICO_FILE);
  const std::uint32_t sides[] = {16, 24, 32, 48, 64, 256};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t e = 6 + 14 * i;
    // A stored width or height byte of 0 stands for 256.
    EXPECT_EQ(g[e] == 0 ? 256u : g[e], sides[i]) << "width " << i;
    EXPECT_EQ(g[e + 1] == 0 ? 256u : g[e + 1], sides[i]) << "height " << i;
    EXPECT_EQ(g[e + 2], 0) << "colours";
    EXPECT_EQ(le16(g, e + 4), 1) << "planes";
    EXPECT_EQ(le16(g, e + 6), 32) << "bits";
    // Each entry's 16-bit id at offset 12 names an icon resource; its byte size sits at offset 8.
    const Resource* image = find(kIcon, le16(g, e + 12));
    ASSERT_NE(image, nullptr) << i;
    EXPECT_EQ(image->language, kEnglishUs);
    EXPECT_EQ(image->data.size(), le32(g, e + 8));
    // The image is the .ico's PNG, byte for byte.
    const std::size_t ie = 6 + 16 * i;
    // .ico directory entries are 16 bytes after the same 6-byte header, with the size at +8 and
    // the file offset at +12.
    const Bytes expected(ico.begin() + le32(ico, ie + 12),
                         ico.begin() + le32(ico, ie + 12) + le32(ico, ie + 8));
    EXPECT_EQ(image->data, expected) << i;
    // 'P' is the second byte of the PNG signature.
    EXPECT_EQ(image->data.at(1), 'P');
  }
}

TEST_F(AppResources, VersionBlockHasEveryField) {
  const Resource* version = find(kVersion, 1);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->language, kEnglishUs);
  const VersionNode root = parse_version_node(version->data, 0);
  EXPECT_EQ(root.key, u"VS_VERSION_INFO");
  ASSERT_EQ(root.value.size(), 52u);
  const Bytes& f = root.value;
  EXPECT_EQ(le32(f, 0), 0xFEEF04BDu);
  // The high 16 bits hold the major number and the low 16 the minor, so 0x00010000 reads as 1.0.
  EXPECT_EQ(le32(f, 8), 0x00010000u) << "file version 1.0";
  EXPECT_EQ(le32(f, 12), 0u) << "file version .0.0";
  EXPECT_EQ(le32(f, 16), 0x00010000u) << "product version 1.0";
  EXPECT_EQ(le32(f, 20), 0u) << "product version .0.0";
  EXPECT_EQ(le32(f, 24), 0x3Fu) << "flags mask";
  EXPECT_EQ(le32(f, 28), 0u) << "flags";
  EXPECT_EQ(le32(f, 32), 0x40004u) << "operating system";
  EXPECT_EQ(le32(f, 36), 1u) << "file type";
  EXPECT_EQ(le32(f, 40), 0u) << "subtype";

  const VersionNode* strings = root.child(u"StringFileInfo");
  ASSERT_NE(strings, nullptr);
  // Exactly one string table is expected.
  ASSERT_EQ(strings->children.size(), 1u);
  EXPECT_EQ(strings->children[0].key, u"000004b0");
  std::map<std::u16string, std::string> values;
  for (const VersionNode& v : strings->children[0].children) {
    // Every string value must be a text node.
    EXPECT_EQ(v.type, 1);
    values[v.key] = v.text();
  }
  // Checking the count first matters because the operator[] lookups below would insert empty
  // entries for missing keys.
  ASSERT_EQ(values.size(), 6u);
  EXPECT_EQ(values[u"CompanyName"], "BRONVALE");
  EXPECT_EQ(values[u"FileDescription"], "Tamber Stock");
  EXPECT_EQ(values[u"FileVersion"], "1.0.0");
  EXPECT_NE(values[u"LegalCopyright"].find("BRONVALE"), std::string::npos);
  EXPECT_EQ(values[u"ProductName"], "Tamber Stock");
  EXPECT_EQ(values[u"ProductVersion"], "1.0.0");

  const VersionNode* vars = root.child(u"VarFileInfo");
  ASSERT_NE(vars, nullptr);
  const VersionNode* translation = vars->child(u"Translation");
  ASSERT_NE(translation, nullptr);
  EXPECT_EQ(translation->value, (Bytes{0x00, 0x00, 0xB0, 0x04}));
}

TEST_F(AppResources, ManifestOnlyAsksForCommonControls6) {
  const Resource* manifest = find(kManifest, 1);
  ASSERT_NE(manifest, nullptr);
  EXPECT_EQ(manifest->language, kEnglishUs);
  // The manifest is embedded byte for byte from its source file.
  EXPECT_EQ(manifest->data, read_file(TAMBER_MANIFEST_FILE));
  const std::string text(manifest->data.begin(), manifest->data.end());
  for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
                           "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"",
                           "language=\"*\"", "type=\"win32\""}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  // None of these settings may appear anywhere in the manifest text.
  for (const char* absent :
       {"dpiAware", "dpiAwareness", "requestedExecutionLevel", "supportedOS", "trustInfo"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
}

// Exact counts per type, so any extra or missing resource fails.
TEST_F(AppResources, NothingElseIsCompiledIn) {
  std::map<std::uint16_t, int> per_type;
  for (const Resource& r : resources_) per_type[r.type]++;
  EXPECT_EQ(per_type, (std::map<std::uint16_t, int>{
                          {kIcon, 6}, {kGroupIcon, 1}, {kVersion, 1}, {kManifest, 1}}));
}

}  // namespace
