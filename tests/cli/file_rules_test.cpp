// flashupd never loses a file: bad paths refused before anything is written,
// outputs that land together or not at all (a full disk, a file size limit),
// symbolic links followed, modes kept, and runs stopped by a signal that leave
// the flash file and the directory as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "background_run.h"
#include "cli_harness.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Tested on the effective user, since that is what decides whether mounts, device nodes and chown
// are open to the test.
bool is_root() { return ::geteuid() == 0; }

// The program's own output is kept in a second scratch directory that goes when the call returns.
// It lies outside the directory under test, so a snapshot taken before and after the run does not
// pick it up. Without a second argument no file size limit applies.
Outcome run_bounded(const std::vector<std::string>& args, rlim_t file_size_limit = RLIM_INFINITY) {
  ScratchDir logs;
  return finish(start(args, logs, file_size_limit), 60);
}

// ---------------------------------------------------------------------------
// What a directory holds, to compare before and after
// ---------------------------------------------------------------------------

struct Entry {
  // One of "file", "link" or "other". Directories, FIFOs, sockets and device nodes all fall under
  // "other" and are told apart by the type bits in mode.
  std::string kind;
  // The whole st_mode, type bits included, so a FIFO turned into a directory counts as a change
  // just as a lost permission bit does.
  mode_t mode = 0;
  uid_t uid = 0;
  std::string link;   // a symbolic link's target
  uint64_t size = 0;  // of a regular file
  Bytes bytes;        // of a regular file up to 8 MiB; larger ones are sparse stand-ins
  // Compares field by field. Times and inode numbers are not recorded, so a file replaced by one
  // with the same contents, mode and owner counts as unchanged.
  bool operator==(const Entry&) const = default;
};

// Walks the tree below root, which is not itself an entry. Call it once the set-up is complete:
// whatever is added afterwards is reported as left behind.
std::map<std::string, Entry> snapshot(const std::string& root) {
  std::map<std::string, Entry> all;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string path = e.path().string();
    struct stat st;
    // lstat looks at a symbolic link itself and not at its target. An entry that vanishes between
    // listing and lstat is left out, and expect_unchanged then reports it as gone.
    if (::lstat(path.c_str(), &st) != 0) continue;
    Entry x;
    x.mode = st.st_mode;
    x.uid = st.st_uid;
    if (S_ISREG(st.st_mode)) {
      x.kind = "file";
      x.size = static_cast<uint64_t>(st.st_size);
      // 8u << 20 is 8,388,608, so the 4,194,304-byte flash files are compared byte for byte, while
      // a sparse file of 16 GiB is compared by its size without being read into memory.
      if (x.size <= (8u << 20)) x.bytes = whole(path);
    } else if (S_ISLNK(st.st_mode)) {
      x.kind = "link";
      x.link = fs::read_symlink(e.path()).string();
    } else {
      x.kind = "other";
    }
    all[fs::relative(e.path(), root).string()] = x;
  }
  return all;
}

// replaced: files that must be there after, regular files with new contents (in
// the mode of the old ones where there were any).
void expect_unchanged(const std::map<std::string, Entry>& before, const std::string& root,
                      const std::set<std::string>& replaced = {}) {
  // Three passes follow: over the old names for what is missing or changed, over the new names for
  // what was added, and over replaced for what had to be written.
  std::map<std::string, Entry> after = snapshot(root);
  for (const auto& [name, e] : before) {
    auto it = after.find(name);
    // A replaced file that existed before must still be a regular file in its old mode, but its
    // contents and size may differ. If it is missing altogether, the next branch reports it as
    // gone.
    if (it != after.end() && replaced.count(name)) {
      EXPECT_EQ(it->second.kind, "file") << name;
      EXPECT_EQ(it->second.mode, e.mode) << name;
    } else if (it == after.end()) {
      ADD_FAILURE() << name << " is gone";
    } else if (!(it->second == e)) {
      // The mode is printed in octal with its type bits, so a regular file with mode 0640 reads
      // 100640. std::dec switches back before the size is printed.
      ADD_FAILURE() << name << " changed (kind " << it->second.kind << ", mode " << std::oct
                    << it->second.mode << std::dec << ", " << it->second.size << " bytes)";
    }
  }
  // This is what catches a stray temporary: its name is neither in the earlier snapshot nor among
  // the files the run was meant to write.
  for (const auto& [name, e] : after)
    if (!before.count(name) && !replaced.count(name)) ADD_FAILURE() << name << " was left behind";
  // Needed for outputs that are new. With "m.log" in replaced and absent before, the first pass
  // does not meet the name, so a run that failed to write it would otherwise pass.
  for (const std::string& name : replaced) EXPECT_TRUE(after.count(name)) << name << " was not written";
}

// ---------------------------------------------------------------------------
// A scratch directory with an image, a flash file and old logs
// ---------------------------------------------------------------------------

class FileRules : public ::testing::Test {
 public:
  // Public, as is the rest of the fixture, because the set-up functions of the BadPath table are
  // free functions and lambdas that reach it through a FileRules reference.
  ScratchDir dir;
  std::vector<std::string> mounts;  // unmounted before the directory goes

  // Builds the files that the table and the tests refer to by "@name": the payloads, the image
  // i.elf, the flash f.bin and the two old logs. A failed assertion here ends the test before its
  // body runs.
  void SetUp() override {
    Payloads p = write_payloads(dir, 0x1000, 0x2000, 0x3000, 0x800, 0x801);
    ASSERT_EQ(flashupd(pack_args(p, dir.path("i.elf"))).status, 0);
    // A flash of repeated 64 KiB, unlike any the update leaves.
    Bytes block = pattern(0x10000, 9), flash;
    // 64 blocks of 0x10000 bytes make 0x400000, or 4,194,304 bytes, the exact size that flashupd's
    // message demands of a flash file.
    for (int i = 0; i < 64; ++i) flash.insert(flash.end(), block.begin(), block.end());
    write_bytes(dir.path("f.bin"), flash);
    // A mode other than the 0644 a new file gets under the common umask of 022, so a replacement
    // that forgot to copy the mode shows up.
    ASSERT_EQ(::chmod(dir.path("f.bin").c_str(), 0640), 0);
    // The logs start with contents of their own, so truncating them early is seen as a change even
    // when the run fails later.
    write_bytes(dir.path("c.log"), Bytes{'o', 'l', 'd', '\n'});
    write_bytes(dir.path("t.jsonl"), Bytes{'{', '}', '\n'});
  }
  void TearDown() override {
    // Last mounted, first unmounted, in case one lies on another. MNT_DETACH takes a mount out of
    // the tree even if something still has it open, so the scratch directory can be removed
    // afterwards.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

  // "@name" stands for that file in the scratch directory.
  std::vector<std::string> expand(const std::vector<std::string>& args) const {
    std::vector<std::string> out;
    // Only a leading "@" with something after it is replaced. "-" for standard output passes as it
    // is, and so does "weak@0x20100:1000000", whose "@" is not the first character.
    for (const std::string& a : args) out.push_back(a.size() > 1 && a[0] == '@' ? dir.path(a.substr(1)) : a);
    return out;
  }

  // A small file system of its own at name, or false where this test may not mount one.
  bool mount_tmpfs(const std::string& name, const char* size) {
    std::string at = dir.path(name);
    fs::create_directory(at);
    // The size goes to tmpfs as a mount option, such as "size=64k". On failure the empty directory
    // stays, but nothing is recorded for TearDown to unmount.
    if (!is_root() || ::mount("tmpfs", at.c_str(), "tmpfs", 0, size) != 0) return false;
    mounts.push_back(at);
    return true;
  }
  // name shows name-src through bindfs, whose files have no unnamed temporaries,
  // or false where this test may not mount one.
  bool mount_without_unnamed_temporaries(const std::string& name) {
    // Tests put their files into name-src, on the scratch directory's own file system, and hand
    // the paths under name to flashupd. Both show the same files.
    std::string src = dir.path(name + "-src"), at = dir.path(name);
    fs::create_directory(src);
    fs::create_directory(at);
    // A non-zero status leads to a skip by the caller, not to a failure.
    if (!is_root() || run_program({"bindfs", src, at}).status != 0) return false;
    mounts.push_back(at);
    return true;
  }
  // name shows the directory `from` read-only, or false where this test may not mount.
  bool mount_read_only(const std::string& from, const std::string& name) {
    std::string src = dir.path(from), at = dir.path(name);
    fs::create_directory(at);
    // Two steps, because Linux ignores the read-only flag when a bind mount is first made: bind
    // first, then remount.
    if (!is_root() || ::mount(src.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    // Recorded before the remount, so the bind mount is taken down even if making it read-only
    // fails.
    mounts.push_back(at);
    // MS_BIND with MS_REMOUNT changes the flags of this mount point alone; the source directory
    // stays writable under its own name.
    return ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
};

// ---------------------------------------------------------------------------
// Bad paths: refused with status 2, a message naming them, and nothing changed
// ---------------------------------------------------------------------------

enum class Who { kAnyone, kRoot, kNotRoot };

// One row of the table: what to put in place, the command line to run and what its refusal must
// say.
struct BadPath {
  // Also the name of the generated test, so it must be unique and hold nothing but letters, digits
  // and underscores.
  const char* what;
  // May be null, when the files from SetUp are enough.
  std::function<bool(FileRules&)> setup;  // false: the case cannot be set up here
  // Still with "@" names, because the table is built before any scratch directory exists; the test
  // body expands them.
  std::vector<std::string> args;
  // Each part must occur somewhere in standard error; their order is not checked.
  std::vector<std::string> message;
  Who who = Who::kAnyone;
  // GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its
  // raw bytes.
  friend void PrintTo(const BadPath& c, std::ostream* out) { *out << c.what; }
};

// FileRules already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class BadPaths : public FileRules, public ::testing::WithParamInterface<BadPath> {};

TEST_P(BadPaths, AreRefusedBeforeAnythingIsWritten) {
  const BadPath& c = GetParam();
  // The user is checked before the set-up runs, so a row that needs root is skipped with that
  // reason and not with the general one below.
  if (c.who == Who::kRoot && !is_root()) GTEST_SKIP() << "device nodes and mounts need root";
  if (c.who == Who::kNotRoot && is_root())
    GTEST_SKIP()
        << "root writes into directories without write permission; the read-only mount case covers it";
  if (c.setup && !c.setup(*this)) GTEST_SKIP() << "this machine does not allow the set-up";
  // Taken after the set-up, so the row's own links, nodes and directories belong to the state that
  // must survive.
  std::map<std::string, Entry> before = snapshot(dir.path(""));
  Outcome r = run_bounded(expand(c.args));
  EXPECT_EQ(r.status, 2) << r.err;
  for (const std::string& part : c.message)
    EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
  // A run that goes ahead prints its summary to standard output, so any text there means the path
  // was not refused up front.
  EXPECT_TRUE(r.out.empty()) << "the run went ahead:\n" << r.out;
  expect_unchanged(before, dir.path(""));
}

// Character devices with major number 1 are Linux's memory devices: minor 3 is the null device and
// minor 5 the zero device. mknod needs privileges for these, hence Who::kRoot on the rows that use
// it.
bool make_node(FileRules& t, const char* name, unsigned minor) {
  return ::mknod(t.dir.path(name).c_str(), S_IFCHR | 0666, ::makedev(1, minor)) == 0;
}
// Nothing holds the other end, so a program that simply opened the FIFO would block; it has to
// look at the file type first.
bool make_fifo(FileRules& t) { return ::mkfifo(t.dir.path("fifo").c_str(), 0644) == 0; }
bool make_sub(FileRules& t) { return fs::create_directory(t.dir.path("sub")); }
// Leaves a socket's name in the directory with no one listening on it.
bool make_socket(FileRules& t) {
  std::string path = t.dir.path("sock");
  struct sockaddr_un a = {};
  // The path must leave room for the terminating zero, which the zeroed structure supplies. A
  // scratch directory with too long a path makes the case skip.
  if (path.size() >= sizeof a.sun_path) return false;
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0;
  // Closing the descriptor does not remove the name that bind created, and that name is what the
  // case needs.
  if (fd >= 0) ::close(fd);
  return ok;
}
// ftruncate extends the file without writing data, so even 16 GiB takes up next to no disk space.
// That size is written off_t{16} << 30, since 17,179,869,184 does not fit an int. Where the file
// system refuses such a length, the case is skipped.
bool make_sparse(FileRules& t, const char* name, off_t size) {
  int fd = ::open(t.dir.path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = fd >= 0 && ::ftruncate(fd, size) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

std::vector<std::string> run(std::vector<std::string> args) {
  args.insert(args.begin(), {"run", "@i.elf", "--engine", "host"});
  return args;
}
// The rom is a parameter so that a bad file can take its place among good payloads. SetUp makes no
// new.elf, so an output written despite the refusal is reported as left behind.
std::vector<std::string> pack(const std::string& rom, std::vector<std::string> extra = {}) {
  std::vector<std::string> a = {"pack",       "-o",    "@new.elf", "--uboot", "@uboot.bin", "--linux",
                                "@linux.bin", "--rom", rom,        "--fpga",  "@fpga.bin"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// Each row runs as a test of its own with a fresh scratch directory, so rows may reuse names such
// as "sub" or "zero". The sizes are chosen against the limits in the messages: 300 << 20 is
// 314,572,800 bytes, far above the 4,194,304 of the flash.
INSTANTIATE_TEST_SUITE_P(
    Table, BadPaths,
    ::testing::Values(
        // One file for two purposes.
        BadPath{"flash_out_over_the_image",
                nullptr,
                run({"--flash-out", "@i.elf"}),
                {"--flash-out", "i.elf", "would overwrite the image"}},
        BadPath{"console_over_the_flash",
                nullptr,
                run({"--flash", "@f.bin", "--console", "@f.bin"}),
                {"--console", "--flash", "f.bin", "name the same file"}},
        BadPath{"trace_over_flash_out",
                nullptr,
                run({"--flash", "@f.bin", "--flash-out", "@new.bin", "--trace", "@new.bin"}),
                {"--trace", "--flash-out", "new.bin", "name the same file"}},
        BadPath{"trace_over_the_flash_it_reads",
                nullptr,
                run({"--flash", "@f.bin", "--flash-out", "@new.bin", "--trace", "@f.bin"}),
                {"--trace", "would overwrite --flash"}},
        BadPath{"hard_link_to_the_image",
                [](FileRules& t) {
                  // A hard link has a path of its own that resolves to nothing else; only the
                  // shared device and inode numbers show that it is the image.
                  return ::link(t.dir.path("i.elf").c_str(), t.dir.path("alias").c_str()) == 0;
                },
                run({"--console", "@alias"}),
                {"--console", "alias", "would overwrite the image"}},
        BadPath{"symbolic_link_to_the_image",
                [](FileRules& t) { return ::symlink("i.elf", t.dir.path("link").c_str()) == 0; },
                run({"--mirror", "@link"}),
                {"--mirror", "would overwrite the image"}},
        BadPath{"one_file_spelt_two_ways",
                make_sub,
                run({"--console", "@c.log", "--mirror", "@sub/../c.log"}),
                {"--mirror", "--console", "name the same file"}},
        BadPath{"pack_output_over_a_payload",
                nullptr,
                {"pack", "-o", "@uboot.bin", "--uboot", "@uboot.bin", "--linux", "@linux.bin", "--rom",
                 "@rom.bin", "--fpga", "@fpga.bin"},
                {"-o", "would overwrite --uboot"}},
        // What is there is no regular file.
        BadPath{"device_node_as_flash_out",
                [](FileRules& t) { return make_node(t, "null", 3); },
                run({"--flash-out", "@null"}),
                {"--flash-out", "is a character device"},
                Who::kRoot},
        BadPath{"device_node_as_image",
                [](FileRules& t) { return make_node(t, "zero", 5); },
                {"run", "@zero"},
                {"zero", "is a character device"},
                Who::kRoot},
        BadPath{"device_node_as_flash",
                [](FileRules& t) { return make_node(t, "zero", 5); },
                run({"--flash", "@zero"}),
                {"zero", "is a character device"},
                Who::kRoot},
        BadPath{"device_node_to_inspect",
                [](FileRules& t) { return make_node(t, "zero", 5); },
                {"inspect", "@zero"},
                {"zero", "is a character device"},
                Who::kRoot},
        BadPath{"fifo_as_trace", make_fifo, run({"--trace", "@fifo"}), {"--trace", "is a FIFO"}},
        BadPath{"fifo_as_flash", make_fifo, run({"--flash", "@fifo"}), {"fifo", "is a FIFO"}},
        BadPath{"fifo_as_payload", make_fifo, pack("@fifo"), {"fifo", "is a FIFO"}},
        BadPath{"socket_as_console", make_socket, run({"--console", "@sock"}), {"--console", "is a socket"}},
        BadPath{"directory_as_trace", make_sub, run({"--trace", "@sub"}), {"--trace", "is a directory"}},
        BadPath{"directory_as_flash", make_sub, run({"--flash", "@sub"}), {"sub", "is a directory"}},
        BadPath{"directory_as_image", make_sub, {"run", "@sub"}, {"sub", "is a directory"}},
        BadPath{"directory_to_inspect", make_sub, {"inspect", "@sub"}, {"sub", "is a directory"}},
        // Found before the payloads and the image are written, not when the first run starts.
        BadPath{"demo_report_leading_to_its_image",
                [](FileRules& t) {
                  // The link is relative, so it points at demo/update.elf, which does not exist
                  // yet. With no file there to compare by inode, the clash has to be found from
                  // where the link leads.
                  return fs::create_directory(t.dir.path("demo")) &&
                         ::symlink("update.elf", t.dir.path("demo/run1-report.html").c_str()) == 0;
                },
                {"demo", "--out", "@demo"},
                {"run1-report.html", "update.elf", "name the same file"}},
        BadPath{"demo_over_a_directory",
                [](FileRules& t) { return fs::create_directories(t.dir.path("demo/flash.bin")); },
                {"demo", "--out", "@demo"},
                {"flash.bin", "is a directory"}},
        // Where no new file can go.
        BadPath{"missing_directory",
                nullptr,
                run({"--console", "@nodir/c.log"}),
                {"--console", "cannot write into"}},
        BadPath{"unwritable_directory",
                [](FileRules& t) { return make_sub(t) && ::chmod(t.dir.path("sub").c_str(), 0555) == 0; },
                run({"--flash", "@f.bin", "--console", "@sub/c.log"}),
                {"--console", "Permission denied"},
                Who::kNotRoot},
        BadPath{"read_only_file_system",
                [](FileRules& t) { return make_sub(t) && t.mount_read_only("sub", "ro"); },
                run({"--flash", "@f.bin", "--console", "@ro/c.log"}),
                {"--console", "Read-only file system"},
                Who::kRoot},
        // Standard output, where it would be ambiguous.
        BadPath{"stdout_with_json", nullptr, run({"--console", "-", "--json"}), {"standard output"}},
        BadPath{"two_logs_on_stdout", nullptr, run({"--console", "-", "--trace", "-"}), {"standard output"}},
        // Sizes, from stat before a byte is read.
        BadPath{"image_above_the_ram",
                [](FileRules& t) { return make_sparse(t, "big.elf", 49 << 20); },
                {"run", "@big.elf"},
                {"big.elf", "do not fit"}},
        BadPath{"flash_of_16_gib",
                [](FileRules& t) { return make_sparse(t, "huge.bin", off_t{16} << 30); },
                run({"--flash", "@huge.bin"}),
                {"huge.bin", "exactly 4194304"}},
        BadPath{"inspect_16_gib",
                [](FileRules& t) { return make_sparse(t, "huge.bin", off_t{16} << 30); },
                {"inspect", "@huge.bin"},
                {"huge.bin", "more than"}},
        BadPath{"payload_of_300_mib",
                [](FileRules& t) { return make_sparse(t, "big.rom", 300 << 20); },
                pack("@big.rom"),
                {"big.rom", "more than the 4 MiB flash"}}),
    [](const ::testing::TestParamInfo<BadPath>& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// What is written
// ---------------------------------------------------------------------------

TEST_F(FileRules, FollowsSymbolicLinksAndKeepsTheModeAndOwner) {
  fs::create_directory(dir.path("sub"));
  // A rename keeps the mode 0640 set in SetUp, which is checked again at the end.
  fs::rename(dir.path("f.bin"), dir.path("sub/real.bin"));
  if (is_root()) {
    // Giving a file away needs root, so for other users only the mode is checked. The ids differ
    // from root's, so a new file left with its creator's owner is noticed.
    ASSERT_EQ(::chown(dir.path("sub/real.bin").c_str(), 1234, 5678), 0);
  }
  ASSERT_EQ(::symlink("sub/real.bin", dir.path("flash.lnk").c_str()), 0);
  // A link to a file that is not there yet: the file is made where it points.
  ASSERT_EQ(::symlink("sub/console.log", dir.path("console.lnk").c_str()), 0);
  // Read before the run, because without --flash-out the updated flash goes back into the --flash
  // file.
  Bytes old_flash = whole(dir.path("sub/real.bin"));
  Outcome r = flashupd(expand(run({"--flash", "@flash.lnk", "--console", "@console.lnk", "--json"})));
  ASSERT_EQ(r.status, 0) << r.err;

  // Had the output been renamed over the link, a regular file would stand here and read_symlink
  // would throw.
  EXPECT_EQ(fs::read_symlink(dir.path("flash.lnk")), "sub/real.bin");
  EXPECT_EQ(fs::read_symlink(dir.path("console.lnk")), "sub/console.log");
  Bytes flash = whole(dir.path("sub/real.bin"));
  EXPECT_EQ(flash.size(), 0x400000u);
  EXPECT_NE(flash, old_flash);
  // The log written through the dangling link must match the console text in the JSON summary,
  // which shows that it is complete and not merely present.
  EXPECT_EQ(text_of(dir.path("sub/console.log")), parse_json(r.out)["console_bytes"].get<std::string>());
  struct stat st;
  ASSERT_EQ(::stat(dir.path("sub/real.bin").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (is_root()) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path("sub"))) names.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // the exact list.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"console.log", "real.bin"})) << "a temporary was left behind";
}

TEST_F(FileRules, TakesTheLongestNamesTheDirectoryTakes) {
  // 255 bytes is the longest name on the usual Linux file systems. A temporary named after the
  // output plus a suffix would be too long here, even for the name of 254.
  std::string longest(255, 'f'), almost(254, 'c');
  std::vector<std::string> before = dir.entries();
  Outcome r = flashupd(expand(run({"--flash-out", "@" + longest, "--console", "@" + almost})));
  ASSERT_EQ(r.status, 0) << r.err;
  // The full 0x400000 bytes must be under the long name, not under a shortened one.
  EXPECT_EQ(whole(dir.path(longest)).size(), 0x400000u);
  before.push_back(longest);
  before.push_back(almost);
  std::sort(before.begin(), before.end());
  // Exactly two names may be added, so a leftover temporary fails the comparison too.
  EXPECT_EQ(dir.entries(), before);
}

TEST_F(FileRules, ATraceOnStandardOutputMovesTheSummaryToStandardError) {
  Outcome r = flashupd(expand(run({"--trace", "-", "--flash", "@f.bin"})));
  ASSERT_EQ(r.status, 0) << r.err;
  // Standard output must be the trace and nothing else: each line has to parse as JSON, so one
  // summary line among them would fail the loop.
  std::istringstream lines(r.out);
  std::string line, last;
  size_t count = 0;
  while (std::getline(lines, line)) {
    last = line;
    ++count;
    ASSERT_NO_THROW(parse_json(line)) << line;
  }
  // Guards against a trace that is well formed but nearly empty.
  EXPECT_GT(count, 10u);
  EXPECT_EQ(parse_json(last)["event"], "end");
  EXPECT_NE(r.err.find("outcome:    returned"), std::string::npos) << r.err;
}

// A log that cannot be written: the run's summary still comes, status 2 names
// the file, and no file changes, the new flash included.
TEST_F(FileRules, AFullDiskChangesNoFileAndStillSummarisesTheRun) {
  // Once mounted, the trace lies on a file system of its own while the flash and the console log
  // stay in the scratch directory, so the failure on one must hold back files on the other.
  if (!mount_tmpfs("full", "size=64k"))
    GTEST_SKIP()
        << "a small file system needs root and the right to mount; the file size limit test covers this";
  // The old trace fits easily, and it too must survive when the new one runs out of room.
  write_bytes(dir.path("full/t.jsonl"), Bytes{'{', '}', '\n'});
  std::map<std::string, Entry> before = snapshot(dir.path(""));
  Outcome r =
      run_bounded(expand(run({"--flash", "@f.bin", "--console", "@c.log", "--trace", "@full/t.jsonl"})));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--trace"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  // The update itself went through, so the summary still reports its outcome; only the status and
  // standard error tell of the failed output.
  EXPECT_NE(r.out.find("outcome:    returned"), std::string::npos) << r.out;
  expect_unchanged(before, dir.path(""));
}

// Needs neither root nor a mount. The limit of 1 << 20 is 1,048,576 bytes, a quarter of the flash
// file. Writing past it raises SIGXFSZ, which by default kills the process, so a status of 2 with
// "File too large" also shows that the program gets the error and handles it.
TEST_F(FileRules, AFileSizeLimitOnTheFlashChangesNoFileAndStillGivesTheJson) {
  std::map<std::string, Entry> before = snapshot(dir.path(""));
  Outcome r = run_bounded(expand(run({"--flash", "@f.bin", "--console", "@c.log", "--json"})), 1 << 20);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--flash"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_EQ(parse_json(r.out)["outcome"], "returned");
  // The console log could have been written within the limit, but it must keep its old contents
  // because the flash could not be.
  expect_unchanged(before, dir.path(""));
}

// ---------------------------------------------------------------------------
// Signals
// ---------------------------------------------------------------------------

// Whether this directory's file system has unnamed temporary files.
bool has_unnamed_temporaries(const std::string& dir) {
  // O_TMPFILE makes a file without a name that disappears on close, so the probe leaves nothing in
  // the directory. Any failure to open counts as a no.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

struct StopCase {
  int signal;
  bool named_temporaries;  // the outputs on a file system without unnamed ones
  // Prints the signal's number in failure messages.
  friend void PrintTo(const StopCase& c, std::ostream* out) { *out << c.signal; }
};

// Serves both the test names and the text expected from flashupd. Anything but the first three
// comes out as SIGKILL, so a new signal in the table needs a branch here.
std::string signal_word(int signal) {
  return signal == SIGINT    ? "SIGINT"
         : signal == SIGTERM ? "SIGTERM"
         : signal == SIGHUP  ? "SIGHUP"
                             : "SIGKILL";
}

class Stopped : public FileRules, public ::testing::WithParamInterface<StopCase> {};

// A stop signal leaves the flash file as it was and puts the logs and the trace
// of the run up to the stop in place; a SIGKILL leaves every file as it was, also
// where the temporaries must have names.
TEST_P(Stopped, ALongRunLeavesTheFlashFileAndTheDirectoryAsTheyWere) {
  const auto [signal, named] = GetParam();
  // Prefix for the output paths: empty for the scratch directory itself, "nt/" for the bindfs
  // view.
  std::string at;
  if (named) {
    if (!mount_without_unnamed_temporaries("nt"))
      GTEST_SKIP() << "a file system without unnamed temporaries needs root and bindfs";
    // Checks the premise: if bindfs did offer unnamed temporaries, this case would only repeat the
    // plain one.
    ASSERT_FALSE(has_unnamed_temporaries(dir.path("nt")));
    // Moved into nt-src, because a rename into nt would cross a mount point and fail.
    for (const char* f : {"f.bin", "c.log", "t.jsonl"})
      fs::rename(dir.path(f), dir.path(std::string("nt-src/") + f));
    at = "nt/";
  } else if (signal == SIGKILL && !has_unnamed_temporaries(dir.path(""))) {
    // A SIGKILL cannot be caught, so the program gets no chance to tidy up. An unnamed temporary
    // is freed by the kernel when the process dies, while a named one would stay.
    GTEST_SKIP() << "this test's own file system has no unnamed temporaries; the bindfs case covers it";
  }
  // Only the directory that holds the outputs is compared, here and at the end.
  std::map<std::string, Entry> before = snapshot(dir.path(at));
  // Outside the compared directory, so the output of the run under test is not taken for a
  // leftover.
  ScratchDir logs;
  // A word that never takes keeps the updater retrying for the whole time budget.
  Child c = start(expand(run({"--flash", "@" + at + "f.bin", "--console", "@" + at + "c.log", "--mirror",
                              "@" + at + "m.log", "--trace", "@" + at + "t.jsonl", "--trace-words",
                              "--profile", "@" + at + "p.json", "--fault", "weak@0x20100:1000000"})),
                  logs);
  // Stopped while the sector with the weak word is being written over and over.
  ASSERT_TRUE(wait_until([&] { return text_of(c.out_path).find("WRITING SECTOR") != std::string::npos; },
                         std::chrono::seconds(60)));
  // The console text shows that writing has begun; the short wait lets the signal land among the
  // retries and not at their start.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::kill(c.pid, signal), 0);
  Outcome r = finish(c, 60);
  // 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP and 137 for SIGKILL, where the process had no
  // chance to choose a status itself.
  EXPECT_EQ(r.status, 128 + signal) << r.err;
  if (signal != SIGKILL) {
    std::string name = signal_word(signal);
    EXPECT_NE(r.out.find("outcome:    interrupted (" + name + ")"), std::string::npos) << r.out;
    EXPECT_NE(
        r.err.find("interrupted by " + name + "; --flash " + dir.path(at + "f.bin") + " was not changed"),
        std::string::npos)
        << r.err;
    std::string trace = text_of(dir.path(at + "t.jsonl"));
    // Searching from size - 2 steps over the final newline. For "{a}\n{b}\n", of 8 characters, the
    // search starts at 6, finds the newline at 3 and takes the text from 4, "{b}\n". With a single
    // line rfind gives npos, and npos + 1 wraps to 0, the whole text.
    std::string last = trace.substr(trace.rfind('\n', trace.size() - 2) + 1);
    EXPECT_EQ(parse_json(last)["text"], "interrupted: " + name) << last;
    // The profile, too, tells the run up to the stop: its phases end where the trace does.
    double phasesEndUs = 0;
    const nlohmann::json profile = parse_json(text_of(dir.path(at + "p.json")));
    // The end of a phase is its start plus its duration, and the latest end is kept because the
    // events need not be in order of time.
    for (const nlohmann::json& e : profile["traceEvents"])
      if (e["ph"] == "X" && e["cat"] == "phases")
        phasesEndUs = std::max(phasesEndUs, e["ts"].get<double>() + e["dur"].get<double>());
    // The profile counts in microseconds and the trace in nanoseconds, so 1,500 ns is compared as
    // 1.5. The tolerance of 0.002 is 2 ns, enough for rounding.
    EXPECT_NEAR(phasesEndUs, parse_json(last)["t_ns"].get<double>() / 1e3, 0.002);
    EXPECT_NE(r.err.find("--profile tell the run up to the stop"), std::string::npos) << r.err;
    // c.log and t.jsonl existed before and must keep their modes, while m.log and p.json are new.
    // f.bin is not in the set, so it must match byte for byte.
    expect_unchanged(before, dir.path(at), {"c.log", "m.log", "t.jsonl", "p.json"});
  } else {
    // No replaced files here: the old logs must be intact, and neither m.log nor p.json may have
    // appeared.
    expect_unchanged(before, dir.path(at));
  }
}

// SIGTERM stands for the signals that can be caught and SIGKILL for the one that cannot in the
// bindfs cases.
INSTANTIATE_TEST_SUITE_P(Signals, Stopped,
                         ::testing::Values(StopCase{SIGINT, false}, StopCase{SIGTERM, false},
                                           StopCase{SIGHUP, false}, StopCase{SIGKILL, false},
                                           StopCase{SIGTERM, true}, StopCase{SIGKILL, true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           // The suffix keeps the names unique, since SIGTERM and SIGKILL each
                           // occur twice.
                           return signal_word(info.param.signal) +
                                  (info.param.named_temporaries ? "_without_unnamed_temporaries" : "");
                         });

// Where the temporaries wait in memory, the outputs still land whole, in the
// modes of the files they replace, and no temporary stays.
TEST_F(FileRules, WithoutUnnamedTemporariesTheOutputsLandWhole) {
  if (!mount_without_unnamed_temporaries("nt"))
    GTEST_SKIP() << "a file system without unnamed temporaries needs root and bindfs";
  // Copied before either run, so both start from the same old flash and their results can be
  // compared.
  fs::copy_file(dir.path("f.bin"), dir.path("nt-src/f.bin"));
  ASSERT_EQ(::chmod(dir.path("nt-src/f.bin").c_str(), 0640), 0);
  // The same update on the scratch directory's own file system gives the reference for the one
  // through bindfs.
  Outcome here = flashupd(expand(run({"--flash", "@f.bin", "--console", "@c.log", "--json"})));
  Outcome there = flashupd(expand(run({"--flash", "@nt/f.bin", "--console", "@nt/c.log", "--json"})));
  ASSERT_EQ(here.status, 0) << here.err;
  ASSERT_EQ(there.status, 0) << there.err;
  // Compared inside EXPECT_TRUE, so a mismatch does not print two files of 4 MiB.
  EXPECT_TRUE(whole(dir.path("nt/f.bin")) == whole(dir.path("f.bin")));
  // c.log is new under nt but replaces an old log in the scratch directory, so both ways of
  // landing must give the same text.
  EXPECT_EQ(text_of(dir.path("nt/c.log")), text_of(dir.path("c.log")));
  struct stat st;
  ASSERT_EQ(::stat(dir.path("nt/f.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path("nt"))) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // Listed through the mount, where a temporary with a name would be visible.
  EXPECT_EQ(names, (std::vector<std::string>{"c.log", "f.bin"})) << "a temporary was left behind";
}

}  // namespace
}  // namespace clitest
