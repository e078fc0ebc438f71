// A program that a test starts and then steers while it runs: extra
// environment, signals, and watching its standard output as it grows.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support.h"

namespace testing_support {

class Child {
 public:
  // Starts argv (argv[0] looked up in PATH) with stdin from /dev/null, its
  // standard output and error going to files, and `env` ("NAME=value")
  // added to this process's environment.
  explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  // Kills and reaps a child that is still running.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int sig) const;
  // Returns true once standard output holds `text`; false when the child
  // ended or `timeoutSeconds` passed without it.
  bool WaitForOutput(const std::string& text, int timeoutSeconds = 60) const;
  // Waits for the end, killing the child after `timeoutSeconds`: status as
  // in Run (124 for the timeout, 128+N when killed by signal N).
  RunResult Wait(int timeoutSeconds = 60);

 private:
  TempDir capture_;
  pid_t pid_ = -1;
};

// Returns `name=value` for the environment, with `value` appended to the
// variable's current value (after a ':') when it has one; for sanitizer
// option lists.
std::string AppendedEnv(const std::string& name, const std::string& value);

}  // namespace testing_support
