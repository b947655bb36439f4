// Categories and the producer's entry point plk_log.
#include <string.h>

#include "internal.h"

plk_category *plk_get_category(const char *name) {
    return (plk_category *)plk_h_search(&plk_get_factory()->categories, name);
}

// Builds the category in a local and returns the table's entry for it. It starts with no
// appenders; plk_category_add_appender fills them in afterwards.
plk_category *plk_category_create(const char *name, const plk_forward_type *forward) {
    plk_factory *f = plk_get_factory();
    plk_category c;
    memset(&c, 0, sizeof c);
    plk::copy_name(c.name, name);
    // This points into the factory, so categories created here share its one queue.
    c.log_q = &f->log_q;
    c.forward = forward;
    if (plk_prop_init(&c.props) != 0) return nullptr;
    plk_category *old = plk_get_category(c.name);
    if (old) plk_prop_destroy(&old->props);  // replaced whole
    plk_category *stored = (plk_category *)plk_h_insert_n(&f->categories, c.name, &c, sizeof c);
    if (!stored) plk_prop_destroy(&c.props);
    return stored;
}

plk_category *plk_category_add(const plk_category *c) {
    if (!c) return nullptr;
    char name[PLK_NAME_SIZE];
    plk::copy_name(name, c->name);
    return (plk_category *)plk_h_insert_n(&plk_get_factory()->categories, name, c, sizeof *c);
}

// Keeps the pointer itself, so the appender must outlive its use by the category. Adding the same
// one twice lists it twice; a full list is left unchanged.
int plk_category_add_appender(plk_category *c, plk_appender *a) {
    if (!c || !a) return PLK_E_ARG;
    if (c->count >= PLK_MAX_APPENDERS) return PLK_E_APPENDERS_FULL;
    c->appenders[c->count++] = a;
    return 0;
}

// Returns 1 for a filled record and 0 for a refused one, the reverse of the functions here that
// return 0 for success.
int plk_create_log(plk_log_record *r, const char *category, uint32_t level,
                   const char *const *pieces, uint32_t count) {
    if (!r || !category || !pieces) {
        PLK_REPORT(PLK_E_ARG, "%s is null", !r ? "log" : !category ? "category" : "messages");
        return 0;
    }
    if (count == 0) {
        PLK_REPORT(PLK_E_ARG, "Log message is empty");
        return 0;
    }
    memset(r, 0, sizeof *r);
    plk::copy_name(r->category, category);
    r->level = level;
    plk::join_escaped(r->message, sizeof r->message, pieces, count);
    return 1;
}

// The pieces must end with a null pointer, which is how they are counted. A null array is passed
// on to the forward with a count of 0.
int plk_log(plk_category *c, uint32_t level, const char *const *pieces) {
    if (!c || !c->forward || !c->forward->forward) return PLK_E_ARG;
    PLK_TRACE("category: %s\n", c->name);
    uint32_t count = 0;
    if (pieces) {
        PLK_TRACE("messages[0]: %s\n", pieces[0]);
        while (pieces[count]) ++count;
    }
    return c->forward->forward(c, level, pieces, count);
}
