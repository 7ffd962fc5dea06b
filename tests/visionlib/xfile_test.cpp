/*
 * Tests the vision library's file layer: the tagged record format written by taggedWrite and
 * checked by taggedRead, big-endian files, fatal or null results when opening fails, the refusal
 * of FIFOs, folders and written-through links, gzip reading through zlib, the inflation limit of
 * readableBytes, and MemoryXFile's buffers, seeking, printf, scanf and gets. Disk tests derive
 * from the TempDir fixture, which gives each test a fresh folder and helpers to move raw bytes in
 * and out. Memory tests build a MemoryXFile directly and read it back whole with memoryBytes. The
 * byte-order test sets a process-wide order and restores native order before its checks.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fatal.h"
#include "visionlib/ByteOrder.h"
#include "visionlib/DiskXFile.h"
#include "visionlib/MemoryXFile.h"
#include "visionlib/Message.h"
#include "gzip_files.h"
#include "read_file.h"

using testutil::readFile;

using namespace vision;

namespace {

// A fresh folder per test, removed afterwards.
class TempDir : public ::testing::Test {
protected:
    // The folder made by mkdtemp in SetUp; every path() name lives under it and TearDown removes
    // it.
    std::string dir;
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the template must be a writable array rather
        // than a string literal.
        char tmpl[] = "/tmp/visionlib_xfile_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // The folder is removed with everything in it; a failing rm fails the test in TearDown.
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // The whole file as unsigned bytes, so a layout can be compared with an expected byte vector.
    static std::vector<unsigned char> bytes(const std::string& p) {
        const std::string b = readFile(p);
        return std::vector<unsigned char>(b.begin(), b.end());
    }
    static void writeBytes(const std::string& p, const std::vector<unsigned char>& b) {
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
    }
};

// Sized from f.size and read after a rewind, so it returns every byte written, whatever the
// current position; the position ends at the end.
std::vector<unsigned char> memoryBytes(MemoryXFile& f) {
    std::vector<unsigned char> out((size_t)f.size);
    f.rewind();
    f.read(out.data(), 1, f.size);
    return out;
}

TEST(TaggedRecord, LayoutAndRoundTrip) {
    MemoryXFile f;
    const real values[3] = {1.0f, -2.5f, 3.25f};
    f.taggedWrite(values, 4, 3, "FRAME");
    std::vector<unsigned char> b = memoryBytes(f);
    // The tag's length (4 bytes), the tag's 5 characters with no terminator, the element size, the
    // count, then 3 × 4 data bytes: 29 bytes. The header bytes are as laid out on a little-endian
    // host.
    ASSERT_EQ(b.size(), 4u + 5u + 4u + 4u + 12u);
    const unsigned char header[] = {5, 0, 0, 0, 'F', 'R', 'A', 'M', 'E', 4, 0, 0, 0, 3, 0, 0, 0};
    EXPECT_EQ(0, memcmp(b.data(), header, sizeof header));
    // Data starts at 4 + 5 + 4 + 4 = 17.
    EXPECT_EQ(0, memcmp(b.data() + 17, values, 12));

    real back[3] = {0, 0, 0};
    f.rewind();
    f.taggedRead(back, 4, 3, "FRAME");
    EXPECT_EQ(0, memcmp(back, values, sizeof back));
}

TEST_F(TempDir, BigEndianFilesReverseEveryElementAndLeaveTheCallerBuffer) {
    // From here each 4-byte element is stored most significant byte first. The expected 21 bytes
    // are the plain 1, then the tag length 1, 'N', element size 4, count 1 and the value 1.
    useBigEndianFiles();
    int32_t one = 1;
    {
        DiskXFile f(path("be.bin").c_str(), "w");
        f.write(&one, 4, 1);
        f.taggedWrite(&one, 4, 1, "N");
    }
    // Writing swaps a copy: the caller's variable still holds 1.
    EXPECT_EQ(one, 1);
    std::vector<unsigned char> b = bytes(path("be.bin"));
    const std::vector<unsigned char> expect = {0, 0, 0, 1, 0, 0, 0, 1, 'N', 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(b, expect);
    int32_t first = 0, second = 0;
    {
        DiskXFile f(path("be.bin").c_str(), "r");
        f.read(&first, 4, 1);
        f.taggedRead(&second, 4, 1, "N");
    }
    // Restored before any check, so the setting does not reach later tests.
    useNativeByteOrder();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST_F(TempDir, TaggedReaderRefusesEveryMismatchAndTruncation) {
    const real data[4] = {1, 2, 3, 4};
    {
        DiskXFile f(path("good.bin").c_str(), "w");
        f.taggedWrite(data, 4, 4, "FRAME");
    }
    std::vector<unsigned char> good = bytes(path("good.bin"));
    // One byte short of the data; 10 bytes end inside the element size (4 + 5 + 1); 2 bytes end
    // inside the tag's length.
    writeBytes(path("cut_data.bin"), std::vector<unsigned char>(good.begin(), good.end() - 1));
    writeBytes(path("cut_header.bin"), std::vector<unsigned char>(good.begin(), good.begin() + 10));
    writeBytes(path("cut_length.bin"), std::vector<unsigned char>(good.begin(), good.begin() + 2));

    // "FRAMX" has the stored length but other letters, so it is "not found"; "PARAMS" is 6 long
    // against 5, so its tag cannot even be read. Element size and count are each compared: 8 × 2
    // is the same 16 bytes as 4 × 4, yet still a corrupted size.
    struct Case {
        const char* file;
        const char* tag;
        int element_size;
        int count;
        const char* text;
    } cases[] = {
        {"good.bin", "FRAMX", 4, 4, "XFile: tag <FRAMX> not found!"},
        {"good.bin", "PARAMS", 4, 4, "XFile: sorry, the tag <PARAMS> cannot be read!"},
        {"good.bin", "FRAME", 4, 5, "XFile: tag <FRAME> has a corrupted size!"},
        {"good.bin", "FRAME", 8, 2, "XFile: tag <FRAME> has a corrupted size!"},
        {"cut_data.bin", "FRAME", 4, 4, "XFile: tag <FRAME> has a corrupted size!"},
        {"cut_header.bin", "FRAME", 4, 4, "XFile: sorry, the tag <FRAME> cannot be read!"},
        {"cut_length.bin", "FRAME", 4, 4, "XFile: sorry, the tag <FRAME> cannot be read!"},
    };
    // EXPECT_FATAL runs the block and expects it to stop with exactly this message.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.tag);
        std::string p = path(c.file);
        EXPECT_FATAL(
            {
                real buffer[8];
                DiskXFile f(p.c_str(), "r");
                f.taggedRead(buffer, c.element_size, c.count, c.tag);
            },
            c.text);
    }
    // The same check through a recoverable scope: a truncated model is refused, not half-loaded.
    std::string text;
    // runRecoverable returns false and hands back the message instead of ending the program.
    EXPECT_FALSE(runRecoverable(
        [&] {
            real buffer[4];
            DiskXFile f(path("cut_data.bin").c_str(), "r");
            f.taggedRead(buffer, 4, 4, "FRAME");
        },
        &text));
    EXPECT_EQ(text, "XFile: tag <FRAME> has a corrupted size!");
}

TEST_F(TempDir, OpeningFailuresFatalForTheLibraryNullForPrograms) {
    std::string missing = path("missing.bin");
    // tryOpen gives null for a missing file, plain or gzip; the constructor is fatal instead, with
    // a different message on the gzip path.
    EXPECT_EQ(DiskXFile::tryOpen(missing.c_str(), "r"), nullptr);
    EXPECT_EQ(DiskXFile::tryOpen(path("missing.gz").c_str(), "r"), nullptr);
    EXPECT_FATAL(DiskXFile f(missing.c_str(), "r"), "DiskXFile: cannot open <" + missing + "> in mode <r>. Sorry.");
    std::string gz = path("missing.gz");
    EXPECT_FATAL(DiskXFile f(gz.c_str(), "r"), "DiskXFile: cannot open the file <" + gz + "> for reading");

    // With an allocator passed, the file belongs to the owner's allocator; the test deletes
    // nothing and leaves f to the owner.
    Object owner;
    DiskXFile* f = DiskXFile::tryOpen(path("made.txt").c_str(), "w", owner.allocator);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(owner.allocator->owns(f), nullptr);
    f->printf("%d\n", 42);
}

TEST_F(TempDir, OnlyRegularFilesAreRead) {
    // Opening a FIFO without a writer used to wait for ever; a folder opened and read nothing.
    const std::string fifo = path("fifo"), folder = path("folder"), plain = path("plain.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    writeBytes(plain, {'4', '2'});
    for (const std::string& p : {fifo, folder}) {
        SCOPED_TRACE(p);
        bool irregular = false;
        // For a FIFO or a folder, openRegularFile returns null and sets the flag; for a missing
        // file it returns null with the flag cleared.
        EXPECT_EQ(openRegularFile(p.c_str(), "rb", &irregular), nullptr);
        EXPECT_TRUE(irregular);
        EXPECT_EQ(DiskXFile::tryOpen(p.c_str(), "r"), nullptr);
        EXPECT_FATAL(DiskXFile f(p.c_str(), "r"), "DiskXFile: <" + p + "> is not a regular file, it is not read");
    }
    // Nor written: without a reader the open used to wait for one, and with one the bytes went to it.
    for (bool withReader : {false, true}) {
        SCOPED_TRACE(withReader ? "a FIFO with a reader" : "a FIFO without a reader");
        // O_NONBLOCK lets the read end open without waiting for a writer, so the write-side
        // refusal is tested with a reader present.
        const int reader = withReader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        bool irregular = false;
        EXPECT_EQ(openRegularFile(fifo.c_str(), "wb", &irregular), nullptr);
        EXPECT_TRUE(irregular);
        EXPECT_FATAL(DiskXFile f(fifo.c_str(), "w"), "DiskXFile: <" + fifo + "> is not a regular file, it is not written");
        if (reader >= 0) ::close(reader);
    }
    // Nor written through a link: its target would be overwritten. Read through one, it is the file.
    const std::string link = path("link");
    ASSERT_EQ(symlink(plain.c_str(), link.c_str()), 0);
    // Every writing mode refuses the link and sets the flag, while mode "r" below reads the target
    // through it.
    for (const char* mode : {"w", "a", "r+"}) {
        SCOPED_TRACE(mode);
        bool linked = false;
        EXPECT_EQ(openRegularFile(link.c_str(), mode, &linked), nullptr);
        EXPECT_TRUE(linked);
    }
    EXPECT_FATAL(DiskXFile f(link.c_str(), "w"), "DiskXFile: <" + link + "> is not a regular file, it is not written");
    {
        DiskXFile viaLink(link.c_str(), "r");
        int value = 0;
        EXPECT_EQ(viaLink.scanf("%d", &value), 1);
        EXPECT_EQ(value, 42);
    }
    bool irregular = true;
    EXPECT_EQ(openRegularFile(path("missing").c_str(), "r", &irregular), nullptr);
    EXPECT_FALSE(irregular) << "a missing file is not a special one";
    // A regular file reads as before, blocking reads and all.
    DiskXFile f(plain.c_str(), "r");
    int value = 0;
    EXPECT_EQ(f.scanf("%d", &value), 1);
    EXPECT_EQ(value, 42);
}

TEST_F(TempDir, GzipFilesAreReadThroughZlibAndNoProgramOnThePath) {
    // More than one stdio buffer and one zlib window, so the stream refills.
    std::string text = "0.5 1.5\nsecond line\n";
    // 20000 numbers, a line feed after every ninth (i % 9 == 0), e.g. i = 1 gives 7919; enough
    // text to span several buffers.
    for (int i = 0; i < 20000; ++i) text += std::to_string(i * 7919 % 100003) + (i % 9 ? " " : "\n");
    std::string plain = path("plain.txt");
    std::ofstream(plain, std::ios::binary) << text;
    // gzip -n replaces plain.txt with plain.txt.gz.
    ASSERT_EQ(std::system(("gzip -n '" + plain + "'").c_str()), 0);
    // A name with a space, a quote and a command substitution: if it reached a shell, "pwned"
    // would be created.
    std::string tricky = path("a b'c $(touch pwned).gz");
    ASSERT_EQ(rename((plain + ".gz").c_str(), tricky.c_str()), 0);
    // A "zcat" first on the search path would leave its mark.
    ASSERT_EQ(mkdir(path("bin").c_str(), 0700), 0);
    // Any run of this zcat leaves the "ran" file; PATH then holds only this folder until it is
    // restored below.
    std::ofstream(path("bin/zcat")) << "#!/bin/sh\ntouch '" << path("ran") << "'\n";
    ASSERT_EQ(chmod(path("bin/zcat").c_str(), 0700), 0);
    const std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", path("bin").c_str(), 1);

    {
        DiskXFile f(tricky.c_str(), "r");
        // A decompressed stream reports is_pipe, though it is read through zlib.
        EXPECT_TRUE(f.is_pipe);
        float a = 0, b = 0;
        EXPECT_EQ(f.scanf("%g", &a), 1);
        EXPECT_EQ(f.scanf("%g", &b), 1);
        char line[64];
        // The first gets returns only what follows "1.5": its line feed.
        ASSERT_NE(f.gets(line, sizeof line), nullptr);  // rest of the first line
        ASSERT_NE(f.gets(line, sizeof line), nullptr);
        EXPECT_STREQ(line, "second line\n");
        EXPECT_FLOAT_EQ(a, 0.5f);
        EXPECT_FLOAT_EQ(b, 1.5f);
        // The same bytes as the file that was compressed, to the end.
        f.rewind();
        std::string back(text.size() + 10, '\0');
        EXPECT_EQ(f.read(&back[0], 1, static_cast<int>(back.size())), static_cast<int>(text.size()));
        back.resize(text.size());
        EXPECT_TRUE(back == text);
        EXPECT_NE(f.eof(), 0);
    }
    // What is not gzip data reads as nothing, as zcat gave nothing for it.
    std::ofstream(path("plain.gz"), std::ios::binary) << "not compressed";
    {
        DiskXFile f(path("plain.gz").c_str(), "r");
        char c;
        EXPECT_EQ(f.read(&c, 1, 1), 0);
    }
    setenv("PATH", savedPath.c_str(), 1);
    struct stat st;
    EXPECT_NE(stat(path("ran").c_str(), &st), 0) << "a program on the search path was run";
    EXPECT_NE(stat(path("pwned").c_str(), &st), 0) << "the path reached a shell";

    // Only mode "r" decompresses: "rb" reads the compressed bytes themselves.
    DiskXFile raw(tricky.c_str(), "rb");
    EXPECT_FALSE(raw.is_pipe);
    unsigned char magic[2] = {0, 0};
    EXPECT_EQ(raw.read(magic, 1, 2), 2);
    EXPECT_EQ(magic[0], 0x1f);
    EXPECT_EQ(magic[1], 0x8b);
}

TEST_F(TempDir, ReadableBytesCountWhatACompressedFileInflatesToAndStopAfterTheLimit) {
    // A GiB from about a MB of gzip: measured, it is inflated no further than the limit and a byte.
    testutil::writeGzip(path("bomb.gz"), "", std::string(1 << 20, '\0'), 1024);
    testutil::writeGzip(path("small.gz"), "twelve bytes");
    writeBytes(path("plain.bin"), std::vector<unsigned char>(10, 7));
    std::ofstream(path("plain.gz"), std::ios::binary) << "not compressed";
    ASSERT_EQ(mkfifo(path("fifo.gz").c_str(), 0600), 0);
    // 32 MiB, far below the GiB the bomb inflates to.
    const long long limit = 32 << 20;
    // A compressed file counts its inflated bytes until the count passes the limit, then returns
    // limit + 1: "small.gz" within 11 gives 12, within 4 gives 5. A plain file gives its size; a
    // missing file or FIFO gives -1.
    const struct Case {
        const char* name;
        long long limit, bytes;
    } cases[] = {
        {"plain.bin", 2, 10},  // not compressed: its size, whatever the limit
        {"small.gz", 100, 12},
        {"small.gz", 12, 12},
        {"small.gz", 11, 12},
        {"small.gz", 4, 5},
        {"bomb.gz", limit, limit + 1},
        {"plain.gz", 100, 0},  // not gzip data: it reads as nothing
        {"missing.gz", 100, -1},
        {"missing.bin", 100, -1},
        {"fifo.gz", 100, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(c.limit));
        long long bytes = 0;
        // The peak memory growth during the call stays under 16 MiB, so nothing near the inflated
        // size is held; a negative result means it could not be measured.
        const long grewMiB = testutil::peakGrowthMiB([&] { bytes = readableBytes(path(c.name).c_str(), c.limit); });
        EXPECT_EQ(bytes, c.bytes);
        ASSERT_GE(grewMiB, 0) << "the peak memory cannot be measured";
        EXPECT_LT(grewMiB, 16);
    }
}

TEST(MemoryXFile, BuffersGrowByTheBufferSizeWithoutMovingData) {
    std::vector<char> big(70000, 'a');
    MemoryXFile one;
    EXPECT_EQ(one.write(big.data(), 1, 70000), 70000);
    // One write larger than the buffer makes a single node of the write's own size.
    ASSERT_EQ(one.memory->n_nodes, 1);
    EXPECT_EQ(one.memory->nodes[0]->size, 70000);

    MemoryXFile two;
    two.write(big.data(), 1, 40000);
    two.write(big.data(), 1, 40000);
    ASSERT_EQ(two.memory->n_nodes, 2);
    // Two 40000-byte writes fill two default-sized nodes; buffer_size is their total, 2 × 65536 =
    // 131072, while size counts the 80000 bytes written.
    EXPECT_EQ(two.memory->nodes[0]->size, 65536);
    EXPECT_EQ(two.memory->nodes[1]->size, 65536);
    EXPECT_EQ(two.size, 80000);
    EXPECT_EQ(two.buffer_size, 131072);

    // Reading back across the buffer boundary.
    std::vector<int32_t> ints(30000);
    for (int i = 0; i < 30000; i++) ints[i] = i * 7;
    MemoryXFile f;
    // With 1000-byte buffers, each 4000-byte write and the single 120000-byte read cross many node
    // boundaries.
    f.setIntOption("buffer size", 1000);
    for (int i = 0; i < 30000; i += 1000) f.write(&ints[i], 4, 1000);
    EXPECT_EQ(f.size, 120000);
    std::vector<int32_t> back(30000);
    f.rewind();
    EXPECT_EQ(f.read(back.data(), 4, 30000), 30000);
    EXPECT_EQ(back, ints);
    EXPECT_EQ(f.read(back.data(), 4, 1), 0);
    EXPECT_TRUE(f.eof());
}

TEST(MemoryXFile, SeekTellAndOverwrite) {
    MemoryXFile f;
    f.write("abcdef", 1, 6);
    // Origin 0 counts from the start, 1 from the position, 2 back from the end: seek(1, 2) on 6
    // bytes gives 5. Out-of-range targets return -1 and keep the position; the unknown origin 9
    // returns 0 and goes to the start.
    EXPECT_EQ(f.seek(2, 0), 0);
    f.write("XY", 1, 2);
    EXPECT_EQ(f.tell(), 4);
    EXPECT_EQ(f.size, 6);
    EXPECT_EQ(f.seek(1, 2), 0);
    EXPECT_EQ(f.tell(), 5);
    EXPECT_EQ(f.seek(-1, 1), 0);
    EXPECT_EQ(f.tell(), 4);
    EXPECT_EQ(f.seek(7, 0), -1);
    EXPECT_EQ(f.seek(-1, 0), -1);
    EXPECT_EQ(f.tell(), 4);
    EXPECT_EQ(f.seek(3, 9), 0);
    EXPECT_EQ(f.tell(), 0);
    char out[7] = {};
    // Asking for 10 of 6 bytes returns the 6 and sets the end flag.
    EXPECT_EQ(f.read(out, 1, 10), 6);  // short: what there was, and the end flag
    EXPECT_TRUE(f.eof());
    EXPECT_STREQ(out, "abXYef");
}

TEST(MemoryXFile, PrintfScanfRoundTrip) {
    MemoryXFile f;
    for (int i = 0; i < 5000; i++) f.printf("%g\n", i * 0.25);
    f.rewind();
    float v = -1;
    int read = 0;
    while (f.scanf("%g", &v) == 1) {
        EXPECT_FLOAT_EQ(v, read * 0.25f);
        read++;
    }
    EXPECT_EQ(read, 5000);
    EXPECT_TRUE(f.eof());

    MemoryXFile g;
    g.printf("0.5\n0.75\n");
    g.rewind();
    EXPECT_EQ(g.scanf("%g", &v), 1);
    EXPECT_FLOAT_EQ(v, 0.5f);
    // "0.5" is three bytes, so the next scan begins at the line feed.
    EXPECT_EQ(g.tell(), 3) << "stops before the line feed";
    EXPECT_EQ(g.scanf("%g", &v), 1);
    EXPECT_FLOAT_EQ(v, 0.75f);
}

TEST(MemoryXFile, UnmatchedScanActsAsEndOfInput) {
    MemoryXFile f;
    f.printf("12 word 13\n");
    f.rewind();
    int n = 0;
    EXPECT_EQ(f.scanf("%d", &n), 1);
    EXPECT_EQ(n, 12);
    // A scan that matches nothing returns 0, moves the position to the end and sets the end flag,
    // so a loop over scanf stops there.
    EXPECT_EQ(f.scanf("%d", &n), 0);
    EXPECT_EQ(f.tell(), f.size);
    EXPECT_TRUE(f.eof());
    EXPECT_EQ(f.scanf("%d", &n), 0);

    // A format longer than the format buffer still works.
    MemoryXFile small(4);
    small.printf("value=8");
    small.rewind();
    EXPECT_EQ(small.scanf("value=%d", &n), 1);
    EXPECT_EQ(n, 8);
}

TEST(MemoryXFile, PrintfLongerThanItsBufferKeepsEverything) {
    MemoryXFile f;
    std::string text(25000, 'z');
    // The return value counts every byte written: 25000 plus the two brackets.
    EXPECT_EQ(f.printf("<%s>", text.c_str()), 25002);
    EXPECT_EQ(f.size, 25002);
    std::vector<unsigned char> b = memoryBytes(f);
    EXPECT_EQ(b.front(), '<');
    EXPECT_EQ(b.back(), '>');
}

TEST(MemoryXFile, GetsLines) {
    MemoryXFile f;
    f.printf("first\nsecond line\nlast");
    f.rewind();
    char buf[8];
    ASSERT_NE(f.gets(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "first\n");
    EXPECT_FALSE(f.eof());
    ASSERT_NE(f.gets(buf, sizeof buf), nullptr);
    // With an 8-byte buffer, at most 7 characters come back: "second line\n" arrives as "second "
    // and then "line\n".
    EXPECT_STREQ(buf, "second ");  // cut at size - 1
    ASSERT_NE(f.gets(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "line\n");
    ASSERT_NE(f.gets(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "last");
    EXPECT_TRUE(f.eof());
    EXPECT_EQ(f.gets(buf, sizeof buf), nullptr);
}

TEST(MemoryXFile, ReadsCallerBuffers) {
    char text[] = "3 4";
    // The file reads the caller's 3 bytes, without the terminator, and leaves them unchanged.
    MemoryXFile f(text, 3);
    int a = 0, b = 0;
    EXPECT_EQ(f.scanf("%d", &a), 1);
    EXPECT_EQ(f.scanf("%d", &b), 1);
    EXPECT_EQ(a + b, 7);
    EXPECT_STREQ(text, "3 4");
}

}  // namespace
