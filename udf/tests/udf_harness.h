// Direct calls of the SQL functions' init/function/deinit entries with hand-built UDF_ARGS and
// UDF_INIT, over a fresh install per test, a fake clock and captured audit records.
#ifndef KREL_UDF_TESTS_HARNESS_H
#define KREL_UDF_TESTS_HARNESS_H

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "krel_fixture.h"
#include "audit_bounds.h"
#include "conf_internal.h"
#include "krel/k3_policy.h"
#include "krel/k3_settings.h"
#include "krel/k3_setup.h"

// Both entries get C linkage, so the names pasted from name##_init and name##_deinit link to the
// unmangled symbols of the library. The expansion carries its own semicolons, so a use takes none.
#define UDF_DECLARE(name)                                           \
    extern "C" my_bool name##_init(UDF_INIT *, UDF_ARGS *, char *); \
    extern "C" void name##_deinit(UDF_INIT *);
#define UDF_DECLARE_INT(name) \
    UDF_DECLARE(name) extern "C" long long name(UDF_INIT *, UDF_ARGS *, char *, char *);
// A string function has two more parameters than an integer one: a result buffer and a length to
// fill in. The returned pointer need not be that buffer, and the text is measured by the length,
// not by a terminator.
#define UDF_DECLARE_STR(name) \
    UDF_DECLARE(name)         \
    extern "C" char *name(UDF_INIT *, UDF_ARGS *, char *, unsigned long *, char *, char *);

// A test file may declare the same functions again, since repeated identical declarations are
// legal in C++.
UDF_DECLARE_STR(krel_conf_get_session_id)
UDF_DECLARE_INT(krel_conf_get_auth)
UDF_DECLARE_INT(krel_conf_check_session_auth)
UDF_DECLARE_INT(krel_conf_set_passwd)
UDF_DECLARE_STR(krel_conf_get_policy)
UDF_DECLARE_INT(krel_conf_set_policy)
UDF_DECLARE_INT(krel_conf_get_kms_mode)
UDF_DECLARE_INT(krel_conf_set_kms_mode)
UDF_DECLARE_INT(krel_conf_get_policy_for_kms)
UDF_DECLARE_STR(krel_conf_get_env)
UDF_DECLARE_INT(krel_conf_set_env)
UDF_DECLARE_STR(krel_conf_get_log_flag)
UDF_DECLARE_INT(krel_conf_set_log_flag)
UDF_DECLARE_STR(krel_conf_get_tableinfo)
UDF_DECLARE_INT(krel_conf_set_tableinfo)
UDF_DECLARE_STR(krel_conf_get_log)
UDF_DECLARE_STR(krel_conf_get_column)
UDF_DECLARE_INT(krel_conf_set_column)
UDF_DECLARE_STR(krel_conf_get_encpriv)
UDF_DECLARE_INT(krel_conf_set_encpriv)
UDF_DECLARE_STR(krel_conf_get_accepriv)
UDF_DECLARE_INT(krel_conf_set_accepriv)
UDF_DECLARE_STR(krel_conf_get_querypriv)
UDF_DECLARE_INT(krel_conf_set_querypriv)
UDF_DECLARE_STR(hash_raw_data)
UDF_DECLARE_STR(hash_b64_data)
UDF_DECLARE_STR(hmac_b64_data)
UDF_DECLARE_STR(data_process_ed_check_str)
UDF_DECLARE_INT(data_process_ed_check_int)
UDF_DECLARE_STR(data_process_po_ed)
// Without a deinit entry: they keep nothing per call.
extern "C" my_bool getcolumnsizebyotc_krel_init(UDF_INIT *, UDF_ARGS *, char *);
extern "C" long long getcolumnsizebyotc_krel(UDF_INIT *, UDF_ARGS *, char *, char *);
// CALL_INT pastes name##_deinit, so it cannot be used for a function without that entry. callInt
// runs its deinit unconditionally and would need a do-nothing function here, not a null pointer.
extern "C" my_bool reload_krel_init(UDF_INIT *, UDF_ARGS *, char *);
extern "C" long long reload_krel(UDF_INIT *, UDF_ARGS *, char *, char *);

namespace udf_test {

// One argument: a STRING (text), an INTEGER, or SQL NULL of either type.
struct Arg {
    Item_result type;
    std::string text;
    long long value = 0;
    bool null = false;
};
// The text is a std::string, so zero bytes inside it survive: S(std::string("o\0x", 3)) is passed
// with length 3.
inline Arg S(const std::string &t) { return Arg{STRING_RESULT, t, 0, false}; }
inline Arg I(long long v) { return Arg{INT_RESULT, "", v, false}; }
inline Arg NullS() { return Arg{STRING_RESULT, "", 0, true}; }

// UDF_ARGS over copies of the arguments (texts not terminated, as the server passes them).
class Args {
public:
    explicit Args(std::initializer_list<Arg> list) : Args(std::vector<Arg>(list)) {}
    // Fills parallel arrays, one element per argument, and then points args_ at them. The object
    // must outlive the init, function and deinit calls, because args_ owns nothing itself.
    explicit Args(std::vector<Arg> list) : list_(std::move(list)) {
        for (Arg &a : list_) {
            types_.push_back(a.type);
            if (a.null) {
                ptrs_.push_back(nullptr);
                lengths_.push_back(0);
            } else if (a.type == STRING_RESULT) {
                bufs_.emplace_back(a.text.begin(), a.text.end());
                // An empty vector may give a null data(), which would read as SQL NULL. The filler
                // byte yields a real pointer, while the length below comes from a.text and stays
                // 0.
                if (bufs_.back().empty()) bufs_.back().push_back('#');  // a pointer, length 0
                ptrs_.push_back(bufs_.back().data());
                lengths_.push_back(a.text.size());
            } else {
                // Points into list_ itself, which is why the loop takes its elements by reference;
                // list_ is not changed afterwards, so the address holds.
                ptrs_.push_back(reinterpret_cast<char *>(&a.value));
                lengths_.push_back(sizeof(long long));
            }
            maybeNull_.push_back(1);
        }
        // The array addresses are taken only after the loop, since push_back may move a vector's
        // storage while it grows.
        memset(&args_, 0, sizeof args_);
        args_.arg_count = (unsigned)list_.size();
        args_.arg_type = types_.data();
        args_.args = ptrs_.data();
        args_.lengths = lengths_.data();
        args_.maybe_null = maybeNull_.data();
    }
    // A copy's args_ would still point into the arrays of the object it was copied from.
    Args(const Args &) = delete;
    UDF_ARGS *get() { return &args_; }

private:
    std::vector<Arg> list_;
    // Growing a deque at its end leaves the existing elements in place, so the pointers already
    // stored in ptrs_ stay valid.
    std::deque<std::vector<char>> bufs_;
    std::vector<Item_result> types_;
    std::vector<char *> ptrs_;
    std::vector<unsigned long> lengths_;
    std::vector<char> maybeNull_;
    UDF_ARGS args_;
};

using InitFn = my_bool (*)(UDF_INIT *, UDF_ARGS *, char *);
using DeinitFn = void (*)(UDF_INIT *);
using IntFn = long long (*)(UDF_INIT *, UDF_ARGS *, char *, char *);
using StrFn = char *(*)(UDF_INIT *, UDF_ARGS *, char *, unsigned long *, char *, char *);

// Result of one statement: init refused (with its message), or the value / NULL / error.
struct IntResult {
    // After a refusal, value is still 0 and null still false, just like a function that answered
    // 0; check refused to tell them apart.
    bool refused = false;
    std::string message;
    long long value = 0;
    bool null = false;
    bool error = false;
};
struct StrResult {
    bool refused = false;
    std::string message;
    // Empty for SQL NULL, but also after a refusal; an empty text is a value of its own.
    std::optional<std::string> value;
    bool error = false;
};

// Runs the init entry; false (and r marked refused with the message) when it refuses.
template <class Result>
bool initCall(InitFn init, UDF_INIT &u, Args &a, Result &r) {
    memset(&u, 0, sizeof u);
    // The preset text shows up in r.message when an init refuses without writing a reason.
    char message[MYSQL_ERRMSG_SIZE] = "untouched";
    // A nonzero return from init means refusal.
    if (!init(&u, a.get(), message)) return true;
    r.refused = true;
    r.message = message;
    return false;
}

inline IntResult callInt(InitFn init, IntFn fn, DeinitFn deinit, Args &a) {
    IntResult r;
    UDF_INIT u;
    // After a refusal neither the function nor deinit runs.
    if (!initCall(init, u, a, r)) return r;
    char isNull = 0, error = 0;
    // The value is kept even when the function flags NULL or an error, so look at those flags
    // before trusting it.
    r.value = fn(&u, a.get(), &isNull, &error);
    r.null = isNull;
    r.error = error;
    deinit(&u);
    return r;
}

inline StrResult callStr(InitFn init, StrFn fn, DeinitFn deinit, Args &a) {
    StrResult r;
    UDF_INIT u;
    if (!initCall(init, u, a, r)) return r;
    char result[256];
    unsigned long length = 0;
    char isNull = 0, error = 0;
    char *p = fn(&u, a.get(), result, &length, &isNull, &error);
    r.error = error;
    // Copied by length, so zero bytes are kept, and before deinit, which may free the memory p
    // points to.
    if (p && !isNull) r.value = std::string(p, length);
    deinit(&u);
    return r;
}

// The lambda is called on the spot, which makes the macro an expression and keeps a_ alive through
// the whole call. Spelling out the initializer_list lets the same form take any number of
// arguments, even none.
#define CALL_INT(name, ...)                                                   \
    [&] {                                                                     \
        udf_test::Args a_(std::initializer_list<udf_test::Arg>{__VA_ARGS__}); \
        return udf_test::callInt(name##_init, name, name##_deinit, a_);       \
    }()
#define CALL_STR(name, ...)                                                   \
    [&] {                                                                     \
        udf_test::Args a_(std::initializer_list<udf_test::Arg>{__VA_ARGS__}); \
        return udf_test::callStr(name##_init, name, name##_deinit, a_);       \
    }()

// Lower-case hex SHA-256 by OpenSSL: the web console's side of the login, computed apart from
// the library.
inline std::string sha256Hex(const std::string &text) {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, EVP_sha256(), nullptr);
    static const char *hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        // High half of the byte first: 0x3a becomes "3" and then "a".
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}
// The inner hash enters as its 64 hex digits, not as 32 raw bytes, followed by checkText, itself
// the hex hash of the password. The answer thus depends on the session id and fits no other
// session.
inline std::string loginResponse(const std::string &sid, const std::string &checkText) {
    return sha256Hex(sha256Hex(sid) + checkText);
}

struct Record {
    int level;
    std::vector<std::string> pieces;
    std::string desc() const {
        // Gives the piece after the first "desc": with {"group", "status", "desc", "x"} the match
        // is at 2 and the result "x". Writing i + 1 < size() keeps an empty list from wrapping the
        // unsigned bound.
        for (size_t i = 0; i + 1 < pieces.size(); ++i)
            if (pieces[i] == "desc") return pieces[i + 1];
        return "";
    }
};

class UdfTest : public ::testing::Test {
protected:
    static constexpr const char *kPassword = "first-admin-pw";
    // Shared by the tests of one program and not put back by SetUp. A test that advances it
    // affects later ones, so compare with the current clock_, not with the starting number.
    static inline time_t clock_ = 1700000000;
    static inline long long boundClock_ = 6000;  // the audit bounds' clock (seconds)
    static inline std::vector<Record> records_;
    std::string root, dir;

    static time_t fakeClock() { return clock_; }
    static long long fakeBoundClock() { return boundClock_; }
    // The list of pieces ends with a null pointer. The texts are copied, so a record does not
    // depend on the caller's memory.
    static void capture(int level, const char *const *pieces) {
        Record r{level, {}};
        for (int i = 0; pieces[i]; ++i) r.pieces.push_back(pieces[i]);
        records_.push_back(r);
    }

    static void resetTables() {
        // The qualification matters: the plain name would make this method call itself.
        krel_test::resetTables();
        g_kmsMode = K3_NO_KMS_MODE;
    }

    // A derived fixture that overrides this must call it first, as login() needs the install and
    // the clock. The environment is set and the tables emptied before the load, so that what is
    // loaded comes from the new install.
    void SetUp() override {
        root = krel_test::make_scratch_dir("udf-test");
        ASSERT_FALSE(root.empty());
        dir = root + "/inst";
        char msg[512];
        ASSERT_EQ(krelCreateInstall(dir.c_str(), kPassword, msg), 0) << msg;
        setenv("KREL_INST_HOME", dir.c_str(), 1);
        setenv("KREL_PLUME_CONF", "/nonexistent/plume.xml", 1);
        resetTables();
        ASSERT_EQ(K3_LoadAllInfo(), 0);
        krel_udf::g_clock = fakeClock;
        krel_udf::g_auditHook = capture;
        krel_udf::g_boundClock = fakeBoundClock;
        krel_udf::resetBounds();
        // Cleared last, so tests count records from zero whatever the set-up logged.
        records_.clear();
    }
    void TearDown() override {
        krel_udf::resetBounds();
        resetTables();
        krel_udf::g_auditHook = nullptr;
        krel_test::remove_tree(root);
    }

    static std::string checkText() { return sha256Hex(kPassword); }

    // Issues a session for "admin" and logs it in; returns the session id.
    std::string login() {
        // The checks here are EXPECT because ASSERT returns without a value and cannot be used in
        // a function that returns a string.
        StrResult s = CALL_STR(krel_conf_get_session_id, S("admin"));
        EXPECT_TRUE(s.value.has_value());
        std::string sid = s.value.value_or("");
        IntResult r = CALL_INT(krel_conf_get_auth, S(sid), S(loginResponse(sid, checkText())));
        // A successful login answers with the current time, here the fake clock's.
        EXPECT_EQ(r.value, (long long)clock_);
        return sid;
    }

    // The pointer is valid only until the next captured record, which may move the vector's
    // storage.
    const Record *lastRecord() const { return records_.empty() ? nullptr : &records_.back(); }
};

}  // namespace udf_test

#endif
