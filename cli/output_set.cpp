#include "cli/output_set.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/cli_error.h"
#include "base/file_io.h"
#include "cli/output_temporary.h"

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
// Opening the temporaries
// ---------------------------------------------------------------------------

void OutputSet::prepare() {
  if (!checked_) check();
  try {
    for (auto& o : outputs_) {
      if (o->stdout_) {
        o->fd_ = STDOUT_FILENO;
      } else {
        OutputTemporary::open(*o);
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
      if (int err = OutputTemporary::move_out_of_memory(*o)) fail(*o, "cannot write", err);
    if (!o->stdout_ && ::fsync(o->fd_) != 0) fail(*o, "cannot write", errno);
  }
  // Each file is named and put in place in two steps back to back, so that a
  // killed program leaves a name behind only in that moment. An existing file is
  // swapped with its new contents, so that a failure part way can swap the
  // earlier ones back.
  std::vector<std::pair<Output*, bool>> done;  // the output, and whether it was swapped
  for (auto& o : outputs_) {
    if (o->stdout_ || o->left_out_) continue;
    int err = OutputTemporary::stage(*o);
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
  OutputTemporary::release(o);
  o.left_out_ = true;
}

void OutputSet::discard() {
  stop_flusher();
  for (auto& o : outputs_) OutputTemporary::release(*o);
}

void OutputSet::fail(const Output& o, const std::string& what, int err) {
  discard();
  throw CliError(o.label_ + " " + o.path_ + ": " + what + ": " + std::strerror(err) +
                 "; no file was changed");
}

}  // namespace flashupd
