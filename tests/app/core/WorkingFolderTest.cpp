// Which working folders the program trusts with its code, settings and models, and what start-up
// does in one it does not trust.
#include <unistd.h>

#include "app/core/WorkingFolder.h"
#include "tests/app/core/app_core_fixtures.h"

namespace {

using WorkingFolderTest = AppCoreTest;

TEST_F(WorkingFolderTest, OnlyFoldersNoOtherAccountCanChangeAreTrusted) {
    struct Case {
        const char* name;
        mode_t parentMode, mode;
        uid_t owner;  // of the folder itself; 0 stands for this account
        bool trusted;
        const char* why;
    };
    const uid_t other = 65534;
    const Case cases[] = {
        {"private", 0755, 0700, 0, true, ""},
        {"readable by all", 0755, 0755, 0, true, ""},
        {"shared 1777", 0755, 01777, 0, false, "can be written by other accounts"},
        {"group-writable", 0755, 0775, 0, false, "can be written by other accounts"},
        {"private in a sticky shared folder", 01777, 0700, 0, true, ""},
        {"private in a folder anyone can rename it in", 0777, 0700, 0, false, "can be written by other accounts"},
        {"another account's", 0755, 0700, other, false, "belongs to another account"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string parent = root + "/parent", folder = parent + "/folder";
        (void)!std::system(("rm -rf '" + parent + "'").c_str());
        ASSERT_EQ(0, ::mkdir(parent.c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
        ASSERT_EQ(0, ::chmod(folder.c_str(), c.mode));
        ASSERT_EQ(0, ::chmod(parent.c_str(), c.parentMode));
        const uid_t owner = c.owner ? c.owner : ::geteuid();
        if (owner != ::geteuid() && ::chown(folder.c_str(), owner, static_cast<gid_t>(-1)) != 0) {
            continue;  // only root can give a folder away
        }
        std::string why;
        EXPECT_EQ(c.trusted, folderTrusted(folder, &why)) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    std::string why;
    EXPECT_FALSE(folderTrusted(root + "/none", &why));
    EXPECT_NE(why.find("cannot be resolved"), std::string::npos);
}

TEST_F(WorkingFolderTest, AnUntrustedWorkingFolderIsLeftForTheProgramsOwn) {
    const WorkingFolderChoice kept = leaveUntrustedWorkingFolder();
    EXPECT_TRUE(kept.trusted);
    EXPECT_TRUE(kept.writable);
    EXPECT_EQ(currentFolder(), work);

    ASSERT_EQ(0, ::chmod(work.c_str(), 01777));
    const WorkingFolderChoice left = leaveUntrustedWorkingFolder();
    EXPECT_FALSE(left.trusted);
    EXPECT_FALSE(left.writable);  // the logs then go to the user data folder
    EXPECT_NE(left.refused.find("'" + work + "' can be written by other accounts"), std::string::npos);
    EXPECT_EQ(left.movedTo, executableFolder());  // the build folder: this account's, not shared
    EXPECT_EQ(currentFolder(), executableFolder());

    core.workFolderWritable = left.writable;
    EXPECT_EQ(core.workFile("Tarvelo.log"), core.dataDir + "/Tarvelo.log");
    EXPECT_EQ(core.workFolder(), core.dataDir);
}

}  // namespace
