// tamber-assetgen <front-end folder> <output .cpp>: writes the embedded asset table.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "assetgen.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <front-end folder> <output.cpp>\n", argv[0]);
    return 2;
  }
  auto files = tamber::assetgen::read_folder(argv[1]);
  if (!files) {
    std::fprintf(stderr, "tamber-assetgen: %s\n", files.error().c_str());
    return 1;
  }
  auto source = tamber::assetgen::generate_source(std::move(*files));
  if (!source) {
    std::fprintf(stderr, "tamber-assetgen: %s\n", source.error().c_str());
    return 1;
  }
  // Leave an unchanged output alone so nothing downstream rebuilds.
  {
    std::ifstream old(argv[2], std::ios::binary);
    if (old && std::string(std::istreambuf_iterator<char>(old), {}) == *source) return 0;
  }
  const std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << *source;
    if (!out.flush()) {
      std::fprintf(stderr, "tamber-assetgen: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "tamber-assetgen: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
