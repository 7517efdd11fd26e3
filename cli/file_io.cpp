/*
 * Reads whole files and replaces whole files. A write is synced and closed under its temporary
 * name before the rename, so the old file stays in place until the new one is complete. A step
 * that fails once the temporary file is open removes it and throws CliError with the target's
 * name, not the temporary one.
 */
#include "cli/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cli/cli_error.h"

namespace flashupd {

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CliError(path + ": cannot read: " + std::strerror(errno));
  // The extra parentheses keep this from being parsed as a function declaration.
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw CliError(path + ": read error");
  return bytes;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string base_name(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// With process id 42, out/a.bin becomes out/.a.bin.tmp42.
std::string temporary_path_for(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + name + ".tmp" + std::to_string(::getpid());
}

void commit_temporary(const std::string& temporary, const std::string& path) {
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved first, because std::remove may change errno.
    int err = errno;
    std::remove(temporary.c_str());
    throw CliError(path + ": cannot write: " + std::strerror(err));
  }
}

static void write_all(const std::string& path, const void* data, size_t size) {
  std::string temporary = temporary_path_for(path);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw CliError(path + ": cannot write: " + std::strerror(errno));
  const auto* p = static_cast<const uint8_t*>(data);
  size_t left = size;
  // write may take fewer bytes than asked, so the rest is offered again. With size 0 the loop is
  // skipped and an empty file results.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      std::remove(temporary.c_str());
      throw CliError(path + ": cannot write: " + std::strerror(err));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  int synced = ::fsync(fd);
  int err = errno;
  // When fsync has already failed, its error is kept over a later one from close.
  if (::close(fd) != 0 && synced == 0) {
    synced = -1;
    err = errno;
  }
  if (synced != 0) {
    std::remove(temporary.c_str());
    throw CliError(path + ": cannot write: " + std::strerror(err));
  }
  commit_temporary(temporary, path);
}

void write_file_atomic(const std::string& path, const Bytes& bytes) {
  write_all(path, bytes.data(), bytes.size());
}

void write_file_atomic(const std::string& path, const std::string& text) {
  write_all(path, text.data(), text.size());
}

}  // namespace flashupd
