/*
 * Checks ProfileLock and instance_bus_name. take creates the profile folder and its parents, then
 * tries for an exclusive lock. It fails when the folder cannot be made; otherwise taken() reports
 * whether it won the lock. The lock moves with the object, is given up when replaced by an empty
 * ProfileLock, and does not stay with a spawned child. instance_bus_name returns the bare
 * identifier for the default data folder, however that path is spelled, and a distinct valid name
 * for any other folder.
 */
#include "shell/gtk/single_instance.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace tamber::shell {
namespace {

// Makes a fresh directory under /tmp and removes it, with everything inside, when the test ends.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tamber-instance-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    (void)std::system(cmd.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ProfileLock, CreatesTheFolderAndRefusesASecondHolderUntilTheFirstLetsGo) {
  TempDir tmp;
  std::string folder = tmp.path() + "/data/studio.example.app";
  // Neither the data folder nor the app folder exists yet, so take must create both.
  auto first = ProfileLock::take(folder);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->taken());
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // A lock of its own file description conflicts even within one process.
  auto second = ProfileLock::take(folder);
  ASSERT_TRUE(second) << second.error();
  // A busy profile is a successful result with taken() false, not an error.
  EXPECT_FALSE(second->taken());

  // Moving hands the held lock over: moved reports it, and a new take still loses.
  ProfileLock moved = std::move(*first);
  EXPECT_TRUE(moved.taken());
  EXPECT_FALSE(ProfileLock::take(folder)->taken());

  // Assigning an empty lock drops the one held, so the next take wins.
  moved = ProfileLock();
  auto third = ProfileLock::take(folder);
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(third->taken());
}

// The engine's processes and the programs opened for the user are started from this process;
// none of them may keep the lock once the process that took it has let go.
TEST(ProfileLock, AChildProcessDoesNotShareIt) {
  TempDir tmp;
  std::string folder = tmp.path() + "/profile";
  auto lock = ProfileLock::take(folder);
  ASSERT_TRUE(lock && lock->taken());

  const gchar* argv[] = {"sleep", "30", nullptr};
  GPid child = 0;
  g_autoptr(GError) error = nullptr;
  // LEAVE_DESCRIPTORS_OPEN keeps the parent's descriptors open in the child. DO_NOT_REAP leaves
  // the reaping to the waitpid below.
  ASSERT_TRUE(g_spawn_async(
      nullptr, const_cast<gchar**>(argv), nullptr,
      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_LEAVE_DESCRIPTORS_OPEN | G_SPAWN_DO_NOT_REAP_CHILD),
      nullptr, nullptr, &child, &error))
      << error->message;
  *lock = ProfileLock();
  auto again = ProfileLock::take(folder);
  // The child is killed and reaped only after the second take, so it was still alive while that
  // take ran.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->taken());
}

TEST(ProfileLock, AFolderThatCannotBeMadeIsAnErrorNotABusyProfile) {
  TempDir tmp;
  std::string file = tmp.path() + "/plain-file";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // The parent path is a plain file, so the folder cannot be made, and the error must name the
  // folder.
  auto lock = ProfileLock::take(file + "/profile");
  ASSERT_FALSE(lock);
  EXPECT_NE(lock.error().find(file + "/profile"), std::string::npos) << lock.error();
}

TEST(InstanceBusName, TheDefaultDataFolderHasTheIdentifierAndEveryOtherOneANameOfItsOwn) {
  TempDir tmp;
  const std::string id = "studio.bronvale.tamberstock";
  const std::string home_share = tmp.path() + "/home/.local/share";
  ASSERT_EQ(g_mkdir_with_parents(home_share.c_str(), 0700), 0);
  const std::string link = tmp.path() + "/share-link";
  ASSERT_EQ(symlink(home_share.c_str(), link.c_str()), 0);

  // The same folder, however it is written.
  for (const std::string& dir :
       {home_share, home_share + "/", tmp.path() + "/home/.local/../.local/share", link}) {
    // Each spelling leads to the default folder, so the name is the bare identifier.
    EXPECT_EQ(instance_bus_name(id, dir, home_share), id) << dir;
  }

  const std::string a = instance_bus_name(id, tmp.path() + "/a", home_share);
  const std::string b = instance_bus_name(id, tmp.path() + "/b", home_share);
  for (const std::string& name : {a, b}) {
    // Any other folder gets the identifier, a dot and a non-empty suffix, and the whole must still
    // be a valid application id.
    EXPECT_TRUE(name.starts_with(id + ".")) << name;
    EXPECT_GT(name.size(), id.size() + 1);
    EXPECT_TRUE(g_application_id_is_valid(name.c_str())) << name;
  }
  EXPECT_NE(a, b);
  // A trailing slash leaves the name unchanged, so the suffix follows the folder, not how its path
  // is written.
  EXPECT_EQ(instance_bus_name(id, tmp.path() + "/a/", home_share), a);
}

}  // namespace
}  // namespace tamber::shell
