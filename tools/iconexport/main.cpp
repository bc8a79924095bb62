// Writes each image of an .ico file as <out>/<w>x<h>/apps/<name>.png, the layout of an icon
// theme, so the desktop gets the application's icon at the sizes the executable carries.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "app/icon.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A theme holds PNG files only, and the folder must tell the image's real size.
std::expected<void, std::string> check_png(const tamber::app::IcoEntry& entry) {
  const auto data = entry.data;
  if (data.size() < 24 || !std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin())) {
    return std::unexpected("an image is not PNG-compressed");
  }
  if (be32(data.data() + 16) != entry.width || be32(data.data() + 20) != entry.height) {
    return std::unexpected("an image's size differs from its directory entry");
  }
  return {};
}

std::expected<void, std::string> export_icons(const fs::path& ico, const fs::path& out,
                                              const std::string& name) {
  std::ifstream in(ico, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + ico.string());
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto entries = tamber::app::parse_ico(bytes);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) {
    if (auto ok = check_png(entry); !ok) return ok;
  }

  // Sizes the icon no longer has must not stay behind to be installed.
  std::error_code error;
  fs::remove_all(out, error);
  if (error) return std::unexpected("cannot clear " + out.string() + ": " + error.message());
  for (const auto& entry : *entries) {
    const fs::path dir =
        out / (std::to_string(entry.width) + "x" + std::to_string(entry.height)) / "apps";
    fs::create_directories(dir, error);
    if (error) return std::unexpected("cannot create " + dir.string() + ": " + error.message());
    const fs::path file = dir / (name + ".png");
    std::ofstream png(file, std::ios::binary);
    png.write(reinterpret_cast<const char*>(entry.data.data()),
              static_cast<std::streamsize>(entry.data.size()));
    if (!png.flush()) return std::unexpected("cannot write " + file.string());
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <icon.ico> <theme-folder> <icon-name>\n", argv[0]);
    return 2;
  }
  if (auto ok = export_icons(argv[1], argv[2], argv[3]); !ok) {
    std::fprintf(stderr, "%s: %s\n", argv[0], ok.error().c_str());
    return 1;
  }
  return 0;
}
