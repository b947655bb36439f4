// Encryption/decryption privileges and IP access privileges: getters and setters over
// libkrel's two privilege tables.
#include <stdio.h>
#include <string.h>

#include "conf_internal.h"
#include "conf_rows.h"
#include "krel/k3_settings.h"

using namespace krel_udf;

namespace {

constexpr size_t kText = sizeof(K3EncPriv::user) - 1;
constexpr size_t kIp = sizeof(K3AccessPriv::ip) - 1;

// A privilege is granted (1) or not (0): the privilege files carry nothing else, so any other
// value is refused rather than cut to its low byte or saved into a file libkrel cannot load.
bool privValue(const UDF_ARGS *args, unsigned i, char *out, std::string *text) {
    long long v;
    if (!argInt64(args, i, &v) || (v != 0 && v != 1)) return false;
    *out = (char)(unsigned char)v;
    *text = std::to_string(v);
    return true;
}

int findEnc(const std::string &user, const std::string &owner, const std::string &table,
            const std::string &column) {
    for (int i = 0; i < g_numberOfEncPriv && i < K3_MAX_ROWS; ++i) {
        const K3EncPriv &p = g_encPrivArray[i];
        if (fieldEquals(p.user, sizeof p.user, user) && fieldEquals(p.owner, sizeof p.owner, owner) &&
            fieldEquals(p.table, sizeof p.table, table) && fieldEquals(p.column, sizeof p.column, column))
            return i;
    }
    return -1;
}

int findAccess(const std::string &ip, const std::string &user, const std::string &owner,
               const std::string &table, const std::string &column) {
    for (int i = 0; i < g_numberOfAccessPriv && i < K3_MAX_ROWS; ++i) {
        const K3AccessPriv &p = g_accessPrivArray[i];
        if (fieldEquals(p.ip, sizeof p.ip, ip) && fieldEquals(p.user, sizeof p.user, user) &&
            fieldEquals(p.owner, sizeof p.owner, owner) && fieldEquals(p.table, sizeof p.table, table) &&
            fieldEquals(p.column, sizeof p.column, column))
            return i;
    }
    return -1;
}

bool textsFit(std::initializer_list<const std::string *> texts) {
    for (const std::string *t : texts)
        if (!fitsField(*t, kText)) return false;
    return true;
}

} // namespace

// ---- krel_conf_get_encpriv --------------------------------------------------------------

KREL_CONF_INIT_DEINIT(krel_conf_get_encpriv)

UDF_EXPORT char *krel_conf_get_encpriv(UDF_INIT *initid, UDF_ARGS *args, char *, unsigned long *length,
                                       char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *length = 0;
    *is_null = 1;
    char *r = nullptr;
    if (args->arg_count == 0) {
        r = markerResult(initid, g_last_privilege_KrelFileChkStr, sizeof g_last_privilege_KrelFileChkStr,
                         length);
    } else if (checkAuth(args)) {
        int n = g_numberOfEncPriv;
        if (args->arg_count == 1) {
            r = countResult(initid, n, length);
        } else if (args->arg_count == 3) {
            int row = -1, field = -1;
            if (argInt32(args, 1, &row) && argInt32(args, 2, &field) && row >= 0 && row < n && row < K3_MAX_ROWS) {
                const K3EncPriv &p = g_encPrivArray[row];
                const char *const texts[] = {p.user, p.owner, p.table, p.column};
                if (field >= 0 && field <= 3) r = fieldResult(initid, texts[field], sizeof p.user, length);
                else if (field == 4) r = privResult(initid, p.enc_priv, length);
                else if (field == 5) r = privResult(initid, p.dec_priv, length);
            }
        } else if (args->arg_count == 6) {
            int i = findEnc(argText(args, 1), argText(args, 2), argText(args, 3), argText(args, 4));
            int which = -1;
            if (!argInt32(args, 5, &which)) i = -1;
            if (i >= 0 && which == 0) r = privResult(initid, g_encPrivArray[i].enc_priv, length);
            else if (i >= 0 && which == 1) r = privResult(initid, g_encPrivArray[i].dec_priv, length);
        }
    }
    if (r) *is_null = 0;
    return r;
}

// ---- krel_conf_get_accepriv -------------------------------------------------------------

KREL_CONF_INIT_DEINIT(krel_conf_get_accepriv)

UDF_EXPORT char *krel_conf_get_accepriv(UDF_INIT *initid, UDF_ARGS *args, char *, unsigned long *length,
                                        char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *length = 0;
    *is_null = 1;
    char *r = nullptr;
    if (args->arg_count == 0) {
        r = markerResult(initid, g_last_access_KrelFileChkStr, sizeof g_last_access_KrelFileChkStr, length);
    } else if (checkAuth(args)) {
        int n = g_numberOfAccessPriv;
        if (args->arg_count == 1) {
            r = countResult(initid, n, length);
        } else if (args->arg_count == 3) {
            int row = -1, field = -1;
            if (argInt32(args, 1, &row) && argInt32(args, 2, &field) && row >= 0 && row < n && row < K3_MAX_ROWS) {
                const K3AccessPriv &p = g_accessPrivArray[row];
                if (field == 0) r = fieldResult(initid, p.ip, sizeof p.ip, length);
                const char *const texts[] = {p.user, p.owner, p.table, p.column};
                if (field >= 1 && field <= 4) r = fieldResult(initid, texts[field - 1], sizeof p.user, length);
                else if (field == 5) r = privResult(initid, p.priv, length);
            }
        } else if (args->arg_count == 6) {
            int i = findAccess(argText(args, 1), argText(args, 2), argText(args, 3), argText(args, 4),
                               argText(args, 5));
            if (i >= 0) r = privResult(initid, g_accessPrivArray[i].priv, length);
        }
    }
    if (r) *is_null = 0;
    return r;
}

// ---- krel_conf_set_encpriv --------------------------------------------------------------

KREL_CONF_INIT_DEINIT(krel_conf_set_encpriv)

UDF_EXPORT long long krel_conf_set_encpriv(UDF_INIT *, UDF_ARGS *args, char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *is_null = 1;
    unsigned argc = args->arg_count;
    if (!checkAuth(args) || (argc != 5 && argc != 7)) return 0;
    std::string user = argText(args, 1), owner = argText(args, 2), table = argText(args, 3),
                column = argText(args, 4);
    int found = findEnc(user, owner, table, column);
    if (argc == 7) {
        *is_null = 0;
        char enc, dec;
        std::string encText, decText;
        if (!textsFit({&user, &owner, &table, &column}) || !privValue(args, 5, &enc, &encText) ||
            !privValue(args, 6, &dec, &decText))
            return kRefused;
        if (found < 0) {
            if (g_numberOfEncPriv >= K3_MAX_ROWS || g_numberOfEncPriv < 0) return kRefused;
            K3EncPriv &p = g_encPrivArray[g_numberOfEncPriv];
            memset(&p, 0, sizeof p);
            copyField(p.user, user);
            copyField(p.owner, owner);
            copyField(p.table, table);
            copyField(p.column, column);
            p.enc_priv = enc;
            p.dec_priv = dec;
            ++g_numberOfEncPriv;
        } else {
            g_encPrivArray[found].enc_priv = enc;
            g_encPrivArray[found].dec_priv = dec;
        }
        long long s = saveStatus(K3_SaveEncPrivInfo());
        if (s != 0) return s;
        auditPieces(2, "policy", "user", user.c_str(), "owner", owner.c_str(), "table", table.c_str(), "column",
                    column.c_str(), "enc priv", encText.c_str(), "dec priv", decText.c_str(), "desc",
                    found < 0 ? "ADD ENCRYPT PRIVILEGE" : "CHANGE ENCRYPT PRIVILEGE");
        return found < 0 ? kDone : kChanged;
    }
    if (found < 0) return 0;
    *is_null = 0;
    int last = g_numberOfEncPriv - 1;
    if (found != last) g_encPrivArray[found] = g_encPrivArray[last];
    memset(&g_encPrivArray[last], 0, sizeof g_encPrivArray[last]);
    g_numberOfEncPriv = last;
    long long s = saveStatus(K3_SaveEncPrivInfo());
    if (s != 0) return s;
    auditPieces(2, "policy", "user", user.c_str(), "owner", owner.c_str(), "table", table.c_str(), "column",
                column.c_str(), "desc", "DELETE ENCRYPT PRIVILEGE");
    return kDeleted;
}

// ---- krel_conf_set_accepriv -------------------------------------------------------------

KREL_CONF_INIT_DEINIT(krel_conf_set_accepriv)

UDF_EXPORT long long krel_conf_set_accepriv(UDF_INIT *, UDF_ARGS *args, char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *is_null = 1;
    unsigned argc = args->arg_count;
    if (!checkAuth(args) || (argc != 6 && argc != 7)) return 0;
    std::string ip = argText(args, 1), user = argText(args, 2), owner = argText(args, 3),
                table = argText(args, 4), column = argText(args, 5);
    int found = findAccess(ip, user, owner, table, column);
    if (argc == 7) {
        *is_null = 0;
        char priv;
        std::string privText;
        if (!fitsField(ip, kIp) || !textsFit({&user, &owner, &table, &column}) ||
            !privValue(args, 6, &priv, &privText))
            return kRefused;
        if (found < 0) {
            if (g_numberOfAccessPriv >= K3_MAX_ROWS || g_numberOfAccessPriv < 0) return kRefused;
            K3AccessPriv &p = g_accessPrivArray[g_numberOfAccessPriv];
            memset(&p, 0, sizeof p);
            copyField(p.ip, ip);
            copyField(p.user, user);
            copyField(p.owner, owner);
            copyField(p.table, table);
            copyField(p.column, column);
            p.priv = priv;
            ++g_numberOfAccessPriv;
        } else {
            g_accessPrivArray[found].priv = priv;
        }
        long long s = saveStatus(K3_SaveAccessPrivInfo());
        if (s != 0) return s;
        auditPieces(2, "policy", "user ip", ip.c_str(), "user", user.c_str(), "owner", owner.c_str(), "table",
                    table.c_str(), "column", column.c_str(), "access priv", privText.c_str(), "desc",
                    found < 0 ? "ADD ACCESS PRIVILEGE" : "CHANGE ACCESS PRIVILEGE");
        return found < 0 ? kDone : kChanged;
    }
    if (found < 0) return 0;
    *is_null = 0;
    int last = g_numberOfAccessPriv - 1;
    if (found != last) g_accessPrivArray[found] = g_accessPrivArray[last];
    memset(&g_accessPrivArray[last], 0, sizeof g_accessPrivArray[last]);
    g_numberOfAccessPriv = last;
    long long s = saveStatus(K3_SaveAccessPrivInfo());
    if (s != 0) return s;
    auditPieces(2, "policy", "user ip", ip.c_str(), "user", user.c_str(), "owner", owner.c_str(), "table",
                table.c_str(), "column", column.c_str(), "desc", "DELETE ACCESS PRIVILEGE");
    return kDeleted;
}
