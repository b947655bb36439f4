// The fields of the fixed-size setting rows, one list per table: what krel's setting files,
// the function library's getters and setters and the console's commands read and write.
// Header-only, like rows.h.
#ifndef K3EDIT_SCHEMA_H
#define K3EDIT_SCHEMA_H

#include <stddef.h>
#include <string.h>

#include <string>

#include "krel/k3_types.h"

namespace k3edit {

// One field of a fixed-size row: a NUL-padded text of `size` bytes, or (size 0) a privilege
// byte holding 0 or 1.
struct Field {
    const char *name;  // its name in audit records
    size_t offset;
    size_t size;
    const char *heading = nullptr;  // its heading in the console's tables
};

// A table's fields, the first `keys` of them its key.
struct Schema {
    const Field *fields;
    size_t count;
    size_t keys;
};

template <size_t N>
constexpr Schema schemaOf(const Field (&fields)[N], size_t keys) {
    return Schema{fields, N, keys};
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
// clang-format on

inline constexpr Schema kColumnSchema = schemaOf(kColumnFields, 3);
inline constexpr Schema kEncPrivSchema = schemaOf(kEncPrivFields, 4);
inline constexpr Schema kAccessPrivSchema = schemaOf(kAccessPrivFields, 5);

}  // namespace k3edit

#endif
