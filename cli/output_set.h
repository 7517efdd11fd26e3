// The outputs of one command, landed together or not at all.
//
//   OutputSet outputs;
//   outputs.add_input("the image", options.image);      // no output may name it
//   Output& flash = outputs.add("--flash-out", options.flash_out);
//   Output* trace = options.trace.empty() ? nullptr : &outputs.add("--trace", options.trace, true);
//   outputs.prepare();   // before the work: refusals here leave everything as it was
//   ... trace->write(line) as the work goes, flash.write(bytes) at its end ...
//   { HeldStopSignals held; if (!stop_signal()) outputs.commit(); }
//
// prepare() refuses (CliError, status 2, naming both files) an output that names
// an input or another output (by resolved path, and by device and inode where the
// file exists), one that exists and is not a regular file, and one whose directory
// cannot take a new file; it then opens an unnamed temporary file (O_TMPFILE) in
// each output's directory, so that even a killed program leaves nothing behind.
// Where the file system has none, the contents wait in an unnamed file in memory
// and a named temporary beside the target exists only during commit().
// Writes never throw: the first error is kept. commit() puts every file in place
// only when all were written completely; otherwise, or when putting one in place
// fails, every pre-existing file keeps its contents, the temporaries go, and it
// throws CliError naming the file. A symbolic link as an output is followed: its
// target is replaced and the link stays. A replaced file keeps its mode (and its
// owner when run as root). An output given as "-" where the caller allows it is
// standard output, with no temporary: written as it goes, whole writes only, and
// at most 50 ms behind, so that a reader follows it live. A set that is destroyed
// without commit() removes its temporaries.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace flashupd {

class Output {
 public:
  const std::string& label() const { return label_; }
  const std::string& path() const { return path_; }
  bool is_stdout() const { return stdout_; }

  void write(const void* data, size_t size);
  void write(const std::string& text) { write(text.data(), text.size()); }
  void write(const std::vector<uint8_t>& bytes) { write(bytes.data(), bytes.size()); }
  // The temporary's descriptor, for a writer that needs one (libelf); such a
  // writer reports its own errors and does not mix with write().
  int descriptor() const { return fd_; }

 private:
  friend class OutputSet;
  friend class OutputTemporary;
  void flush();
  void write_buffer();
  // A new file gets the usual mode less the umask; a replaced one keeps its own.
  mode_t new_file_mode() const { return exists_ ? (st_.st_mode & 07777) : 0666; }

  std::string label_;  // "--trace", as messages name the output
  std::string path_;   // as given
  bool stdout_ = false;

  // Where the file goes: its directory (resolved) and name, after following links.
  std::string dir_;
  std::string name_;
  bool exists_ = false;
  struct stat st_ = {};

  int dir_fd_ = -1;
  int fd_ = -1;
  std::string named_temporary_;  // only where the file system has no unnamed ones
  bool in_memory_ = false;       // there, the contents until commit()
  std::string staged_;           // the temporary's name while it is put in place
  bool left_out_ = false;        // by leave_unchanged()
  std::string buffer_;
  std::mutex buffer_lock_;  // standard output's buffer, which the set's flusher also empties
  int error_ = 0;
};

class OutputSet {
 public:
  OutputSet() = default;
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // A file the command reads; label as messages name it ("the image", "--updater").
  void add_input(const std::string& label, const std::string& path);
  // An output; with stdout_allowed, "-" stands for standard output.
  Output& add(const std::string& label, const std::string& path, bool stdout_allowed = false);
  bool uses_stdout() const;

  // The refusals alone, nothing opened.
  void check();
  // check(), then a temporary for each output.
  void prepare();
  void commit();
  // Leaves o out of commit(): its temporary goes and its file stays as it was.
  void leave_unchanged(Output& o);
  // Removes the temporaries; nothing visible changes.
  void discard();

 private:
  struct Input {
    std::string label, path, resolved;
    bool exists = false;
    struct stat st = {};
  };
  void resolve(Output& o);
  [[noreturn]] void fail(const Output& o, const std::string& what, int err);
  void start_flusher();
  void stop_flusher();

  std::vector<Input> inputs_;
  std::vector<std::unique_ptr<Output>> outputs_;
  bool checked_ = false;

  // Empties standard output's buffer while the command works.
  std::thread flusher_;
  std::mutex flusher_lock_;
  std::condition_variable flusher_wake_;
  bool flusher_stop_ = false;
};

}  // namespace flashupd
