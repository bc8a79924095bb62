/*
 * Tests download naming and the files behind it. download_file_name turns a suggested name into a
 * single name inside the folder, and download_extension finds where a number goes. numbered and
 * partial names build the candidates, first_free_download_name probes them through a claim
 * callback, and download_size_text formats sizes. The fixture then uses a real temporary folder.
 * reserve_download_file claims a name by creating "<name>.part", complete_download_file renames
 * it, and discard_download_file removes it. ReserveRules supply a predicate for an existing
 * partial file and a list of companion suffixes.
 */
#include "shell/download_name.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "case_name.hpp"

namespace tamber::shell {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  std::string suggested;
  std::string want;
};

class FileName : public ::testing::TestWithParam<NameCase> {};

// Slashes and backslashes become "_", and so do control characters and DEL. Leading dots and
// spaces and trailing spaces are stripped, and non-ASCII letters are kept. For example
// "../../.ssh/authorized_keys" becomes ".._.._.ssh_authorized_keys", then loses its two leading
// dots. Names left empty become "download".
TEST_P(FileName, IsSafeInTheDownloadFolder) {
  EXPECT_EQ(download_file_name(GetParam().suggested), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileName,
    ::testing::Values(NameCase{"Tamber_Stock_KI_Drohnenflug_ber_Berge.mp4",
                               "Tamber_Stock_KI_Drohnenflug_ber_Berge.mp4"},
                      NameCase{"Überflug über Köln.mp4", "Überflug über Köln.mp4"},
                      NameCase{"a/b\\c.mp4", "a_b_c.mp4"},
                      NameCase{"../../.ssh/authorized_keys", "_.._.ssh_authorized_keys"},
                      NameCase{".bashrc", "bashrc"}, NameCase{"..", "download"},
                      NameCase{".", "download"}, NameCase{"", "download"},
                      NameCase{" . .mp4", "mp4"}, NameCase{"  clip.mp4  ", "clip.mp4"},
                      NameCase{"a\nb\tc\x7f.mp4", "a_b_c_.mp4"}),
    [](const auto& info) { return testing::case_name(info.index, info.param.suggested); });

struct ExtCase {
  std::string name;
  std::string ext;
};

class Extension : public ::testing::TestWithParam<ExtCase> {};

// Only a ".tar" before the last extension joins it, and only when something precedes "tar", so
// "tar.gz" gives ".gz". A trailing dot, a name that is only a leading dot, or the last row's dot
// followed by spaced text gives no extension.
TEST_P(Extension, IsWhatANumberGoesBefore) {
  EXPECT_EQ(download_extension(GetParam().name), GetParam().ext);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Extension,
    ::testing::Values(ExtCase{"clip.mp4", ".mp4"}, ExtCase{"backup.tar.gz", ".tar.gz"},
                      ExtCase{"backup.tar.zst", ".tar.zst"}, ExtCase{"tar.gz", ".gz"},
                      ExtCase{"x.tar", ".tar"}, ExtCase{"v1.2.mp4", ".mp4"}, ExtCase{"a.b.c", ".c"},
                      ExtCase{"README", ""}, ExtCase{"name.", ""}, ExtCase{".hidden", ""},
                      ExtCase{"Teil 1. Fassung 2", ""}),
    [](const auto& info) { return testing::case_name(info.index, info.param.name); });

// Number 0 leaves the name unchanged, other numbers go in as " (n)" before the extension, and the
// partial name appends ".part" to the whole name.
TEST(NumberedName, GoesBeforeTheExtension) {
  EXPECT_EQ(numbered_download_name("clip.mp4", 0), "clip.mp4");
  EXPECT_EQ(numbered_download_name("clip.mp4", 1), "clip (1).mp4");
  EXPECT_EQ(numbered_download_name("clip.mp4", 12), "clip (12).mp4");
  EXPECT_EQ(numbered_download_name("backup.tar.gz", 2), "backup (2).tar.gz");
  EXPECT_EQ(numbered_download_name("README", 3), "README (3)");
  EXPECT_EQ(numbered_download_name("name.", 1), "name. (1)");
  EXPECT_EQ(partial_download_name("clip (1).mp4"), "clip (1).mp4.part");
}

// Both stems are 400 bytes. The sanitized name keeps ".mp4" and more than 200 bytes, and still
// fits kMaxFileNameBytes after " (10000)" and ".part" are added, so room for both is reserved.
TEST(FileName, LongNamesKeepTheirExtensionAndFitWithNumberAndPartialSuffix) {
  for (const std::string& stem : {std::string(400, 'a'), [] {
                                    std::string s;
                                    for (int i = 0; i < 200; ++i) s += "ü";  // two bytes each
                                    return s;
                                  }()}) {
    std::string name = download_file_name(stem + ".mp4");
    EXPECT_TRUE(name.ends_with(".mp4")) << name;
    EXPECT_GT(name.size(), 200u);
    EXPECT_LE(partial_download_name(numbered_download_name(name, 10000)).size(), kMaxFileNameBytes);
    // Cut at a character boundary: the stem is whole "ü"s.
    if (stem[0] != 'a') {
      // An even stem length means the cut did not split a two-byte character.
      EXPECT_EQ((name.size() - 4) % 2, 0u) << name;
    }
  }
  // A name that is all extension is cut like any other.
  std::string odd = download_file_name("x." + std::string(300, 'b'));
  EXPECT_LE(odd.size(), kMaxFileNameBytes - kPartialSuffix.size());
}

// claim is asked for the base name, then (1), (2) and so on, and the first true answer ends the
// search. Here (3) is never asked because (2) was free. The third argument caps the attempts, so a
// claim that always refuses gives nullopt instead of looping.
TEST(FirstFreeName, SkipsTakenNamesInOrder) {
  std::set<std::string> taken = {"x.mp4", "x (1).mp4", "x (3).mp4"};
  std::vector<std::string> asked;
  auto claim = [&](const std::string& c) {
    asked.push_back(c);
    return !taken.contains(c);
  };
  EXPECT_EQ(first_free_download_name("x.mp4", claim), "x (2).mp4");
  EXPECT_EQ(asked, (std::vector<std::string>{"x.mp4", "x (1).mp4", "x (2).mp4"}));
  EXPECT_EQ(first_free_download_name("y.mp4", claim), "y.mp4");
  EXPECT_EQ(first_free_download_name(
                "x.mp4", [](const std::string&) { return false; }, 3),
            std::nullopt);
}

struct SizeCase {
  std::uint64_t bytes;
  std::string text;
};

class SizeText : public ::testing::TestWithParam<SizeCase> {};

// Units step by 1000 with a comma as decimal mark, one decimal below 100 and none from 100 up.
// Rounding can promote the unit: 99,960 B is 99.96 kB, which rounds to 100 kB. Likewise 999,949 B
// rounds to 1000 kB and prints as "1,0 MB".
TEST_P(SizeText, UsesDecimalUnitsAndACommma) {
  EXPECT_EQ(download_size_text(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, SizeText,
                         ::testing::Values(SizeCase{0, "0 B"}, SizeCase{999, "999 B"},
                                           SizeCase{1000, "1,0 kB"}, SizeCase{4150, "4,2 kB"},
                                           SizeCase{99'949, "99,9 kB"}, SizeCase{99'960, "100 kB"},
                                           SizeCase{999'949, "1,0 MB"},
                                           SizeCase{12'400'000, "12,4 MB"},
                                           SizeCase{312'400'000, "312 MB"},
                                           SizeCase{1'234'000'000, "1,2 GB"}),
                         [](const auto& info) {
                           return testing::case_name(info.index, std::to_string(info.param.bytes));
                         });

// ---- files ------------------------------------------------------------------------------

class DownloadFiles : public ::testing::Test {
 protected:
  // The seed and the test name keep runs and tests apart, and removing first clears anything left
  // from an earlier run.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tamber-dl-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream is flushed and closed at the end of the statement, before any later read.
  void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> listing() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  fs::path dir_;
};

// Until completion only the partial file exists; completion renames it to the reserved name.
TEST_F(DownloadFiles, ReservesThePartialFileOnlyAndCompletesUnderTheName) {
  auto file = reserve_download_file(dir_, "clip.mp4");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->name, "clip.mp4");
  EXPECT_EQ(listing(), (std::set<std::string>{"clip.mp4.part"}));
  write(file->partial_path(), "eleven byte");
  ASSERT_TRUE(complete_download_file(*file));
  EXPECT_EQ(file->name, "clip.mp4");
  EXPECT_EQ(listing(), (std::set<std::string>{"clip.mp4"}));
  EXPECT_EQ(read(dir_ / "clip.mp4"), "eleven byte");
}

// Existing files push the reservation to the next free number, and none of them is overwritten.
TEST_F(DownloadFiles, ATakenNameGetsTheNextNumberAndTheFileStays) {
  write(dir_ / "clip.mp4", "first");
  write(dir_ / "clip (1).mp4", "second");
  auto file = reserve_download_file(dir_, "clip.mp4");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "clip (2).mp4");
  write(file->partial_path(), "third");
  ASSERT_TRUE(complete_download_file(*file));
  EXPECT_EQ(read(dir_ / "clip.mp4"), "first");
  EXPECT_EQ(read(dir_ / "clip (1).mp4"), "second");
  EXPECT_EQ(read(dir_ / "clip (2).mp4"), "third");
}

// An unfinished reservation's ".part" counts as taken, and completing the later one first does not
// move either name.
TEST_F(DownloadFiles, ANameHeldByAnotherDownloadsPartialFileIsTaken) {
  auto a = reserve_download_file(dir_, "clip.mp4");
  auto b = reserve_download_file(dir_, "clip.mp4");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->name, "clip.mp4");
  EXPECT_EQ(b->name, "clip (1).mp4");
  // The second ends first; the first still gets its own name afterwards.
  write(b->partial_path(), "bb");
  ASSERT_TRUE(complete_download_file(*b));
  write(a->partial_path(), "a");
  ASSERT_TRUE(complete_download_file(*a));
  EXPECT_EQ(read(dir_ / "clip.mp4"), "a");
  EXPECT_EQ(read(dir_ / "clip (1).mp4"), "bb");
  EXPECT_EQ(listing(), (std::set<std::string>{"clip.mp4", "clip (1).mp4"}));
}

TEST_F(DownloadFiles, APartialFileThatARunningDownloadHoldsAndADanglingLinkCountAsTaken) {
  write(dir_ / "clip.mp4.part", "running");
  // A dangling link still occupies the name, so "clip (1).mp4" is taken as well.
  fs::create_symlink(dir_ / "nowhere", dir_ / "clip (1).mp4");
  // Returning true marks the existing partial file as belonging to a running download, so it stays
  // and blocks its name.
  ReserveRules rules{[](const fs::path&) { return true; }, {}};
  auto file = reserve_download_file(dir_, "clip.mp4", rules);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "clip (2).mp4");
  EXPECT_EQ(read(dir_ / "clip.mp4.part"), "running");
}

TEST_F(DownloadFiles, ALeftoverPartialFileOrLinkIsRemovedAndItsNameFreeAgain) {
  write(dir_ / "outside", "kept");
  write(dir_ / "clip.mp4.part", "left over");
  fs::create_symlink(dir_ / "outside", dir_ / "link.mp4.part");
  fs::create_directory(dir_ / "dir.mp4.part");
  std::vector<fs::path> asked;
  // Returning false marks each offered partial file as a leftover, so it is removed and its name
  // reused.
  ReserveRules rules{[&](const fs::path& p) {
                       asked.push_back(p);
                       return false;
                     },
                     {}};
  for (const char* name : {"clip.mp4", "link.mp4"}) {
    auto file = reserve_download_file(dir_, name, rules);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->name, name);
    // Checked with symlink_status so a link at the partial path would not count as a regular file;
    // the link was replaced, and its target kept.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file->partial_path())));
    EXPECT_EQ(read(file->partial_path()), "");
  }
  // The folder "dir.mp4.part" is never offered to the predicate.
  EXPECT_EQ(asked, (std::vector<fs::path>{dir_ / "clip.mp4.part", dir_ / "link.mp4.part"}));
  EXPECT_EQ(read(dir_ / "outside"), "kept");
  // A folder of that name is no leftover file.
  auto file = reserve_download_file(dir_, "dir.mp4", rules);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "dir (1).mp4");
  EXPECT_TRUE(fs::is_directory(dir_ / "dir.mp4.part"));
}

TEST_F(DownloadFiles, ACompanionOfThePartialNameTakesTheCandidateAndStays) {
  write(dir_ / "outside", "kept");
  fs::create_symlink(dir_ / "outside", dir_ / "clip.mp4.part.wkdownload");
  write(dir_ / "clip (1).mp4.part.wkdownload~", "the user's");
  // The predicate would call every partial a leftover, yet a companion, partial name plus a listed
  // suffix, makes the candidate taken and is left as it is, links included.
  ReserveRules rules{[](const fs::path&) { return false; }, {".wkdownload", ".wkdownload~"}};
  auto file = reserve_download_file(dir_, "clip.mp4", rules);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "clip (2).mp4");
  EXPECT_EQ(listing(),
            (std::set<std::string>{"outside", "clip.mp4.part.wkdownload",
                                   "clip (1).mp4.part.wkdownload~", "clip (2).mp4.part"}));
  EXPECT_EQ(fs::read_symlink(dir_ / "clip.mp4.part.wkdownload"), dir_ / "outside");
  EXPECT_EQ(read(dir_ / "clip (1).mp4.part.wkdownload~"), "the user's");
}

// Swapping the partial file for a link makes completion refuse, create no final name and leave the
// link's target untouched.
TEST_F(DownloadFiles, APartialFileThatBecameALinkIsNotCompleted) {
  write(dir_ / "outside", "kept");
  auto file = reserve_download_file(dir_, "clip.mp4");
  ASSERT_TRUE(file);
  fs::remove(file->partial_path());
  fs::create_symlink(dir_ / "outside", file->partial_path());
  EXPECT_FALSE(complete_download_file(*file));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "clip.mp4")));
  EXPECT_EQ(read(dir_ / "outside"), "kept");
}

// Completion notices the name was taken after reservation, picks the next free number and updates
// file->name.
TEST_F(DownloadFiles, AFileThatAppearsUnderTheNameMeanwhileIsNotReplaced) {
  auto file = reserve_download_file(dir_, "clip.mp4");
  ASSERT_TRUE(file);
  write(dir_ / "clip.mp4", "someone else's");
  write(file->partial_path(), "ours");
  ASSERT_TRUE(complete_download_file(*file));
  EXPECT_EQ(file->name, "clip (1).mp4");
  EXPECT_EQ(read(dir_ / "clip.mp4"), "someone else's");
  EXPECT_EQ(read(dir_ / "clip (1).mp4"), "ours");
  EXPECT_FALSE(fs::exists(dir_ / "clip.mp4.part"));
}

TEST_F(DownloadFiles, DiscardRemovesOnlyThePartialFile) {
  write(dir_ / "clip.mp4", "kept");
  auto file = reserve_download_file(dir_, "clip.mp4");
  ASSERT_TRUE(file);
  write(file->partial_path(), "half");
  discard_download_file(*file);
  EXPECT_EQ(listing(), (std::set<std::string>{"clip.mp4"}));
  // The name is free again.
  auto again = reserve_download_file(dir_, "clip.mp4");
  ASSERT_TRUE(again);
  // The discarded reservation was "clip (1).mp4", since "clip.mp4" existed; getting it again shows
  // the removal freed it.
  EXPECT_EQ(again->name, "clip (1).mp4");
}

TEST_F(DownloadFiles, AMissingFolderIsAnErrorNotALoop) {
  auto file = reserve_download_file(dir_ / "missing", "clip.mp4");
  ASSERT_FALSE(file);
  // The error names the folder instead of numbering without end.
  EXPECT_NE(file.error().find("missing"), std::string::npos) << file.error();
}

// 8 threads × 16 = 128 reservations. All names must be distinct, so no two threads claim the same
// one; with none failing they run from clip.mp4 to clip (127).mp4, and failures appear as "error:
// " entries.
TEST_F(DownloadFiles, ReservationsAtTheSameMomentEachGetANameOfTheirOwn) {
  constexpr int kThreads = 8, kEach = 16;
  std::mutex m;
  std::vector<std::string> names;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto file = reserve_download_file(dir_, "clip.mp4");
        std::lock_guard lock(m);
        names.push_back(file ? file->name : "error: " + file.error());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  EXPECT_TRUE(unique.contains("clip.mp4"));
  EXPECT_TRUE(unique.contains("clip (127).mp4"));
}

}  // namespace
}  // namespace tamber::shell
