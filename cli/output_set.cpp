#include "cli/output_set.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/cli_error.h"
#include "base/file_io.h"

namespace flashupd {

namespace {

constexpr size_t kBufferSize = 1 << 16;
// How far standard output may lag behind: a reader following it sees each line
// that soon, and a fast run still writes in large pieces.
constexpr auto kLiveDelay = std::chrono::milliseconds(50);
constexpr int kMaxLinkHops = 40;

// Where a path leads: its directory resolved, its last name after following
// symbolic links, and what is there now.
struct Location {
  std::string dir, name;
  bool exists = false;
  struct stat st = {};
  int error = 0;          // why the place cannot be found
  std::string error_dir;  // the directory as the path gave it
};

std::string parent_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

Location locate(const std::string& path) {
  Location l;
  std::string p = path;
  for (int hops = 0;; ++hops) {
    struct stat ls;
    if (::lstat(p.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode)) break;
    char target[PATH_MAX + 1];
    ssize_t n = ::readlink(p.c_str(), target, PATH_MAX);
    if (hops == kMaxLinkHops || n <= 0) {
      l.error = hops == kMaxLinkHops ? ELOOP : errno;
      l.error_dir = parent_of(p);
      return l;
    }
    std::string next(target, static_cast<size_t>(n));
    auto slash = p.find_last_of('/');
    if (next[0] != '/' && slash != std::string::npos) next = p.substr(0, slash + 1) + next;
    p = next;
  }
  std::string dir = parent_of(p);
  auto slash = p.find_last_of('/');
  l.name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (l.name.empty() || l.name == "." || l.name == "..") {
    // "out/" or "..": the path names a directory itself.
    dir = p;
    l.name.clear();
  }
  char* real = ::realpath(dir.c_str(), nullptr);
  if (!real) {
    l.error = errno;
    l.error_dir = dir;
    return l;
  }
  l.dir = real;
  std::free(real);
  std::string full = l.name.empty() ? l.dir : l.dir + (l.dir == "/" ? "" : "/") + l.name;
  if (::lstat(full.c_str(), &l.st) == 0) {
    l.exists = true;
  } else if (errno != ENOENT) {
    l.error = errno;
    l.error_dir = dir;
  }
  return l;
}

bool same_file(const Location& a, const Location& b) {
  if (a.error || b.error) return false;
  if (a.dir == b.dir && a.name == b.name) return true;
  return a.exists && b.exists && a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino;
}

// A short name for a temporary, whatever the length of the real one.
std::string temporary_name() {
  static std::random_device device;
  char name[24];
  std::snprintf(name, sizeof name, ".flashupd-%08x", static_cast<unsigned>(device()));
  return name;
}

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

}  // namespace

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void Output::write(const void* data, size_t size) {
  // Only standard output's buffer is shared with the flusher.
  std::unique_lock<std::mutex> held(buffer_lock_, std::defer_lock);
  if (stdout_) held.lock();
  if (error_ || fd_ < 0) return;
  if (buffer_.size() + size > kBufferSize) write_buffer();
  if (size >= kBufferSize) {
    write_all(fd_, data, size, error_);
  } else {
    buffer_.append(static_cast<const char*>(data), size);
  }
}

void Output::flush() {
  std::lock_guard<std::mutex> held(buffer_lock_);
  write_buffer();
}

void Output::write_buffer() {
  if (!error_ && fd_ >= 0 && !buffer_.empty()) write_all(fd_, buffer_.data(), buffer_.size(), error_);
  buffer_.clear();
}

// ---------------------------------------------------------------------------
// Declaring and checking
// ---------------------------------------------------------------------------

OutputSet::~OutputSet() { discard(); }

void OutputSet::add_input(const std::string& label, const std::string& path) {
  if (path.empty()) return;
  inputs_.push_back({label, path, {}, false, {}});
}

Output& OutputSet::add(const std::string& label, const std::string& path, bool stdout_allowed) {
  auto o = std::make_unique<Output>();
  o->label_ = label;
  o->path_ = path;
  o->stdout_ = stdout_allowed && path == "-";
  outputs_.push_back(std::move(o));
  return *outputs_.back();
}

bool OutputSet::uses_stdout() const {
  for (const auto& o : outputs_)
    if (o->stdout_) return true;
  return false;
}

void OutputSet::check() {
  std::vector<Location> where(outputs_.size());
  const Output* on_stdout = nullptr;
  for (size_t i = 0; i < outputs_.size(); ++i) {
    Output& o = *outputs_[i];
    if (o.stdout_) {
      if (on_stdout)
        throw CliError(o.label_ + " - and " + on_stdout->label_ +
                       " -: only one output can go to standard output");
      on_stdout = &o;
      continue;
    }
    Location& l = where[i];
    l = locate(o.path_);
    if (l.error)
      throw CliError(o.label_ + " " + o.path_ + ": cannot write into " + l.error_dir + ": " +
                     std::strerror(l.error));
    if (l.exists && !S_ISREG(l.st.st_mode))
      throw CliError(o.label_ + " " + o.path_ + ": is " + file_kind(l.st.st_mode) +
                     ", not a regular file; only regular files are replaced");
    o.dir_ = l.dir;
    o.name_ = l.name;
    o.exists_ = l.exists;
    o.st_ = l.st;
  }
  for (const Input& in : inputs_) {
    Location li = locate(in.path);
    for (size_t i = 0; i < outputs_.size(); ++i)
      if (!outputs_[i]->stdout_ && same_file(where[i], li))
        throw CliError(outputs_[i]->label_ + " " + outputs_[i]->path_ + ": would overwrite " + in.label +
                       " " + in.path + ", which this command reads");
  }
  for (size_t i = 0; i < outputs_.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (!outputs_[i]->stdout_ && !outputs_[j]->stdout_ && same_file(where[i], where[j]))
        throw CliError(outputs_[i]->label_ + " " + outputs_[i]->path_ + " and " + outputs_[j]->label_ + " " +
                       outputs_[j]->path_ + " name the same file");
  checked_ = true;
}

// ---------------------------------------------------------------------------
// Temporaries
// ---------------------------------------------------------------------------

void OutputSet::prepare() {
  if (!checked_) check();
  try {
    for (auto& o : outputs_) {
      if (o->stdout_) {
        o->fd_ = STDOUT_FILENO;
      } else {
        open_temporary(*o);
      }
    }
    if (uses_stdout()) start_flusher();
  } catch (...) {
    discard();
    throw;
  }
}

void OutputSet::start_flusher() {
  // Every signal goes to the command's own thread, which holds the stop signals
  // back while it puts the outputs in place.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  flusher_stop_ = false;
  try {
    flusher_ = std::thread([this] {
      std::unique_lock<std::mutex> held(flusher_lock_);
      while (!flusher_wake_.wait_for(held, kLiveDelay, [this] { return flusher_stop_; }))
        for (auto& o : outputs_)
          if (o->stdout_) o->flush();
    });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void OutputSet::stop_flusher() {
  if (!flusher_.joinable()) return;
  {
    std::lock_guard<std::mutex> held(flusher_lock_);
    flusher_stop_ = true;
  }
  flusher_wake_.notify_one();
  flusher_.join();
}

void OutputSet::open_temporary(Output& o) {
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
    if (int err = open_named_temporary(o)) refuse(err);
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

int OutputSet::open_named_temporary(Output& o) {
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

int OutputSet::keep_owner_and_mode(Output& o) {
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

int OutputSet::move_out_of_memory(Output& o) {
  int memory = o.fd_;
  o.fd_ = -1;
  int err = open_named_temporary(o);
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

int OutputSet::stage(Output& o) {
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

// ---------------------------------------------------------------------------
// Putting in place
// ---------------------------------------------------------------------------

void OutputSet::commit() {
  stop_flusher();
  // Everything that can fail comes before the first file changes.
  for (auto& o : outputs_) {
    if (o->left_out_) continue;
    o->flush();
    if (o->error_) fail(*o, "cannot write", o->error_);
    if (o->in_memory_)
      if (int err = move_out_of_memory(*o)) fail(*o, "cannot write", err);
    if (!o->stdout_ && ::fsync(o->fd_) != 0) fail(*o, "cannot write", errno);
  }
  // Each file is named and put in place in two steps back to back, so that a
  // killed program leaves a name behind only in that moment. An existing file is
  // swapped with its new contents, so that a failure part way can swap the
  // earlier ones back.
  std::vector<std::pair<Output*, bool>> done;  // the output, and whether it was swapped
  for (auto& o : outputs_) {
    if (o->stdout_ || o->left_out_) continue;
    int err = stage(*o);
    if (!err) {
      bool swapped = o->exists_ && ::renameat2(o->dir_fd_, o->staged_.c_str(), o->dir_fd_, o->name_.c_str(),
                                               RENAME_EXCHANGE) == 0;
      if (swapped || ::renameat(o->dir_fd_, o->staged_.c_str(), o->dir_fd_, o->name_.c_str()) == 0) {
        done.push_back({o.get(), swapped});
        if (!swapped) o->staged_.clear();
        continue;
      }
      err = errno;
    }
    // Back: the swapped names hold the new contents again, and discard removes them.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      Output& d = *it->first;
      if (it->second) {
        ::renameat2(d.dir_fd_, d.staged_.c_str(), d.dir_fd_, d.name_.c_str(), RENAME_EXCHANGE);
      } else if (!d.exists_) {
        ::unlinkat(d.dir_fd_, d.name_.c_str(), 0);
      }
    }
    fail(*o, "cannot put the file in place", err);
  }
  // The swapped-out names hold the old contents. A descriptor on each keeps
  // the unlinks quick (the blocks are freed when it closes), so that they all
  // go in one short moment.
  std::vector<int> old_files;
  for (auto& o : outputs_)
    if (!o->staged_.empty())
      old_files.push_back(::openat(o->dir_fd_, o->staged_.c_str(), O_PATH | O_CLOEXEC));
  for (auto& o : outputs_) {
    if (!o->staged_.empty()) ::unlinkat(o->dir_fd_, o->staged_.c_str(), 0);
    o->staged_.clear();
    o->named_temporary_.clear();
  }
  for (int fd : old_files)
    if (fd >= 0) ::close(fd);
  for (auto& o : outputs_)
    if (!o->stdout_ && !o->left_out_) ::fsync(o->dir_fd_);
  discard();
}

void OutputSet::leave_unchanged(Output& o) {
  if (o.stdout_) return;  // written as it went
  release(o);
  o.left_out_ = true;
}

void OutputSet::discard() {
  stop_flusher();
  for (auto& o : outputs_) release(*o);
}

void OutputSet::release(Output& o) {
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

void OutputSet::fail(const Output& o, const std::string& what, int err) {
  discard();
  throw CliError(o.label_ + " " + o.path_ + ": " + what + ": " + std::strerror(err) +
                 "; no file was changed");
}

}  // namespace flashupd
