#include <atomic>
#include <fstream>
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

// A log from elsewhere (an older version's, another program's) of any size, turned over at the
// tray's start or at the keeper's first line past the limit: only its newest whole lines within the
// limit are kept, in the ".1", or in the file itself where the ".1" cannot be written, and the log
// says what was left out. Nothing the size of the old file is read, copied or left on disk.
TEST(FileLogger, ALogFromElsewhereOfAnySizeKeepsOnlyItsNewestLines) {
    TempDir dir;
    const long long limit = 64 * 1024;
    const off_t size = off_t(64) << 20;
    const int tail = 2000;  // lines at the file's end, about twice the limit
    struct Case {
        const char* what;
        bool atStart;   // the tray's start; else the keeper's first line
        bool folderAt1; // a folder at "<name>.1"
    };
    const Case cases[] = {
        {"at the start", true, false},
        {"at the first line", false, false},
        {"at the start, a folder at the .1", true, true},
        {"at the first line, a folder at the .1", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path + "/" + std::to_string(&c - cases) + ".log";
        {
            // Sparse: 64 MiB of holes after a first line, then the newest lines.
            std::string lines;
            for (int i = 0; i < tail; ++i) lines += "old " + std::to_string(i) + " " + std::string(60, 'o') + "\n";
            writeFile(path, "oldest line\n");
            ASSERT_EQ(0, ::truncate(path.c_str(), size - off_t(lines.size())));
            std::ofstream(path, std::ios::app | std::ios::binary) << lines;
        }
        if (c.folderAt1) {
            ASSERT_EQ(0, ::mkdir((path + ".1").c_str(), 0700));
            writeFile(path + ".1/notes", "the user's");
        }
        {
            FileLogger logger(path, c.atStart, limit);
            logger.log("new line");
        }
        const std::string text = readFile(path);
        const std::string older = c.folderAt1 ? readFile(path + ".1/notes") : readFile(path + ".1");
        const std::string pair = (c.folderAt1 ? "" : older) + text;
        EXPECT_EQ(pair.find("oldest line"), std::string::npos);
        EXPECT_EQ(pair.find('\0'), std::string::npos) << "none of the holes";
        EXPECT_NE(pair.find("old " + std::to_string(tail - 1) + " "), std::string::npos) << "the newest line";
        // Whole lines, in order, the newest ones up to the limit's worth (half of it in the file).
        const size_t start = pair.find("old "), end = pair.find('\n', pair.rfind("old ")) + 1;
        ASSERT_NE(start, std::string::npos);
        EXPECT_TRUE(start == 0 || pair[start - 1] == '\n');
        const long long kept = (long long)(end - start), most = c.folderAt1 ? limit / 2 : limit;
        EXPECT_LE(kept, most);
        EXPECT_GT(kept, most - 100);
        std::istringstream lines(pair.substr(start, end - start));
        int expected = -1;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string word;
            int n = -1;
            words >> word >> n;
            if (expected >= 0) {
                ASSERT_EQ(n, expected) << line;
            }
            expected = n + 1;
        }
        EXPECT_EQ(expected, tail);
        EXPECT_NE(text.find("new line\n"), std::string::npos);
        if (c.folderAt1) {
            EXPECT_EQ(older, "the user's") << "the folder stays as it was";
            EXPECT_NE(text.find(": " + std::to_string(&c - cases) + ".log.1 cannot be written (Is a directory), only its "
                                "last "),
                      std::string::npos)
                << text.substr(text.size() - 300);
        } else {
            EXPECT_NE(text.find(" bytes are in " + std::to_string(&c - cases) + ".log.1, the "), std::string::npos)
                << text;
            EXPECT_NE(text.find(" bytes before them are left out)"), std::string::npos) << text;
        }
        for (const std::string& name : {path, path + ".1"}) {
            struct stat st;
            ASSERT_EQ(0, ::stat(name.c_str(), &st));
            if (S_ISDIR(st.st_mode)) continue;
            EXPECT_LE(st.st_size, limit + 200) << name;
            EXPECT_LE(st.st_blocks * 512, 2 * limit + 16384) << name << ": nothing of the holes is written";
            EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
        }
    }
}
