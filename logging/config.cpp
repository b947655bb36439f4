// The XML configuration file (root element "plume"), parsed with APR-util's expat parser.
// Every value is checked before it is used; a file that fails a check is refused with its code
// and plk_load then drops whatever the file had stored.
#include <apr_file_io.h>
#include <apr_xml.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "internal.h"

namespace {

// One byte less than the buffer, so a name that passes still has room for its terminator.
const size_t kMaxName = PLK_NAME_SIZE - 1;
const size_t kMaxProp = 255;

// Attribute names match without regard to case and the first match wins. Null means the attribute
// is absent, while an attribute that is present but blank gives an empty string.
const char *attr(const apr_xml_elem *e, const char *name) {
    for (const apr_xml_attr *a = e->attr; a; a = a->next)
        if (a->name && strcasecmp(a->name, name) == 0) return a->value;
    return nullptr;
}

bool empty(const char *s) { return !s || !*s; }
// A null string is not too long, so an absent attribute passes this test; where one is required,
// empty() has to be asked as well.
bool too_long(const char *s, size_t max) { return s && strlen(s) > max; }
bool is(const apr_xml_elem *e, const char *name) {
    return e->name && strcasecmp(e->name, name) == 0;
}

// Loads the property children of an element; false when one is over its length limit.
bool load_props(plk_prop *p, const apr_xml_elem *e) {
    for (apr_xml_elem *c = e->first_child; c; c = c->next) {
        if (!is(c, "property")) continue;
        int rc = plk_prop_load_xml(p, c);
        // plk_prop_load_xml gives the same code for an empty property and an over-long one, so the
        // lengths are measured again to tell them apart.
        if (rc != 0 &&
            (too_long(attr(c, "name"), kMaxProp) || too_long(attr(c, "value"), kMaxProp)))
            return false;  // over-long: refused; empty: skipped
    }
    return true;
}

// Accepts 1 up to and including max; a missing text or a size that comes out as 0 or less is
// refused.
bool positive_size(const char *text, int64_t max) {
    if (empty(text)) return false;
    int64_t v = getMemorySize(text);
    return v > 0 && v <= max;
}

// Required properties of the built-in appender types, checked once all elements are merged.
int check_appender(const plk_appender *a) {
    const plk_prop *p = &a->props;
    const char *why = nullptr;
    // Types other than "file" and "rolling-file" have no required properties and pass. In the
    // chain below the order matters: each value is known to be present before strchr or the number
    // conversion uses it. The bound on limit_size is there because the rolling appender keeps it
    // in a uint32_t, where 4294967296 would become 0.
    if (!strcmp(a->type->name, "file")) {
        if (empty(plk_prop_get(p, "out_file"))) why = "out_file is not set";
    } else if (!strcmp(a->type->name, "rolling-file")) {
        const char *digits = plk_prop_get(p, "digits");
        if (empty(plk_prop_get(p, "directory")))
            why = "directory is not set";
        else if (empty(plk_prop_get(p, "prefix")) || strchr(plk_prop_get(p, "prefix"), '/'))
            why = "prefix is not set or holds '/'";
        else if (!digits || !isInteger(digits) || plk_prop_get_i(p, "digits") < 1 ||
                 plk_prop_get_i(p, "digits") > 9)
            why = "digits must be 1..9";
        else if (!positive_size(plk_prop_get(p, "limit_size"), 0xFFFFFFFFLL))
            why = "limit_size must be a size from 1 byte to below 4G";
        else if (!positive_size(plk_prop_get(p, "limit_dir_size"), INT64_MAX))
            why = "limit_dir_size must be a size above 0";
    }
    if (why) PLK_REPORT(PLK_E_APPENDER_XML, "appender[name:%s] %s", a->name, why);
    return why ? PLK_E_APPENDER_XML : 0;
}

int check_array_size(const plk_prop *root) {
    const char *v = plk_prop_get(root, "array_size");
    // The property is optional, so its absence is no error.
    if (!v) return 0;
    // Text that is no integer becomes -1, so it fails the range test below and gets the same
    // report as a number out of range.
    long n = isInteger(v) ? plk_prop_get_l(root, "array_size") : -1;
    if (n < 1 || n > (long)PLK_QUEUE_MAX_CAPACITY) {
        PLK_REPORT(PLK_E_CONFIG, "array_size must be 1..%u[%s]", PLK_QUEUE_MAX_CAPACITY, v);
        return PLK_E_CONFIG;
    }
    return 0;
}

}  // namespace

// The first element of that exact name: the element itself, then its following siblings (each
// with what follows and lies under it), then its children. Walked with a stack of our own, as
// a hostile file may nest or chain elements deeply.
apr_xml_elem *findElement(apr_xml_elem *elem, const char *name) {
    if (!elem || !name) return nullptr;
    apr_xml_elem *stack_small[64];
    apr_xml_elem **stack = stack_small;
    size_t cap = 64, n = 0;
    stack[n++] = elem;
    apr_xml_elem *found = nullptr;
    while (n > 0 && !found) {
        apr_xml_elem *x = stack[--n];
        if (x->name && strcmp(x->name, name) == 0) {
            found = x;
            break;
        }
        // Taking one element off can put two back, so room for both is made before either is
        // pushed. With 63 left in the first array, 63 + 2 exceeds 64 and the capacity doubles to
        // 128.
        if (n + 2 > cap) {
            size_t ncap = cap * 2;
            apr_xml_elem **bigger = new apr_xml_elem *[ncap];
            memcpy(bigger, stack, n * sizeof *stack);
            // The first array is a local of this function and must not be deleted; only its larger
            // successors come from new.
            if (stack != stack_small) delete[] stack;
            stack = bigger;
            cap = ncap;
        }
        // The child is pushed before the sibling because the last one in comes out first: for an
        // element with child B and next sibling C, C and all that follows from it are searched
        // before B.
        if (x->first_child) stack[n++] = x->first_child;
        if (x->next) stack[n++] = x->next;
    }
    if (stack != stack_small) delete[] stack;
    return found;
}

int plk_prop_load_xml(plk_prop *p, apr_xml_elem *e) {
    if (!p || !e) return PLK_E_CONFIG;
    const char *name = attr(e, "name"), *value = attr(e, "value");
    // Only a property with neither name nor value is refused here. One with a name alone is stored
    // with an empty value, which the later checks treat as not set.
    if (empty(name) && empty(value)) return PLK_E_CONFIG;
    if (too_long(name, kMaxProp) || too_long(value, kMaxProp)) return PLK_E_CONFIG;
    plk_prop_set(p, name ? name : "", value ? value : "");
    return 0;
}

// Stricter than load_props: an empty property directly under the root fails the load instead of
// being skipped.
int plk_prop_load_root_xml(plk_prop *p, apr_xml_elem *e) {
    if (!p || !e) return PLK_E_CONFIG;
    for (apr_xml_elem *c = e->first_child; c; c = c->next)
        if (c->name && strcmp(c->name, "property") == 0 && plk_prop_load_xml(p, c) != 0)
            return PLK_E_CONFIG;
    return 0;
}

plk_log_q *plk_log_q_load_xml(apr_xml_elem *e) {
    if (!e || !e->name || strcmp(e->name, "logq") != 0) return nullptr;
    const char *storage = attr(e, "storage"), *sync = attr(e, "sync");
    // Both attributes are required; the null returned here becomes PLK_E_CONFIG in plk_load_xml.
    if (empty(storage) || empty(sync) || too_long(storage, kMaxName) || too_long(sync, kMaxName))
        return nullptr;
    return plk_log_q_create(plk_get_log_storage(storage), plk_get_log_rwlock(sync));
}

plk_plumed *plk_plumed_load_xml(apr_xml_elem *e) {
    if (!e || !is(e, "plumed")) return nullptr;
    const char *name = attr(e, "name");
    if (empty(name) || too_long(name, kMaxName)) return nullptr;
    return plk_plumed_create(plk_get_plumed_type(name));
}

plk_appender *plk_appender_load_xml(apr_xml_elem *e) {
    if (!e || !is(e, "appender")) return nullptr;
    const char *type_name = attr(e, "appender-type"), *layout_name = attr(e, "layout"),
               *name = attr(e, "name");
    if (empty(name) || too_long(name, kMaxName) || too_long(type_name, kMaxName) ||
        too_long(layout_name, kMaxName))
        return nullptr;
    const plk_appender_type *type = plk_get_appender_type(type_name ? type_name : "");
    const plk_layout_type *layout = plk_get_layout(layout_name ? layout_name : "");
    if (!type || !layout)
        return nullptr;  // reported by the look-ups; no null operation stays behind
    // A second element with a known name changes that appender in place: type and layout are
    // replaced, and its properties are loaded on top of those already there. Pointers to the entry
    // stay valid.
    plk_appender *a = plk_get_appender(name);
    if (a) {
        a->type = type;
        a->layout = layout;
    } else if (!(a = plk_appender_create(name, type, layout))) {
        return nullptr;
    }
    // On failure the appender is still in the factory; dropping it is left to plk_load.
    return load_props(&a->props, e) ? a : nullptr;
}

plk_category *plk_category_load_xml(apr_xml_elem *e) {
    if (!e || !is(e, "category")) return nullptr;
    const char *name = attr(e, "name"), *forward = attr(e, "forward");
    if (empty(name) && empty(forward)) return nullptr;
    if (too_long(name, kMaxName) || too_long(forward, kMaxName)) return nullptr;
    const plk_forward_type *fw = plk_get_forward_type(forward ? forward : "");
    if (!fw) {
        PLK_REPORT(PLK_E_CATEGORY_XML, "forward[name:%s] is not found", forward);
        return nullptr;
    }
    // Unlike an appender, a category declared again is not merged: plk_category_create replaces
    // the earlier one, with its properties and its appender list.
    plk_category *c = plk_category_create(name ? name : "", fw);
    if (!c) return nullptr;
    if (!load_props(&c->props, e)) return nullptr;
    for (apr_xml_elem *x = e->first_child; x; x = x->next) {
        if (!is(x, "appender")) continue;
        std::string text;
        // The parser may deliver the text in several pieces, so they are joined. Nothing is
        // trimmed: spaces or line breaks around the name become part of the name looked up.
        if (x->first_cdata.first)
            for (const apr_text *t = x->first_cdata.first; t; t = t->next) text += t->text;
        plk_appender *a = plk_get_appender(text.c_str());
        if (!a) {
            PLK_REPORT(PLK_E_CATEGORY_XML, "category[name:%s] appender[name:%s] is not declared",
                       c->name, text.c_str());
            return nullptr;
        }
        // Appenders beyond PLK_MAX_APPENDERS are left out without failing the load, though each
        // must still be declared.
        if (c->count < PLK_MAX_APPENDERS) plk_category_add_appender(c, a);
    }
    // The "level" forward needs a level to compare with; a result of 0 counts as none, so the
    // category is refused.
    if (!strcmp(fw->name, "level") && plk_stringToLevel(plk_prop_get(&c->props, "level")) == 0) {
        PLK_REPORT(PLK_E_CATEGORY_XML, "category(%s) property key(%s) must be set", c->name,
                   "level");
        return nullptr;
    }
    return c;
}

// Walks the children once per kind, in order of dependence, so the file may list them in any
// order: a category can stand above the appenders it names, because they are all stored before the
// first category is read. The first failure ends the load, and what was stored until then stays
// for plk_load to drop.
int plk_load_xml(apr_xml_elem *plume) {
    if (!plume || !plume->name || strcasecmp(plume->name, "plume") != 0) return PLK_E_CONFIG;
    plk_factory *f = plk_get_factory();
    if (plk_prop_load_root_xml(&f->root_props, plume) != 0 || check_array_size(&f->root_props) != 0)
        return PLK_E_CONFIG;
    for (apr_xml_elem *c = plume->first_child; c; c = c->next)
        if (is(c, "logq") && !plk_log_q_load_xml(c)) return PLK_E_CONFIG;
    for (apr_xml_elem *c = plume->first_child; c; c = c->next)
        if (is(c, "plumed") && !plk_plumed_load_xml(c)) return PLK_E_CONFIG;
    for (apr_xml_elem *c = plume->first_child; c; c = c->next)
        if (is(c, "appender") && !plk_appender_load_xml(c)) return PLK_E_APPENDER_XML;
    // A separate pass, since a required property may come from a later element of the same name.
    // The look-up finds an entry because the pass before stored one for each of these names.
    for (apr_xml_elem *c = plume->first_child; c; c = c->next) {
        if (!is(c, "appender")) continue;
        if (int rc = check_appender(plk_get_appender(attr(c, "name")))) return rc;
    }
    for (apr_xml_elem *c = plume->first_child; c; c = c->next)
        if (is(c, "category") && !plk_category_load_xml(c)) return PLK_E_CATEGORY_XML;
    return 0;
}

int plk_load_file(const char *path) {
    if (!path) return PLK_E_ARG;
    // Both other pools are children of this one, so destroying it releases the file's memory and
    // the parsed tree on every way out. Elements and attribute texts are gone after that, so
    // nothing kept beyond this call may point into them.
    apr_pool_t *pool = plk::sub_pool(), *file_pool = nullptr, *parse_pool = nullptr;
    if (!pool) return PLK_E_POOL;
    if (apr_pool_create(&file_pool, pool) != APR_SUCCESS ||
        apr_pool_create(&parse_pool, pool) != APR_SUCCESS) {
        apr_pool_destroy(pool);
        return PLK_E_POOL;
    }
    apr_file_t *file = nullptr;
    if (apr_file_open(&file, path, APR_FOPEN_READ | APR_FOPEN_BUFFERED, APR_FPROT_OS_DEFAULT,
                      file_pool) != APR_SUCCESS) {
        apr_pool_destroy(pool);
        return PLK_E_OPEN;
    }
    apr_xml_parser *parser = nullptr;
    apr_xml_doc *doc = nullptr;
    int rc = 0;
    // A failed parse can still leave a parser behind, which holds the error text; without one the
    // report carries an empty text.
    if (apr_xml_parse_file(parse_pool, &parser, &doc, file, 4096) != APR_SUCCESS) {
        char err[1024] = {0};
        if (parser) apr_xml_parser_geterror(parser, err, sizeof err);
        PLK_REPORT(PLK_E_CONFIG, "xml parser: %s", err);
        rc = PLK_E_CONFIG;
    } else {
        // The element need not be the document's root: it is searched for through the whole tree,
        // by its exact lower-case name.
        apr_xml_elem *plume = doc && doc->root ? findElement(doc->root, "plume") : nullptr;
        rc = plume ? plk_load_xml(plume) : PLK_E_CONFIG;
    }
    apr_file_close(file);
    apr_pool_destroy(pool);
    return rc;
}
