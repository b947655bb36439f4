// Entropy gathering and seeds: see rng_seed.h.
#include "oxu_cc-3.2/rng_seed.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include "oxu_cc-3.2/has160.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/sha.h"
#include "util.h"

namespace {

const size_t kDeviceBytes = 256;
const size_t kStatAt = kDeviceBytes + 28;
const size_t kHostAt = kStatAt + sizeof(struct stat);
const size_t kHostLen = 32;
const size_t kUnameAt = kHostAt + kHostLen;
const size_t kEntropyLen = kUnameAt + sizeof(struct utsname);

static_assert(kEntropyLen <= RNGSEED_ENTROPY_BUF_SIZE, "entropy buffer constant too small");
#if defined(__LP64__) || (defined(_TIME_BITS) && _TIME_BITS == 64)
static_assert(kEntropyLen == RNGSEED_ENTROPY_BUF_SIZE, "entropy buffer constant not exact");
#endif

// Heap-address counter shared by every thread; its exact sequence does not matter, only that
// concurrent updates are not torn or lost.
BT32 counter = 0;

// Reads exactly n bytes from the random device. Anything but a character device is refused:
// a regular file in its place (a stale chroot, a planted file) would give predictable seeds.
bool read_device(BYTE *out, size_t n) {
    int fd;
    do {
        fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
    size_t got = 0;
    while (ok && got < n) {
        ssize_t r = read(fd, out + got, n - got);
        if (r > 0) {
            got += (size_t)r;
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            ok = false;  // end of file or error: a short read is a failure
        }
    }
    close(fd);
    return ok;
}

void put32(BYTE *p, BT32 v) { memcpy(p, &v, 4); }

// Condenses a fresh entropy buffer into ceil(bits / 8) bytes with the given hash.
int condense(BYTE *out, BT32 *outLen, BT32 bits, AlgDesc hash) {
    BYTE buf[RNGSEED_ENTROPY_BUF_SIZE];
    BT32 len = 0, mark = 0;
    *outLen = 0;
    int rc = RNGSEED_GetEntropyData(buf, &len, &mark);
    if (rc != 0) return rc;
    const BT32 n = bits / 8 + (bits % 8 != 0);
    BT32 done = 0;
    HashContext ctx;
    BYTE d[HASH_MAX_DIGEST_LEN];
    while (done < n) {
        BWT dlen = 0;
        HASH_Initialize(&ctx, hash);
        HASH_Update(&ctx, buf, len);
        HASH_Finalize(d, &dlen, &ctx);
        BT32 take = n - done < dlen ? n - done : dlen;
        memcpy(out + done, d, take);
        done += take;
        if (done < n) {
            // Fold the first 80 bytes in place; later steps read what earlier ones wrote.
            for (int i = 0; i < 80; ++i) buf[i] ^= buf[80 - i];
        }
    }
    *outLen = done;
    oxu::wipe(buf, sizeof buf);
    oxu::wipe(d, sizeof d);
    oxu::wipe(&ctx, sizeof ctx);
    return 0;
}

}  // namespace

extern "C" {

OXU_API BT32 RNGSEED_GetRandomMemoryAddr(BYTE step) {
    BT32 old = __atomic_load_n(&counter, __ATOMIC_RELAXED);
    BT32 next;
    do {
        next = (old > 1073741822u ? 0 : old) + step;
    } while (!__atomic_compare_exchange_n(&counter, &old, next, true, __ATOMIC_RELAXED,
                                          __ATOMIC_RELAXED));
    size_t s = (size_t)((next * 4u) % 256u);
    void *p = malloc(s);
    BT32 v = (BT32)((uintptr_t)p + s);  // a failed allocation counts as address 0
    free(p);
    return v;
}

OXU_API int RNGSEED_GetEntropyData(BYTE *buf, BT32 *len, BT32 *mark) {
    *len = 0;
    *mark = 0;
    BT32 pid = (BT32)getpid();
    if (!read_device(buf, kDeviceBytes)) {
        oxu::wipe(buf, kDeviceBytes);
        return RNG_ERR_ENTROPY_SOURCE;
    }
    BYTE *p = buf + kDeviceBytes;
    put32(p + 0, (BT32)time(nullptr));
    put32(p + 4, pid);
    put32(p + 8, RNGSEED_GetRandomMemoryAddr(buf[0]) << 16 ^ RNGSEED_GetRandomMemoryAddr(buf[1]));
    put32(p + 12, (BT32)getuid());
    put32(p + 16, (BT32)getgid());
    put32(p + 20, (BT32)getsid(0));
    struct timeval tv;
    memset(&tv, 0, sizeof tv);
    gettimeofday(&tv, nullptr);
    put32(p + 24, (BT32)tv.tv_usec);

    // Host data: what a failing call leaves is copied as it is.
    struct stat root;
    memset(&root, 0, sizeof root);
    stat("/", &root);
    memcpy(buf + kStatAt, &root, sizeof root);
    memset(buf + kHostAt, 0, kHostLen);
    gethostname(reinterpret_cast<char *>(buf + kHostAt), kHostLen);
    struct utsname un;
    memset(&un, 0, sizeof un);
    uname(&un);
    memcpy(buf + kUnameAt, &un, sizeof un);

    *len = (BT32)kEntropyLen;
    *mark = (BT32)(kDeviceBytes + 13);
    return 0;
}

OXU_API int RNGSEED_GetSeed(BYTE *out, BT32 *outLen, BT32 bits) {
    return condense(out, outLen, bits, &sha224);
}

OXU_API int RNGSEED_GetSeedKey(BYTE *out, BT32 *outLen, BT32 bits) {
    return condense(out, outLen, bits, &has160);
}

}  // extern "C"
