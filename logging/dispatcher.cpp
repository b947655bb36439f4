// The dispatcher: each drained record goes to its category's appenders, formatted by each
// appender's layout.
#include <string.h>

#include "internal.h"

namespace {
// One set per process: at most one writer dispatches in a process at a time.
char buf[PLK_OUT_SIZE];
char *messages[PLK_MAX_PIECES];
}  // namespace

// Within one call, an appender is opened before its first text and closed after the last, so a
// batch of records costs one write per file (the rolling file stays open between batches: its
// open checks only that the name still leads to it, and its close writes what it holds).
int plk_log_default_event(plk_log_record *records, uint32_t count) {
    if (!records) return PLK_E_ARG;
    memset(buf, 0, sizeof buf);
    memset(messages, 0, sizeof messages);
    plk_appender *opened[64];
    uint32_t nopened = 0;
    for (uint32_t i = 0; i < count; ++i) {
        plk_log_record *r = &records[i];
        r->category[PLK_NAME_SIZE - 1] = '\0';
        r->message[PLK_MESSAGE_SIZE - 1] = '\0';
        PLK_TRACE("category: %s\n", r->category);
        plk_category *c = plk_get_category(r->category);
        if (!c) continue;  // configured only in another process: dropped
        uint32_t n = plk_split(messages, PLK_MAX_PIECES, r->message, PLK_PIECE_SEPARATOR);
        uint32_t na = c->count < PLK_MAX_APPENDERS ? c->count : PLK_MAX_APPENDERS;
        for (uint32_t k = 0; k < na; ++k) {
            plk_appender *a = c->appenders[k];
            if (!a || !a->type || !a->layout) continue;
            PLK_TRACE("\tappender: %s\n", a->name);
            bool open = false;
            for (uint32_t j = 0; j < nopened && !open; ++j) open = opened[j] == a;
            if (!open) {
                if (nopened == sizeof opened / sizeof *opened) {  // many appenders: close them all
                    for (uint32_t j = 0; j < nopened; ++j) opened[j]->type->close(opened[j]);
                    nopened = 0;
                }
                a->type->open(a);
                opened[nopened++] = a;
            }
            uint32_t len = 0;
            if (a->layout->format(a, r->category, r->level, messages, n, buf, &len) == 0)
                a->type->append(a, buf, len);
            a->layout->free(a, buf);
        }
    }
    for (uint32_t j = 0; j < nopened; ++j) opened[j]->type->close(opened[j]);
    return 0;
}
