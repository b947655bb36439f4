// What the writer and its users tell one another through the ring's control block, where no
// signal is needed: a user of another account cannot signal the writer, nor the writer a user.
// Any account of the logging group can write there too, so what is read is bounded and decides
// nothing but a look or a report.
#include <string.h>

#include "writer_process.h"

namespace plk {

void ask_writer_to_look(plk_log_q *q) {
    queue_ctl *ctl = queue_ctl_of(q);
    if (!ctl) return;
    __atomic_store_n(&ctl->look_asked, 1u, __ATOMIC_RELEASE);
    wake_writer(q);
}

void publish_writer_error(plk_log_q *q, uint32_t code, const char *message) {
    queue_ctl *ctl = queue_ctl_of(q);
    if (!ctl) return;
    uint32_t seq = __atomic_load_n(&ctl->error_seq, __ATOMIC_RELAXED);
    seq += (seq & 1) ? 1 : 2;  // odd: a writer that died while it wrote
    __atomic_store_n(&ctl->error_seq, seq - 1, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    volatile char *text = ctl->error_text;
    size_t i = 0;
    for (; message && message[i] && i + 1 < sizeof ctl->error_text; ++i) text[i] = message[i];
    text[i] = '\0';
    __atomic_store_n(&ctl->error_code, code, __ATOMIC_RELAXED);
    __atomic_store_n(&ctl->error_seq, seq, __ATOMIC_RELEASE);
}

uint32_t writer_errors_seen(plk_log_q *q) {
    queue_ctl *ctl = queue_ctl_of(q);
    return ctl ? __atomic_load_n(&ctl->error_seq, __ATOMIC_ACQUIRE) : 0;
}

bool take_writer_error(plk_log_q *q, uint32_t *seen, uint32_t *code, char *text, size_t size) {
    queue_ctl *ctl = queue_ctl_of(q);
    if (!ctl || size == 0) return false;
    const uint32_t before = __atomic_load_n(&ctl->error_seq, __ATOMIC_ACQUIRE);
    if (before == *seen || (before & 1)) return false;
    const volatile char *from = ctl->error_text;
    char raw[sizeof ctl->error_text];
    size_t n = 0;
    for (; n + 1 < sizeof raw && from[n]; ++n) raw[n] = from[n];
    raw[n] = '\0';
    *code = __atomic_load_n(&ctl->error_code, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&ctl->error_seq, __ATOMIC_RELAXED) != before) return false;  // changing
    // Anyone of the group may have written it: cleaned as the pieces of an audit line are.
    const char *pieces[] = {raw};
    join_escaped(text, (uint32_t)size, pieces, 1);
    *seen = before;
    return true;
}

}  // namespace plk
