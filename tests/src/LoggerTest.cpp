#include <atomic>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "tests/common/app_fixtures.h"
#include "read_file.h"

using testutil::readFile;

TEST(FileLogger, NestedActionsIndentByFourSpacesAndFallBack) {
    TempDir dir;
    const std::string path = dir.path + "/Tarvelo.log";
    {
        FileLogger logger(path, false);
        logger.log("first");
        {
            LogIndent a(&logger);
            logger.log("second");
            {
                LogIndent b(&logger);
                logger.stream << "third " << 42 << " " << 0.5f << " " << true << " " << 1.0f / 3.0f;
                logger.flush();
            }
        }
        logger.log("after");
        logger.flush();  // an empty buffer gives an (indented) empty line
        logger.log("two\nlines");
    }
    EXPECT_EQ("first\n    second\n        third 42 0.5 1 0.333333\nafter\n\ntwo\nlines\n", readFile(path));
}

TEST(FileLogger, AppendsOrTruncatesAndStaysMuteWithoutAFile) {
    TempDir dir;
    const std::string path = dir.path + "/Tarvelo.log";
    writeFile(path, "old\n");
    { FileLogger(path, false).log("appended"); }
    EXPECT_EQ("old\nappended\n", readFile(path));
    // Truncated at start, its lines kept in the ".1" beside it.
    { FileLogger(path, true).log("fresh"); }
    EXPECT_EQ("fresh\n", readFile(path));
    EXPECT_EQ("old\nappended\n", readFile(path + ".1"));

    FileLogger mute(dir.path + "/missing/folder/x.log", false);
    EXPECT_FALSE(mute.isOpen());
    mute.log("nothing");
    mute.stream << "still nothing";
    mute.flush();
    LogIndent indent(&mute);
    EXPECT_EQ(1u, mute.indent.load());
}

TEST(LogIndent, NeverGoesBelowZeroAndDoesNothingWithoutALogger) {
    RecordingLogger logger;
    {
        LogIndent indent(&logger);
        logger.indent = 0;  // someone else lowered it meanwhile
    }
    EXPECT_EQ(0u, logger.indent.load());
    logger.lowerIndent();
    EXPECT_EQ(0u, logger.indent.load());
    { LogIndent none(nullptr); }
}

TEST(FileLogger, LinesOfTwoThreadsStayWhole) {
    TempDir dir;
    const std::string path = dir.path + "/Tarvelo.log";
    {
        FileLogger logger(path, false);
        auto writer = [&logger](const std::string& word) {
            for (int i = 0; i < 2000; ++i) {
                logger.stream << word << " " << i << " " << word;
                logger.flush();
            }
        };
        std::thread a(writer, std::string("alpha"));
        std::thread b(writer, std::string("beta"));
        a.join();
        b.join();
    }
    std::istringstream lines(readFile(path));
    std::string line;
    int alpha = 0, beta = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, last;
        int n = -1;
        words >> first >> n >> last;
        ASSERT_EQ(first, last) << line;
        ASSERT_GE(n, 0) << line;
        (first == "alpha" ? alpha : beta)++;
    }
    EXPECT_EQ(2000, alpha);
    EXPECT_EQ(2000, beta);
}

// The log of a lock is private, whatever the umask, and one left readable by an earlier version is
// made so.
TEST(FileLogger, CreatesPrivateFilesAndMakesAnOpenOnePrivate) {
    TempDir dir;
    const mode_t saved = ::umask(0);
    const std::string fresh = dir.path + "/Tarvelo_unlock.log", old = dir.path + "/Tarvelo.log";
    writeFile(old, "old\n");
    ::chmod(old.c_str(), 0644);
    { FileLogger(fresh, false).log("line"); }
    { FileLogger(old, false).log("line"); }
    ::umask(saved);
    struct stat st;
    for (const std::string& path : {fresh, old}) {
        ASSERT_EQ(0, ::stat(path.c_str(), &st)) << path;
        EXPECT_EQ(0600u, st.st_mode & 07777) << path;
    }
    EXPECT_EQ("old\nline\n", readFile(old));
}

// What another program leaves at the log's name is never written through: a FIFO would block the
// start for as long as nobody reads it, a link would make the log overwrite its target.
TEST(FileLogger, NeitherBlocksOnAFifoNorFollowsALink) {
    TempDir dir;
    const std::string target = dir.path + "/target";
    writeFile(target, "keep");
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"fifo", [](const std::string& p) { ASSERT_EQ(0, ::mkfifo(p.c_str(), 0600)); }},
        {"link", [&](const std::string& p) { ASSERT_EQ(0, ::symlink(target.c_str(), p.c_str())); }},
        {"dangling link", [&](const std::string& p) { ASSERT_EQ(0, ::symlink((dir.path + "/none").c_str(), p.c_str())); }},
        {"folder", [](const std::string& p) { ASSERT_EQ(0, ::mkdir(p.c_str(), 0700)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path + "/" + c.name + ".log";
        c.make(path);
        for (bool truncate : {false, true}) {
            FileLogger logger(path, truncate);  // returns: a FIFO without a reader does not hold it
            EXPECT_FALSE(logger.isOpen());
            logger.log("not written");
        }
    }
    EXPECT_EQ("keep", readFile(target));
    struct stat st;
    EXPECT_NE(0, ::lstat((dir.path + "/none").c_str(), &st));
}

// The lines of the file pair "<name>.1" then "<name>", each "<word> <number>", those of one word
// in order; fails on any other line but the turn-over's note.
std::map<std::string, std::vector<int>> linesOfThePair(const std::string& path) {
    std::map<std::string, std::vector<int>> numbers;
    std::istringstream lines(readFile(path + ".1") + readFile(path));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("(The log passed ", 0) == 0) continue;
        std::istringstream words(line);
        std::string word;
        int n = -1;
        words >> word >> n;
        EXPECT_GE(n, 0) << line;
        numbers[word].push_back(n);
    }
    return numbers;
}

// Each word's lines in the pair are its last ones, none missing: the turn-overs dropped only what
// came before the oldest kept line.
void expectRecentLinesKept(const std::map<std::string, std::vector<int>>& numbers, int written) {
    for (const auto& [word, kept] : numbers) {
        SCOPED_TRACE(word);
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept.back(), written - 1);
        for (size_t i = 1; i < kept.size(); ++i) ASSERT_EQ(kept[i], kept[i - 1] + 1) << "a line lost before " << kept[i];
    }
}

// A flood of lines (a key held down on an unlock screen for hours) keeps the file within its
// limit; at the limit the lines so far go to "<name>.1", private, put in place of whatever lay at
// that name (a link is replaced, not followed), so the recent lines, at least a limit's worth, are
// always in the pair. Where the ".1" cannot be put in place (a folder there), the file keeps its
// newer half.
TEST(FileLogger, AtItsLimitKeepsTheRecentLinesInTheFilePair) {
    TempDir dir;
    const std::string target = dir.path + "/target";
    writeFile(target, "keep");
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool pairKept;
    };
    const Case cases[] = {
        {"nothing", [](const std::string&) {}, true},
        {"link", [&](const std::string& p) { ASSERT_EQ(0, ::symlink(target.c_str(), p.c_str())); }, true},
        {"fifo", [](const std::string& p) { ASSERT_EQ(0, ::mkfifo(p.c_str(), 0600)); }, true},
        {"folder", [](const std::string& p) { ASSERT_EQ(0, ::mkdir(p.c_str(), 0700)); }, false},
    };
    const long long limit = 4096;
    const int lines = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("at the .1: ") + c.name);
        const std::string path = dir.path + "/" + c.name + ".log";
        c.make(path + ".1");
        const mode_t saved = ::umask(0);
        {
            FileLogger logger(path, false, limit);
            for (int i = 0; i < lines; ++i) {
                logger.stream << "line " << i << " " << std::string(90, 'k');
                logger.flush();
                struct stat st;
                ASSERT_EQ(0, ::stat(path.c_str(), &st));
                ASSERT_LE(st.st_size, limit) << "after line " << i;
            }
        }
        ::umask(saved);
        const std::string text = readFile(path);
        const auto kept = linesOfThePair(path);
        expectRecentLinesKept(kept, lines);
        struct stat st;
        if (c.pairKept) {
            EXPECT_NE(text.find("(The log passed 4096 bytes: its earlier lines are in " + std::string(c.name) +
                                ".log.1)"),
                      std::string::npos)
                << text;
            ASSERT_EQ(0, ::lstat((path + ".1").c_str(), &st));
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(0600u, st.st_mode & 07777);
            EXPECT_GE(kept.at("line").size() * 100, size_t(limit) - 100) << "a limit's worth of recent lines";
        } else {
            EXPECT_NE(text.find("(The log passed 4096 bytes: " + std::string(c.name) +
                                ".log.1 cannot be written (Is a directory), only its newer half is kept)"),
                      std::string::npos)
                << text;
            EXPECT_GE(kept.at("line").size() * 100, size_t(limit) / 2 - 100) << "the newer half";
        }
    }
    EXPECT_EQ("keep", readFile(target));
    // Unbounded without a limit, as the tray's log was before.
    const std::string line(100, 'k');
    FileLogger unbounded(dir.path + "/plain.log", false);
    for (int i = 0; i < 100; ++i) unbounded.log(line);
    EXPECT_EQ(101u * 100u, readFile(dir.path + "/plain.log").size());
}

// The tray and its lock keeper append to one log, each through a logger of its own: at the limit
// neither loses a line to the other's turn-over, nor writes into a file the other moved away.
TEST(FileLogger, TwoLoggersOnOneFileAtTheLimitLoseNoLine) {
    TempDir dir;
    const std::string path = dir.path + "/Tarvelo.log";
    const long long limit = 64 * 1024;
    const int lines = 4000;
    {
        FileLogger tray(path, false, limit), keeper(path, false, limit);
        // In step, so that each writes while the other turns the file over.
        std::atomic<int> written[2] = {0, 0};
        auto writer = [&](int self, FileLogger& logger, const std::string& word) {
            for (int i = 0; i < lines; ++i) {
                while (written[1 - self].load() < i - 2) std::this_thread::yield();
                logger.stream << word << " " << i << " " << std::string(40, 'x');
                logger.flush();
                written[self] = i + 1;
            }
        };
        std::thread a(writer, 0, std::ref(tray), std::string("tray"));
        std::thread b(writer, 1, std::ref(keeper), std::string("keeper"));
        a.join();
        b.join();
    }
    const auto kept = linesOfThePair(path);
    ASSERT_EQ(kept.size(), 2u);
    expectRecentLinesKept(kept, lines);
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_LE(st.st_size, limit);
}
