// Named mutexes, files, processes, the account name, the password check and the registry store.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <pwd.h>
#include <shadow.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/kernel.h"
#include "ends_on_its_own.h"
#include "lock_holder.h"
#include "read_file.h"

using testutil::endsOnItsOwn;
using testutil::readFile;

namespace {

// Makes a fresh folder under /tmp with mkdtemp, which fills in the six X's and creates the folder
// with mode 0700.
std::string tempDir() {
    char tmpl[] = "/tmp/tarvelo-kernel-XXXXXX";
    return mkdtemp(tmpl);
}

TEST(NamedMutex, SecondCreationReportsExistingUntilLastHandleCloses) {
    // The process id in the name keeps concurrent runs of this test from meeting each other's
    // mutex.
    std::string name = "Global\\TarveloTest_" + std::to_string(getpid());
    HANDLE first = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(first, nullptr);
    // A new name reports ERROR_SUCCESS; creating the same name again gives a handle too, but with
    // ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    HANDLE second = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(ReleaseMutex(second)) << "a handle to an existing mutex is not its owner";
    EXPECT_TRUE(ReleaseMutex(first));
    EXPECT_TRUE(CloseHandle(second));

    // Another process sees the name too.
    pid_t child = fork();
    // The child only asks whether the name exists and leaves with _exit, so none of the parent's
    // test state is torn down in it; 0 means it saw the first handle's mutex.
    if (child == 0) {
        HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
        _exit(h && GetLastError() == ERROR_ALREADY_EXISTS ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_TRUE(CloseHandle(first));
    // first was the last handle, so the name is gone and this creation is new again.
    HANDLE again = CreateMutexA(nullptr, TRUE, name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "the name goes with its last handle";
    CloseHandle(again);
    // A handle closed once is no longer valid: the second close fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(again));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Another account cannot hold this account's names (it has names of its own), and a holder that is
// killed leaves nothing behind.
TEST(NamedMutex, NamesBelongToTheAccountAndGoWithAKilledHolder) {
    const std::string name = "Global\\TarveloTest_Owner_" + std::to_string(getpid());
    // The holder writes to the pipe only after its CreateMutexA, so the parent tries the name only
    // once it is held; without this wait the parent could create first and the check would test
    // nothing.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    auto holder = [&](bool otherAccount) {
        pid_t child = fork();
        if (child == 0) {
            if (otherAccount && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
            HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
            char c = h && GetLastError() == ERROR_SUCCESS ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            // pause keeps the name held until stop's SIGKILL.
            pause();
            _exit(0);
        }
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y') << "the holder got the name";
        return child;
    };
    // SIGKILL gives the holder no chance to clean up, so the next creation shows what the platform
    // keeps after a killed holder; waitpid reaps it before that creation.
    auto stop = [](pid_t child) {
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
    };

    pid_t same = holder(false);
    HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(h);
    stop(same);
    h = CreateMutexA(nullptr, TRUE, name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a killed holder leaves no name";
    CloseHandle(h);

    // Switching to account 65534 needs root, so this half runs only as root.
    if (geteuid() == 0) {
        pid_t other = holder(true);
        h = CreateMutexA(nullptr, TRUE, name.c_str());
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "another account's mutex of the same name is not ours";
        CloseHandle(h);
        stop(other);
    }
    // Both pipe ends close only after every holder has written; the rm below clears the /tmp names
    // folder of account 65534.
    close(ready[0]);
    close(ready[1]);
    (void)std::system("rm -rf /tmp/tarvelo-mutex-65534");
}

// The names' folder must be the account's own and closed to others; one that is not is passed over.
TEST(NamedMutex, FolderOpenToOthersIsNotUsed) {
    // The runtime folder variable is saved and put back below, so later tests see the environment
    // they started with.
    const char* saved = getenv("XDG_RUNTIME_DIR");
    const std::string keep = saved ? saved : "";
    const std::string name = "TarveloTest_Folder_" + std::to_string(getpid());
    // Each pass makes a new folder with the given mode: at 0700 the mutex's file is made in it, at
    // 0777 it is passed over.
    for (mode_t mode : {0700, 0777}) {
        std::string run = tempDir();
        chmod(run.c_str(), mode);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
        ASSERT_NE(h, nullptr);
        struct stat st;
        // The name has no "Global\\" prefix, so its file is looked for as "Local." plus the name
        // in the tarvelo-mutex folder.
        bool inRun = stat((run + "/tarvelo-mutex/Local." + name).c_str(), &st) == 0;
        EXPECT_EQ(inRun, mode == 0700) << std::oct << mode;
        if (inRun) {
            // The mutex file itself is readable and writable by its owner only.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        CloseHandle(h);
        (void)std::system(("rm -rf '" + run + "'").c_str());
    }
    if (saved) {
        setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
}

// Under /tmp another account can make the names folder first. For an account without a runtime
// folder or a home (a uid of no passwd entry here), whatever is planted there is passed over for the
// next numbered name, every process of the account agrees on the one in use (also after the planted
// one is gone), and when every name is another's a named mutex fails with an error that is not
// ERROR_ALREADY_EXISTS, which callers read as "held by another instance".
TEST(NamedMutex, AFolderPlantedByAnotherOwnerIsPassedOver) {
    // Giving a folder to another owner with chown needs root.
    if (geteuid() != 0) GTEST_SKIP() << "planting a folder of another owner needs root";
    // A free pair: uid for the account, uid + 1 for the other owner, stepping by 2 until neither
    // has a passwd entry; pid 12345 starts at 40000 + 12345 % 20000 = 52345.
    uid_t uid = 40000 + uid_t(getpid() % 20000);
    while (getpwuid(uid) || getpwuid(uid + 1)) uid += 2;
    const uid_t other = uid + 1;
    // The first name the account tries; the expected results show later ones ending in "-1", "-3"
    // and so on.
    const std::string first = "/tmp/tarvelo-mutex-" + std::to_string(uid);
    const std::string name = "Global\\TarveloTest_Planted";
    // Removes the first name and every numbered one, between cases and at the end.
    auto clean = [&] { (void)std::system(("rm -rf '" + first + "' '" + first + "'-*").c_str()); };
    auto plant = [&](const std::string& path, uid_t owner, mode_t mode) {
        // mkdir's mode is cut by the umask, so chmod sets it again after chown, making a planted
        // 0777 really 0777.
        ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
        ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    };
    // What a process of the account finds: its folder, and the name's state ("new", "held",
    // "failed"). With hold, it keeps the name until killed.
    auto probe = [&](bool hold, pid_t* holder = nullptr) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(out[0]);
            // From here on the child is the account itself, with no runtime folder, so the
            // platform must choose among the /tmp names.
            if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
            unsetenv("XDG_RUNTIME_DIR");
            HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
            const DWORD error = GetLastError();
            // privateRuntimeFolder gives an empty text when no folder is found, hence the leading
            // blank of " failed"; "broken", a null handle reported as ERROR_ALREADY_EXISTS, is
            // expected by no case.
            const std::string said = tarvelo_platform::privateRuntimeFolder() + " " +
                                     (!h ? (error == ERROR_ALREADY_EXISTS ? "broken" : "failed")
                                         : error == ERROR_ALREADY_EXISTS ? "held" : "new");
            (void)!write(out[1], said.data(), said.size());
            // Closing the write end before pause lets the parent's read reach end of file while a
            // holder keeps running.
            close(out[1]);
            if (hold) pause();
            _exit(0);
        }
        // The parent closes its own copy of the write end, or its read loop would never see end of
        // file.
        close(out[1]);
        std::string said;
        char buffer[512];
        // Reads until end of file, so a message split over several reads is joined.
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
        close(out[0]);
        // A holder's pid goes back to the caller, who kills it; a one-off probe is reaped here.
        if (holder) {
            *holder = child;
        } else {
            waitpid(child, nullptr, 0);
        }
        return said;
    };

    struct Case {
        const char* what;
        std::function<void()> setUp;
        std::string expected;
    };
    const std::string ours = "/tmp/tarvelo-ours-" + std::to_string(uid);
    // Each case plants something at the first name and gives the folder and state expected; the
    // first four all move the account to "-1".
    const Case cases[] = {
        {"another owner's folder", [&] { plant(first, other, 0700); }, first + "-1 new"},
        {"root's folder", [&] { plant(first, 0, 0700); }, first + "-1 new"},
        {"the account's own folder, open to others", [&] { plant(first, uid, 0777); }, first + "-1 new"},
        {"a link to a folder of the account's",
         [&] {
             plant(ours, uid, 0700);
             // A link at the first name is passed over even when it points to a folder the account
             // owns.
             ASSERT_EQ(symlink(ours.c_str(), first.c_str()), 0);
         },
         first + "-1 new"},
        {"the account's folder further on is kept",
         [&] {
             plant(first, other, 0700);
             // With "-3" the account's own, the account goes there rather than making "-1".
             plant(first + "-3", uid, 0700);
         },
         first + "-3 new"},
        {"every name another's",
         [&] {
             // The first name and "-1" to "-15", sixteen names, all the other owner's; with none
             // left the mutex fails.
             for (int n = 0; n < 16; ++n) plant(n ? first + "-" + std::to_string(n) : first, other, 0700);
         },
         " failed"},
    };
    for (const Case& c : cases) {
        // Every case starts with nothing planted, and the folder a link case points at is removed
        // too.
        clean();
        (void)std::system(("rm -rf '" + ours + "'").c_str());
        c.setUp();
        EXPECT_EQ(probe(false), c.expected) << c.what;
        struct stat st;
        // lstat, not stat, so a planted link is checked itself and not followed into the folder it
        // names.
        EXPECT_NE(lstat((first + "/Global.TarveloTest_Planted").c_str(), &st), 0)
            << c.what << ": nothing is made in what was planted";
    }

    // The planted folder goes after a process took the name: the account stays with its own.
    clean();
    // The holder takes "-1"; once the planted first name is removed, a second probe must still go
    // to "-1" and find the name held there, not make the first name anew.
    plant(first, other, 0700);
    pid_t holder = 0;
    EXPECT_EQ(probe(true, &holder), first + "-1 new");
    (void)std::system(("rm -rf '" + first + "'").c_str());
    EXPECT_EQ(probe(false), first + "-1 held") << "a second instance finds the first";
    // The holder is killed and reaped before the folders are removed.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    clean();
    (void)std::system(("rm -rf '" + ours + "'").c_str());
}

TEST(Files, CopyDeleteAttributesAndFolders) {
    std::string dir = tempDir();
    // b is written with a backslash and read back with a slash: the platform takes "\\" as a path
    // separator.
    std::string a = dir + "/a.txt", b = dir + "\\b.txt";
    std::ofstream(a) << "hello";
    // A file's attributes lack FILE_ATTRIBUTE_DIRECTORY and a folder's have it; a missing path
    // gives INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetFileAttributesA(a.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_NE(GetFileAttributesA(dir.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(GetFileAttributesA((dir + "/missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    ASSERT_TRUE(CopyFileA(a.c_str(), b.c_str(), FALSE));
    EXPECT_EQ(readFile(dir + "/b.txt"), "hello");
    std::ofstream(a) << "second";
    // With fail-if-exists TRUE the copy is refused with ERROR_FILE_EXISTS, and b keeps its old
    // text.
    EXPECT_FALSE(CopyFileA(a.c_str(), b.c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(readFile(dir + "/b.txt"), "hello");
    EXPECT_TRUE(CopyFileA(a.c_str(), b.c_str(), FALSE)) << "overwrites";
    EXPECT_EQ(readFile(dir + "/b.txt"), "second");
    EXPECT_FALSE(CopyFileA((dir + "/none").c_str(), b.c_str(), FALSE));

    std::string sub = dir + "\\sub";
    EXPECT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
    // A second creation of the same folder fails with ERROR_ALREADY_EXISTS, a folder under a
    // missing one with ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(CreateDirectoryA(sub.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryA((dir + "/x/y").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(DeleteFileA((dir + "/sub").c_str())) << "a folder is no file";

    EXPECT_TRUE(DeleteFileA(a.c_str()));
    // Deleting twice: the second finds nothing.
    EXPECT_FALSE(DeleteFileA(a.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    std::string cmd = "rm -rf " + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
}

// A copy reads only a regular file, without waiting (the reference configuration as a FIFO held the
// start-up), and puts the copy in place whole: a link at the target is replaced, its target untouched.
TEST(Files, CopyTakesOnlyARegularFileAndReplacesALinkNotWhatItNames) {
    const std::string dir = tempDir();
    const std::string fifo = dir + "/fifo", device = "/dev/zero", copy = dir + "/copy";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO, a device and a folder are each refused; endsOnItsOwn gives back the call's result,
    // so 0 means the copy failed, and a copy stuck on the FIFO fails the test rather than hanging
    // it.
    for (const std::string& source : {fifo, device, dir}) {
        EXPECT_EQ(endsOnItsOwn([&] { return CopyFileA(source.c_str(), copy.c_str(), FALSE) ? 1 : 0; }), 0) << source;
        struct stat st;
        // lstat, so even a dangling link at the target would count as written.
        EXPECT_NE(lstat(copy.c_str(), &st), 0) << source << ": nothing is written";
    }
    const std::string original = dir + "/original", victim = dir + "/victim";
    std::ofstream(original) << "shipped";
    std::ofstream(victim) << "someone else's";
    ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
    // Before the copy the target is a link to a file of mode 0644.
    ASSERT_EQ(symlink(victim.c_str(), copy.c_str()), 0);
    ASSERT_TRUE(CopyFileA(original.c_str(), copy.c_str(), FALSE));
    struct stat st;
    ASSERT_EQ(lstat(copy.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself is replaced";
    EXPECT_EQ(readFile(copy), "shipped");
    EXPECT_EQ(readFile(victim), "someone else's");
    // stat on victim itself: its mode is still 0644 after the copy.
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    (void)std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(Processes, StartWaitTerminateAndExitCodes) {
    std::string dir = tempDir();
    STARTUPINFOA si{};
    si.cb = sizeof si;
    char desktop[] = "TarveloDesktop";
    // The desktop name reaches the child as TARVELO_DESKTOP, which the shell writes to out.
    si.lpDesktop = desktop;
    PROCESS_INFORMATION pi{};
    std::string out = dir + "/env";
    // The shell exits with 3, the code checked below; the trailing blank adds no argument.
    std::string line = "sh -c \"echo $TARVELO_DESKTOP > " + out + "; exit 3\" ";
    ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(readFile(out), "TarveloDesktop\n") << "the desktop name reaches the child";
    EXPECT_FALSE(TerminateProcess(pi.hProcess, 0)) << "an ended process cannot be terminated";
    // For an ended process WaitForInputIdle returns 0 at once.
    EXPECT_EQ(WaitForInputIdle(pi.hProcess, INFINITE), 0u);
    EXPECT_TRUE(CloseHandle(pi.hThread));
    EXPECT_TRUE(CloseHandle(pi.hProcess));

    si.lpDesktop = nullptr;
    std::string sleeper = "sleep 30";
    ASSERT_TRUE(CreateProcessA(nullptr, &sleeper[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // A 50 ms wait on a 30-second sleep times out, so the process is still running for the checks
    // below.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 50), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForInputIdle(pi.hProcess, INFINITE), WAIT_FAILED) << "input idleness cannot be seen here";
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // The 7 given to TerminateProcess becomes the exit code, and the thread handle is signalled
    // once the process ends.
    EXPECT_TRUE(TerminateProcess(pi.hProcess, 7));
    EXPECT_EQ(WaitForSingleObject(pi.hThread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    std::string missing = "no-such-program-tarvelo.exe --lock ";
    EXPECT_FALSE(CreateProcessA(nullptr, &missing[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // "X.exe" finds the program "X" beside it, and a trailing blank adds no argument.
    std::string script = dir + "/probe";
    // The script writes its argument count and first argument; "1:--lock" means one argument, the
    // trailing blank adding none.
    std::ofstream(script) << "#!/bin/sh\necho \"$#:$1\" > " << dir << "/args\n";
    chmod(script.c_str(), 0755);
    // The command names "probe.exe" though only "probe" exists.
    std::string exe = script + ".exe --lock ";
    ASSERT_TRUE(CreateProcessA(nullptr, &exe[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(readFile(dir + "/args"), "1:--lock\n");
    std::string cmd = "rm -rf " + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(Accounts, SamCompatibleNameAndRefusedPassword) {
    ULONG size = 0;
    // A null buffer of size 0 fails with ERROR_MORE_DATA and sets size to what is needed, which
    // must be more than 2.
    EXPECT_FALSE(GetUserNameExA(NameSamCompatible, nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    ASSERT_GT(size, 2u);
    std::string name(size, '\0');
    ASSERT_TRUE(GetUserNameExA(NameSamCompatible, &name[0], &size));
    // Keeps only the size the second call reports.
    name.resize(size);
    size_t slash = name.find('\\');
    ASSERT_NE(slash, std::string::npos) << name;
    EXPECT_GT(name.size(), slash + 1);
    EXPECT_FALSE(GetUserNameExA(NameDisplay, &name[0], &size));

    // token starts non-null, so finding it null afterwards shows the failed logon cleared it.
    HANDLE token = reinterpret_cast<HANDLE>(1);
    std::string user = name.substr(slash + 1);
    // Through the system's own PAM. An account whose local entry can hold no password (root's of a
    // container, "*"; or locked, "!") says so where the entry can be read; any other a wrong password.
    DWORD expected = ERROR_LOGON_FAILURE;
    // getspnam gives null when the shadow entry cannot be read, and then a wrong password is
    // expected to give ERROR_LOGON_FAILURE; only the entry's first character picks the other two
    // errors.
    if (const spwd* entry = getspnam(user.c_str()); entry && entry->sp_pwdp) {
        if (entry->sp_pwdp[0] == '!') expected = ERROR_ACCOUNT_LOCKED_OUT;
        if (entry->sp_pwdp[0] == '*') expected = ERROR_ACCOUNT_DISABLED;
    }
    EXPECT_FALSE(LogonUserA(user.c_str(), ".", "certainly-not-the-password", LOGON32_LOGON_INTERACTIVE,
                            LOGON32_PROVIDER_DEFAULT, &token));
    EXPECT_EQ(GetLastError(), expected) << user;
    EXPECT_EQ(token, nullptr);
    // A null user name is refused as an invalid parameter.
    EXPECT_FALSE(LogonUserA(nullptr, nullptr, "x", 2, 0, &token));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Each test gets its own hive folder through TARVELO_REGISTRY_DIR, set before any registry call,
// then unset and removed with the folder afterwards.
class RegistryStore : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = tempDir();
        setenv("TARVELO_REGISTRY_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TARVELO_REGISTRY_DIR");
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // The saved screen-saver timeout under that key, as the platform reads it.
    static LONG savedTimeout(HKEY key, DWORD& saved) {
        // size 4 fits one DWORD, which saved receives.
        DWORD type = 0, size = 4;
        return RegQueryValueExA(key, "ScreenSaveTimeOut", nullptr, &type, reinterpret_cast<BYTE*>(&saved), &size);
    }
};

TEST_F(RegistryStore, KeysAndValuesPersistAcrossHandles) {
    const char* policy = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
    HKEY key = nullptr;
    // Opening fails before the key exists; RegCreateKeyA then makes the whole path.
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, policy, &key), LONG(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, policy, &key), LONG(ERROR_SUCCESS));
    DWORD one = 1;
    EXPECT_EQ(RegSetValueExA(key, "DisableTaskMgr", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
              LONG(ERROR_SUCCESS));
    EXPECT_EQ(RegCloseKey(key), LONG(ERROR_SUCCESS));

    HKEY reopened = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "software\\microsoft\\windows\\currentversion\\policies\\system",
                          &reopened),
              LONG(ERROR_SUCCESS))
        << "key names compare without letter case";
    DWORD value = 0, type = 0, size = 4;
    EXPECT_EQ(RegQueryValueExA(reopened, "disabletaskmgr", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              LONG(ERROR_SUCCESS));
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 1u);
    // Deleting a value twice: the second finds nothing, and a query of the deleted value fails the
    // same way.
    EXPECT_EQ(RegDeleteValueA(reopened, "DisableTaskMgr"), LONG(ERROR_SUCCESS));
    EXPECT_EQ(RegDeleteValueA(reopened, "DisableTaskMgr"), LONG(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegQueryValueExA(reopened, "DisableTaskMgr", nullptr, &type, nullptr, &size),
              LONG(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegCloseKey(reopened), LONG(ERROR_SUCCESS));
    // A handle closed once is invalid afterwards.
    EXPECT_EQ(RegCloseKey(reopened), LONG(ERROR_INVALID_HANDLE));

    struct stat st;
    // The hive is one file per root key, readable and writable by its owner only.
    ASSERT_EQ(stat((dir + "/HKEY_CURRENT_USER.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A DWORD given as 2 bytes is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 2),
              LONG(ERROR_INVALID_PARAMETER));
}

// A hive that is not a regular file, or is larger than any the program writes, makes every call
// fail with ERROR_BADDB at once (a FIFO would hang them), and nothing is written over it.
TEST_F(RegistryStore, AHiveThatIsNoRegularFileOrTooLargeFailsEveryCallAndIsKeptAndShortDwordsAreDropped) {
    const std::string hive = dir + "/HKEY_CURRENT_USER.reg";
    // One 16-byte key line plus 1 MiB of '#': 1048576 + 16 bytes, past what any write makes.
    const std::string big = "K\tControl Panel\n" + std::string(1 << 20, '#');
    for (const char* kind : {"fifo", "large"}) {
        // Each kind starts from no hive.
        std::remove(hive.c_str());
        if (std::string(kind) == "fifo") {
            ASSERT_EQ(mkfifo(hive.c_str(), 0600), 0);
        } else {
            std::ofstream(hive, std::ios::binary) << big;
        }
        HKEY key = nullptr;
        // Both calls fail with 1009 and the key stays null; the stat checks below show the hive
        // still the FIFO, or still its old size, not rewritten.
        EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Control Panel\\Desktop", &key), 1009) << kind;
        EXPECT_EQ(key, nullptr) << kind;
        EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel", &key), 1009) << kind;
        struct stat st;
        ASSERT_EQ(stat(hive.c_str(), &st), 0) << kind;
        EXPECT_EQ(S_ISFIFO(st.st_mode), std::string(kind) == "fifo");
        if (std::string(kind) == "large") {
            EXPECT_EQ(st.st_size, static_cast<off_t>(big.size()));
        }
    }
    // A DWORD of 2 bytes would leave half of a 4-byte reader's value unwritten: it is dropped.
    std::remove(hive.c_str());
    // Value lines give key, name, type and hex bytes: "0100" is only two bytes for type 4,
    // REG_DWORD, so Short is dropped, while "02000000" is the little-endian 2 that Full reads.
    std::ofstream(hive, std::ios::binary) << "K\tControl Panel\nV\tControl Panel\tShort\t4\t0100\n"
                                          << "V\tControl Panel\tFull\t4\t02000000\n";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel", &key), LONG(ERROR_SUCCESS));
    DWORD value = 0, type = 0, size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "Short", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              LONG(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegQueryValueExA(key, "Full", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              LONG(ERROR_SUCCESS));
    EXPECT_EQ(value, 2u);
    RegCloseKey(key);
}

// The hive is written under a fresh private name and renamed into place: a FIFO or a link that
// someone put at the name the writer once used holds nobody and changes nothing, nor does a link
// in place of the hive itself.
TEST_F(RegistryStore, WhatLiesAtTheWritersNamesIsNeitherOpenedNorFollowed) {
    const std::string hive = dir + "/HKEY_CURRENT_USER.reg", victim = dir + "/victim";
    for (const char* kind : {"fifo at the temporary name", "link at the temporary name", "link as the hive"}) {
        std::remove(hive.c_str());
        std::remove((hive + ".tmp").c_str());
        std::ofstream(victim) << "someone else's";
        ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
        const std::string k = kind;
        // Each kind plants one thing: a FIFO or a link at hive + ".tmp", or a link as the hive.
        if (k == "fifo at the temporary name") ASSERT_EQ(mkfifo((hive + ".tmp").c_str(), 0600), 0);
        if (k == "link at the temporary name") ASSERT_EQ(symlink(victim.c_str(), (hive + ".tmp").c_str()), 0);
        if (k == "link as the hive") ASSERT_EQ(symlink(victim.c_str(), hive.c_str()), 0);
        // In a child, so a writer that opened the FIFO fails the test instead of hanging it; 0
        // means the key and value were both written.
        const int status = endsOnItsOwn([] {
            HKEY key = nullptr;
            const DWORD one = 1;
            if (RegCreateKeyA(HKEY_CURRENT_USER, "Control Panel\\Desktop", &key) != LONG(ERROR_SUCCESS)) return 1;
            if (RegSetValueExA(key, "ScreenSaveTimeOut", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4) !=
                LONG(ERROR_SUCCESS))
                return 2;
            RegCloseKey(key);
            return 0;
        });
        EXPECT_EQ(status, 0) << kind;
        EXPECT_EQ(readFile(victim), "someone else's") << kind;
        struct stat st;
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << kind;
        // lstat: the hive is now a regular file of mode 0600 holding the value, any link at its
        // name replaced.
        ASSERT_EQ(lstat(hive.c_str(), &st), 0) << kind;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << kind;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << kind;
        EXPECT_NE(readFile(hive).find("ScreenSaveTimeOut"), std::string::npos) << kind;
    }
    // grep finds any leftover name containing "reg.tmp." and turns it into exit 1, a failure; none
    // gives 0.
    ASSERT_EQ(system(("ls -a '" + dir + "' | grep -q 'reg.tmp.' && exit 1 || exit 0").c_str()), 0)
        << "no temporary file is left behind";
}

// A write that would make the hive larger than its reader takes is refused and said; the hive stays
// as it was and every call that reads it still works.
TEST_F(RegistryStore, AWriteThatWouldPassTheHivesLimitIsRefusedAndTheHiveKept) {
    const std::string hive = dir + "/HKEY_CURRENT_USER.reg";
    std::string text = "K\tControl Panel\nK\tControl Panel\\Desktop\n";
    // Bytes 58 02 00 00 read little-endian as 0x258 = 600, the timeout checked below.
    text += "V\tControl Panel\\Desktop\tScreenSaveTimeOut\t4\t58020000\n";
    // Its key name is the one padded below: the 'f's go before its newline until the text is (1 <<
    // 20) - 16 = 1048560 bytes.
    const std::string filler = "K\tFiller\n";
    text += filler;
    // The padding key's name brings the hive to a few bytes under 1 MiB.
    text.insert(text.size() - 1, std::string((1 << 20) - 16 - text.size(), 'f'));
    std::ofstream(hive, std::ios::binary) << text;
    const std::string before = readFile(hive);
    ASSERT_LE(before.size(), size_t(1 << 20));

    HKEY key = nullptr;
    testing::internal::CaptureStderr();
    // The policy path would add several key lines, more than the 16 bytes left, so the create is
    // refused with ERROR_NOT_ENOUGH_QUOTA and said on standard error.
    EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", &key),
              LONG(ERROR_NOT_ENOUGH_QUOTA));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("would pass 1048576 bytes, the write is refused"), std::string::npos) << said;
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(readFile(hive), before);

    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Desktop", &key), LONG(ERROR_SUCCESS));
    // A 64-byte value name also passes the limit.
    const std::string longName(64, 'n');
    const DWORD one = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegSetValueExA(key, longName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              LONG(ERROR_NOT_ENOUGH_QUOTA));
    // The captured message is dropped; only the refusal is checked.
    testing::internal::GetCapturedStderr();
    DWORD saved = 0;
    EXPECT_EQ(savedTimeout(key, saved), LONG(ERROR_SUCCESS)) << "the saved timeout still reads";
    EXPECT_EQ(saved, 600u);
    // What fits is still written.
    EXPECT_EQ(RegSetValueExA(key, "ScreenSaveTimeOut", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              LONG(ERROR_SUCCESS));
    EXPECT_EQ(RegCloseKey(key), LONG(ERROR_SUCCESS));
    // The timeout rewritten with the same number of hex digits keeps the hive within 1 MiB.
    EXPECT_LE(readFile(hive).size(), size_t(1 << 20));
}

// Another process holding the hive's lock throughout: every change fails within the bound with
// ERROR_SHARING_VIOLATION, said on standard error, and leaves the hive as it was; what only reads
// still works. A holder that lets go within the bound is waited for.
TEST_F(RegistryStore, AChangeWaitsForTheHivesLockOnlySoLongAndLosesNothing) {
    const std::string hive = dir + "/HKEY_CURRENT_USER.reg";
    const char* desktop = "Control Panel\\Desktop";
    HKEY key = nullptr;
    const DWORD timeout = 600, one = 1;
    // The timeout is set first, so before is a hive with the key and 600 in it.
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, desktop, &key), LONG(ERROR_SUCCESS));
    ASSERT_EQ(RegSetValueExA(key, "ScreenSaveTimeOut", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), 4),
              LONG(ERROR_SUCCESS));
    const std::string before = readFile(hive);

    {
        // LockHolder takes the hive's lock file for this block; held says it got it.
        testutil::LockHolder holder(hive + ".lock");
        ASSERT_TRUE(holder.held);
        // Three changes: a new key, a value set and a value deleted; each must be refused.
        const std::function<LONG()> changes[] = {
            [&] {
                HKEY created = nullptr;
                const LONG rc = RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Policies", &created);
                // created is closed only if the create gave one.
                if (created) RegCloseKey(created);
                return rc;
            },
            [&] { return RegSetValueExA(key, "ScreenSaveTimeOut", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4); },
            [&] { return RegDeleteValueA(key, "ScreenSaveTimeOut"); },
        };
        for (const auto& change : changes) {
            testing::internal::CaptureStderr();
            const auto start = std::chrono::steady_clock::now();
            // In a child: a change that waits for ever is a failure, not a hung test.
            EXPECT_EQ(endsOnItsOwn([&] { return int(change()); }), int(ERROR_SHARING_VIOLATION));
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            const std::string said = testing::internal::GetCapturedStderr();
            // 4000 ms leaves room beyond the one-second bound for starting the child.
            EXPECT_LT(waited, 4000) << "ms; the bound is a second";
            EXPECT_NE(said.find("HKEY_CURRENT_USER.reg.lock is locked by another process, the change is refused"),
                      std::string::npos)
                << said;
            EXPECT_EQ(readFile(hive), before);
        }
        // Reading takes no lock: while it is held the key still opens and the timeout still reads
        // 600.
        HKEY reopened = nullptr;
        ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, desktop, &reopened), LONG(ERROR_SUCCESS));
        DWORD saved = 0;
        EXPECT_EQ(savedTimeout(reopened, saved), LONG(ERROR_SUCCESS));
        EXPECT_EQ(saved, timeout);
        EXPECT_EQ(RegCloseKey(reopened), LONG(ERROR_SUCCESS));
    }
    // Leaving the block lets go of the lock; nothing changed the hive.
    EXPECT_EQ(readFile(hive), before);
    ASSERT_EQ(system(("ls -a '" + dir + "' | grep -q 'reg.tmp.' && exit 1 || exit 0").c_str()), 0)
        << "no temporary file is left behind";

    // This holder, given 150, lets go within the second the writer waits, so the set below
    // succeeds and the timeout becomes 1.
    testutil::LockHolder brief(hive + ".lock", 150);
    ASSERT_TRUE(brief.held);
    EXPECT_EQ(RegSetValueExA(key, "ScreenSaveTimeOut", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              LONG(ERROR_SUCCESS))
        << "a lock let go within the bound is waited for";
    DWORD saved = 0;
    EXPECT_EQ(savedTimeout(key, saved), LONG(ERROR_SUCCESS));
    EXPECT_EQ(saved, one);
    EXPECT_EQ(RegCloseKey(key), LONG(ERROR_SUCCESS));
}

}  // namespace
