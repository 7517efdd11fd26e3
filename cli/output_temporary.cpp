#include "cli/output_temporary.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/cli_error.h"

namespace flashupd {

namespace {

// A short name for a temporary, whatever the length of the real one.
std::string temporary_name() {
  static std::random_device device;
  char name[24];
  std::snprintf(name, sizeof name, ".flashupd-%08x", static_cast<unsigned>(device()));
  return name;
}

}  // namespace

bool write_all(int fd, const void* data, size_t size, int& error) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void OutputTemporary::open(Output& o) {
  auto refuse = [&](int err) {
    throw CliError(o.label_ + " " + o.path_ + ": cannot write into " + o.dir_ + ": " + std::strerror(err));
  };
  o.dir_fd_ = ::open(o.dir_.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (o.dir_fd_ < 0) refuse(errno);
  o.fd_ = ::openat(o.dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, o.new_file_mode());
  if (o.fd_ < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) refuse(errno);
    // No unnamed temporaries on this file system. The contents wait in memory
    // and get a named temporary only while the outputs are put in place, so that
    // a killed program leaves none behind but in that moment. One made and
    // removed at once shows now whether the directory takes a new file.
    if (int err = open_named(o)) refuse(err);
    ::unlinkat(o.dir_fd_, o.named_temporary_.c_str(), 0);
    o.named_temporary_.clear();
    ::close(o.fd_);
    o.fd_ = ::memfd_create("flashupd-output", MFD_CLOEXEC);
    if (o.fd_ < 0) refuse(errno);
    o.in_memory_ = true;
    return;
  }
  if (int err = keep_owner_and_mode(o)) refuse(err);
}

int OutputTemporary::open_named(Output& o) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name();
    o.fd_ = ::openat(o.dir_fd_, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, o.new_file_mode());
    if (o.fd_ >= 0) {
      o.named_temporary_ = name;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int OutputTemporary::keep_owner_and_mode(Output& o) {
  if (!o.exists_) return 0;
  if (::geteuid() == 0) {
    if (::fchown(o.fd_, o.st_.st_uid, o.st_.st_gid) != 0) return errno;
  } else if (o.st_.st_gid != ::getegid()) {
    // Another of our groups where we may; the file stays ours in any case.
    if (::fchown(o.fd_, static_cast<uid_t>(-1), o.st_.st_gid) != 0) {
    }
  }
  // After the owner: a change of owner drops the set-id bits.
  return ::fchmod(o.fd_, o.st_.st_mode & 07777) != 0 ? errno : 0;
}

int OutputTemporary::move_out_of_memory(Output& o) {
  int memory = o.fd_;
  o.fd_ = -1;
  int err = open_named(o);
  if (!err) err = keep_owner_and_mode(o);
  struct stat st;
  if (!err && ::fstat(memory, &st) != 0) err = errno;
  std::vector<char> chunk(1 << 20);
  for (off_t at = 0; !err && at < st.st_size;) {
    ssize_t n = ::pread(memory, chunk.data(), chunk.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
    } else if (write_all(o.fd_, chunk.data(), static_cast<size_t>(n), err)) {
      at += n;
    }
  }
  ::close(memory);
  o.in_memory_ = false;
  return err;
}

int OutputTemporary::stage(Output& o) {
  if (!o.named_temporary_.empty()) {
    o.staged_ = o.named_temporary_;
    return 0;
  }
  std::string proc = "/proc/self/fd/" + std::to_string(o.fd_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name();
    int linked = ::linkat(o.fd_, "", o.dir_fd_, name.c_str(), AT_EMPTY_PATH);
    if (linked != 0 && errno != EEXIST)
      linked = ::linkat(AT_FDCWD, proc.c_str(), o.dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW);
    if (linked == 0) {
      o.staged_ = name;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

void OutputTemporary::release(Output& o) {
  o.buffer_.clear();
  if (o.stdout_) {
    o.fd_ = -1;
    return;
  }
  if (o.dir_fd_ >= 0) {
    if (!o.staged_.empty()) ::unlinkat(o.dir_fd_, o.staged_.c_str(), 0);
    if (!o.named_temporary_.empty() && o.named_temporary_ != o.staged_)
      ::unlinkat(o.dir_fd_, o.named_temporary_.c_str(), 0);
  }
  o.staged_.clear();
  o.named_temporary_.clear();
  if (o.fd_ >= 0) ::close(o.fd_);
  if (o.dir_fd_ >= 0) ::close(o.dir_fd_);
  o.fd_ = o.dir_fd_ = -1;
}

}  // namespace flashupd
