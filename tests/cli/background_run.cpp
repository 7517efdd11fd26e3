#include "background_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

#include "cli_harness.h"

namespace clitest {

BackgroundRun::BackgroundRun(const std::vector<std::string>& args, const std::string& out,
                             const std::string& err)
    : err_(err) {
  pid_ = ::fork();
  if (pid_ == 0) {
    // The stop signals as a terminal gives them, whatever started the tests.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> argv{const_cast<char*>(FLASHUPD_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(FLASHUPD_BIN, argv.data());
    ::_exit(127);
  }
}

BackgroundRun::~BackgroundRun() {
  if (pid_ > 0 && status_ == -2) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string BackgroundRun::debugger_address() {
  const std::regex line("\\(target remote ([^)]+)\\)");
  for (int i = 0; i < 1200; ++i) {
    std::smatch m;
    const std::string err = read_text(err_);
    if (std::regex_search(err, m, line)) return m[1];
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

int BackgroundRun::port() {
  const std::string address = debugger_address();
  const size_t colon = address.rfind(':');
  return colon == std::string::npos ? 0 : std::stoi(address.substr(colon + 1));
}

void BackgroundRun::signal(int number) {
  if (pid_ > 0 && status_ == -2) ::kill(pid_, number);
}

int BackgroundRun::wait(int seconds) {
  for (int i = 0; i < seconds * 10 && status_ == -2; ++i) {
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (status_ == -2) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    status_ = -1;
  }
  return status_;
}

}  // namespace clitest
