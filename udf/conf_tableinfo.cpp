// Table info: per migrated table (owner, table) the command that reverses its migration. These
// functions take no session; each call reads the table-info file first, so it sees what any
// process saved last.
//
// Setter: 1 added, 2 changed, 3 deleted; 0 nothing to delete, or refused as by the other setters
// (an owner or table that breaks the name rule of k3edit/rows.h, a full table); -2 a command
// the table cannot hold, an unreadable file or a refused save (nothing changed); NULL for a
// NULL argument.
#include "audit_bounds.h"
#include "conf_internal.h"
#include "conf_rows.h"
#include "krel/k3_settings.h"

using namespace krel_udf;

namespace {

constexpr long long kSaveFailed = -2;

int loadTable() { return K3_LoadTableInfo(""); }

void stamp(void *row) { static_cast<K3TableInfo *>(row)->migrationTime = now(); }

void record(const RowEdit &e) {
    static const char *const kVerb[] = {"ADD", "CHANGE", "DELETE"};
    // The setter takes no session: any database account may call it at will.
    boundedAuditPieces(Repeated::kTableInfo, 2, "policy", kVerb[e.op], "table info", "owner",
                       e.texts[0].c_str(), "table", e.texts[1].c_str());
}

const RowTable kTableInfo = [] {
    RowTable t =
        fixedRows(g_tableInfo, &g_numberOftableInfo, k3edit::kTableInfoSchema, K3_SaveTableInfo);
    t.session = false;
    t.load = loadTable;
    t.saveFailed = [](int) { return kSaveFailed; };
    t.textRefused = kSaveFailed;
    t.loadFailed = kSaveFailed;
    t.strictKey = true;
    // Owner and table reach the audit file: any database account calls this setter.
    t.keyNames = true;
    t.nullNoRow = false;
    t.restore = true;
    t.stamp = stamp;
    t.audit = record;
    return t;
}();

}  // namespace

KREL_ROW_GETTER(krel_conf_get_tableinfo, kTableInfo)
KREL_ROW_SETTER(krel_conf_set_tableinfo, kTableInfo)
