// Encryption/decryption privileges and IP access privileges: getters and setters over
// libkrel's two privilege tables.
#include "conf_internal.h"
#include "conf_rows.h"
#include "krel/k3_settings.h"

using namespace krel_udf;

namespace {

// The lookup form names the row by its key and, for encryption, the privilege (0 encrypt,
// 1 decrypt).
const RowTable kEncPrivs = [] {
    RowTable t =
        fixedRows(g_encPrivArray, &g_numberOfEncPriv, k3edit::kEncPrivSchema, K3_SaveEncPrivInfo);
    t.setMarker(g_last_privilege_KrelFileChkStr);
    t.names = true;
    t.desc = {"ADD ENCRYPT PRIVILEGE", "CHANGE ENCRYPT PRIVILEGE", "DELETE ENCRYPT PRIVILEGE"};
    return t;
}();

const RowTable kAccessPrivs = [] {
    RowTable t = fixedRows(g_accessPrivArray, &g_numberOfAccessPriv, k3edit::kAccessPrivSchema,
                           K3_SaveAccessPrivInfo);
    t.setMarker(g_last_access_KrelFileChkStr);
    t.names = true;
    t.desc = {"ADD ACCESS PRIVILEGE", "CHANGE ACCESS PRIVILEGE", "DELETE ACCESS PRIVILEGE"};
    return t;
}();

}  // namespace

KREL_ROW_GETTER(krel_conf_get_encpriv, kEncPrivs)
KREL_ROW_GETTER(krel_conf_get_accepriv, kAccessPrivs)
KREL_ROW_SETTER(krel_conf_set_encpriv, kEncPrivs)
KREL_ROW_SETTER(krel_conf_set_accepriv, kAccessPrivs)
