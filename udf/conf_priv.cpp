// Encryption/decryption privileges and IP access privileges: getters and setters over
// libkrel's two privilege tables.
#include <stddef.h>

#include "conf_internal.h"
#include "conf_rows.h"
#include "krel/k3_settings.h"

using namespace krel_udf;

namespace {

// clang-format off
const RowField kEncFields[] = {
    {"user", offsetof(K3EncPriv, user), sizeof(K3EncPriv::user)},
    {"owner", offsetof(K3EncPriv, owner), sizeof(K3EncPriv::owner)},
    {"table", offsetof(K3EncPriv, table), sizeof(K3EncPriv::table)},
    {"column", offsetof(K3EncPriv, column), sizeof(K3EncPriv::column)},
    {"enc priv", offsetof(K3EncPriv, enc_priv), 0},
    {"dec priv", offsetof(K3EncPriv, dec_priv), 0},
};
// clang-format on

// clang-format off
const RowField kAccessFields[] = {
    {"user ip", offsetof(K3AccessPriv, ip), sizeof(K3AccessPriv::ip)},
    {"user", offsetof(K3AccessPriv, user), sizeof(K3AccessPriv::user)},
    {"owner", offsetof(K3AccessPriv, owner), sizeof(K3AccessPriv::owner)},
    {"table", offsetof(K3AccessPriv, table), sizeof(K3AccessPriv::table)},
    {"column", offsetof(K3AccessPriv, column), sizeof(K3AccessPriv::column)},
    {"access priv", offsetof(K3AccessPriv, priv), 0},
};
// clang-format on

// The lookup form names the row by its key and, for encryption, the privilege (0 encrypt,
// 1 decrypt).
const RowTable kEncPrivs = [] {
    RowTable t = fixedRows(g_encPrivArray, &g_numberOfEncPriv, kEncFields, 4, K3_SaveEncPrivInfo);
    t.setMarker(g_last_privilege_KrelFileChkStr);
    t.names = true;
    t.lookupArgs = 6;
    t.desc = {"ADD ENCRYPT PRIVILEGE", "CHANGE ENCRYPT PRIVILEGE", "DELETE ENCRYPT PRIVILEGE"};
    return t;
}();

const RowTable kAccessPrivs = [] {
    RowTable t = fixedRows(g_accessPrivArray, &g_numberOfAccessPriv, kAccessFields, 5,
                           K3_SaveAccessPrivInfo);
    t.setMarker(g_last_access_KrelFileChkStr);
    t.names = true;
    t.lookupArgs = 6;
    t.desc = {"ADD ACCESS PRIVILEGE", "CHANGE ACCESS PRIVILEGE", "DELETE ACCESS PRIVILEGE"};
    return t;
}();

}  // namespace

KREL_ROW_GETTER(krel_conf_get_encpriv, kEncPrivs)
KREL_ROW_GETTER(krel_conf_get_accepriv, kAccessPrivs)
KREL_ROW_SETTER(krel_conf_set_encpriv, kEncPrivs)
KREL_ROW_SETTER(krel_conf_set_accepriv, kAccessPrivs)
