// Appenders: a named output pairing an appender type with a layout.
#include <string.h>

#include "internal.h"

// The appender is put together in a local and handed to the factory's table under its shortened
// name; the pointer returned is the table's entry, or null when the properties or the insert fail.
plk_appender *plk_appender_create(const char *name, const plk_appender_type *type,
                                  const plk_layout_type *layout) {
    plk_appender a;
    memset(&a, 0, sizeof a);
    plk::copy_name(a.name, name);
    a.type = type;
    a.layout = layout;
    if (plk_prop_init(&a.props) != 0) return nullptr;
    plk_appender *old = plk_get_appender(a.name);
    if (old) plk_prop_destroy(&old->props);
    plk_appender *stored =
        (plk_appender *)plk_h_insert_n(&plk_get_factory()->appenders, a.name, &a, sizeof a);
    // Once stored, the properties belong to the table's entry; only a failed insert leaves them to
    // be freed here.
    if (!stored) plk_prop_destroy(&a.props);
    return stored;
}

// Stores a prepared appender as it is, with the caller's type, layout and properties, where
// plk_appender_create starts from empty properties.
plk_appender *plk_appender_add(const plk_appender *a) {
    if (!a) return nullptr;
    char name[PLK_NAME_SIZE];
    plk::copy_name(name, a->name);
    return (plk_appender *)plk_h_insert_n(&plk_get_factory()->appenders, name, a, sizeof *a);
}

plk_appender *plk_get_appender(const char *name) {
    return (plk_appender *)plk_h_search(&plk_get_factory()->appenders, name);
}

int plk_appender_init(plk_appender *a) {
    if (!a || !a->layout || !a->type) return PLK_E_ARG;
    PLK_TRACE("layout[name:%s] init START\n", a->layout->name);
    int rc = a->layout->init(a);
    PLK_TRACE("layout[name:%s] init FINISHED\n", a->layout->name);
    if (rc != 0) return rc;
    PLK_TRACE("appenderType[name:%s] init START\n", a->type->name);
    rc = a->type->init(a);
    PLK_TRACE("appenderType[name:%s] init FINISHED\n", a->type->name);
    return rc;
}

// Clearing both pointers makes a second call do nothing and return 0, and makes plk_appender_init
// refuse the appender with PLK_E_ARG.
int plk_appender_destroy(plk_appender *a) {
    if (!a) return PLK_E_ARG;
    if (a->type) a->type->destroy(a);
    a->type = nullptr;
    int rc = 0;
    if (a->layout) rc = a->layout->destroy(a);
    a->layout = nullptr;
    return rc;
}
