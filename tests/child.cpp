#include "child.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(10);

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const std::string outPath = capture_.Path("out");
  const std::string errPath = capture_.Path("err");
  std::vector<std::string> environment;
  for (char** var = environ; *var != nullptr; ++var) {
    environment.emplace_back(*var);
  }
  for (const std::string& added : env) {
    const std::string name = added.substr(0, added.find('=') + 1);
    std::erase_if(environment, [&](const std::string& var) { return var.rfind(name, 0) == 0; });
    environment.push_back(added);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& var : environment) {
    envp.push_back(const_cast<char*>(var.c_str()));
  }
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      _exit(126);
    }
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Child::Signal(int sig) const {
  if (pid_ > 0) {
    kill(pid_, sig);
  }
}

bool Child::WaitForOutput(const std::string& text, int timeoutSeconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(capture_.Path("out")).find(text) != std::string::npos) {
      return true;
    }
    // Still running? waitid with WNOWAIT leaves an ended child to Wait.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      return ReadFile(capture_.Path("out")).find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

RunResult Child::Wait(int timeoutSeconds) {
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int wstatus = 0;
  pid_t done = 0;
  while ((done = waitpid(pid_, &wstatus, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll);
  }
  if (done == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &wstatus, 0);
    result.status = 124;
  } else if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.status = 128 + WTERMSIG(wstatus);
  }
  pid_ = -1;
  result.out = ReadFile(capture_.Path("out"));
  result.err = ReadFile(capture_.Path("err"));
  return result;
}

std::string AppendedEnv(const std::string& name, const std::string& value) {
  const char* current = std::getenv(name.c_str());
  if (current == nullptr || *current == '\0') {
    return name + "=" + value;
  }
  return name + "=" + current + ":" + value;
}

}  // namespace testing_support
