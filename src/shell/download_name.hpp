// Names and files of downloads: a name from the page made safe as a file name, a numbered
// name when it is taken, and the file written beside the final name until it is complete.
// No download replaces a file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamber::shell {

// Longest file name in bytes that the common file systems take.
inline constexpr std::size_t kMaxFileNameBytes = 255;
// A download is written under its final name followed by this, and renamed once complete.
inline constexpr std::string_view kPartialSuffix = ".part";

// The suggested name as a file name of the download folder: path separators and control
// characters become "_", leading dots and white space go (no hidden or ".." names), trailing
// white space goes; an empty result is "download". Long names are cut at a character
// boundary, keeping the extension, so that the partial name of a numbered one still fits.
std::string download_file_name(std::string_view suggested);

// The extension a number goes before: from the last dot on, when a character follows that dot
// and none of its characters is white space; a ".tar" right before it belongs to it
// ("a.tar.gz"). A name without such a dot has none; the dot of a hidden name is no extension.
std::string_view download_extension(std::string_view name);

// Candidate `n` for a name: the name itself for 0, else " (n)" before the extension.
std::string numbered_download_name(std::string_view name, unsigned n);

std::string partial_download_name(std::string_view final_name);

// The first candidate, the name itself first, that `claim` takes (true); `claim` is asked
// for the candidates in turn and decides whether one is free, reserving it if it can.
// Nothing after `max_tries` refusals.
std::optional<std::string> first_free_download_name(
    std::string_view name, const std::function<bool(const std::string&)>& claim,
    unsigned max_tries = 10000);

// A size for people: "812 B", "4,1 kB", "12,4 MB", "312 MB", "1,2 GB" (decimal units).
std::string download_size_text(std::uint64_t bytes);

// A download's file in its folder: the partial file under `partial_name` while it runs, the
// complete one under `name` once it is done.
struct DownloadFile {
  std::filesystem::path folder;
  std::string base;  // the safe name that candidates are numbered from
  std::string name;
  std::filesystem::path final_path() const { return folder / name; }
  std::filesystem::path partial_path() const { return folder / partial_download_name(name); }
};

// What else decides whether a candidate is free.
struct ReserveRules {
  // Whether a running download holds a partial file found in the folder. One that none holds
  // is a leftover (of a crash, say) and is removed; without this, every partial file is held.
  std::function<bool(const std::filesystem::path&)> held;
  // Endings after the partial name of files the engine writes beside it while it runs; a
  // candidate is taken while any of them exists, whatever it is, and it is left alone.
  std::vector<std::string> companions;
};

// Claims a name for a new download in `folder`: the first candidate whose partial file can be
// created there exclusively while no file of the final name, nor a companion, exists. The
// partial file exists, empty, on success.
std::expected<DownloadFile, std::string> reserve_download_file(const std::filesystem::path& folder,
                                                               std::string_view suggested,
                                                               const ReserveRules& rules = {});

// Puts the complete partial file under its final name without replacing anything: when a
// file of that name appeared meanwhile, under the next free candidate, which `file.name` then
// holds. A partial file that is no regular file (a link, say) is refused.
std::expected<void, std::string> complete_download_file(DownloadFile& file);

// Removes the partial file of a download that failed or was cancelled.
void discard_download_file(const DownloadFile& file);

}  // namespace tamber::shell
