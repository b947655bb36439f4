// The install's directories are reached and made through descriptors: a name that was missing
// when it was checked and is put in place before its mkdir (as another account can do in a
// sticky directory such as /tmp) is refused, and nothing is written where it leads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "gtest/gtest.h"
#include "install_tree.h"
#include "scratch.h"

namespace {

using krel::DirFd;

mode_t modeOf(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string passes(const std::string &, const struct stat &) { return std::string(); }

// What the hook puts in place of one name, once, just before that name is made.
std::string g_plantAt;
std::function<void(const std::string &)> g_plant;
void plantHook(const std::string &path) {
    if (path != g_plantAt || !g_plant) return;
    g_plant(path);
    g_plant = nullptr;
}

// Reaches target as krel_setup does and, when that succeeds, writes the key-encryption key
// into it as krel_setup's next step does.
bool reachAndWrite(const std::string &target, std::string &why) {
    DirFd dir;
    if (!krel::reachDirectory(target, passes, passes, 0750, dir, why)) return false;
    return krel::writeNewFile(dir, "krel.kek", "0123456789abcdef0123456789abcdef", 32, 0600);
}

}  // namespace

TEST(InstallTree, ANameThatAppearsBeforeItsMkdirIsRefused) {
    krel_test::ScratchDir s("krel-tree");
    // As /tmp: anyone may make names here, and another account's directory is open to all.
    ASSERT_EQ(chmod(s.path().c_str(), 01777), 0);
    const std::string evil = s.file("evil");
    struct Case {
        const char *what;
        const char *target;   // below the scratch directory
        const char *swapped;  // the name put in place, below the scratch directory
        std::function<void(const std::string &path)> plant;
    };
    auto linkToEvil = [&](const std::string &path) {
        ASSERT_EQ(symlink(evil.c_str(), path.c_str()), 0);
    };
    const Case cases[] = {
        {"a link to another's directory, for the install directory", "newinst", "newinst",
         linkToEvil},
        {"a link, for the first missing parent", "p/q/inst", "p", linkToEvil},
        {"a link, for a missing parent below one just made", "p/q/inst", "p/q", linkToEvil},
        {"a directory of its own", "newinst", "newinst",
         [](const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0777), 0); }},
        {"a file", "newinst", "newinst",
         [](const std::string &path) {
             int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
             ASSERT_GE(fd, 0);
             close(fd);
         }},
    };
    krel::installTreeSeam::setBeforeMake(plantHook);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string top = s.file("c" + std::to_string(++n));
        ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(evil.c_str(), 0700), 0);
        ASSERT_EQ(chmod(evil.c_str(), 0777), 0);
        g_plantAt = top + "/" + c.swapped;
        g_plant = c.plant;
        std::string why;
        EXPECT_FALSE(reachAndWrite(top + "/" + c.target, why));
        EXPECT_TRUE(g_plant == nullptr) << "the name was put in place";
        EXPECT_EQ(why, g_plantAt +
                           " appeared while the install was made (it did not exist when "
                           "it was checked)");
        EXPECT_EQ(krel_test::dir_entries(evil), std::vector<std::string>())
            << "nothing is made where it leads";
        EXPECT_EQ(modeOf(evil), 0777u) << "nor is its mode changed";
        EXPECT_TRUE(krel_test::remove_tree(evil));
    }
    krel::installTreeSeam::setBeforeMake(nullptr);
}

TEST(InstallTree, LinksOnTheWayAreNeverFollowed) {
    // The caller resolves the links when it checks; one found afterwards was put there since.
    krel_test::ScratchDir s("krel-tree");
    const std::string real = s.file("real");
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(symlink(real.c_str(), s.file("link").c_str()), 0);
    for (const char *target : {"link", "link/inst", "link/p/inst"}) {
        SCOPED_TRACE(target);
        std::string why;
        EXPECT_FALSE(reachAndWrite(s.file(target), why));
        EXPECT_NE(why.find(s.file("link")), std::string::npos) << why;
        EXPECT_EQ(krel_test::dir_entries(real), std::vector<std::string>());
    }
    // A judge sees what a link is and names it.
    DirFd dir;
    std::string why;
    auto noLinks = [](const std::string &path, const struct stat &st) {
        return S_ISLNK(st.st_mode) ? path + " is a symbolic link" : std::string();
    };
    EXPECT_FALSE(krel::reachDirectory(s.file("link/inst"), noLinks, noLinks, 0750, dir, why));
    EXPECT_EQ(why, s.file("link") + " is a symbolic link");
}

TEST(InstallTree, DirectoriesAreMadeWithTheirModeAndFilesNeverReplaced) {
    krel_test::ScratchDir s("krel-tree");
    mode_t old = umask(077);
    DirFd dir;
    std::string why;
    bool reached = krel::reachDirectory(s.file("p/inst"), passes, passes, 0750, dir, why);
    umask(old);
    ASSERT_TRUE(reached) << why;
    EXPECT_EQ(dir.path(), s.file("p/inst"));
    EXPECT_EQ(modeOf(s.file("p")), 0750u);
    EXPECT_EQ(modeOf(s.file("p/inst")), 0750u);
    // An existing directory is reached as it is.
    DirFd again;
    ASSERT_TRUE(krel::reachDirectory(s.file("p/inst"), passes, passes, 0700, again, why)) << why;
    EXPECT_EQ(modeOf(s.file("p/inst")), 0750u);

    ASSERT_TRUE(krel::writeNewFile(dir, "a", "text", 4, 0640));
    EXPECT_EQ(modeOf(s.file("p/inst/a")), 0640u);
    EXPECT_FALSE(krel::writeNewFile(dir, "a", "other", 5, 0600)) << "never over a file";
    ASSERT_EQ(symlink(s.file("elsewhere").c_str(), s.file("p/inst/b").c_str()), 0);
    EXPECT_FALSE(krel::writeNewFile(dir, "b", "other", 5, 0600)) << "never through a link";
    EXPECT_EQ(modeOf(s.file("elsewhere")), 0u);
    // A refused judge stops before anything is made.
    auto refuse = [](const std::string &path, const struct stat &) { return "no: " + path; };
    EXPECT_FALSE(krel::reachDirectory(s.file("p/inst/x/y"), refuse, passes, 0750, again, why));
    EXPECT_EQ(why, "no: " + s.path().substr(0, s.path().find('/', 1)));
    EXPECT_EQ(modeOf(s.file("p/inst/x")), 0u);
}
