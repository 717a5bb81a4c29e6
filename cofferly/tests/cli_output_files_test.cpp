// The files the program writes, as a user meets them: every kind of target,
// run as an unprivileged user; runs cut off by a signal; a standard output
// that takes nothing.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "program_runner.hpp"

namespace {

namespace fs = std::filesystem;
using clitest::entries_of;
using clitest::read_file;
using clitest::RunResult;
using clitest::ScratchDirectory;
using clitest::write_file;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const char* const kProgram = COFFERLY_PROGRAM;
const char* const kSetpriv = "/usr/bin/setpriv";
const std::string kKey(64, 'd');
constexpr std::string_view kPackageStart = R"({"version": 1, "cipher": "AES-GCM")";

bool is_root() { return ::geteuid() == 0; }

// Bytes that look random, `size` of them.
std::string pattern(std::size_t size) {
  // The seed is fixed, so every call with the same size returns the same bytes. The 32-bit state
  // wraps modulo 2^32, and only its top byte is kept because the low bits of such a generator
  // repeat with short periods.
  std::string bytes(size, '\0');
  std::uint32_t state = 7;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// `first` is taken by value, so the caller's vector is untouched. For example, {"a"} joined with
// {"b","c"} gives {"a","b","c"}.
std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

// Uses the same kKey that encrypt_to passes as the master key, so a package made by encrypt_to
// decrypts here.
std::vector<std::string> decrypt_to(const std::string& output, const std::string& input = "model.enc") {
  return {"decrypt", "--input", input, "--output", output, "--keyfile", "-", "--password", "-",
          "--master-key-content", kKey};
}

std::vector<std::string> encrypt_to(const std::string& output, const std::string& input = "model.bin") {
  return {"encrypt", "--input", input, "--output", output, "--master-key", kKey};
}

// A scratch directory with a model and its package, where the program runs
// as `nobody` when the tests run as root (as in CI: root passes every
// permission check), else as the user running the tests.
class OutputFilesTest : public ::testing::Test {
 protected:
  // A umask of 022 makes newly created files 0644, which is the mode the table expects for "new"
  // files. Mode 0755 on the root lets the unprivileged user pass through it.
  void SetUp() override {
    ::umask(022);
    fs::permissions(directory_.root(), fs::perms(0755));
    if (is_root()) {
      const passwd* nobody = ::getpwnam("nobody");
      const group* nogroup = ::getgrnam("nogroup");
      // A fatal failure here ends SetUp, and gtest then skips the test body.
      ASSERT_TRUE(nobody && nogroup && fs::exists(kSetpriv)) << "needs user nobody, group nogroup and setpriv";
      user_ = nobody->pw_uid;
      group_ = nogroup->gr_gid;
    }
    // The work directory must belong to the user before any run, so the user can create outputs in
    // it.
    hand_over(directory_.work());
    write_file(work("model.bin"), plaintext_);
    ASSERT_EQ(directory_.run(kProgram, encrypt_to("model.enc")).status, 0);
  }

  // What the unprivileged user runs.
  RunResult as_user(const std::vector<std::string>& arguments) const {
    if (!is_root()) return directory_.run(kProgram, arguments);
    // setpriv sets the real and effective ids and drops supplementary groups, then executes the
    // program with `arguments` appended.
    return directory_.run(kSetpriv, joined({"--reuid=nobody", "--regid=nogroup", "--clear-groups", kProgram},
                                           arguments));
  }

  // Makes `path` the unprivileged user's own.
  void hand_over(const fs::path& path) const {
    // lchown changes a symbolic link itself rather than its target. When the tests do not run as
    // root, every path already belongs to the user.
    if (is_root() && ::lchown(path.c_str(), user_, group_) != 0) throw std::runtime_error("test: lchown failed");
  }

  fs::path work(std::string_view name) const { return directory_.work() / name; }

  // fs::permissions follows links, so for a FIFO or device node it widens the node itself, letting
  // the unprivileged user open it.
  static void writable_by_all(const fs::path& path) {
    if (!fs::exists(path)) write_file(path, "");
    fs::permissions(path, fs::perms(0666));
  }

  // One entry, as the table below expects it: a link with its text, a
  // file with its mode and what it holds, a directory with its mode, a FIFO,
  // a device with its numbers. An owner other than the user is named.
  std::string describe(const fs::path& path) const {
    struct stat status {};
    // lstat describes a link itself rather than what it points to. A missing path yields "absent".
    if (::lstat(path.c_str(), &status) != 0) return "absent";
    // An owner is named only when it differs from user_, for example ", uid 0" for a file root
    // left in place.
    const std::string owner = status.st_uid == user_ ? "" : ", uid " + std::to_string(status.st_uid);
    char mode[8];
    // Masking with 07777 keeps the set-ID and sticky bits, so 06755 prints as "6755" and a mode
    // that lost them prints as "0755".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    if (S_ISLNK(status.st_mode)) return "link -> " + fs::read_symlink(path).string();
    if (S_ISDIR(status.st_mode)) return std::string("dir ") + mode + owner;
    if (S_ISFIFO(status.st_mode)) return "fifo";
    if (S_ISCHR(status.st_mode)) {
      return "char " + std::to_string(major(status.st_rdev)) + "," + std::to_string(minor(status.st_rdev));
    }
    // Any entry not matched above is read whole and classified by its content.
    return std::string("file ") + mode + " " + content_word(read_file(path)) + owner;
  }

  std::string content_word(const std::string& content) const {
    if (content == plaintext_) return "plaintext";
    if (content.starts_with(kPackageStart)) return "package";
    if (content == "old") return "old";
    return "other (" + std::to_string(content.size()) + " bytes)";
  }

  // Every entry under `directory`, described, by its path below it.
  std::map<std::string, std::string> describe_all(const fs::path& directory) const {
    std::map<std::string, std::string> entries;
    // By default the iterator does not descend through directory links. Keys are relative paths,
    // such as "store/m".
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
      entries[entry.path().lexically_relative(directory).string()] = describe(entry.path());
    }
    return entries;
  }

  // plaintext_ is declared before directory_ and so is initialised first. user_ and group_ start
  // as the test process's own ids and are replaced in SetUp when running as root.
  const std::string plaintext_ = pattern(100000);
  ScratchDirectory directory_;
  uid_t user_ = ::geteuid();
  gid_t group_ = ::getegid();
};

// Reads a FIFO on a thread of its own, as another program would, until
// finish(). A writing end held meanwhile keeps the reader from seeing its
// end early, or waiting for ever for a writer that never comes.
class FifoReader {
 public:
  // The read end is opened non-blocking because a blocking read-only open would wait for a writer.
  // With that reader present, the write-only open returns at once. thread_ is declared last, so it
  // starts only after content_ exists.
  explicit FifoReader(const fs::path& fifo)
      : read_end_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK)),
        held_end_(::open(fifo.c_str(), O_WRONLY)),
        thread_([this] { read_all(); }) {}

  // Once the held end is closed, the thread sees end of file as soon as the program's writer is
  // also gone. The join must come before closing read_end_, because the thread still reads from
  // it.
  std::string finish() {
    ::close(held_end_);
    thread_.join();
    ::close(read_end_);
    return content_;
  }

 private:
  void read_all() {
    ::fcntl(read_end_, F_SETFL, 0);
    char buffer[65536];
    // read returns 0 at end of file and -1 on error, and either one ends the loop.
    for (ssize_t count; (count = ::read(read_end_, buffer, sizeof buffer)) > 0;) content_.append(buffer, count);
  }

  int read_end_;
  int held_end_;
  std::string content_;
  std::thread thread_;
};

struct TargetCase {
  std::string label;
  std::function<void(const fs::path& dir)> prepare;  // in "case", run as root
  std::string output;                                 // below "case"
  int status;
  std::map<std::string, std::string> afterwards;  // "case" described; "new" stands for the new content
  // Cases needing root are reported and skipped when the tests run without it.
  bool needs_root = false;
  bool fifo_reader = false;  // "fifo" is read while the program runs
};

TEST_F(OutputFilesTest, EveryKindOfTargetGetsTheContentWhereTheUserExpectsIt) {
  // 255 bytes is the longest single name component Linux file systems commonly allow. The expected
  // map holds only this entry, so nothing else may be left beside it.
  const std::string long_name(255, 'n');
  // The mode is set after the change of owner, because a chown on Linux may clear set-ID bits.
  auto old_file = [this](const fs::path& path, unsigned mode) {
    write_file(path, "old");
    hand_over(path);
    fs::permissions(path, fs::perms(mode));
  };
  // Each case's afterwards map describes the case directory when the run ends. The link cases
  // expect the link to stay as it is and the file it resolves to to receive the content, keeping
  // 0600 in one case and being created as 0644 in the dangling case.
  const std::vector<TargetCase> cases = {
      {"new file", [](const fs::path&) {}, "out", 0, {{"out", "file 0644 new"}}},
      {"existing file keeps its mode", [&](const fs::path& d) { old_file(d / "out", 0640); }, "out", 0,
       {{"out", "file 0640 new"}}},
      {"set-ID bits are not kept", [&](const fs::path& d) { old_file(d / "out", 06755); }, "out", 0,
       {{"out", "file 0755 new"}}},
      {"symbolic link",
       [&](const fs::path& d) {
         fs::create_directory(d / "store");
         hand_over(d / "store");
         old_file(d / "store" / "m", 0600);
         fs::create_symlink("store/m", d / "link");
       },
       "link", 0, {{"link", "link -> store/m"}, {"store", "dir 0755"}, {"store/m", "file 0600 new"}}},
      {"dangling symbolic link",
       [&](const fs::path& d) {
         fs::create_directory(d / "store");
         hand_over(d / "store");
         fs::create_symlink("store/m", d / "link");
       },
       "link", 0, {{"link", "link -> store/m"}, {"store", "dir 0755"}, {"store/m", "file 0644 new"}}},
      {"chain of links",
       [&](const fs::path& d) {
         old_file(d / "m", 0644);
         fs::create_symlink("m", d / "first");
         fs::create_symlink("first", d / "second");
       },
       "second", 0, {{"second", "link -> first"}, {"first", "link -> m"}, {"m", "file 0644 new"}}},
      {"link into /proc (as /dev/stdout)",
       [&](const fs::path& d) {
         writable_by_all(directory_.root() / "stdout");
         // Inside the program, this link resolves to the program's own descriptor 1. The case
         // directory should end up holding only the link.
         fs::create_symlink("/proc/self/fd/1", d / "stdout");
       },
       "stdout", 0,
       {{"stdout", "link -> /proc/self/fd/1"}}},
      {"FIFO with a reader",
       [&](const fs::path& d) {
         ::mkfifo((d / "fifo").c_str(), 0600);
         // mkfifo applies the umask, giving 0600, so the FIFO is widened for the unprivileged
         // writer.
         writable_by_all(d / "fifo");
       },
       "fifo", 0,
       {{"fifo", "fifo"}}, false, true},
      {"character device",
       [&](const fs::path& d) {
         // Device 1,3 is Linux's null device, so its content is discarded. Creating it needs root,
         // hence needs_root.
         if (::mknod((d / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
           throw std::runtime_error("test: mknod failed");
         }
         writable_by_all(d / "null");
       },
       "null", 0, {{"null", "char 1,3"}}, true},
      {"read-only file", [&](const fs::path& d) { old_file(d / "out", 0444); }, "out", 1,
       {{"out", "file 0444 old"}}},
      {"read-only directory, writable file",
       [&](const fs::path& d) {
         old_file(d / "out", 0644);
         // The file stays writable in a 0555 directory. The expectation of success shows the
         // content must reach the existing file, since nothing new can be created in that
         // directory.
         fs::permissions(d, fs::perms(0555));
       },
       "out", 0, {{"out", "file 0644 new"}}},
      {"read-only directory, new file", [](const fs::path& d) { fs::permissions(d, fs::perms(0555)); }, "out",
       1, {}},
      {"another user's file in a sticky directory",
       [](const fs::path& d) {
         ::lchown(d.c_str(), 0, 0);
         // The expected ", uid 0" afterwards means the remaining file still belongs to root, so
         // the content must go into it and not into a replacement owned by the user.
         fs::permissions(d, fs::perms(01777));
         write_file(d / "out", "old");
         fs::permissions(d / "out", fs::perms(0666));
       },
       "out", 0, {{"out", "file 0666 new, uid 0"}}, true},
      {"another user's file in the user's directory",
       [](const fs::path& d) {
         write_file(d / "out", "old");
         fs::permissions(d / "out", fs::perms(0666));
       },
       "out", 0, {{"out", "file 0666 new, uid 0"}}, true},
      {"name of 255 bytes", [](const fs::path&) {}, long_name, 0, {{long_name, "file 0644 new"}}},
  };

  for (const TargetCase& test_case : cases) {
    // Every case runs once for each command.
    for (const std::string command : {"decrypt", "encrypt"}) {
      SCOPED_TRACE(command + " to " + test_case.label);
      if (test_case.needs_root && !is_root()) {
        std::cout << "skipped, needs root to set up: " << test_case.label << '\n';
        continue;
      }
      const fs::path dir = work("case");
      fs::create_directory(dir);
      // A previous case may have left the directory at 0555. remove_all needs write permission on
      // it to delete its entries, and create_directory just before ensures the permission call
      // finds it.
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
      fs::remove_all(dir);
      fs::create_directory(dir);
      hand_over(dir);
      test_case.prepare(dir);
      std::optional<FifoReader> reader;
      // The reader must be open before the run. Without one, the program's open of the FIFO for
      // writing could not complete.
      if (test_case.fifo_reader) reader.emplace(dir / "fifo");

      const std::string output = "case/" + test_case.output;
      const RunResult run = as_user(command == "decrypt" ? decrypt_to(output) : encrypt_to(output));
      const std::string new_word = command == "decrypt" ? "plaintext" : "package";

      EXPECT_EQ(run.status, test_case.status) << run.out << run.err;
      if (test_case.status != 0) {
        EXPECT_EQ(run.err, "cofferly: error: cannot write \"" + output + "\": Permission denied\n");
      }
      std::map<std::string, std::string> expected;
      for (auto [name, description] : test_case.afterwards) {
        // Replaces the word after the space: "file 0644 new" becomes "file 0644 plaintext" for
        // decrypt and "file 0644 package" for encrypt. The +1 skips the space and the 3 covers
        // "new".
        if (const auto at = description.find(" new"); at != std::string::npos) description.replace(at + 1, 3, new_word);
        expected[name] = description;
      }
      // The whole directory is compared, so any leftover staging file or extra entry fails the
      // case.
      EXPECT_EQ(describe_all(dir), expected);
      if (reader) {
        EXPECT_EQ(content_word(reader->finish()), new_word);
      }
    }
  }
}

// A single file mounted over another cannot be renamed over: it is written
// in place, through the mount, into the file mounted there.
TEST_F(OutputFilesTest, ABindMountedFileIsWrittenThroughTheMount) {
  if (!is_root()) GTEST_SKIP() << "needs root to mount a file";
  for (const std::string name : {"mounted", "out"}) {
    write_file(work(name), "old");
    hand_over(work(name));
  }
  // unshare gives a private mount namespace, so the bind mount disappears when the command ends.
  // The shell mounts, then execs "$0" "$@", where $0 is kSetpriv, dropping to nobody before the
  // program runs.
  const RunResult run = directory_.run(
      "/usr/bin/unshare",
      joined({"--mount", "sh", "-c", "mount --bind mounted out && exec \"$0\" \"$@\"", kSetpriv,
              "--reuid=nobody", "--regid=nogroup", "--clear-groups", kProgram},
             decrypt_to("out")));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(read_file(work("mounted")), plaintext_);
  // The file underneath the mount is untouched. The entry set below shows that nothing was created
  // beside it.
  EXPECT_EQ(read_file(work("out")), "old");
  EXPECT_EQ(entries_of(directory_.work()), (std::set<std::string>{"model.bin", "model.enc", "mounted", "out"}));
}

// The unwritable target is refused where the program opens it: earlier
// failures keep their own report, and generate-keyfile keeps the key file.
TEST_F(OutputFilesTest, AnUnwritableTargetIsRefusedInTheOrderOfTheSteps) {
  write_file(work("locked"), "old");
  hand_over(work("locked"));
  fs::permissions(work("locked"), fs::perms(0444));

  // A master key of 64 'e's does not match the package. Its failure appears on standard output
  // with an empty standard error, before the locked target is ever opened.
  const RunResult wrong_key = as_user({"decrypt", "--input", "model.enc", "--output", "locked", "--keyfile",
                                       "-", "--password", "-", "--master-key-content", std::string(64, 'e')});
  EXPECT_EQ(wrong_key.status, 1);
  EXPECT_THAT(wrong_key.out, StartsWith("Error decrypting file: "));
  EXPECT_THAT(wrong_key.err, IsEmpty());

  const RunResult missing_input = as_user(encrypt_to("locked", "absent.bin"));
  EXPECT_EQ(missing_input.status, 1);
  EXPECT_THAT(missing_input.err, HasSubstr("absent.bin"));
  // The missing input is reported first, and the locked file keeps its old content.
  EXPECT_EQ(read_file(work("locked")), "old");

  fs::create_directory(work("keys"));
  hand_over(work("keys"));
  write_file(work("keys/master_key.txt"), "old");
  hand_over(work("keys/master_key.txt"));
  fs::permissions(work("keys/master_key.txt"), fs::perms(0400));
  // generate-keyfile writes keys/k.json and also keys/master_key.txt in the same directory. The
  // first succeeds before the read-only second file is refused, so k.json stays and the old key
  // file is unchanged.
  const RunResult keyfile = as_user({"generate-keyfile", "--password", "p", "--output", "keys/k.json",
                                     "--iterations", "1000"});
  EXPECT_EQ(keyfile.status, 1);
  EXPECT_THAT(keyfile.out, IsEmpty());
  EXPECT_EQ(keyfile.err, "cofferly: error: cannot write \"keys/master_key.txt\": Permission denied\n");
  EXPECT_THAT(read_file(work("keys/k.json")), StartsWith("{\n  \"keyinfo\""));
  EXPECT_EQ(read_file(work("keys/master_key.txt")), "old");
}

TEST_F(OutputFilesTest, AFullStandardOutputFailsTheCommandWithOneLine) {
  const std::vector<std::vector<std::string>> commands = {
      encrypt_to("model.out.enc"),
      decrypt_to("model.out"),
      {"generate-keyfile", "--password", "p", "--output", "k.json", "--iterations", "1000"},
  };
  for (const auto& arguments : commands) {
    SCOPED_TRACE(arguments.front());
    // Every write to /dev/full fails with ENOSPC, which the expected message reports for standard
    // output.
    const RunResult run = directory_.finish(directory_.start(kProgram, arguments, "/dev/full"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "cofferly: error: cannot write to standard output: No space left on device\n");
  }
}

// The program at work with its input fed through a FIFO: the signal lands
// once the new content is partly written.
class InterruptedRunTest : public OutputFilesTest {
 protected:
  void SetUp() override {
    OutputFilesTest::SetUp();
    // The feed directory sits beside the work directory, so the FIFO never appears among the work
    // entries compared in the tests.
    fs::create_directory(directory_.root() / "feed");
    ASSERT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
    write_file(work("large.bin"), large_);
    ASSERT_EQ(directory_.run(kProgram, encrypt_to("large.enc", "large.bin")).status, 0);
    large_package_ = read_file(work("large.enc"));
    // Only the package bytes are kept in memory, so the work directory again holds just model.bin
    // and model.enc.
    fs::remove(work("large.bin"));
    fs::remove(work("large.enc"));
  }

  fs::path fifo() const { return directory_.root() / "feed" / "input"; }

  // Starts the program, feeds it `fed` bytes of `input`, waits until its
  // staged output holds something, then sends `signal`.
  RunResult interrupt(const std::vector<std::string>& arguments, std::string_view input, int signal) {
    const pid_t pid = directory_.start(kProgram, arguments);
    const int feed = open_feed();
    // Only half the input is fed, so the program is still waiting for more when the signal
    // arrives.
    const std::size_t fed = input.size() / 2;
    for (std::size_t done = 0; done < fed;) {
      // The loop handles partial writes. A failed write, including one on the -1 from open_feed,
      // ends the feeding.
      const ssize_t count = ::write(feed, input.data() + done, fed - done);
      if (count <= 0) break;
      done += static_cast<std::size_t>(count);
    }
    EXPECT_TRUE(wait_for_staged_output(pid)) << "the output was never begun";
    // Nothing of it shows in the directory while it is written.
    EXPECT_EQ(entries_of(directory_.work()), before_);
    ::kill(pid, signal);
    ::close(feed);
    return directory_.finish(pid);
  }

  // The FIFO's writing end, once the program reads it (a program that
  // failed first never does).
  int open_feed() const {
    // A non-blocking write-only open fails while there is no reader. The loop polls every 10 ms
    // for about 10 s, then switches the descriptor back to blocking writes.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const int fd = ::open(fifo().c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        ::fcntl(fd, F_SETFL, 0);
        return fd;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  // An open file of the program in the output's directory (or its
  // unnamed file there) with something in it.
  bool wait_for_staged_output(pid_t pid) const {
    // The trailing slash keeps a sibling path, such as "…/work2", from matching.
    const std::string work_text = directory_.work().string() + "/";
    const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (int attempt = 0; attempt < 1000; ++attempt) {
      std::error_code ignored;
      // Errors are ignored because the process may exit or close descriptors during the scan. A
      // failed pass simply retries.
      for (const auto& entry : fs::directory_iterator(descriptors, ignored)) {
        const std::string target = fs::read_symlink(entry.path(), ignored).string();
        struct stat status {};
        // stat on the /proc descriptor entry follows it to the open file itself, so the size check
        // also works for an unnamed file.
        if (target.starts_with(work_text) && ::stat(entry.path().c_str(), &status) == 0 &&
            S_ISREG(status.st_mode) && status.st_size > 0) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // 12 << 20 is 12 MiB, large enough that feeding half of it leaves the run unfinished.
  const std::string large_ = pattern(12 << 20);
  std::string large_package_;
  std::set<std::string> before_;
};

TEST_F(InterruptedRunTest, LeavesTheOldTargetOrNoneAndNothingElse) {
  // The input path is given relative to the work directory, where it resolves to the FIFO.
  const std::string input = "../feed/input";
  for (const bool existing : {false, true}) {
    // There are 2 × 3 × 2 = 12 runs: new or existing target, three signals, two commands.
    for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
      for (const std::string command : {"encrypt", "decrypt"}) {
        SCOPED_TRACE(command + (existing ? " over an existing file" : " to a new file") + ", signal " +
                     std::to_string(signal));
        fs::remove(work("out"));
        if (existing) write_file(work("out"), "old");
        // before_ is also read inside interrupt, to check the directory while the output is still
        // being written.
        before_ = entries_of(directory_.work());
        const RunResult run = command == "encrypt" ? interrupt(encrypt_to("out", input), large_, signal)
                                                   : interrupt(decrypt_to("out", input), large_package_, signal);
        // The run must end by this very signal, even for SIGINT and SIGTERM, rather than with an
        // exit status.
        EXPECT_EQ(run.signal, signal) << run.status << run.out << run.err;
        EXPECT_EQ(entries_of(directory_.work()), before_);
        if (existing) {
          EXPECT_EQ(read_file(work("out")), "old");
        }
      }
    }
  }
}

}  // namespace
