// Sessions, challenge-response login and the administrator password.
//
// Login: S = krel_conf_get_session_id(user); the client answers
// hex(SHA-256(hex(SHA-256(S)) + P)) with P the stored password check text (lower-case hex
// throughout, as libkrel's bin2hex writes it).
#include <stdio.h>
#include <string.h>

#include "audit_bounds.h"
#include "conf_internal.h"
#include "krel/k3_policy.h"
#include "krel/k3_settings.h"
#include "oxu_cc-3.2/bcipher_op.h"

namespace krel_udf {

namespace {

constexpr time_t kIdleLimit = 300;
constexpr time_t kLockTime = 600;
constexpr int kMaxFailures = 4;  // locked once the count is above this
constexpr int kHashSha256 = 2;

size_t fieldLen(const char *field, size_t size) { return strnlen(field, size); }

bool fieldEquals(const char *field, size_t size, const std::string &text) {
    size_t n = fieldLen(field, size);
    return n == text.size() && memcmp(field, text.data(), n) == 0;
}

// First administrator row holding this session id; -1 when none. An empty id never matches
// (rows without a session hold the empty text).
int findSession(const std::string &sid) {
    if (sid.empty()) return -1;
    for (int i = 0; i < g_numberOfUserInfo && i < K3_MAX_USERS; ++i)
        if (fieldEquals(g_userInfo[i].sessionId, sizeof g_userInfo[i].sessionId, sid)) return i;
    return -1;
}

void loginRecord(int level, const char *text) { auditPieces(level, "status", "desc", text); }
// Any database account can fail a login as often as it likes: these are bounded.
void loginFailed() {
    boundedAuditPieces(Repeated::kLoginFailed, 4, "status", "desc", "Corvaneweb login failed");
}
void loginLocked() {
    boundedAuditPieces(Repeated::kLoginLocked, 4, "status", "desc",
                       "Corvaneweb login failed 5 times and is locked");
}

// Lower-case hex of the SHA-256 digest of text; false on a digest failure.
bool digestHex(const std::string &text, std::string &hex) {
    unsigned char d[64];
    int dl = 0;
    if (K3_HashBinary(d, &dl, reinterpret_cast<const unsigned char *>(text.data()),
                      (int)text.size(), kHashSha256) != 0 ||
        dl <= 0 || dl > 64)
        return false;
    char buf[129];
    buf[bin2hex(d, buf, dl, 0)] = '\0';
    hex.assign(buf);
    return true;
}

bool constantTimeEquals(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= (unsigned char)(a[i] ^ b[i]);
    return diff == 0;
}

// The form of a stored password check text: the lower-case hex of a SHA-256 digest.
bool checkTextForm(const std::string &text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Check texts no password should have: the digest of the empty password, which SHA2('', 256)
// gives, and 64 zeros, which no digest gives but a client may send for "none". Any account may
// log in over a known check text.
bool knownCheckText(const std::string &text) {
    static const char *const kKnown[] = {
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
        "0000000000000000000000000000000000000000000000000000000000000000",
    };
    for (const char *k : kKnown)
        if (text == k) return true;
    return false;
}

bool validAt(const K3UserInfo &u, time_t t) {
    return u.authTime != -1 && u.authTime + kIdleLimit > t;
}

// A setting file that libkrel cannot load refuses every session check (and the functions answer
// NULL or 0): the server's error log (standard error) and the audit log name the file and the
// reason, once per version of the file.
void loadFailure(const char *path, const char *reason) {
    fprintf(stderr, "krel_agent_udf: setting file %s cannot be loaded: %s\n", path, reason);
    fflush(stderr);
    std::string text = std::string("setting file cannot be loaded: ") + reason;
    auditPieces(4, "status", "file", path, "desc", text.c_str());
}
const bool g_reportsLoadFailures = (K3_SetLoadFailureHandler(loadFailure), true);

}  // namespace

bool checkAuth(const UDF_ARGS *args) {
    if (args->arg_count == 0) return false;
    for (unsigned i = 0; i < args->arg_count; ++i) {
        if (!args->args[i]) return false;
        if (args->arg_type[i] == kString && (args->lengths[i] == 0 || args->args[i][0] == '\0'))
            return false;
    }
    if (K3_ReloadAllInfoIfChanged() != 0) return false;
    if (g_numberOfUserInfo <= 0) return false;
    int i = findSession(argText(args, 0));
    if (i < 0) return false;
    K3UserInfo &u = g_userInfo[i];
    if (validAt(u, now())) return true;
    u.authTime = -1;
    return false;
}

// Writes the administrator row: the row index, or -1.
int setPasswd(const std::string &id, const std::string &passwd) {
    int idx = 0;
    if (g_numberOfUserInfo > 0) {
        idx = g_numberOfUserInfo;
        for (int i = 0; i < g_numberOfUserInfo && i < K3_MAX_USERS; ++i)
            if (fieldEquals(g_userInfo[i].id, sizeof g_userInfo[i].id, id)) {
                idx = i;
                break;
            }
        if (idx > K3_USED_USERS - 1) {
            printf("Too many users.\n");
            fflush(stdout);
            return -1;
        }
    }
    K3UserInfo &u = g_userInfo[idx];
    if (passwd.size() > sizeof u.passwd - 1 || id.size() > sizeof u.id - 1) return -1;
    if (memchr(passwd.data(), '\0', passwd.size()) || memchr(id.data(), '\0', id.size())) return -1;
    memcpy(u.id, id.data(), id.size());
    u.id[id.size()] = '\0';
    memcpy(u.passwd, passwd.data(), passwd.size());
    u.passwd[passwd.size()] = '\0';
    if (idx == g_numberOfUserInfo) ++g_numberOfUserInfo;
    return idx;
}

}  // namespace krel_udf

using namespace krel_udf;

// ---- krel_conf_get_session_id(user) -----------------------------------------------------

KREL_CONF_INIT_DEINIT(krel_conf_get_session_id)

UDF_EXPORT char *krel_conf_get_session_id(UDF_INIT *initid, UDF_ARGS *args, char *,
                                          unsigned long *length, char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *length = 0;
    *is_null = 1;
    if (args->arg_count != 1 || !argIsString(args, 0) || !args->args[0]) return nullptr;
    if (K3_ReloadAllInfoIfChanged() != 0) return nullptr;
    std::string user = argText(args, 0);
    int idx = -1;
    for (int i = 0; i < g_numberOfUserInfo && i < K3_MAX_USERS; ++i)
        if (fieldEquals(g_userInfo[i].id, sizeof g_userInfo[i].id, user)) {
            idx = i;
            break;
        }
    if (idx < 0) return nullptr;
    K3UserInfo &u = g_userInfo[idx];
    time_t t = now();
    // A session that is logged in and alive is never handed to another caller: whoever asks
    // by name would take it over. Refuse without ending it.
    if (u.sessionId[0] && validAt(u, t)) return nullptr;
    unsigned char rnd[32];
    if (BCIPHER_GenKey(rnd, sizeof rnd) != 0) return nullptr;
    char hex[65];
    hex[bin2hex(rnd, hex, (int)sizeof rnd, 0)] = '\0';
    memset(rnd, 0, sizeof rnd);
    memcpy(u.sessionId, hex, sizeof hex);
    u.authTime = -1;
    char *r = callResult(initid, hex, 64, length);
    if (r) *is_null = 0;
    return r;
}

// ---- krel_conf_get_auth(session [, response]) -------------------------------------------

KREL_CONF_INIT_DEINIT(krel_conf_get_auth)

UDF_EXPORT long long krel_conf_get_auth(UDF_INIT *, UDF_ARGS *args, char *is_null, char *error) {
    std::lock_guard<std::mutex> hold(confLock());
    *is_null = 0;
    if (args->arg_count < 1 || args->arg_count > 2 || !args->args[0] || !argIsString(args, 0)) {
        *error = 1;
        return -1;
    }
    int idx = g_numberOfUserInfo > 0 ? findSession(argText(args, 0)) : -1;
    if (idx < 0) {
        loginFailed();
        return -4;
    }
    K3UserInfo &u = g_userInfo[idx];
    if (args->arg_count == 1) {
        if (!checkAuth(args)) {
            loginFailed();
            return -1;
        }
        u.authTime = now();
        loginRecord(2, "Corvaneweb login successful");
        return (long long)u.authTime;
    }
    if (!args->args[1] || !argIsString(args, 1)) {
        *error = 1;
        loginFailed();
        return 0;
    }
    time_t t = now();
    if (u.authFailCount > kMaxFailures) {
        if (t < u.authLockTime) {
            loginLocked();
            return -3;
        }
        u.authLockTime = 0;
        u.authFailCount = 0;
    }
    std::string d1, d2;
    std::string sid(u.sessionId, fieldLen(u.sessionId, sizeof u.sessionId));
    std::string pw(u.passwd, fieldLen(u.passwd, sizeof u.passwd));
    bool ok = digestHex(sid, d1) && digestHex(d1 + pw, d2);
    if (!ok) {
        *error = 1;
        loginFailed();
        return 0;
    }
    if (constantTimeEquals(argText(args, 1), d2)) {
        u.authFailCount = 0;
        u.authLockTime = 0;
        loginRecord(2, "Corvaneweb login successful");
        u.authTime = t;
        return (long long)t;
    }
    ++u.authFailCount;
    u.authLockTime = t + kLockTime;
    u.authTime = -1;
    loginFailed();
    return -2;
}

// ---- krel_conf_check_session_auth(session) ----------------------------------------------

KREL_CONF_INIT_DEINIT(krel_conf_check_session_auth)

UDF_EXPORT long long krel_conf_check_session_auth(UDF_INIT *, UDF_ARGS *args, char *is_null,
                                                  char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *is_null = 0;
    if (K3_ReloadAllInfoIfChanged() != 0) return -1;
    int idx = (args->arg_count >= 1 && argIsString(args, 0) && args->args[0])
                  ? findSession(argText(args, 0))
                  : -1;
    if (g_numberOfUserInfo <= 0 || idx < 0) return 2;
    K3UserInfo &u = g_userInfo[idx];
    time_t t = now();
    if (validAt(u, t)) {
        u.authTime = t;
        return 0;
    }
    u.authTime = -1;
    return 1;
}

// ---- krel_conf_set_passwd(session, password check text) ---------------------------------

KREL_CONF_INIT_DEINIT(krel_conf_set_passwd)

UDF_EXPORT long long krel_conf_set_passwd(UDF_INIT *, UDF_ARGS *args, char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *is_null = 0;
    if (!checkAuth(args)) {
        *is_null = 1;
        return 0;
    }
    // The session alone carries no password: nothing to store. Only the check text's own form
    // is stored (64 lower-case hex digits, what SHA2(password, 256) gives): a password in clear
    // would land in the administrator file, and no login could answer the challenge over it.
    if (args->arg_count != 2 || !checkTextForm(argText(args, 1)) ||
        knownCheckText(argText(args, 1)))
        return -1;
    // Keep the row as it was, so a failed save leaves memory and file in agreement.
    K3UserInfo saved[K3_MAX_USERS];
    memcpy(saved, g_userInfo, sizeof saved);
    int savedCount = g_numberOfUserInfo;
    int r = setPasswd("admin", argText(args, 1));
    if (r < 0) return -1;
    if (K3_SaveUserInfo() != 0) {
        memcpy(g_userInfo, saved, sizeof saved);
        g_numberOfUserInfo = savedCount;
        memset(saved, 0, sizeof saved);
        return -2;
    }
    memset(saved, 0, sizeof saved);
    auditPieces(2, "policy", "SET", "user admin", "result", "success");
    return 2;
}
