// The fields of the fixed-size setting rows, one list per table: what krel's setting files,
// the function library's getters and setters and the console's commands read and write.
// Header-only, like rows.h.
#ifndef K3EDIT_SCHEMA_H
#define K3EDIT_SCHEMA_H

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "k3edit/name_table.h"
#include "krel/k3_types.h"

namespace k3edit {

// How a field is held: kFixed a NUL-padded text of `size` bytes, or (size 0) a privilege byte
// holding 0 or 1; kTime a time_t and kInt an int, in files as their numbers; kKey a column key,
// in files wrapped under the key-encryption key; kHex `size` bytes of which the kInt field right
// after it says how many are in use, in files as hex.
enum class Kind { kFixed, kTime, kInt, kKey, kHex };

// One field of a fixed-size row.
struct Field {
    const char *name;  // its name in audit records
    size_t offset;
    size_t size;
    const char *heading = nullptr;  // its heading in the console's tables
    Kind kind = Kind::kFixed;
    NameTable (*names)() = nullptr;  // a kInt field holding the number of a name: the names
};

// A table's fields, the first `keys` of them its key; the last `stamped` of them the table
// fills itself on each edit (a time), so editors never set them.
struct Schema {
    const Field *fields;
    size_t count;
    size_t keys;
    size_t stamped = 0;
};

template <size_t N>
constexpr Schema schemaOf(const Field (&fields)[N], size_t keys, size_t stamped = 0) {
    return Schema{fields, N, keys, stamped};
}

inline const char *textAt(const void *row, const Field &f) {
    return static_cast<const char *>(row) + f.offset;
}
inline char *textAt(void *row, const Field &f) { return static_cast<char *>(row) + f.offset; }

// A text field as text, never read past its end.
inline std::string fieldString(const void *row, const Field &f) {
    const char *p = textAt(row, f);
    return std::string(p, strnlen(p, f.size));
}

// Sets a text field: false for a text it cannot hold with its NUL, or one holding a NUL.
inline bool setText(void *row, const Field &f, const std::string &text) {
    if (text.size() >= f.size || memchr(text.data(), 0, text.size())) return false;
    char *at = textAt(row, f);
    memcpy(at, text.data(), text.size());
    memset(at + text.size(), 0, f.size - text.size());
    return true;
}

inline int intAt(const void *row, const Field &f) {
    int v;
    memcpy(&v, textAt(row, f), sizeof v);
    return v;
}

// The bytes in use of the kHex field f of a schema (its count in the next field, bounded by
// the field's size).
inline size_t hexBytes(const void *row, const Field &f) {
    int n = intAt(row, (&f)[1]);
    return n < 0 ? 0 : (size_t)n > f.size ? f.size : (size_t)n;
}

// The index of a schema's first field of a kind (its count when there is none).
constexpr size_t indexOf(const Schema &s, Kind k) {
    size_t i = 0;
    while (i < s.count && s.fields[i].kind != k) ++i;
    return i;
}

// The headings of the fields the console's tables show, in order.
inline std::vector<std::string> headingsOf(const Schema &s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.count; ++i)
        if (s.fields[i].heading) out.push_back(s.fields[i].heading);
    return out;
}

// The index of a schema's field by its name (its count when there is none), and the field.
constexpr size_t fieldIndex(const Schema &s, const char *name) {
    size_t i = 0;
    for (; i < s.count; ++i) {
        const char *a = s.fields[i].name, *b = name;
        while (*a != '\0' && *a == *b) ++a, ++b;
        if (*a == *b) break;
    }
    return i;
}
inline const Field *fieldNamed(const Schema &s, const char *name) {
    size_t i = fieldIndex(s, name);
    return i < s.count ? &s.fields[i] : nullptr;
}

// The n-th shown field (one with a heading), or null.
inline const Field *shownField(const Schema &s, int n) {
    for (size_t i = 0; i < s.count; ++i)
        if (s.fields[i].heading && n-- == 0) return &s.fields[i];
    return nullptr;
}

// The name tables of the policy fields that hold a name's number (libkrel's tables).
inline NameTable algorithmNames() {
    return NameTable::counted(K3EncryptionAlgorithmStr, K3_ALG_NAME_COUNT);
}
inline NameTable ivModeNames() { return NameTable(K3EncryptionIVTypeStr); }
inline NameTable blockModeNames() { return NameTable(K3EncryptionBlockModeTypeStr); }
inline NameTable encodingNames() { return NameTable(K3EncryptionStrModeStr); }

// clang-format off
inline constexpr Field kColumnFields[] = {
    {"owner", offsetof(K3EncColumnInfo, owner), sizeof(K3EncColumnInfo::owner), "Owner"},
    {"table", offsetof(K3EncColumnInfo, table), sizeof(K3EncColumnInfo::table), "Table"},
    {"column", offsetof(K3EncColumnInfo, column), sizeof(K3EncColumnInfo::column), "Column"},
    {"policy", offsetof(K3EncColumnInfo, policyID), sizeof(K3EncColumnInfo::policyID), "Policy ID"},
};
inline constexpr Field kEncPrivFields[] = {
    {"user", offsetof(K3EncPriv, user), sizeof(K3EncPriv::user), "User"},
    {"owner", offsetof(K3EncPriv, owner), sizeof(K3EncPriv::owner), "Owner"},
    {"table", offsetof(K3EncPriv, table), sizeof(K3EncPriv::table), "Table"},
    {"column", offsetof(K3EncPriv, column), sizeof(K3EncPriv::column), "Column"},
    {"enc priv", offsetof(K3EncPriv, enc_priv), 0, "Enc priv"},
    {"dec priv", offsetof(K3EncPriv, dec_priv), 0, "Dec priv"},
};
inline constexpr Field kAccessPrivFields[] = {
    {"user ip", offsetof(K3AccessPriv, ip), sizeof(K3AccessPriv::ip), "IP"},
    {"user", offsetof(K3AccessPriv, user), sizeof(K3AccessPriv::user), "User"},
    {"owner", offsetof(K3AccessPriv, owner), sizeof(K3AccessPriv::owner), "Owner"},
    {"table", offsetof(K3AccessPriv, table), sizeof(K3AccessPriv::table), "Table"},
    {"column", offsetof(K3AccessPriv, column), sizeof(K3AccessPriv::column), "Column"},
    {"access priv", offsetof(K3AccessPriv, priv), 0, "Access priv"},
};
inline constexpr Field kTableInfoFields[] = {
    {"owner", offsetof(K3TableInfo, owner), sizeof(K3TableInfo::owner)},
    {"table", offsetof(K3TableInfo, table), sizeof(K3TableInfo::table)},
    {"command", offsetof(K3TableInfo, demigrationCmd), sizeof(K3TableInfo::demigrationCmd)},
    {"time", offsetof(K3TableInfo, migrationTime), sizeof(K3TableInfo::migrationTime), nullptr, Kind::kTime},
};
// A policy's fields in its file's order; the shown ones are the console's report, the
// function library's getter fields, the audit record of a new policy and (after the id) the
// parameters of CREATE POLICY.
inline constexpr Field kPolicyFields[] = {
    {"policy", offsetof(K3EncPolicyInfo, policyID), sizeof(K3EncPolicyInfo::policyID), "Policy ID"},
    {"algorithm", offsetof(K3EncPolicyInfo, algID), sizeof(int), "Enc. Alg.", Kind::kInt, algorithmNames},
    {"iv mode", offsetof(K3EncPolicyInfo, ivMode), sizeof(int), "IV mode", Kind::kInt, ivModeNames},
    {"key", offsetof(K3EncPolicyInfo, columnKey), sizeof(K3EncPolicyInfo::columnKey), nullptr, Kind::kKey},
    {"key length", offsetof(K3EncPolicyInfo, keyLength), sizeof(int), nullptr, Kind::kInt},
    {"partial enc pos", offsetof(K3EncPolicyInfo, encPos), sizeof(int), "Partial Enc Pos", Kind::kInt},
    {"partial enc off", offsetof(K3EncPolicyInfo, encLen), sizeof(int), "Partial Enc Offset", Kind::kInt},
    {"block mode", offsetof(K3EncPolicyInfo, blockMode), sizeof(int), "Block mode", Kind::kInt, blockModeNames},
    {"encode mode", offsetof(K3EncPolicyInfo, strMode), sizeof(int), "Encode mode", Kind::kInt, encodingNames},
    {"enc flag", offsetof(K3EncPolicyInfo, encFlag), sizeof(K3EncPolicyInfo::encFlag), "Enc Flag", Kind::kHex},
    {"enc flag length", offsetof(K3EncPolicyInfo, encFlagLen), sizeof(int), nullptr, Kind::kInt},
};
// Sessions and lock-out counts live only in memory.
inline constexpr Field kAdminFields[] = {
    {"id", offsetof(K3UserInfo, id), sizeof(K3UserInfo::id)},
    {"password", offsetof(K3UserInfo, passwd), sizeof(K3UserInfo::passwd)},
};
// clang-format on

inline constexpr Schema kColumnSchema = schemaOf(kColumnFields, 3);
inline constexpr Schema kEncPrivSchema = schemaOf(kEncPrivFields, 4);
inline constexpr Schema kAccessPrivSchema = schemaOf(kAccessPrivFields, 5);
inline constexpr Schema kTableInfoSchema = schemaOf(kTableInfoFields, 2, 1);
inline constexpr Schema kAdminSchema = schemaOf(kAdminFields, 1);
inline constexpr Schema kPolicySchema = schemaOf(kPolicyFields, 1);
static_assert(kPolicyFields[9].kind == Kind::kHex && kPolicyFields[10].kind == Kind::kInt,
              "a hex field's count follows it");

// The audit record of a new policy, after "group" and "policy": each shown field's name and
// text. A name's number is written as its name ("" for a number without one), another number in
// decimal, the flag as the editor was given it.
inline std::vector<std::string> policyAuditTexts(const K3EncPolicyInfo &row,
                                                 const std::string &flag) {
    std::vector<std::string> out;
    for (size_t i = 0; i < kPolicySchema.count; ++i) {
        const Field &f = kPolicySchema.fields[i];
        if (f.heading == nullptr) continue;
        out.push_back(f.name);
        if (f.kind == Kind::kHex) {
            out.push_back(flag);
        } else if (f.kind != Kind::kInt) {
            out.push_back(fieldString(&row, f));
        } else if (f.names != nullptr) {
            const char *name = f.names().at(intAt(&row, f));
            out.push_back(name != nullptr ? name : "");
        } else {
            out.push_back(std::to_string(intAt(&row, f)));
        }
    }
    return out;
}

}  // namespace k3edit

#endif
