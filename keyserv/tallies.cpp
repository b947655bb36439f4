// Repeated failures and refusals of the accept loop; see tallies.h.
#include "tallies.h"

#include <arpa/inet.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "plume/plume.h"

namespace keyserv {

long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

std::string addressText(uint32_t a) {
    char buf[INET_ADDRSTRLEN] = "?";
    struct in_addr in;
    in.s_addr = a;
    inet_ntop(AF_INET, &in, buf, sizeof buf);
    return buf;
}

void Tallies::take(int fd) {
    uint32_t addr[64];
    for (;;) {
        ssize_t r = read(fd, addr, sizeof addr);
        if (r <= 0) return;
        for (size_t i = 0; i < size_t(r) / 4; ++i) failed(addr[i]);
    }
}

void Tallies::failedUnnamed(unsigned long n) {
    if (n > 0) event(failures_, kOther, kOther, n);
}

std::string Tallies::limitText(uint32_t key) const {
    return key == 1 ? std::to_string(limits_.perAddress) + " per address"
                    : std::to_string(limits_.maxChildren);
}

void Tallies::first(const Kind &k, uint32_t key, uint32_t peer) {
    std::string name = addressText(peer);
    if (k.refusal)
        audit(PLK_LEVEL_ERROR,
              "Connection closed unserved: the key manager serves a limited number of "
              "connections at once.",
              {"peer", name.c_str(), "limit", limitText(key).c_str()});
    else
        audit(PLK_LEVEL_ERROR,
              "Failure to establish an encrypted channel for the key pair transfer.",
              {"peer", name.c_str()});
}

void Tallies::summary(const Kind &k, uint32_t key, const Open &o, long long now) {
    std::string count = std::to_string(o.more);
    std::string secs = std::to_string(std::max(0LL, (now - o.since) / 1000));
    if (k.refusal) {
        audit(PLK_LEVEL_ERROR, "More connections closed unserved at the connection limit.",
              {"count", count.c_str(), "seconds", secs.c_str(), "limit", limitText(key).c_str()});
        return;
    }
    std::string peer = key == kOther ? "other addresses" : addressText(key);
    audit(PLK_LEVEL_ERROR,
          "More failures to establish an encrypted channel for the key pair transfer.",
          {"peer", peer.c_str(), "count", count.c_str(), "seconds", secs.c_str()});
}

void Tallies::event(Kind &k, uint32_t key, uint32_t peer, unsigned long n) {
    long long now = nowMs();
    long long interval = limits_.summarySeconds * 1000LL;
    auto it = k.open.find(key);
    if (it != k.open.end() && now - it->second.since >= interval) {
        if (it->second.more > 0) summary(k, it->first, it->second, now);
        k.open.erase(it);
        it = k.open.end();
    }
    if (it != k.open.end()) {
        it->second.more += n;
        return;
    }
    if (interval == 0) {
        first(k, key, peer);  // no interval: every event recorded at once
        return;
    }
    // Addresses past the bound, and failures without one, share a single count. Refusals have
    // two keys only.
    auto room = [&] {
        return k.refusal || k.open.size() - k.open.count(kOther) < size_t(limits_.firstRecords);
    };
    if (key != kOther && !room()) flushKind(k, now, false);  // let go of ended intervals
    if (key == kOther || !room()) {
        auto &other = k.open.emplace(kOther, Open{now, 0}).first->second;
        other.more += n;
        return;
    }
    first(k, key, peer);
    k.open[key] = Open{now, n - 1};
}

void Tallies::flush(bool final) {
    long long now = nowMs();
    flushKind(failures_, now, final);
    flushKind(refusals_, now, final);
}

void Tallies::flushKind(Kind &k, long long now, bool final) {
    for (auto it = k.open.begin(); it != k.open.end();) {
        bool due = now - it->second.since >= limits_.summarySeconds * 1000LL;
        if (!due && !final) {
            ++it;
            continue;
        }
        if (it->second.more > 0) summary(k, it->first, it->second, now);
        it = k.open.erase(it);
    }
}

int Tallies::msUntilDue() const {
    long long due = -1;
    for (const auto *kind : {&failures_, &refusals_})
        for (const auto &e : kind->open)
            if (e.second.more > 0) {
                long long d = e.second.since + limits_.summarySeconds * 1000LL;
                if (due < 0 || d < due) due = d;
            }
    if (due < 0) return -1;
    long long left = due - nowMs();
    return left <= 0 ? 0 : int(std::min(left, 3600000LL));
}

}  // namespace keyserv
