// Shared part of the setting-file fuzz targets: a scratch install, and the input written as a
// setting file either raw (first byte even) or wrapped in a valid header and checksum (odd),
// so the record checks are reached and not only the checksum.
#ifndef KREL_FUZZ_COMMON_H
#define KREL_FUZZ_COMMON_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "krel/k3_settings.h"
#include "krel/k3_setup.h"
#include "setting_text.h"

namespace krel_fuzz {

inline void removeScratch();

inline const std::string &installDir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/krel-fuzz-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        std::string d = std::string(tmpl) + "/inst";
        char msg[512];
        if (krelCreateInstall(d.c_str(), "fuzzing-password", msg) != 0) abort();
        setenv("KREL_INST_HOME", d.c_str(), 1);
        // Nearly every input is a file that cannot be loaded: no report line for each.
        K3_SetLoadFailureHandler([](const char *, const char *) {});
        atexit(removeScratch);
        return d;
    }();
    return dir;
}

inline int loadAs(const char *table, int (*load)(const char *), const uint8_t *data, size_t size) {
    std::string path = installDir() + "/conf/" + table + ".krel";
    std::string text;
    if (size > 0 && (data[0] & 1)) {
        text = krel::settingText(table, 1,
                                 std::string(reinterpret_cast<const char *>(data + 1), size - 1));
    } else if (size > 0) {
        text.assign(reinterpret_cast<const char *>(data + 1), size - 1);
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) abort();
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return load("");
}

inline void removeScratch() {
    // The scratch install named by the environment (statics may be gone at exit).
    const char *d = getenv("KREL_INST_HOME");
    if (!d) return;
    std::string inst = d, top = inst.substr(0, inst.rfind('/'));
    std::string cmd = "rm -rf '" + top + "'";
    if (system(cmd.c_str()) != 0) {}
}

}  // namespace krel_fuzz

#define KREL_LOADER_FUZZER(table, load)                                       \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { \
        krel_fuzz::loadAs(table, load, data, size);                           \
        return 0;                                                             \
    }

#endif
