// Registries of the pluggable kinds: each holds a copy of the registered descriptor by name.
#include <string.h>

#include "internal.h"

namespace {
// Fills the factory's tables with descriptors of the pluggable kinds and finds them again by name.
// plk_init_default_types walks the built-in arrays and hands each entry to the adder of its kind,
// which stores it through the add template; the lookups go through the get template and return a
// pointer to the stored entry, or null. The tables must exist before anything is added, which
// init_locked ensures by creating them first.
template <class T>
void add(plk_h plk_factory::*table, const T *d) {
    // The member pointer selects the table inside the one factory. Only the struct's own bytes are
    // handed over, so the strings and functions it points to must outlive the table. A null
    // descriptor is ignored.
    if (d) plk_h_insert_n(&(plk_get_factory()->*table), d->name, d, sizeof *d);
}
// The tables are untyped and the result is simply cast, so every caller must pair T with the table
// that its adder fills; the compiler would not notice a mismatch. A null name gives null without a
// search.
template <class T>
const T *get(plk_h plk_factory::*table, const char *name) {
    return name ? (const T *)plk_h_search(&(plk_get_factory()->*table), name) : nullptr;
}
}  // namespace

extern "C" {
// Each of these arrays ends with nullptr, which is what stops the loops in plk_init_default_types;
// a new built-in goes before it.
const plk_appender_type *const plk_default_appender_types[] = {
    &plk_appender_type_stdout, &plk_appender_type_file, &plk_appender_type_noop,
    &plk_appender_type_rolling_file, nullptr};
const plk_forward_type *const plk_default_forward_types[] = {
    &plk_forward_type_basic, &plk_forward_type_level, &plk_forward_type_noop, nullptr};
const plk_layout_type *const plk_default_layout_types[] = {
    &plk_layout_type_basic, &plk_layout_type_noop, &plk_layout_type_pattern, nullptr};
const plk_plumed_type *const plk_default_plumed_types[] = {&plk_plumed_type_process,
                                                           &plk_plumed_type_thread, nullptr};
const plk_log_storage *const plk_default_log_storages[] = {
    &plk_log_storage_posix_shm, &plk_log_storage_mem, &plk_log_storage_apr_shm, nullptr};
const plk_log_rwlock *const plk_default_log_rwlocks[] = {&plk_log_rwlock_noop, &plk_log_rwlock_sem,
                                                         &plk_log_rwlock_cond, nullptr};
}

void plk_add_appender_type(const plk_appender_type *t) { add(&plk_factory::appender_types, t); }
void plk_add_layout(const plk_layout_type *t) { add(&plk_factory::layouts, t); }
void plk_add_forward_type(const plk_forward_type *t) { add(&plk_factory::forward_types, t); }
void plk_add_plumed_type(const plk_plumed_type *t) { add(&plk_factory::plumed_types, t); }
void plk_add_log_storage(const plk_log_storage *t) { add(&plk_factory::storages, t); }
void plk_add_log_rwlock(const plk_log_rwlock *t) { add(&plk_factory::locks, t); }

// An unknown appender type or layout is reported through the error callback as well as returned as
// null; the four other lookups return null silently, so there the caller has to notice.
const plk_appender_type *plk_get_appender_type(const char *name) {
    const plk_appender_type *t = get<plk_appender_type>(&plk_factory::appender_types, name);
    if (!t) PLK_REPORT(PLK_E_ARG, "appender_type[name:%s] is not found", name);
    return t;
}
const plk_layout_type *plk_get_layout(const char *name) {
    const plk_layout_type *t = get<plk_layout_type>(&plk_factory::layouts, name);
    if (!t) PLK_REPORT(PLK_E_ARG, "layout[name:%s] is not found", name);
    return t;
}
const plk_forward_type *plk_get_forward_type(const char *name) {
    return get<plk_forward_type>(&plk_factory::forward_types, name);
}
// plk_plumed_create stores this result unchecked, so an unknown writer name surfaces later, when
// plk_plumed_run finds no type and returns PLK_E_ARG.
const plk_plumed_type *plk_get_plumed_type(const char *name) {
    return get<plk_plumed_type>(&plk_factory::plumed_types, name);
}
const plk_log_storage *plk_get_log_storage(const char *name) {
    return get<plk_log_storage>(&plk_factory::storages, name);
}
const plk_log_rwlock *plk_get_log_rwlock(const char *name) {
    return get<plk_log_rwlock>(&plk_factory::locks, name);
}

// The order of the kinds does not matter, as each has its own table. After a plk_fini has
// destroyed the tables, the next plk_init runs this again.
void plk_init_default_types(void) {
    for (const plk_appender_type *const *t = plk_default_appender_types; *t; ++t)
        plk_add_appender_type(*t);
    for (const plk_forward_type *const *t = plk_default_forward_types; *t; ++t)
        plk_add_forward_type(*t);
    for (const plk_layout_type *const *t = plk_default_layout_types; *t; ++t) plk_add_layout(*t);
    for (const plk_plumed_type *const *t = plk_default_plumed_types; *t; ++t)
        plk_add_plumed_type(*t);
    for (const plk_log_storage *const *t = plk_default_log_storages; *t; ++t)
        plk_add_log_storage(*t);
    for (const plk_log_rwlock *const *t = plk_default_log_rwlocks; *t; ++t) plk_add_log_rwlock(*t);
}
