#ifndef UPDATER_TESTING_CHILD_MODE_H_
#define UPDATER_TESTING_CHILD_MODE_H_

// Child modes of the test binary: a test that must look at a process from the inside starts the
// test binary itself as a child with a registered flag as the first argument; the test main then
// runs the registered function instead of the tests and exits with its result.
//
// Registration happens during static initialisation (a namespace-scope ChildModeRegistration in a
// test file), before the test main looks at its arguments.

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

using ChildMain = int (*)(int argc, char** argv);

inline std::vector<std::pair<std::string, ChildMain>>& ChildModes() {
  static std::vector<std::pair<std::string, ChildMain>> modes;
  return modes;
}

struct ChildModeRegistration {
  ChildModeRegistration(const char* flag, ChildMain main) { ChildModes().emplace_back(flag, main); }
};

}  // namespace testing_support

#endif  // UPDATER_TESTING_CHILD_MODE_H_
