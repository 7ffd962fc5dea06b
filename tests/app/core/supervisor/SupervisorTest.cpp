// The supervisor's rules on their own (beats, silence, restart timing, repeated lines), then real
// children: one that opens with an unlock-like status, one that stops (as a hung process) and is
// ended with SIGKILL, one asked to end, and a program that does not exist.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/supervisor/Supervisor.h"
#include "src/Logger.h"
#include "temp_dir.h"

namespace {

using supervisor::Beats;
using supervisor::Supervisor;
using Silence = Beats::Silence;

class Lines : public Logger {
  public:
    void log(const std::string& line) override {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(line);
    }
    int count(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        int n = 0;
        for (const std::string& l : lines) n += l == text;
        return n;
    }
    std::string all() {
        std::lock_guard<std::mutex> guard(lock);
        std::string out;
        for (const std::string& l : lines) out += l + "\n";
        return out;
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

TEST(SupervisorTest, SilenceOfEachKind) {
    // Beats as (time, byte) from a start at 1000, then the verdict at `now` with a start limit of 30 s.
    struct Case {
        const char* what;
        std::vector<std::pair<DWORD, char>> beats;
        DWORD now;
        Silence expected;
    };
    const Case cases[] = {
        {"no beat yet, within the start limit", {}, 30999, Silence::None},
        {"no beat by the start limit", {}, 31000, Silence::NotStarted},
        {"a frame beat is no sign of the loop", {{2000, 'f'}}, 31000, Silence::NotStarted},
        {"alive, last beat 4.999 s ago", {{2000, 'g'}}, 6999, Silence::None},
        {"alive, then 5 s silent", {{2000, 'g'}}, 7000, Silence::Silent},
        {"frames stop while the loop beats", {{2000, 'g'}, {2000, 'f'}, {6000, 'g'}}, 7000, Silence::VideoSilent},
        {"frames stopped, as said", {{2000, 'g'}, {2000, 'f'}, {2100, 'x'}, {6000, 'g'}}, 7000, Silence::None},
        {"an end said, awaited for the start limit", {{2000, 'g'}, {3000, 'u'}}, 32999, Silence::None},
        {"an end said that does not come", {{2000, 'g'}, {3000, 'u'}}, 33000, Silence::NotEnded},
        {"a second end does not move the limit", {{2000, 'g'}, {3000, 'u'}, {20000, 'u'}}, 33000, Silence::NotEnded},
        {"unknown bytes count for nothing", {{2000, 'g'}, {6000, 'z'}}, 7000, Silence::Silent},
    };
    for (const Case& c : cases) {
        Beats beats(1000);
        for (const auto& [at, byte] : c.beats) beats.take(&byte, 1, at);
        EXPECT_EQ(beats.silence(c.now, 30000), c.expected) << c.what;
    }
    // Across a wrap of the tick count.
    Beats wrapped(0xFFFFFE00u);
    wrapped.take("g", 1, 0xFFFFFF00u);
    EXPECT_EQ(wrapped.silence(0xFFFFFF00u + 4999, 30000), Silence::None);
    EXPECT_EQ(wrapped.silence(0xFFFFFF00u + 5000, 30000), Silence::Silent);
}

TEST(SupervisorTest, RestartWaitAndRepeatedLines) {
    EXPECT_EQ(supervisor::restartWait(1000, 1000, 1000), 1000u);
    EXPECT_EQ(supervisor::restartWait(1000, 1999, 1000), 1u);
    EXPECT_EQ(supervisor::restartWait(1000, 2000, 1000), 0u);
    EXPECT_EQ(supervisor::restartWait(0xFFFFFF00u, 0x100, 1000), 1000u - 0x200u);

    // (time, line) -> what is logged.
    supervisor::RepeatedLine repeated(60000);
    const struct {
        DWORD at;
        const char* line;
        const char* logged;
    } steps[] = {
        {0, "A", "A"},
        {1000, "A", ""},
        {59999, "A", ""},
        {60000, "A", "A (2 more times since it was last said)"},
        {61000, "A", ""},
        {62000, "B", "B"},
        {63000, "A", "A"},
    };
    for (const auto& s : steps) EXPECT_EQ(repeated.pass(s.line, s.at), s.logged) << s.at << " " << s.line;
}

class SupervisedChild : public testing::Test {
  protected:
    // A script that runs that shell text; its path.
    std::string script(const std::string& name, const std::string& body) {
        const std::string path = dir.path + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
        return path;
    }
    Supervisor::Settings settings(const std::string& command) {
        return {"child", command, "", "Starting the child...", "ERROR: Failed to start the child", "", 3000, 1000, 1};
    }
    testutil::TempDir dir{"tarvelo-supervisor"};
    Lines lines;
};

TEST_F(SupervisedChild, ExitsAndIsStartedAgainNoMoreThanOnceAnInterval) {
    // The extra environment reaches the child; its exit code is the run's status.
    Supervisor child(settings(script("exit", "printf g >&$TARVELO_HEARTBEAT_FD; exit $CODE")), &lines);
    child.beforeStart = [](std::vector<std::string>& environment) { environment.push_back("CODE=86"); };
    int ticks = 0;
    child.tick = [&ticks](const Beats*) { ++ticks; };
    const auto first = std::chrono::steady_clock::now();
    Supervisor::Run run = child.runOnce();
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.endedHere);
    EXPECT_EQ(run.status, 86u);
    child.waitForRestart();
    // (The tick count counts whole milliseconds.)
    EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(998));
    EXPECT_GT(ticks, 0);
    run = child.runOnce();
    EXPECT_EQ(run.status, 86u);
    EXPECT_EQ(lines.count("Starting the child..."), 2) << lines.all();
    EXPECT_EQ(lines.count("The child ended with the status 86"), 2) << lines.all();
}

TEST_F(SupervisedChild, AStoppedChildIsKilledAndOneAskedToEndIsEnded) {
    // It beats once, then stops itself, as a hung process stops beating: SIGKILL ends it all the same.
    Supervisor stopped(settings(script("stop", "printf g >&$TARVELO_HEARTBEAT_FD; kill -STOP $$")), &lines);
    const auto start = std::chrono::steady_clock::now();
    Supervisor::Run run = stopped.runOnce();
    EXPECT_TRUE(run.started && run.alive && run.endedHere);
    EXPECT_EQ(run.status, 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(supervisor::kSilenceLimit));
    EXPECT_EQ(lines.count("ERROR: The child does not answer, ending it..."), 1) << lines.all();

    // A child that never beats is ended at the start limit; one asked to end, at once.
    Supervisor mute(settings(script("mute", "exec sleep 60")), &lines);
    run = mute.runOnce();
    EXPECT_TRUE(run.started && !run.alive && run.endedHere);
    EXPECT_EQ(lines.count("ERROR: The child did not start in time, ending it..."), 1) << lines.all();
    Supervisor asked(settings(script("beating", "while :; do printf g >&$TARVELO_HEARTBEAT_FD; sleep 0.2; done")),
                     &lines);
    asked.tick = [&asked](const Beats* beats) {
        if (beats && beats->alive) asked.endChild();
    };
    run = asked.runOnce();
    EXPECT_TRUE(run.endedHere);
    EXPECT_EQ(lines.count("Killing the process..."), 1) << lines.all();
    EXPECT_FALSE(asked.signalChild(0)) << "none runs now";
}

TEST_F(SupervisedChild, AProgramThatCannotStartIsSaidWithWhyAndNotAtEveryTry) {
    Supervisor missing(settings(dir.path + "/missing"), &lines);
    for (int i = 0; i < 3; ++i) {
        const Supervisor::Run run = missing.runOnce();
        EXPECT_FALSE(run.started);
        EXPECT_EQ(run.failure, "the program was not found");
    }
    EXPECT_EQ(lines.count("ERROR: Failed to start the child: the program was not found"), 1) << lines.all();
    EXPECT_EQ(lines.count("Starting the child..."), 1) << lines.all();
}

}  // namespace
