// The dispatcher: each drained record goes to its category's appenders, formatted by each
// appender's layout.
#include <string.h>

#include <atomic>
#include <vector>

#include "internal.h"

namespace {
// One set per process: at most one writer dispatches in a process at a time.
char buf[PLK_OUT_SIZE];
char *messages[PLK_MAX_PIECES];
}  // namespace

namespace {

std::atomic<uint32_t> g_write_failures{0};
std::atomic<uint32_t> g_unwritten{0};

// An appender opened in this call, with the records it took whose text may still sit in its
// buffer: a failure it reports in a later call (a flush) loses those too.
struct opened_appender {
    plk_appender *a;
    std::vector<uint32_t> pending;
};

// Runs one appender operation; a write failure within it marks its pending records lost.
template <typename Op>
void watched(opened_appender &o, std::vector<uint8_t> &lost, Op op) {
    const uint32_t before = g_write_failures.load(std::memory_order_relaxed);
    op();
    if (g_write_failures.load(std::memory_order_relaxed) == before) return;
    for (uint32_t i : o.pending) lost[i] = 1;
    o.pending.clear();
}

void close_all(std::vector<opened_appender> &opened, std::vector<uint8_t> &lost) {
    for (opened_appender &o : opened) watched(o, lost, [&o] { o.a->type->close(o.a); });
    opened.clear();
}

}  // namespace

namespace plk {

void note_write_failed() { g_write_failures.fetch_add(1, std::memory_order_relaxed); }

uint32_t take_unwritten() { return g_unwritten.exchange(0, std::memory_order_relaxed); }

}  // namespace plk

// Within one call, an appender is opened before its first text and closed after the last, so a
// batch of records costs one write per file (the rolling file stays open between batches: its
// open checks only that the name still leads to it, and its close writes what it holds). A
// record counts as not written when a text of it could not be written to one of its appenders.
int plk_log_default_event(plk_log_record *records, uint32_t count) {
    if (!records) return PLK_E_ARG;
    memset(buf, 0, sizeof buf);
    memset(messages, 0, sizeof messages);
    std::vector<opened_appender> opened;
    std::vector<uint8_t> lost(count, 0);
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
            opened_appender *o = nullptr;
            for (opened_appender &each : opened)
                if (each.a == a) o = &each;
            if (!o) {
                if (opened.size() == 64) close_all(opened, lost);  // many appenders: close them all
                opened.push_back({a, {}});
                o = &opened.back();
                watched(*o, lost, [a] { a->type->open(a); });
            }
            uint32_t len = 0;
            if (a->layout->format(a, r->category, r->level, messages, n, buf, &len) == 0) {
                o->pending.push_back(i);
                watched(*o, lost, [a, len] { a->type->append(a, buf, len); });
            }
            a->layout->free(a, buf);
        }
    }
    close_all(opened, lost);
    uint32_t failed = 0;
    for (uint8_t l : lost) failed += l;
    if (failed) g_unwritten.fetch_add(failed, std::memory_order_relaxed);
    return 0;
}
