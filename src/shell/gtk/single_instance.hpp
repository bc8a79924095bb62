// One process per profile: the application registered on the session bus under a name of its
// profile, and a lock in the profile folder for where no bus answers. GTK back end only.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace tamber::shell {

struct AppState;

// An exclusive lock on a file in the profile folder, held while the value lives. The kernel
// drops it when the process ends, however it ends, so a crash leaves no stale lock.
class ProfileLock {
 public:
  ProfileLock() = default;
  ~ProfileLock();
  ProfileLock(ProfileLock&& other) noexcept;
  ProfileLock& operator=(ProfileLock&& other) noexcept;
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;

  // Creates the folder if needed and tries the lock without waiting: the result is not
  // taken() when another process holds it, an error text when the file cannot be locked.
  static std::expected<ProfileLock, std::string> take(const std::string& folder);
  bool taken() const { return fd_ >= 0; }

 private:
  explicit ProfileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The name the application registers on the session bus: the identifier itself for the
// profile in the user's default data folder, for any other data folder the identifier with a
// part of its own, so that starts on different profiles do not take each other's place.
std::string instance_bus_name(const std::string& identifier, const std::string& data_dir,
                              const std::string& default_data_dir);

// The profile folder of the running application: the data folder named by its identifier.
std::string profile_folder(const std::string& identifier);

// Before the first window: hands a second start on the same profile over to the first
// process (which brings its window to the front) or, where no bus reaches the first one,
// refuses a profile that another process holds. Returns the exit code when this start ends
// here; otherwise this process owns the profile for the rest of its life.
std::optional<int> claim_profile(AppState& state);

}  // namespace tamber::shell
