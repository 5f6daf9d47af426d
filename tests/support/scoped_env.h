// An environment variable set (or removed) for one scope; the old value, or
// its absence, comes back at the end of the scope.
//
// The environment is the process's: use it on the test's own thread, while
// no other thread reads the environment. Not copyable.
#pragma once

#include <optional>
#include <string>

namespace nilo::test {

class ScopedEnv {
 public:
  // A null `value` removes the variable for the scope.
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace nilo::test
