// Module integrity test; see oxu_cc-3.2/selftest_integrity.h.
#include "oxu_cc-3.2/selftest_integrity.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "module_search.h"
#include "oxu_cc-3.2/hmac.h"
#include "oxu_cc-3.2/sha.h"
#include "util.h"

// The build passes the key it also hands to the tool that writes the companion files.
#ifndef OXU_CC_HMAC_KEY_BYTES
#error "OXU_CC_HMAC_KEY_BYTES must come from the build (crypto/core/CMakeLists.txt)"
#endif

extern "C" OXU_API const BYTE g_hmac_key[16] = {OXU_CC_HMAC_KEY_BYTES};

namespace {

const size_t kReadSize = 65536;
const size_t kDigits = 40;

// HMAC-SHA1 of the whole file as 40 lower-case hex digits; false for an unreadable or empty
// file.
bool file_hmac(const char *path, char hex[kDigits]) {
    FILE *fp = fopen(path, "rb");
    if (fp == nullptr) return false;
    BYTE *buf = static_cast<BYTE *>(malloc(kReadSize));
    if (buf == nullptr) {
        fclose(fp);
        return false;
    }
    HMACContext ctx;
    HMAC_Initialize(&ctx, g_hmac_key, sizeof g_hmac_key, &sha1);
    size_t total = 0, n;
    while ((n = fread(buf, 1, kReadSize, fp)) > 0) {
        __HMAC_Update(&ctx, buf, (BWT)n);
        total += n;
    }
    bool ok = ferror(fp) == 0 && total > 0;
    fclose(fp);
    free(buf);
    BYTE mac[64];
    BWT macLen = 0;
    HMAC_Finalize(mac, &macLen, &ctx);
    oxu::wipe(&ctx, sizeof ctx);
    if (!ok || macLen != kDigits / 2) return false;
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < kDigits / 2; ++i) {
        hex[2 * i] = kHex[mac[i] >> 4];
        hex[2 * i + 1] = kHex[mac[i] & 15];
    }
    return true;
}

int check_path(const char *path, void *) { return SELFTEST_VerifyModuleHMAC(path); }

}  // namespace

extern "C" {

OXU_API int SELFTEST_VerifyModuleHMAC(const char *path) {
    if (path == nullptr) return -1;
    size_t len = strlen(path);
    if (len > oxu::selftest::kMaxCandidate) return -1;
    char expect[kDigits];
    if (!file_hmac(path, expect)) return -1;
    char companion[oxu::selftest::kMaxCandidate + sizeof ".hmac"];
    memcpy(companion, path, len);
    memcpy(companion + len, ".hmac", sizeof ".hmac");
    FILE *fp = fopen(companion, "rb");
    if (fp == nullptr) return -1;
    char stored[kDigits];
    size_t got = fread(stored, 1, sizeof stored, fp);
    fclose(fp);
    // Bytes after the 40th (a line end) are not read; upper-case digits do not match.
    return got == kDigits && memcmp(stored, expect, kDigits) == 0 ? 0 : -1;
}

OXU_API int SELFTEST_DoModuleIntegrityTest(void) {
    return oxu::selftest::search_module(check_path, nullptr);
}

}  // extern "C"
