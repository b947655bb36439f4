// A table of names by number (index = the number rows store; null slots unused), bounded by its
// own width: it is made from the array itself, so no caller types a width. Header-only.
#ifndef K3EDIT_NAME_TABLE_H
#define K3EDIT_NAME_TABLE_H

#include <stddef.h>
#include <strings.h>

namespace k3edit {

struct NameTable {
    const char *const *names;
    int count;
    template <size_t N>
    constexpr NameTable(const char *const (&table)[N]) : names(table), count(int(N)) {}
    // A table handed out as a bare pointer with its documented width (libkrel's algorithm names).
    static constexpr NameTable counted(const char *const *table, int n) {
        return NameTable(table, n);
    }
    // The name of a number; none outside the table or at an unused slot.
    constexpr const char *at(int i, const char *none = nullptr) const {
        return i >= 0 && i < count && names[i] != nullptr ? names[i] : none;
    }
    // The number of a name, compared without case; -1 when the table has none.
    int find(const char *name) const {
        for (int i = 0; i < count; ++i)
            if (names[i] != nullptr && strcasecmp(names[i], name) == 0) return i;
        return -1;
    }
    // The first n entries only (all of them when n is larger).
    constexpr NameTable first(int n) const { return NameTable(names, n < count ? n : count); }

private:
    constexpr NameTable(const char *const *table, int n) : names(table), count(n) {}
};

}  // namespace k3edit

#endif
