/*
 * Picks and claims file names for downloads in a folder. download_file_name makes a suggested name
 * safe and short enough. reserve_download_file tries that name and then its numbered forms. For
 * each it creates the candidate plus the partial suffix exclusively, and gives up the candidate if
 * its final file or companion files exist. complete_download_file moves the partial file onto the
 * name shown while it ran, or onto the next free numbered name if that was taken meanwhile;
 * discard_download_file deletes the partial file. Both claim loops run through
 * first_free_download_name, whose callback stops the search by returning true, including after it
 * records an error.
 */
#include "shell/download_name.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <tuple>
#include <utility>

namespace tamber::shell {

namespace fs = std::filesystem;

namespace {

// Room kept after the name for " (n)" of the last candidate and the partial suffix.
constexpr std::size_t kNumberRoom = 8;  // " (10000)"
// Keeps enough room that a cut name plus " (n)" and the partial suffix still fits within
// kMaxFileNameBytes.
constexpr std::size_t kMaxNameBytes = kMaxFileNameBytes - kPartialSuffix.size() - kNumberRoom;

bool continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// At most `bytes` bytes of `s`, not ending inside a UTF-8 sequence.
std::string_view cut_utf8(std::string_view s, std::size_t bytes) {
  if (s.size() <= bytes) return s;
  while (bytes > 0 && continuation_byte(s[bytes])) --bytes;
  return s.substr(0, bytes);
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
  std::string name;
  name.reserve(suggested.size());
  for (char c : suggested) {
    auto u = static_cast<unsigned char>(c);
    // Path separators and control characters become '_'.
    name.push_back(c == '/' || c == '\\' || u < 0x20 || u == 0x7F ? '_' : c);
  }
  // Leading dots and spaces are removed, so ".." and "..." become "download", and ".notes" becomes
  // "notes".
  std::size_t start = name.find_first_not_of(". ");
  if (start == std::string::npos) return "download";
  name.erase(0, start);
  name.erase(name.find_last_not_of(' ') + 1);
  if (name.size() > kMaxNameBytes) {
    std::string ext(download_extension(name));
    // An extension that would take half the room or more is dropped and cut along with the stem.
    if (ext.size() >= kMaxNameBytes / 2) ext.clear();
    std::string_view stem = std::string_view(name).substr(0, name.size() - ext.size());
    // The stem is cut on a UTF-8 boundary and the extension is put back, so the result is at most
    // kMaxNameBytes.
    name = std::string(cut_utf8(stem, kMaxNameBytes - ext.size())) + ext;
  }
  return name;
}

std::string_view download_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // There is no extension for a leading dot (".profile"), a trailing dot or a name without a dot.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string_view ext = name.substr(dot);
  // A dot followed by text with spaces counts as part of the name, as in "v2. final draft".
  if (ext.find(' ') != std::string_view::npos) return {};
  constexpr std::string_view tar = ".tar";
  std::string_view stem = name.substr(0, dot);
  // A ".tar" before the last dot joins the extension when a stem is left before it: "x.tar.gz"
  // gives ".tar.gz", but ".tar.gz" gives ".gz".
  if (stem.size() > tar.size() && stem.ends_with(tar)) {
    return name.substr(dot - tar.size());
  }
  return ext;
}

std::string numbered_download_name(std::string_view name, unsigned n) {
  // Zero means the name itself, so the first try is always the unnumbered name.
  if (n == 0) return std::string(name);
  std::string_view ext = download_extension(name);
  std::string_view stem = name.substr(0, name.size() - ext.size());
  // The number goes before the extension: ("a.tar.gz", 2) gives "a (2).tar.gz".
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
}

std::string partial_download_name(std::string_view final_name) {
  return std::string(final_name) + std::string(kPartialSuffix);
}

std::optional<std::string> first_free_download_name(
    std::string_view name, const std::function<bool(const std::string&)>& claim,
    unsigned max_tries) {
  // Candidates are tried in order from 0; a true from claim ends the search, even when it only
  // means an error was recorded.
  for (unsigned n = 0; n < max_tries; ++n) {
    std::string candidate = numbered_download_name(name, n);
    if (claim(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string download_size_text(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static constexpr const char* units[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // The bound 999.5 moves values that would round up to 1000 into the next unit: 999500 bytes
  // gives "1,0 MB", not "1000 kB".
  while (value >= 999.5 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  char buf[32];
  // One decimal below 99.95 and none above, so 1234 bytes gives "1,2 kB" and 123456 bytes gives
  // "123 kB".
  int decimals = value < 99.95 ? 1 : 0;
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals).ptr;
  std::string text(buf, end);
  for (auto& c : text) {
    // A comma is the decimal separator.
    if (c == '.') c = ',';
  }
  return text + " " + units[unit];
}

namespace {

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  // symlink_status makes a dangling link count as an existing name.
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

namespace {

// A partial file that no running download holds goes; a folder of that name stays.
bool remove_leftover(const fs::path& partial, const ReserveRules& rules) {
  // Without a held callback, no leftover is ever removed.
  if (!rules.held || rules.held(partial)) return false;
  std::error_code ec;
  auto status = fs::symlink_status(partial, ec);
  // Folders and other kinds of file stay; only regular files and links are removed.
  if (ec || !(fs::is_regular_file(status) || fs::is_symlink(status))) return false;
  return fs::remove(partial, ec);
}

}  // namespace

std::expected<DownloadFile, std::string> reserve_download_file(const fs::path& folder,
                                                               std::string_view suggested,
                                                               const ReserveRules& rules) {
  DownloadFile file{folder, download_file_name(suggested), {}};
  std::string error;
  auto claim = [&](const std::string& candidate) {
    const std::string partial_name = partial_download_name(candidate);
    const fs::path partial = folder / partial_name;
    // Exclusive creation: of two downloads asking at once, one gets the name.
    auto create = [&] {
      std::FILE* f = std::fopen(partial.string().c_str(), "wx");
      int why = f ? 0 : errno;
      return std::pair{f, why};
    };
    auto [f, why] = create();
    // After removing a leftover there is one retry; a second EEXIST skips the candidate.
    if (why == EEXIST && remove_leftover(partial, rules)) std::tie(f, why) = create();
    if (!f) {
      if (why == EEXIST) return false;
      error = partial.string() + ": " + std::strerror(why);
      return true;  // stop: no other candidate fares better
    }
    std::fclose(f);
    // If the final name or any companion of the partial name exists, the candidate is taken, and
    // the partial file just created is removed again.
    bool taken = exists_no_follow(folder / candidate);
    for (const std::string& companion : rules.companions) {
      taken = taken || exists_no_follow(folder / (partial_name + companion));
    }
    if (taken) {
      std::error_code ec;
      fs::remove(partial, ec);
      return false;
    }
    return true;
  };
  auto name = first_free_download_name(file.base, claim);
  // The error is checked first because claim returned true when it recorded one, which also made
  // first_free_download_name return a name.
  if (!error.empty()) return std::unexpected(error);
  if (!name) return std::unexpected("no free name for " + file.base + " in " + folder.string());
  file.name = *name;
  return file;
}

std::expected<void, std::string> complete_download_file(DownloadFile& file) {
  const fs::path partial = file.partial_path();
  std::error_code status_error;
  // A partial file that is now a link or a folder is not moved.
  if (!fs::is_regular_file(fs::symlink_status(partial, status_error))) {
    return std::unexpected(partial.string() + ": not a regular file");
  }
  std::string error;
  auto claim = [&](const std::string& candidate) {
    // Another download's partial file holds its name.
    if (candidate != file.name &&
        exists_no_follow(file.folder / partial_download_name(candidate))) {
      return false;
    }
    const fs::path target = file.folder / candidate;
    std::error_code ec;
    // A hard link never replaces a file: of the two, the link fails.
    fs::create_hard_link(partial, target, ec);
    if (!ec) {
      // The partial name is dropped only once the link holds the data under its final name.
      fs::remove(partial, ec);
      return true;
    }
    // file_exists means another file already has this name, so the next candidate is tried.
    if (ec == std::errc::file_exists) return false;
    // File systems without hard links: look, then rename.
    if (exists_no_follow(target)) return false;
    // A rename failure is recorded, and claim still returns true, which ends the search.
    fs::rename(partial, target, ec);
    if (ec) error = target.string() + ": " + ec.message();
    return true;
  };
  // The name shown while it ran, unless something took it meanwhile.
  std::optional<std::string> name;
  // If this first claim records an error, no other name is tried.
  if (claim(file.name)) {
    name = file.name;
  } else if (error.empty()) {
    // The search restarts from the unnumbered base at n = 0, so the base name is tried before
    // "base (1)".
    name = first_free_download_name(file.base, claim);
  }
  if (!error.empty()) return std::unexpected(error);
  if (!name) return std::unexpected("no free name for " + file.base);
  file.name = *name;
  return {};
}

void discard_download_file(const DownloadFile& file) {
  std::error_code ec;
  // Errors are ignored, so a partial file that is already gone is not a failure.
  fs::remove(file.partial_path(), ec);
}

}  // namespace tamber::shell
