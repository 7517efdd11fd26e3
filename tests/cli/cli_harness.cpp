/*
 * Starts programs with their output sent to temporary files, waits for them and hands back exit
 * status and both texts; the flashupd and readelf helpers share this one path. Around it stand
 * helpers that write deterministic payloads into a ScratchDir, turn them into pack arguments and
 * read results back. A ScratchDir must outlive the use of its paths, because its destructor
 * deletes the directory with everything in it.
 */
#include "cli_harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace clitest {

namespace fs = std::filesystem;

static std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) { return slurp(path); }

Outcome run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // The names differ by process only: test processes may run side by side, but calls within one
  // process must follow one another.
  std::string base = (fs::temp_directory_path() / ("clitest-io-" + std::to_string(::getpid()))).string();
  std::string out_path = base + ".out", err_path = base + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads its standard input gets end of file at once instead of waiting on a
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  for (const std::string& e : env) envs.push_back(e);
  // Pointers are taken only once envs is complete, since a later push_back could move the strings
  // and leave them dangling.
  std::vector<char*> envp;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  int wstatus = 0;
  // A wait interrupted by a signal returns a negative value and is started again.
  while (::waitpid(pid, &wstatus, 0) < 0) {
  }
  Outcome o;
  // Death by a signal becomes 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  o.out = slurp(out_path);
  o.err = slurp(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return o;
}

Outcome flashupd(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {FLASHUPD_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, env);
}

ScratchDir::ScratchDir() {
  std::string templ = (fs::temp_directory_path() / "flashupd-cli-XXXXXX").string();
  // mkdtemp writes the name it chose over the six X's in place, so templ holds the real path
  // afterwards.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
}

ScratchDir::~ScratchDir() {
  // With an error code, remove_all reports a file it cannot delete there instead of throwing out
  // of the destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  // The directory iterator gives no particular order; sorting lets a test compare with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

Bytes read_bytes(const std::string& path) {
  std::string s = slurp(path);
  return Bytes(s.begin(), s.end());
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) { return fs::exists(path); }

// Takes the top byte of a linear congruential generator whose 32-bit state wraps on purpose; the
// low bits of such a state repeat after short periods. The same seed gives the same bytes, and a
// larger size only adds to their end.
Bytes pattern(size_t size, uint32_t seed) {
  Bytes b(size);
  uint32_t x = seed * 2654435761u + 7;
  for (auto& v : b) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

Payloads write_payloads(const ScratchDir& dir, size_t uboot, size_t linux_kernel, size_t rom, size_t fpga,
                        size_t boot) {
  Payloads p{dir.path("uboot.bin"), dir.path("linux.bin"), dir.path("rom.bin"), dir.path("fpga.bin"),
             dir.path("boot.bin")};
  // A seed for each payload keeps their contents apart, so that data landing in another's place
  // can be noticed.
  write_bytes(p.uboot, pattern(uboot, 1));
  write_bytes(p.linux_kernel, pattern(linux_kernel, 2));
  write_bytes(p.rom, pattern(rom, 3));
  write_bytes(p.fpga, pattern(fpga, 4));
  write_bytes(p.boot, pattern(boot, 5));
  return p;
}

Payloads write_road_payloads(const ScratchDir& dir) {
  // The four section sizes include the 64-byte header, which is taken off here: 0xE630 - 64 leaves
  // 0xE5F0 bytes of data. The boot size is already that of the data.
  return write_payloads(dir, 0xE630 - 64, 0xE83A8 - 64, 0x155040 - 64, 0xDFC0 - 64, 0x9194);
}

std::vector<std::string> pack_args(const Payloads& p, const std::string& out, bool with_boot) {
  std::vector<std::string> a = {"pack",         "-o",    out,   "--uboot", p.uboot, "--linux",
                                p.linux_kernel, "--rom", p.rom, "--fpga",  p.fpga};
  if (with_boot) {
    a.push_back("--boot");
    a.push_back(p.boot);
  }
  return a;
}

Outcome pack_small_image(const ScratchDir& dir, const std::string& out) {
  return flashupd(pack_args(write_payloads(dir, 0x1000, 0x2000, 0x3000, 0x800, 0x801), out));
}

Outcome old_flash_and_new_image(const ScratchDir& dir, const std::string& oldFlash,
                                const std::string& image) {
  const std::string old = dir.path("old.elf");
  Outcome r = pack_small_image(dir, old);
  if (r.status == 0) r = flashupd({"run", old, "--engine", "host", "--flash-out", oldFlash, "--json"});
  // The payload files are overwritten, which is harmless to the old image already packed. The
  // seeds stay the same, so uboot's 0x1800 bytes begin with the earlier 0x1000, and the ROM data
  // does not change.
  if (r.status == 0)
    r = flashupd(pack_args(write_payloads(dir, 0x1800, 0x2400, 0x3000, 0x900, 0xA01), image));
  return r;
}

nlohmann::json parse_json(const std::string& text) { return nlohmann::json::parse(text); }

// Each byte is widened before its shift, because a promoted int could not hold 0x80 << 24. The
// caller makes sure that four bytes exist at the offset.
uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

std::vector<SectionHeader> readelf_sections(const std::string& path) {
  Outcome r = run_program({"readelf", "-S", "-W", path});
  if (r.status != 0) throw std::runtime_error("readelf failed: " + r.err);
  std::vector<SectionHeader> out;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    auto open = line.find('[');
    auto close = line.find(']');
    // The heading line has brackets too, as "[Nr]", and must not count as a section.
    if (open == std::string::npos || close == std::string::npos || line.find("Nr]") != std::string::npos)
      continue;
    // Reading starts behind the bracket because "[ 1]" contains a space and would split into two
    // fields.
    std::istringstream fields(line.substr(close + 1));
    SectionHeader s;
    std::string addr, off, size;
    // Section 0 has no name: its first field is the type.
    if (out.empty()) {
      fields >> s.type >> addr >> off >> size;
    } else {
      fields >> s.name >> s.type >> addr >> off >> size;
    }
    // readelf prints these columns in hexadecimal without a prefix: "001040" is 0x1040. The
    // address is read only to get past it.
    s.offset = static_cast<uint32_t>(std::stoul(off, nullptr, 16));
    s.size = static_cast<uint32_t>(std::stoul(size, nullptr, 16));
    out.push_back(s);
  }
  return out;
}

}  // namespace clitest
