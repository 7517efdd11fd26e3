#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/cli_error.h"

namespace flashupd {

namespace {

[[noreturn]] void cannot_read(const std::string& path, int err) {
  throw CliError(path + ": cannot read: " + std::strerror(err));
}

void require_regular(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode))
    throw CliError(path + ": is " + file_kind(st.st_mode) +
                   ", not a regular file; only regular files are read");
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string file_kind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "no regular file";
}

uint64_t input_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) cannot_read(path, errno);
  require_regular(path, st);
  return static_cast<uint64_t>(st.st_size);
}

namespace {

// The file's first bytes, at most head of them; with a limit, the whole file or a refusal.
Bytes read_regular(const std::string& path, uint64_t max_size, const std::string* limit, uint64_t head) {
  // A look before opening: opening a device or a FIFO may already do something.
  input_size(path);
  // Non-blocking, so that a FIFO put in its place meanwhile cannot hang the open.
  Descriptor d{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (d.fd < 0) cannot_read(path, errno);
  struct stat st;
  if (::fstat(d.fd, &st) != 0) cannot_read(path, errno);
  require_regular(path, st);
  const uint64_t declared = static_cast<uint64_t>(st.st_size);
  const std::string over = limit ? "more than " + *limit + " (" + std::to_string(max_size) + " bytes)" : "";
  if (limit && declared > max_size)
    throw CliError(path + ": " + std::to_string(declared) + " bytes, " + over);
  // The size from stat is only where the read starts: a file of the kernel's
  // (/proc, /sys) says 0 and holds more, so the read goes to the end of the
  // file, one byte past the limit at most, to tell "at the limit" from "over it".
  const uint64_t most = limit ? max_size + 1 : head;
  Bytes bytes(std::min<uint64_t>(std::max<uint64_t>(declared + 1, 4096), most));
  uint64_t done = 0;
  while (done < most) {
    if (done == bytes.size()) bytes.resize(std::min<uint64_t>(bytes.size() * 2, most));
    ssize_t n = ::read(d.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) cannot_read(path, errno);
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  if (limit && done > max_size) throw CliError(path + ": holds " + over);
  bytes.resize(done);
  return bytes;
}

}  // namespace

Bytes read_input(const std::string& path, uint64_t max_size, const std::string& limit) {
  return read_regular(path, max_size, &limit, UINT64_MAX);
}

Bytes read_input_head(const std::string& path, uint64_t count) {
  return read_regular(path, UINT64_MAX, nullptr, count);
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string base_name(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace flashupd
