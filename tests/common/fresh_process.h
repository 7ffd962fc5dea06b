// Runs one test again in a process of its own: for process-wide platform state that a test must find
// new (the session watch), and for a library that must be preloaded from the start.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "child_exec.h"

namespace fresh_process {

// True inside the re-run.
inline bool inside() { return getenv("TARVELO_FRESH_PROCESS") != nullptr; }

// Re-runs the tests matching the filter with the extra environment; the exit status (128 + signal
// for a killed run).
inline int run(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& environment) {
    std::vector<std::pair<std::string, std::string>> set{{"TARVELO_FRESH_PROCESS", "1"}};
    set.insert(set.end(), environment.begin(), environment.end());
    const testutil::ChildExec exec("/proc/self/exe", {"--gtest_filter=" + filter}, set);
    pid_t child = fork();
    if (child == 0) exec.run();
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace fresh_process
