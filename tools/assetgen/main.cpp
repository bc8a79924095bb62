// tamber-assetgen [--quality N | --store] <front-end folder> <output .cpp>
// Writes the embedded asset table for every file of the folder.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "assetgen.hpp"

namespace {

// Prints the accepted command line and returns exit status 2, which main passes on for every
// malformed argument list.
int usage(const char* self) {
  std::fprintf(stderr, "usage: %s [--quality N | --store] <front-end folder> <output.cpp>\n", self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tamber::assetgen::Compression compression;
  int arg = 1;
  // Flags are read only up to the first argument not starting with "--"; a later flag overrides an
  // earlier one, so "--store --quality 5" keeps store set and quality 5.
  for (; arg < argc && std::string_view(argv[arg]).starts_with("--"); ++arg) {
    const std::string_view flag = argv[arg];
    if (flag == "--store") {
      compression.store = true;
    } else if (flag == "--quality" && arg + 1 < argc) {
      char* end = nullptr;
      // The whole argument must be a number from 0 to 11: "9x" stops strtol at "x" and "12" is out
      // of range, so both end in usage.
      const long q = std::strtol(argv[++arg], &end, 10);
      if (*end != '\0' || q < 0 || q > 11) return usage(argv[0]);
      compression.quality = static_cast<int>(q);
    } else {
      return usage(argv[0]);
    }
  }
  if (argc - arg != 2) return usage(argv[0]);
  const char* folder = argv[arg];
  const std::string output = argv[arg + 1];

  auto files = tamber::assetgen::read_folder(folder);
  if (!files) {
    std::fprintf(stderr, "tamber-assetgen: %s\n", files.error().c_str());
    return 1;
  }
  auto source = tamber::assetgen::generate_source(std::move(*files), compression);
  if (!source) {
    std::fprintf(stderr, "tamber-assetgen: %s\n", source.error().c_str());
    return 1;
  }
  // Leave an unchanged output alone so nothing downstream rebuilds.
  {
    std::ifstream old(output, std::ios::binary);
    // Reads the whole old file and compares it byte for byte with the new source.
    if (old && std::string(std::istreambuf_iterator<char>(old), {}) == *source) return 0;
  }
  // A failed write leaves only the temporary file damaged; the existing output is replaced only by
  // the rename.
  const std::string tmp = output + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << *source;
    if (!out.flush()) {
      std::fprintf(stderr, "tamber-assetgen: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  // If the rename fails, the .tmp file stays behind.
  if (std::rename(tmp.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "tamber-assetgen: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
