// Saves that fail are never answered as done: on a full file system a policy create, delete or
// key-management change is refused, the previous set stays active and no key serves a value
// before it is on disk. A setting file that cannot be loaded is named in an ERROR record and on
// standard error, once per change of the file.
//
// The full file system is a small tmpfs in a private mount namespace of a forked child (root,
// as the tests run in CI), so the host's mounts are never touched.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>

#include "udf_harness.h"

UDF_DECLARE_STR(data_process_po_ed)
UDF_DECLARE_STR(krel_conf_get_column)

using namespace udf_test;

namespace {

// Writes to path until the file system is full; then frees `leave` bytes of it again.
bool fill(const std::string &path, off_t leave) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<char> block(65536, 'f');
    off_t size = 0;
    for (;;) {
        ssize_t w = write(fd, block.data(), block.size());
        if (w <= 0) break;
        size += w;
    }
    bool ok = errno == ENOSPC && ftruncate(fd, size > leave ? size - leave : 0) == 0;
    close(fd);
    return ok;
}

// Captures what is written to standard error between its construction and text().
class StderrCapture {
public:
    StderrCapture() {
        char tmpl[] = "/tmp/udf-stderr-XXXXXX";
        fd_ = mkstemp(tmpl);
        unlink(tmpl);
        fflush(stderr);
        saved_ = dup(2);
        dup2(fd_, 2);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        std::string out;
        char buf[4096];
        ssize_t n;
        lseek(fd_, 0, SEEK_SET);
        while ((n = read(fd_, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    int fd_ = -1, saved_ = -1;
};

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

class SaveFailureTest : public UdfTest {
protected:
    std::string sid;
    void SetUp() override {
        UdfTest::SetUp();
        sid = login();
    }
    long long create(const std::string &name) {
        return CALL_INT(krel_conf_set_policy, S(sid), S(name), I(K3_ALG_AES), I(0), I(0), I(0),
                        I(K3_BLOCK_CBC), I(K3_STR_BASE64), S("NULL"))
            .value;
    }
    std::vector<std::string> activeNames() const {
        std::vector<std::string> out;
        int b = g_encPolicyArray_flag;
        for (int i = 0; i < g_numberOfEncPolicy[b]; ++i)
            out.push_back(g_encPolicyArray[b][i].policyID);
        return out;
    }
    std::string encrypt(const std::string &policy, const std::string &value) {
        return CALL_STR(data_process_po_ed, S(policy), I(0), S(value)).value.value_or("NULL");
    }
    bool recordFor(const std::string &name, const char *desc) const {
        for (const Record &r : records_)
            if (r.desc() == desc &&
                std::find(r.pieces.begin(), r.pieces.end(), name) != r.pieces.end())
                return true;
        return false;
    }
    // Runs body in a child whose mount namespace has a fresh tmpfs of `size` at <root>/fs, with
    // a new install in it, loaded and logged in. The child's failures fail the test.
    void onSmallFileSystem(const char *size,
                           const std::function<void(const std::string &fs)> &body) {
        if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
        std::string fs = root + "/fs";
        ASSERT_EQ(mkdir(fs.c_str(), 0700), 0);
        int st = krel_test::inChild([&] {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("none", fs.c_str(), "tmpfs", 0,
                      (std::string("mode=0700,size=") + size).c_str()) != 0)
                return 77;
            std::string inst = fs + "/inst";
            char msg[512];
            EXPECT_EQ(krelCreateInstall(inst.c_str(), kPassword, msg), 0) << msg;
            setenv("KREL_INST_HOME", inst.c_str(), 1);
            resetTables();
            EXPECT_EQ(K3_LoadAllInfo(), 0);
            sid = login();
            records_.clear();
            if (!::testing::Test::HasFailure()) body(fs);
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        if (st == 77) GTEST_SKIP() << "cannot set up a private mount namespace";
        EXPECT_EQ(st, 0) << "the child's failures are printed above";
    }
};

TEST_F(SaveFailureTest, FullFileSystemRefusesPolicyChangesAndKeepsTheActiveSet) {
    onSmallFileSystem("2m", [&](const std::string &fs) {
        // Room for a few dozen policies: each save writes the whole file beside the current one
        // and its backup.
        ASSERT_TRUE(fill(fs + "/filler", 64 * 1024));
        std::vector<std::string> created;
        int refused = 0;
        for (int i = 0; i < 120; ++i) {
            std::string name = "P" + std::to_string(i);
            long long r = create(name);
            SCOPED_TRACE(name);
            if (r == 1) {
                created.push_back(name);
                EXPECT_TRUE(recordFor(name, "CREATE POLICY"));
                EXPECT_NE(encrypt(name, "value"), "");
                continue;
            }
            ++refused;
            EXPECT_EQ(r, 0);
            EXPECT_FALSE(recordFor(name, "CREATE POLICY"));
            // The key that could not be saved never encrypts.
            EXPECT_EQ(encrypt(name, "value"), "");
            EXPECT_EQ(activeNames(), created) << "the previous set stays active";
        }
        ASSERT_GT(created.size(), 0u);
        ASSERT_GT(refused, 0);

        // Nothing left at all: a delete, a key-management change, a log switch and an
        // environment mode are refused and change nothing.
        ASSERT_TRUE(fill(fs + "/filler2", 0));
        const std::string last = created.back();
        const std::string sealed = encrypt(last, "value");
        const int logBefore = g_logInfo.denyLog;
        const K3DecryptDenyMode denyBefore = g_decryptDenyMode;
        EXPECT_EQ(CALL_INT(krel_conf_set_policy, S(sid), S(last)).value, 0);
        EXPECT_FALSE(recordFor(last, "DELETE POLICY"));
        EXPECT_EQ(CALL_INT(krel_conf_set_kms_mode, S(sid), I(K3_NO_KMS_MODE)).value, 0);
        EXPECT_EQ(CALL_INT(krel_conf_set_log_flag, S(sid), I(0), I(1 - logBefore)).value, 0);
        EXPECT_EQ(CALL_INT(krel_conf_set_env, S(sid), I(1), I(K3_DECRYPT_DENY_MASKING)).value, -2);
        EXPECT_EQ(activeNames(), created);
        EXPECT_EQ(g_logInfo.denyLog, logBefore);
        EXPECT_EQ(g_decryptDenyMode, denyBefore);
        for (const Record &r : records_)
            EXPECT_TRUE(r.desc().find("SET ") != 0)
                << "no record of a change that was not saved: " << r.desc();
        EXPECT_EQ(CALL_STR(data_process_po_ed, S(last), I(1), S(sealed)).value, "value");

        // What was answered 1 is what the file holds, keys included.
        resetTables();
        ASSERT_EQ(K3_LoadAllInfo(), 0);
        EXPECT_EQ(activeNames(), created);
        EXPECT_EQ(CALL_STR(data_process_po_ed, S(last), I(1), S(sealed)).value, "value");

        // With room again the same calls go through.
        ASSERT_EQ(unlink((fs + "/filler").c_str()), 0);
        ASSERT_EQ(unlink((fs + "/filler2").c_str()), 0);
        sid = login();
        EXPECT_EQ(create("After"), 1);
        EXPECT_EQ(CALL_INT(krel_conf_set_policy, S(sid), S(last)).value, 3);
        resetTables();
        ASSERT_EQ(K3_LoadAllInfo(), 0);
        created.pop_back();
        created.push_back("After");
        EXPECT_EQ(activeNames(), created);
    });
}

TEST_F(SaveFailureTest, AFileThatCannotBeLoadedIsNamedOncePerChange) {
    const std::string column = dir + "/conf/column.krel";
    const std::string good = krel_test::readFile(column);
    auto errors = [] {
        std::vector<Record> out;
        for (const Record &r : records_)
            if (r.level == 4) out.push_back(r);
        return out;
    };
    StderrCapture capture;
    krel_test::writeFile(column, "damaged\nfile\n");
    for (int i = 0; i < 3; ++i) {
        // Every session-checked function refuses, and says why once.
        EXPECT_EQ(CALL_STR(krel_conf_get_policy, S(sid)).value, std::nullopt);
        EXPECT_EQ(CALL_STR(krel_conf_get_column, S(sid)).value, std::nullopt);
        EXPECT_EQ(create("P"), 0);
    }
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].pieces,
              (std::vector<std::string>{"group", "status", "file", column, "desc",
                                        "setting file cannot be loaded: no checksum line"}));
    // A new damage is a new version of the file: named again, with its own reason.
    krel_test::writeFile(column, good.substr(0, good.size() - 1));
    EXPECT_EQ(CALL_STR(krel_conf_get_policy, S(sid)).value, std::nullopt);
    ASSERT_EQ(errors().size(), 2u);
    EXPECT_EQ(errors()[1].desc(), "setting file cannot be loaded: truncated (no final line end)");
    // Mended: the functions work again, and nothing more is reported.
    krel_test::writeFile(column, good);
    EXPECT_EQ(CALL_STR(krel_conf_get_policy, S(sid)).value, "0");
    EXPECT_EQ(errors().size(), 2u);
    std::string err = capture.text();
    EXPECT_EQ(occurrences(err, "setting file " + column + " cannot be loaded: "), 2u) << err;
    EXPECT_EQ(occurrences(err, "no checksum line"), 1u) << err;
    EXPECT_EQ(occurrences(err, "truncated (no final line end)"), 1u) << err;
}
