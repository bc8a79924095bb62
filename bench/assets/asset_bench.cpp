// Lookup plus decompression of every embedded file against a plain copy of its bytes, and
// serving every file against reading it from disk. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "assetgen.hpp"
#include "assets/asset_table.hpp"

namespace {

using tamber::assets::AssetTable;

// Reads the whole file with POSIX calls and returns it as bytes. If the file cannot be opened or
// fstat fails, the result is empty. The buffer is sized from fstat and then filled in a loop,
// because read may return fewer bytes than asked. The loop stops on an error or at end of file,
// and the final resize trims the vector to the bytes actually read, so a file that shrank gives a
// shorter result.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::vector<std::uint8_t> out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    out.resize(done);
  }
  ::close(fd);
  return out;
}

// Keeps the console output and also records each plain iteration run under its name. Aggregate
// runs and runs that reported an error get no entry, so their rows are skipped when the report is
// printed. Despite the field's name, the values are in each benchmark's own unit, which is
// microseconds for every benchmark registered here.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        ns[r.benchmark_name()] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The lambdas below keep references to this table, so it must live until RunSpecifiedBenchmarks
  // returns, which it does as a local of main.
  const AssetTable table = tamber::assets::embedded_asset_table();

  std::vector<std::string> paths;
  // plain_total adds up each entry's declared plain size, while stored_total adds up the bytes as
  // they are held in the table; the final percentage compares the two.
  std::size_t plain_total = 0, stored_total = 0;
  for (const auto& e : table.entries) {
    paths.emplace_back(e.path);
    plain_total += e.size;
    stored_total += e.data.size();
  }
  // Sorting makes the registration order, and therefore the report order, follow the paths
  // alphabetically.
  std::sort(paths.begin(), paths.end());

  for (const std::string& path : paths) {
    // value() throws if a path listed in the table cannot be read back. The decoded bytes are
    // captured by copy so that the copy benchmark times only the vector copy.
    const auto plain = table.get(path).value();
    // The names carry the path as a suffix, for example "get/index.html" for "/index.html", and
    // the report later rebuilds exactly these names to find the results.
    benchmark::RegisterBenchmark(("get" + path).c_str(), [&table, path](benchmark::State& s) {
      for (auto _ : s) benchmark::DoNotOptimize(table.get(path));
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("copy" + path).c_str(), [plain](benchmark::State& s) {
      for (auto _ : s) {
        std::vector<std::uint8_t> copy(plain.begin(), plain.end());
        benchmark::DoNotOptimize(copy.data());
      }
    })->Unit(benchmark::kMicrosecond);
  }
  // The URIs are built once before the timed loop, so string building is not counted, and each
  // iteration serves every file once.
  benchmark::RegisterBenchmark("serve_all", [&](benchmark::State& s) {
    std::vector<std::string> uris;
    for (const auto& p : paths) uris.push_back("tamber://localhost" + p);
    for (auto _ : s) {
      for (const auto& uri : uris) {
        benchmark::DoNotOptimize(serve(table, uri, "tamber://localhost").body.data());
      }
    }
  })->Unit(benchmark::kMicrosecond);
  // The same files under other encodings, to weigh size against serving time.
  auto dist = tamber::assetgen::read_folder(TAMBER_DIST_DIR).value();
  // Moving a table keeps its views valid, so the vector may grow.
  std::vector<tamber::assetgen::OwnedTable> variants;
  // Each setting builds one more table from the same folder, registered as "serve_all_" plus the
  // name.
  const std::pair<std::string, tamber::assetgen::Compression> settings[] = {{"q1", {1, false}},
                                                                            {"q5", {5, false}},
                                                                            {"q9", {9, false}},
                                                                            {"q11", {11, false}},
                                                                            {"store", {11, true}}};
  std::vector<std::string> variant_names;
  for (const auto& [name, c] : settings) {
    // value() throws if a build fails. The view is taken only after push_back, and it is captured
    // by value.
    variants.push_back(tamber::assetgen::OwnedTable::build(dist, c).value());
    variant_names.push_back(name);
    benchmark::RegisterBenchmark(("serve_all_" + name).c_str(), [t = variants.back().view(),
                                                                 &paths](benchmark::State& s) {
      std::vector<std::string> uris;
      for (const auto& p : paths) uris.push_back("tamber://localhost" + p);
      for (auto _ : s) {
        for (const auto& uri : uris) {
          benchmark::DoNotOptimize(serve(t, uri, "tamber://localhost").body.data());
        }
      }
    })->Unit(benchmark::kMicrosecond);
  }
  // This is the baseline for every serving ratio: each iteration reads every file in full from the
  // dist folder.
  benchmark::RegisterBenchmark("read_disk_all", [&](benchmark::State& s) {
    std::vector<std::string> files;
    for (const auto& p : paths) files.push_back(TAMBER_DIST_DIR + p);
    for (auto _ : s) {
      for (const auto& f : files) benchmark::DoNotOptimize(read_file(f).data());
    }
  })->Unit(benchmark::kMicrosecond);

  Collector collector;
  // A benchmark filter on the command line can leave some benchmarks unrun, which is why every
  // lookup below checks for a missing entry.
  benchmark::RunSpecifiedBenchmarks(&collector);

  std::printf("\n%-45s %10s %10s %8s\n", "file", "get us", "copy us", "ratio");
  for (const std::string& path : paths) {
    const auto g = collector.ns.find("get" + path), c = collector.ns.find("copy" + path);
    if (g == collector.ns.end() || c == collector.ns.end()) continue;
    // A ratio above 1 means lookup plus decompression is slower than a plain copy; for example, 12
    // us against 3 us prints 4.0.
    std::printf("%-45s %10.2f %10.2f %8.1f\n", path.c_str(), g->second, c->second,
                g->second / c->second);
  }
  const auto sv = collector.ns.find("serve_all"), rd = collector.ns.find("read_disk_all");
  if (sv != collector.ns.end() && rd != collector.ns.end()) {
    std::printf("serve every file %.1f us, read every file from disk %.1f us: ratio %.2f\n",
                sv->second, rd->second, sv->second / rd->second);
  }
  for (std::size_t i = 0; i < variant_names.size(); ++i) {
    const auto v = collector.ns.find("serve_all_" + variant_names[i]);
    // Both the variant's result and the disk baseline are needed to print a line.
    if (v == collector.ns.end() || rd == collector.ns.end()) continue;
    std::size_t stored = 0;
    for (const auto& e : variants[i].view().entries) stored += e.data.size();
    std::printf("  encoded %-6s %7zu bytes stored: serve every file %.1f us, ratio to disk %.2f\n",
                variant_names[i].c_str(), stored, v->second, v->second / rd->second);
  }
  std::printf("%zu files, %zu bytes stored for %zu bytes (%.0f %%)\n", paths.size(), stored_total,
              plain_total, plain_total ? 100.0 * stored_total / plain_total : 0.0);
  benchmark::Shutdown();
  return 0;
}
