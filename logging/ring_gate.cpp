// The gate around this process's use of the ring's mapping (see internal.h). A process moves to
// a new ring only after it lost its user lock and the writer removed the old ring's names, which
// is rare: the gate costs a push two atomic operations on a line of this process alone.
#include <pthread.h>
#include <sched.h>

#include <atomic>

#include "writer_process.h"

namespace plk {

namespace {

std::atomic<uint32_t> g_inside{0};
std::atomic<bool> g_closed{false};
std::atomic<bool> g_move_wanted{false};
thread_local int t_depth = 0;

// A child forked while another thread moved has that thread no more.
void forked_child() {
    g_inside.store(0, std::memory_order_relaxed);
    g_closed.store(false, std::memory_order_relaxed);
    t_depth = 0;
}
const int g_registered = pthread_atfork(nullptr, nullptr, forked_child);

}  // namespace

void ring_enter() {
    for (;;) {
        g_inside.fetch_add(1, std::memory_order_seq_cst);
        if (!g_closed.load(std::memory_order_seq_cst)) break;
        g_inside.fetch_sub(1, std::memory_order_release);
        while (g_closed.load(std::memory_order_acquire)) sched_yield();
    }
    ++t_depth;
}

void ring_leave() {
    --t_depth;
    g_inside.fetch_sub(1, std::memory_order_release);
}

bool ring_inside() { return t_depth > 0; }

bool ring_close(int bound_ms) {
    g_closed.store(true, std::memory_order_seq_cst);
    // A producer inside may wait for room or for the queue lock, each within its own bound.
    const int64_t start = monotonic_ms();
    for (int64_t step = 100; g_inside.load(std::memory_order_seq_cst) != 0; back_off(&step, 5000))
        if (monotonic_ms() - start >= bound_ms) {
            g_closed.store(false, std::memory_order_release);
            return false;
        }
    return true;
}

void ring_open() { g_closed.store(false, std::memory_order_release); }

void ring_want_move(bool wanted) { g_move_wanted.store(wanted, std::memory_order_release); }

bool ring_move_wanted() { return g_move_wanted.load(std::memory_order_acquire); }

}  // namespace plk
