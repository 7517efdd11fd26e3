/*
 * Launches the flashupd binary by fork and exec with its output sent to files, then follows it by
 * polling its process and rereading those files. A child can be collected only once, so a caller
 * of start uses either finish or killed_by_signal, not both. BackgroundRun wraps the same start
 * but keeps the collected result in status_, where -2 means not collected yet; its signal, wait
 * and destructor check that before touching the pid.
 */
#include "background_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

namespace clitest {

Child start(const std::vector<std::string>& args, const ScratchDir& logs, rlim_t file_size_limit) {
  return start(args, logs.path("out"), logs.path("err"), file_size_limit);
}

Child start(const std::vector<std::string>& args, const std::string& out_path, const std::string& err_path,
            rlim_t file_size_limit) {
  Child c;
  c.out_path = out_path;
  c.err_path = err_path;
  std::vector<std::string> argv = {FLASHUPD_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers lead into argv's strings, so argv must be complete first and stay unchanged
  // until exec. Building them before the fork leaves the child no allocation to do.
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  c.pid = ::fork();
  if (c.pid == 0) {
    // Blocked and ignored signals survive both fork and exec, so the child would otherwise inherit
    // the test process's settings.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
    int out = ::open(c.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(c.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit skips the exit handlers and stdio buffers copied from the test process. Statuses 120,
    // 121 and 122 tell apart failed redirection, limit and exec.
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(120);
    struct rlimit limit = {file_size_limit, file_size_limit};
    if (file_size_limit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(121);
    ::execv(raw[0], raw.data());
    ::_exit(122);
  }
  return c;
}

namespace {

// Collects the child and returns the raw wait status. After a timeout that is the status of the
// SIGKILL, which finish turns into 128 + 9 = 137.
int wait_for(const Child& c, int timeout_seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  int wstatus = 0;
  while (::waitpid(c.pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "flashupd still runs after " << timeout_seconds << " s; killed";
      ::kill(c.pid, SIGKILL);
      ::waitpid(c.pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return wstatus;
}

}  // namespace

Outcome finish(const Child& c, int timeout_seconds) {
  int wstatus = wait_for(c, timeout_seconds);
  Outcome o;
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  o.out = text_of(c.out_path);
  o.err = text_of(c.err_path);
  return o;
}

bool killed_by_signal(const Child& c, int timeout_seconds) {
  return WIFSIGNALED(wait_for(c, timeout_seconds));
}

bool wait_until(const std::function<bool()>& seen, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  // The condition is tried before the clock, so it gets one look even with a zero timeout.
  while (!seen()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool still_runs(const Child& c) {
  // Zeroed because si_pid tells the cases apart: it is 0 while the child runs and its pid once it
  // has ended. A child already collected makes waitid fail, which also gives false.
  siginfo_t info = {};
  // WNOWAIT: a look only; finish() still collects it.
  return ::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

Bytes whole(const std::string& path) {
  // Opened at the end so that tellg gives the size; a file still being written is read as far as
  // it had grown then.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  Bytes b(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return b;
}

std::string text_of(const std::string& path) {
  Bytes b = whole(path);
  return std::string(b.begin(), b.end());
}

BackgroundRun::BackgroundRun(const std::vector<std::string>& args, const std::string& out,
                             const std::string& err)
    : child_(start(args, out, err)) {}

BackgroundRun::~BackgroundRun() {
  // Once collected, the pid may belong to another process, so it must not be signalled.
  if (child_.pid > 0 && status_ == -2) {
    ::kill(child_.pid, SIGKILL);
    ::waitpid(child_.pid, nullptr, 0);
  }
}

std::string BackgroundRun::debugger_address() {
  const std::regex line("\\(target remote ([^)]+)\\)");
  std::string address;
  wait_until(
      [&] {
        std::smatch m;
        const std::string err = text_of(child_.err_path);
        // The pattern needs the closing parenthesis, so a half-written line is not taken for an
        // address. The match refers into err, which therefore has to be a named string.
        if (!std::regex_search(err, m, line)) return false;
        address = m[1];
        return true;
      },
      std::chrono::seconds(60));
  return address;
}

int BackgroundRun::port() {
  const std::string address = debugger_address();
  const size_t colon = address.rfind(':');
  // The last colon is the one before the port, even if the host contains colons itself.
  return colon == std::string::npos ? 0 : std::stoi(address.substr(colon + 1));
}

void BackgroundRun::signal(int number) {
  if (child_.pid > 0 && status_ == -2) ::kill(child_.pid, number);
}

int BackgroundRun::wait(int seconds) {
  // A second call returns the stored result, as the process can't be waited for again.
  if (status_ != -2) return status_;
  int raw = 0;
  // The condition itself collects the child when it succeeds, filling raw.
  if (wait_until([&] { return ::waitpid(child_.pid, &raw, WNOHANG) == child_.pid; },
                 std::chrono::seconds(seconds))) {
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  } else {
    ::kill(child_.pid, SIGKILL);
    ::waitpid(child_.pid, nullptr, 0);
    // Stored as well, so the destructor and later signals leave the collected pid alone.
    status_ = -1;
  }
  return status_;
}

}  // namespace clitest
