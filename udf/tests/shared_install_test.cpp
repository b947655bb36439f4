// One install shared by two processes that call the functions directly: what one saves, the
// other sees on its next call; rewrites of equal size within one second are still seen; and
// concurrent edits from both are either kept or refused, never lost silently.
#include <signal.h>

#include <functional>
#include <thread>

#include "udf_harness.h"

UDF_DECLARE_STR(krel_conf_get_tableinfo)
UDF_DECLARE_INT(krel_conf_set_tableinfo)
UDF_DECLARE_STR(krel_conf_get_column)
UDF_DECLARE_INT(krel_conf_set_column)

using namespace udf_test;

namespace {

bool readAll(int fd, void *p, size_t n) {
    char *c = static_cast<char *>(p);
    while (n) {
        ssize_t r = read(fd, c, n);
        if (r <= 0) return false;
        c += r;
        n -= (size_t)r;
    }
    return true;
}
bool writeAll(int fd, const void *p, size_t n) {
    const char *c = static_cast<const char *>(p);
    while (n) {
        ssize_t r = write(fd, c, n);
        if (r <= 0) return false;
        c += r;
        n -= (size_t)r;
    }
    return true;
}

// A second process forked from the test, running its steps one at a time when told to and
// answering each with a text; it keeps its own copy of the tables between steps.
class Peer {
public:
    using Step = std::function<std::string()>;
    explicit Peer(std::vector<Step> steps) : steps_(std::move(steps)) {
        int a[2], b[2];
        if (pipe(a) != 0 || pipe(b) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(a[1]);
            close(b[0]);
            for (Step &s : steps_) {
                char go;
                if (!readAll(a[0], &go, 1)) _exit(1);
                std::string out = s();
                uint32_t n = (uint32_t)out.size();
                if (!writeAll(b[1], &n, sizeof n) || !writeAll(b[1], out.data(), n)) _exit(1);
            }
            _exit(0);
        }
        close(a[0]);
        close(b[1]);
        to_ = a[1];
        from_ = b[0];
    }
    ~Peer() {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    // Runs the next step in the peer and gives its answer.
    std::string next() {
        char go = 1;
        uint32_t n = 0;
        if (!writeAll(to_, &go, 1) || !readAll(from_, &n, sizeof n)) return "(peer gone)";
        std::string out(n, '\0');
        if (!readAll(from_, &out[0], n)) return "(peer gone)";
        return out;
    }
    // Waits for the peer's end: true when it ran all its steps.
    bool finish() {
        int status = 0;
        bool ok =
            waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        pid_ = -1;
        return ok;
    }

private:
    std::vector<Step> steps_;
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

// The answers of calls made in order, joined by spaces.
std::string seq(std::initializer_list<std::function<std::string()>> calls) {
    std::string out;
    for (const auto &c : calls) out += (out.empty() ? "" : " ") + c();
    return out;
}

std::string text(const StrResult &r) { return r.value.value_or("NULL"); }
std::string text(const IntResult &r) { return r.null ? "NULL" : std::to_string(r.value); }

}  // namespace

class SharedInstallTest : public UdfTest {
protected:
    std::string sid;
    void SetUp() override {
        UdfTest::SetUp();
        sid = login();
    }
    std::string column(const std::string &c) {
        return text(CALL_STR(krel_conf_get_column, S(sid), S("o"), S("t"), S(c)));
    }
    std::string bind(const std::string &c, const std::string &p) {
        return text(CALL_INT(krel_conf_set_column, S(sid), S("o"), S("t"), S(c), S(p)));
    }
    std::string unbind(const std::string &c) {
        return text(CALL_INT(krel_conf_set_column, S(sid), S("o"), S("t"), S(c)));
    }
    std::string tableInfo(const std::string &t) {
        return text(CALL_STR(krel_conf_get_tableinfo, S("o"), S(t)));
    }
    std::string setTableInfo(const std::string &t, const std::string &cmd) {
        return text(CALL_INT(krel_conf_set_tableinfo, S("o"), S(t), S(cmd)));
    }
};

TEST_F(SharedInstallTest, EachProcessSeesTheOthersSaves) {
    Peer peer({
        [&] {
            return seq({[&] { return bind("c1", "pPeer"); },
                        [&] { return setTableInfo("t", "from peer"); }});
        },
        [&] {
            return seq({[&] { return column("c1"); }, [&] { return column("c2"); },
                        [&] { return tableInfo("t"); }});
        },
        [&] {
            return seq({[&] { return unbind("c2"); }, [&] { return bind("c2", "pPeer2"); }});
        },
    });
    ASSERT_TRUE(peer.started());
    EXPECT_EQ(column("c1"), "NULL");
    EXPECT_EQ(peer.next(), "1 1");
    EXPECT_EQ(column("c1"), "pPeer");
    EXPECT_EQ(tableInfo("t"), "from peer");

    EXPECT_EQ(bind("c2", "pHere"), "1");
    EXPECT_EQ(setTableInfo("t", "from here"), "2");
    EXPECT_EQ(peer.next(), "pPeer pHere from here");

    // An edit on top of the other's edit: the peer removes the row this process added.
    EXPECT_EQ(peer.next(), "3 1");
    EXPECT_EQ(column("c2"), "pPeer2");
    EXPECT_EQ(text(CALL_STR(krel_conf_get_column, S(sid))), "2");
    EXPECT_TRUE(peer.finish());
}

// Saves of the same size within one second still count as changes: the identity of a saved
// file is new with every save, whatever the clock's granularity.
TEST_F(SharedInstallTest, EqualSizeRewritesAreSeenAtOnce) {
    std::vector<Peer::Step> steps;
    for (int i = 0; i < 20; ++i)
        steps.push_back([&, i] {
            return seq(
                {[&] { return unbind("c"); }, [&] { return bind("c", i % 2 ? "pOdd" : "pEvn"); }});
        });
    ASSERT_EQ(bind("c", "pEvn"), "1");
    Peer peer(steps);
    ASSERT_TRUE(peer.started());
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(peer.next(), "3 1") << i;
        EXPECT_EQ(column("c"), i % 2 ? "pOdd" : "pEvn") << i;
    }
    EXPECT_TRUE(peer.finish());
}

// Both processes add rows at the same time. A save over a file that the other process changed
// since this one read it is refused (-2); every add answered 1 is in the file.
TEST_F(SharedInstallTest, ConcurrentAddsAreKeptOrRefused) {
    constexpr int kAdds = 40;
    auto addAll = [&](const std::string &who) {
        std::string answers;
        for (int i = 0; i < kAdds; ++i) answers += setTableInfo(who + std::to_string(i), who) + ",";
        return answers;
    };
    Peer peer({[&] { return addAll("peer"); }});
    ASSERT_TRUE(peer.started());
    // Start the peer's adds, then run this process's adds while they go on.
    std::string peerAnswers;
    std::thread t([&] { peerAnswers = peer.next(); });
    std::string mine = addAll("here");
    t.join();
    ASSERT_TRUE(peer.finish());

    auto check = [&](const std::string &who, const std::string &answers) {
        size_t pos = 0;
        for (int i = 0; i < kAdds; ++i) {
            size_t comma = answers.find(',', pos);
            ASSERT_NE(comma, std::string::npos);
            std::string a = answers.substr(pos, comma - pos);
            pos = comma + 1;
            ASSERT_TRUE(a == "1" || a == "-2") << who << i << ": " << a;
            EXPECT_EQ(tableInfo(who + std::to_string(i)), a == "1" ? who : "NULL") << who << i;
        }
    };
    check("here", mine);
    check("peer", peerAnswers);
}
