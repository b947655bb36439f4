// libFuzzer target: the configuration file loader and the pattern compiler it feeds.
// Each input is loaded as a configuration file into a fresh library state; every pattern
// appender it declares then compiles and formats one record.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "plume/plume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int fd = memfd_create("plume-fuzz", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size) return 0;
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (plk_init() != 0) return 0;
    if (plk_load_file(path) == 0) {
        plk_factory *f = plk_get_factory();
        for (plk_h_iter *it = plk_h_first(&f->appenders); it; it = plk_h_next(it)) {
            void *v;
            plk_h_get_entry(it, nullptr, &v);
            plk_appender *a = (plk_appender *)v;
            if (!a->layout || strcmp(a->layout->name, "pattern") != 0) continue;
            if (a->layout->init(a) != 0) continue;
            const char *pieces[] = {"group", "status", "desc", "%s %n {1}", nullptr};
            char out[PLK_OUT_SIZE];
            uint32_t len = 0;
            a->layout->format(a, "audit", 2, pieces, 4, out, &len);
            if (len >= PLK_OUT_SIZE || strlen(out) != len) __builtin_trap();
            a->layout->destroy(a);
        }
    }
    plk_fini();
    return 0;
}
