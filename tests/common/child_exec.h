#pragma once
// A program for a forked child to run, made ready before the fork. Until it execs, the child of a
// threaded test program may make system calls only: another thread may have held a lock of the
// allocator (the sanitizers' does not let go at a fork) or of stdio, and the child would wait for
// it for ever.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace testutil {

class ChildExec {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // The program (a path, or a name looked up in PATH now) with those arguments, in this process's
    // environment with those variables set and those removed.
    ChildExec(const std::string& program, const std::vector<std::string>& arguments, const Environment& set = {},
              const std::vector<std::string>& unset = {})
        : path(program.find('/') == std::string::npos ? inPath(program) : program) {
        words.push_back(program);
        words.insert(words.end(), arguments.begin(), arguments.end());
        auto named = [](const std::string& entry, const std::string& name) {
            return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
        };
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const auto& [name, value] : set) replaced = replaced || named(entry, name);
            for (const std::string& name : unset) replaced = replaced || named(entry, name);
            if (!replaced) variables.push_back(entry);
        }
        for (const auto& [name, value] : set) variables.push_back(name + "=" + value);
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
    }
    // Its pointers point into it.
    ChildExec(const ChildExec&) = delete;
    ChildExec& operator=(const ChildExec&) = delete;

    // Those descriptors of the child (1, 2) go to that file, made anew, when it runs.
    ChildExec& outputTo(const std::string& file, std::vector<int> descriptors) {
        output = file;
        outputs = std::move(descriptors);
        return *this;
    }

    // In the child: the program; the end with 126 where its output cannot be had, 127 where it
    // cannot run.
    [[noreturn]] void run() const {
        if (!output.empty()) {
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) ::_exit(126);
            for (const int descriptor : outputs)
                if (::dup2(fd, descriptor) < 0) ::_exit(126);
        }
        if (!path.empty()) ::execve(path.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }

private:
    static std::string inPath(const std::string& name) {
        const char* list = std::getenv("PATH");
        std::string folders = list ? list : "/usr/bin:/bin";
        for (size_t start = 0; start <= folders.size();) {
            const size_t end = std::min(folders.find(':', start), folders.size());
            const std::string candidate = (end > start ? folders.substr(start, end - start) : ".") + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
        return "";
    }

    std::string path, output;
    std::vector<int> outputs;
    std::vector<std::string> words, variables;
    std::vector<char*> argv, envp;
};

}  // namespace testutil
