#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <thread>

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
    { FileLogger(path, true).log("fresh"); }
    EXPECT_EQ("fresh\n", readFile(path));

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

// A flood of lines (a key held down on an unlock screen for hours) keeps the file within its
// limit, and the newest lines are always there.
TEST(FileLogger, StaysWithinItsSizeLimitWhileItWrites) {
    TempDir dir;
    const std::string path = dir.path + "/Tarvelo_unlock.log";
    const long long limit = 4096;
    const std::string line(100, 'k');
    {
        FileLogger logger(path, false, limit);
        for (int i = 0; i < 5000; ++i) {
            logger.stream << line << " " << i;
            logger.flush();
            struct stat st;
            ASSERT_EQ(0, ::stat(path.c_str(), &st));
            ASSERT_LE(st.st_size, limit) << "after line " << i;
        }
    }
    const std::string text = readFile(path);
    EXPECT_NE(text.find(line + " 4999\n"), std::string::npos);
    EXPECT_NE(text.find("(The log passed 4096 bytes and was emptied)"), std::string::npos);
    // Unbounded without a limit, as the tray's log was before.
    FileLogger unbounded(dir.path + "/plain.log", false);
    for (int i = 0; i < 100; ++i) unbounded.log(line);
    EXPECT_EQ(101u * 100u, readFile(dir.path + "/plain.log").size());
}
