// Sessions, challenge-response login, lock-out, expiry and the password change.
#include <sys/stat.h>

#include "files.h"
#include "udf_harness.h"

using namespace udf_test;

// Runs the session functions against a clock the tests move by hand, covering login, idle expiry,
// lock-out and the password change. A login takes two steps: issue() fetches a session id that
// doubles as the challenge, and answer() sends back the response computed from that id and the
// stored check text. A successful answer returns the current clock value, and failures return
// negative codes. Tests then advance clock_ and probe the session. The choice of probe matters,
// because check() restarts the idle time of a live session while sessionAccepted() leaves it
// alone. The user table, the clock and the captured records are shared state that the assertions
// read directly.
class SessionTest : public UdfTest {
protected:
    long long answer(const std::string &sid, const std::string &response) {
        return CALL_INT(krel_conf_get_auth, S(sid), S(response)).value;
    }
    // A refused request comes back as the empty string. Answering on an empty id gives -4, so a
    // test that goes on after a refusal fails at its next step.
    std::string issue() {
        return CALL_STR(krel_conf_get_session_id, S("admin")).value.value_or("");
    }
    long long check(const std::string &sid) {
        return CALL_INT(krel_conf_check_session_auth, S(sid)).value;
    }
    // Uses a read-only setting query as the probe: it answers NULL unless the session is logged in
    // and not expired. The value itself is ignored, so the test does not depend on the configured
    // mode.
    bool sessionAccepted(const std::string &sid) {
        IntResult r = CALL_INT(krel_conf_get_kms_mode, S(sid));
        return !r.null;
    }
};

TEST_F(SessionTest, IndependentlyComputedResponseLogsIn) {
    std::string sid = issue();
    ASSERT_EQ(sid.size(), 64u);
    EXPECT_EQ(sid.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_FALSE(sessionAccepted(sid)) << "issued but not logged in";
    EXPECT_EQ(answer(sid, loginResponse(sid, checkText())), (long long)clock_);
    ASSERT_NE(lastRecord(), nullptr);
    EXPECT_EQ(lastRecord()->level, 2);
    EXPECT_EQ(lastRecord()->pieces,
              (std::vector<std::string>{"group", "status", "desc", "Corvaneweb login successful"}));
    EXPECT_TRUE(sessionAccepted(sid));
}

TEST_F(SessionTest, UnknownAndMalformedSessions) {
    EXPECT_EQ(answer(std::string(64, 'a'), "x"), -4);
    EXPECT_EQ(lastRecord()->level, 4);
    EXPECT_EQ(answer("", "x"), -4) << "the empty id of rows without a session never matches";
    EXPECT_EQ(check(std::string(64, 'a')), 2);
    // A NULL session id is an error for the login function, whereas krel_conf_check_session_auth
    // below treats it like an unknown id and answers 2.
    IntResult n = CALL_INT(krel_conf_get_auth, NullS(), S("x"));
    EXPECT_TRUE(n.error);
    EXPECT_EQ(CALL_STR(krel_conf_get_session_id, S("nobody")).value, std::nullopt);
    std::string sid = issue();
    IntResult r = CALL_INT(krel_conf_get_auth, S(sid), NullS());
    EXPECT_TRUE(r.error);
    EXPECT_EQ(CALL_INT(krel_conf_check_session_auth, NullS()).value, 2);
}

TEST_F(SessionTest, LiveSessionIsNotHandedOut) {
    std::string sid = login();
    clock_ += 100;
    StrResult again = CALL_STR(krel_conf_get_session_id, S("admin"));
    EXPECT_FALSE(again.value.has_value());
    EXPECT_TRUE(sessionAccepted(sid)) << "the refusal must not end the session";
    // Once it expired a new, different id is issued.
    clock_ += 300;
    // The session has now been idle for 400 seconds since login, or exactly 300 if the refused
    // request had counted as use. It is expired either way.
    std::string next = issue();
    EXPECT_EQ(next.size(), 64u);
    EXPECT_NE(next, sid);
    EXPECT_FALSE(sessionAccepted(sid));
}

TEST_F(SessionTest, IdleExpiryAndRefresh) {
    std::string sid = login();
    // 299 idle seconds are still accepted and 300 are not. The probe at 299 must not count as use,
    // or the session would be only 1 second idle at the next check.
    clock_ += 299;
    EXPECT_TRUE(sessionAccepted(sid)) << "the check does not refresh";
    clock_ += 1;
    EXPECT_FALSE(sessionAccepted(sid));
    EXPECT_EQ(check(sid), 1);
    // Asking a second time shows that checking an expired session does not revive it.
    EXPECT_EQ(check(sid), 1);

    sid = issue();
    EXPECT_GT(answer(sid, loginResponse(sid, checkText())), 0);
    clock_ += 200;
    EXPECT_EQ(check(sid), 0);  // refreshes
    // 400 seconds after login but only 200 after the check, so the session lives only because
    // check() restarted the idle time.
    clock_ += 200;
    EXPECT_TRUE(sessionAccepted(sid));
    // Without a response argument the call reports on a session already logged in: it answers the
    // clock value and restarts the idle time. Without that restart, the 299 seconds added next
    // would make 499 and the session would be expired.
    IntResult probe = CALL_INT(krel_conf_get_auth, S(sid));
    EXPECT_EQ(probe.value, (long long)clock_);
    clock_ += 299;
    EXPECT_TRUE(sessionAccepted(sid));
    // An expired session may log in again on the same challenge.
    clock_ += 1;
    EXPECT_EQ(CALL_INT(krel_conf_get_auth, S(sid)).value, -1);
    EXPECT_EQ(answer(sid, loginResponse(sid, checkText())), (long long)clock_);
}

TEST_F(SessionTest, FiveWrongResponsesLockForTenMinutes) {
    std::string sid = issue();
    std::string good = loginResponse(sid, checkText());
    // The fifth wrong response still answers -2; the lock shows as -3 only from the following
    // attempt.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(answer(sid, std::string(64, '0')), -2);
    EXPECT_EQ(g_userInfo[0].authFailCount, 5);
    clock_ += 599;
    // Even the right response is refused while the lock holds. This attempt must not extend the
    // lock either, since one second later, at 600, the same response is accepted.
    EXPECT_EQ(answer(sid, good), -3);
    EXPECT_EQ(lastRecord()->desc(), "Corvaneweb login failed 5 times and is locked");
    EXPECT_EQ(lastRecord()->level, 4);
    clock_ += 1;
    EXPECT_EQ(answer(sid, good), (long long)clock_);
    EXPECT_EQ(g_userInfo[0].authFailCount, 0);
    EXPECT_EQ(g_userInfo[0].authLockTime, 0);
}

TEST_F(SessionTest, CorrectAfterThreeWrongClearsAndCaseMatters) {
    std::string sid = issue();
    std::string good = loginResponse(sid, checkText());
    std::string upper = good;
    for (char &c : upper) c = (char)toupper((unsigned char)c);
    // The response is compared as a whole and by case: the right digest in capitals, one digit
    // short or one digit long all count as wrong. That makes three failures, below the five that
    // lock, so the correct response that follows is still accepted and resets the count.
    EXPECT_EQ(answer(sid, upper), -2);
    EXPECT_EQ(answer(sid, good.substr(0, 63)), -2);
    EXPECT_EQ(answer(sid, good + "0"), -2);
    EXPECT_EQ(answer(sid, good), (long long)clock_);
    EXPECT_EQ(g_userInfo[0].authFailCount, 0);
}

// Only the check text's form is stored: what SHA2(password, 256) gives, 64 lower-case hex
// digits. A password in clear, or anything else, is refused and never reaches the file.
TEST_F(SessionTest, PasswordChange) {
    std::string sid = login();
    const std::string file = dir + "/conf/admin.krel";
    const std::string before = krel_test::read_text(file);
    const std::string next = sha256Hex("new password");
    std::string upper = next;
    for (char &c : upper) c = (char)toupper((unsigned char)c);
    // Each entry breaks one part of the accepted form. The one with an embedded zero byte is still
    // 64 bytes long (32 + 1 + 31), so a length check alone would let it through.
    const std::string refused[] = {"NewPassw0rd!", next.substr(0, 63), next + "0", upper,
                                   next.substr(0, 63) + "g", std::string(127, 'p'),
                                   std::string(128, 'p'),
                                   next.substr(0, 32) + std::string("\0", 1) + next.substr(33),
                                   // well formed, but anyone could log in over them: the
                                   // empty password's digest and 64 zeros
                                   sha256Hex(""), std::string(64, '0')};
    for (const std::string &text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CALL_INT(krel_conf_set_passwd, S(sid), S(text)).value, -1);
    }
    EXPECT_EQ(CALL_INT(krel_conf_set_passwd, S(sid)).value, -1) << "nothing to store";
    // Refusals must leave both copies untouched, the text in memory and the file on disk.
    EXPECT_EQ(std::string(g_userInfo[0].passwd), checkText());
    EXPECT_EQ(krel_test::read_text(file), before);
    records_.clear();
    EXPECT_EQ(CALL_INT(krel_conf_set_passwd, S(sid), S(next)).value, 2);
    ASSERT_NE(lastRecord(), nullptr);
    EXPECT_EQ(lastRecord()->pieces, (std::vector<std::string>{"group", "policy", "SET",
                                                              "user admin", "result", "success"}));
    EXPECT_EQ(std::string(g_userInfo[0].passwd), next);
    EXPECT_EQ(krel_test::read_text(file).find("NewPassw0rd!"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the administrator file is private";
    // The login formula holds with the new password: the response over hex(SHA-256(password)).
    clock_ += 301;
    // More than 300 idle seconds have passed, so the old session no longer blocks a new id. The
    // old check text must now fail against the fresh challenge before the new one is tried.
    std::string sid2 = issue();
    EXPECT_EQ(answer(sid2, loginResponse(sid2, checkText())), -2);
    EXPECT_EQ(answer(sid2, loginResponse(sid2, sha256Hex("new password"))), (long long)clock_);
    // Without a valid session: NULL.
    EXPECT_TRUE(CALL_INT(krel_conf_set_passwd, S("nope"), S(next)).null);
}

TEST_F(SessionTest, TooManyUsersWithoutAdmin) {
    std::string sid = login();
    // Fills the remaining slots and renames slot 0, so the table is full and holds no "admin"
    // entry to update. The login has to come first, while that entry still exists.
    for (int k = 1; k < K3_USED_USERS; ++k)
        snprintf(g_userInfo[k].id, sizeof g_userInfo[k].id, "user%d", k);
    g_numberOfUserInfo = K3_USED_USERS;
    snprintf(g_userInfo[0].id, sizeof g_userInfo[0].id, "root");
    testing::internal::CaptureStdout();
    // The new text is well formed, so -1 here comes from the full table. Malformed text gives the
    // same code, and the printed message tells the two apart.
    EXPECT_EQ(CALL_INT(krel_conf_set_passwd, S(sid), S(sha256Hex("abc"))).value, -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Too many users.\n");
    EXPECT_EQ(g_numberOfUserInfo, K3_USED_USERS);
}

// A password change that cannot be written is reported, and memory keeps the old text.
TEST_F(SessionTest, FailedPasswordSaveIsReported) {
    std::string sid = login();
    std::string lock = dir + "/conf/admin.lock";
    // An existing lock file has to go first, or mkdir would fail. A directory in its place blocks
    // opening for writing even for root, which removing file permissions would not.
    unlink(lock.c_str());
    ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);  // the save cannot open its lock file
    EXPECT_EQ(CALL_INT(krel_conf_set_passwd, S(sid), S(sha256Hex("new"))).value, -2);
    EXPECT_EQ(std::string(g_userInfo[0].passwd), checkText());
    EXPECT_EQ(g_numberOfUserInfo, 1);
    // A success record must not appear for a change that was never written.
    for (const Record &r : records_)
        EXPECT_NE(r.pieces, (std::vector<std::string>{"group", "policy", "SET", "user admin",
                                                      "result", "success"}));
    rmdir(lock.c_str());
    // The same session succeeds once the obstacle is gone, so the failed save neither ended it nor
    // left anything blocking.
    EXPECT_EQ(CALL_INT(krel_conf_set_passwd, S(sid), S(sha256Hex("new"))).value, 2);
}

// What each configuration function answers to a session that is unknown, or expired after 300
// idle seconds: the login functions their codes, krel_conf_set_policy 0, every other NULL.
TEST_F(SessionTest, AnswersWithoutAValidSession) {
    // Logged in first and then left idle for exactly 300 seconds, the first moment at which a
    // session counts as expired.
    const std::string expired = login();
    clock_ += 300;
    const std::string unknown(64, 'f');
    const std::string hex = sha256Hex("x");
    // "NULL", or the number answered.
    auto answerOf = [](const IntResult &r) {
        return r.refused ? "refused" : r.null ? "NULL" : std::to_string(r.value);
    };
    auto textOf = [](const StrResult &r) {
        // Real text is put in quotes, so a returned string reading NULL shows as 'NULL' and cannot
        // pass for an SQL NULL.
        return r.refused ? "refused" : r.value ? "'" + *r.value + "'" : "NULL";
    };
    for (const std::string &sid : {unknown, expired}) {
        const bool known = sid == expired;
        SCOPED_TRACE(known ? "expired" : "unknown");
        // The initialisers run from top to bottom, so all the calls are made before the first
        // comparison. If an early call revived the expired session, the later rows would show it.
        const struct {
            const char *fn;
            std::string answer, want;
        } cases[] = {
            {"get_auth(S)", answerOf(CALL_INT(krel_conf_get_auth, S(sid))), known ? "-1" : "-4"},
            {"check_session_auth", answerOf(CALL_INT(krel_conf_check_session_auth, S(sid))),
             known ? "1" : "2"},
            {"set_passwd", answerOf(CALL_INT(krel_conf_set_passwd, S(sid), S(hex))), "NULL"},
            {"get_policy", textOf(CALL_STR(krel_conf_get_policy, S(sid))), "NULL"},
            {"get_policy row", textOf(CALL_STR(krel_conf_get_policy, S(sid), I(0), I(0))), "NULL"},
            {"set_policy", answerOf(CALL_INT(krel_conf_set_policy, S(sid), S("p"))), "0"},
            {"get_kms_mode", answerOf(CALL_INT(krel_conf_get_kms_mode, S(sid))), "NULL"},
            {"set_kms_mode", answerOf(CALL_INT(krel_conf_set_kms_mode, S(sid), I(0))), "NULL"},
            {"get_policy_for_kms", answerOf(CALL_INT(krel_conf_get_policy_for_kms, S(sid))),
             "NULL"},
            {"get_env", textOf(CALL_STR(krel_conf_get_env, S(sid), I(0))), "NULL"},
            {"set_env", answerOf(CALL_INT(krel_conf_set_env, S(sid), I(0), I(0))), "NULL"},
            {"get_log_flag", textOf(CALL_STR(krel_conf_get_log_flag, S(sid), I(0))), "NULL"},
            {"set_log_flag", answerOf(CALL_INT(krel_conf_set_log_flag, S(sid), I(0), I(0))),
             "NULL"},
            {"get_log", textOf(CALL_STR(krel_conf_get_log, S(sid), I(0), S("20260101"))), "NULL"},
            {"get_column", textOf(CALL_STR(krel_conf_get_column, S(sid))), "NULL"},
            {"set_column",
             answerOf(CALL_INT(krel_conf_set_column, S(sid), S("o"), S("t"), S("c"), S("p"))),
             "NULL"},
            {"get_encpriv", textOf(CALL_STR(krel_conf_get_encpriv, S(sid))), "NULL"},
            {"set_encpriv",
             answerOf(CALL_INT(krel_conf_set_encpriv, S(sid), S("u"), S("o"), S("t"), S("c"), I(1),
                               I(1))),
             "NULL"},
            {"get_accepriv", textOf(CALL_STR(krel_conf_get_accepriv, S(sid))), "NULL"},
            {"set_accepriv",
             answerOf(CALL_INT(krel_conf_set_accepriv, S(sid), S("1.1.1.1"), S("u"), S("o"), S("t"),
                               S("c"), I(1))),
             "NULL"},
            {"get_querypriv", textOf(CALL_STR(krel_conf_get_querypriv, S(sid))), "NULL"},
            {"set_querypriv",
             answerOf(CALL_INT(krel_conf_set_querypriv, S(sid), S("SELECT"), S("x"), S("NULL"),
                               S("NULL"), I(1))),
             "NULL"},
        };
        for (const auto &c : cases) EXPECT_EQ(c.answer, c.want) << c.fn;
    }
    // The setters above were given plausible arguments, so empty tables show that the refused
    // calls stored nothing.
    EXPECT_EQ(g_numberOfEncColumn + g_numberOfEncPriv + g_numberOfAccessPriv, 0);
    EXPECT_EQ(g_numberOfQueryPriv, 0);
}
