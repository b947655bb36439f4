// Property sets: text values read as numbers and booleans on demand.
#include <apr_strings.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "internal.h"

// Settings are kept as text in a hash table and converted on every read: the setters format a
// boolean or number into text and store it, the getters look the text up and parse it. A set has
// to pass through plk_prop_init before any other call and ends with plk_prop_destroy.
int plk_prop_init(plk_prop *p) { return plk_h_create(p); }
void plk_prop_destroy(plk_prop *p) { plk_h_destroy(p); }

const char *plk_prop_get(const plk_prop *p, const char *key) {
    return (const char *)plk_h_search(p, key);
}

// A missing key gives -1, the same as a stored "-1". Text is parsed up to its first non-digit, so
// "12ab" gives 12 and "ab" gives 0.
int plk_prop_get_i(const plk_prop *p, const char *key) {
    const char *v = plk_prop_get(p, key);
    return v ? (int)strtol(v, nullptr, 10) : -1;
}

long plk_prop_get_l(const plk_prop *p, const char *key) {
    const char *v = plk_prop_get(p, key);
    return v ? strtol(v, nullptr, 10) : -1;
}

// def answers only for an absent key; a present but unlisted word such as "enabled" gives 0 even
// when def is 1. Case is ignored.
int plk_prop_get_b_default(const plk_prop *p, const char *key, int def) {
    const char *v = plk_prop_get(p, key);
    if (!v) return def;
    static const char *const yes[] = {"YES", "TRUE", "ON", "1"};
    for (const char *y : yes)
        if (apr_strnatcasecmp(v, y) == 0) return 1;
    return 0;
}

int plk_prop_get_b(const plk_prop *p, const char *key) { return plk_prop_get_b_default(p, key, 0); }

void plk_prop_set_n(plk_prop *p, const char *key, const char *value, uint32_t n) {
    if (!value) return;
    char buf[1024];
    if (n > sizeof buf - 1) n = sizeof buf - 1;
    // value need not be terminated within n bytes: "abc" with n 2 is stored as "ab" plus its
    // terminator, 3 bytes.
    size_t len = strnlen(value, n);
    memcpy(buf, value, len);
    buf[len] = '\0';
    plk_h_insert_n(p, key, buf, (uint32_t)len + 1);
}

void plk_prop_set(plk_prop *p, const char *key, const char *value) {
    plk_h_insert_s(p, key, value);
}
void plk_prop_set_b(plk_prop *p, const char *key, int value) {
    plk_prop_set(p, key, value ? "ON" : "OFF");
}

void plk_prop_set_i(plk_prop *p, const char *key, int value) {
    char buf[32];
    plk_snprintf(buf, sizeof buf, "%d", value);
    plk_prop_set(p, key, buf);
}

void plk_prop_set_d(plk_prop *p, const char *key, double value) {
    char buf[512];
    plk_snprintf(buf, sizeof buf, "%f", value);
    plk_prop_set(p, key, buf);
}
