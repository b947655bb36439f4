// The install's key-encryption key and the wrapping of column keys under it (FORMATS.md).
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_trust.h"
#include "internal.h"
#include "krel/k3_policy.h"
#include "oxu_cc-3.2/aes.h"
#include "oxu_cc-3.2/bcipher_op.h"
#include "oxu_cc-3.2/hmac.h"
#include "oxu_cc-3.2/sha.h"

namespace krel {

namespace {

// Turns the one KEK into separate keys, each the HMAC-SHA256 of a label keyed with the KEK.
// wrapKey and unwrapKey call it with the same two labels, one for the cipher key and one for the
// tag key, so neither job uses the KEK directly. Changing a label makes every key already wrapped
// unreadable.
void derive(const unsigned char kek[32], const char *label, unsigned char out[32]) {
    HMACContext h;
    HMAC_Initialize(&h, kek, 32, &sha256);
    __HMAC_Update(&h, reinterpret_cast<const BYTE *>(label), (BWT)strlen(label));
    BWT n = 0;
    HMAC_Finalize(out, &n, &h);
    wipe(&h, sizeof h);
}

// Computes the tag over the policy id and then 80 contiguous bytes at ivct: the 16-byte IV and the
// 64-byte ciphertext.
void tagOf(const unsigned char macKey[32], const char *policyID, const unsigned char *ivct,
           unsigned char tag[32]) {
    HMACContext h;
    HMAC_Initialize(&h, macKey, 32, &sha256);
    // The id is bound into the tag so a wrapped key cannot be moved to another policy.
    unsigned char idField[sizeof(K3EncPolicyInfo::policyID)] = {0};
    // The id is zero-padded to the full field, so the IV starts at the same offset in the MAC
    // input whatever the id's length.
    memcpy(idField, policyID, strnlen(policyID, sizeof idField - 1));
    __HMAC_Update(&h, idField, sizeof idField);
    __HMAC_Update(&h, ivct, 16 + 64);
    BWT n = 0;
    HMAC_Finalize(tag, &n, &h);
    wipe(&h, sizeof h);
}

// Encrypts or decrypts exactly 64 bytes, four whole AES blocks, so output and input have the same
// length. After a failed step the rest are skipped, but the key is still freed and info wiped.
bool cbc(bool enc, const unsigned char encKey[32], const unsigned char iv[16],
         const unsigned char *in, unsigned char *out) {
    BCipherKey *k = BCIPHER_NewKey(&rijndael256);
    if (!k) return false;
    bool ok = BCIPHER_MakeKey(k, encKey, 32, &rijndael256) == 0;
    BCipherInfo info;
    BWT outLen = 0;
    ok = ok && BCIPHER_Initialize(&info, BCIPHER_MODE_CBC, iv, &rijndael256) == 0;
    ok = ok &&
         (enc ? BCIPHER_Encrypt(out, &outLen, in, 64, &info, k, 0)
              : BCIPHER_Decrypt(out, &outLen, in, 64, &info, k, 0)) == 0 &&
         outLen == 64;
    BCIPHER_DelKey(k);
    wipe(&info, sizeof info);
    return ok;
}

}  // namespace

// A path as short as it can be told: below the install relative to it ("key/krel.kek"), the
// install itself as KREL_INST_HOME, another one whole.
std::string installRelative(const std::string &path, const std::string &home) {
    // The home is tried both as given and with its links resolved, since path may be in either
    // form. If realpath fails, both entries are the same.
    std::string homes[2] = {home, home};
    char real[PATH_MAX];
    if (realpath(home.c_str(), real)) homes[1] = real;
    for (std::string h : homes) {
        while (h.size() > 1 && h.back() == '/') h.pop_back();
        if (path == h) return "KREL_INST_HOME";
        // The slash after the prefix must match too: with home /opt/krel, /opt/krel/key/krel.kek
        // becomes key/krel.kek, but /opt/krel2/key stays whole.
        if (path.size() > h.size() && path.compare(0, h.size(), h) == 0 && path[h.size()] == '/')
            return path.substr(h.size() + 1);
    }
    return path;
}

int loadSecret(const char *name, unsigned char *out, size_t len, std::string *why,
               std::string *brief, bool privateToGroup) {
    std::string home = installDir(), reason;
    if (home.empty() || len > 64) {
        if (why) *why = "KREL_INST_HOME is not set";
        if (brief) *brief = "KREL_INST_HOME is not set";
        return -1;
    }
    std::string path = home + "/key/" + name;
    Trust t;
    Fault fault;
    int fd = openFile(path, reason, &t, &fault);
    if (fd < 0) {
        reason =
            t == Trust::missing ? path + " does not exist" : path + " cannot be used: " + reason;
        if (brief) *brief = fault.brief + ": " + installRelative(fault.at, home);
        if (why)
            *why = reason;
        else if (t == Trust::refused)
            reportRefusal(reason);
        return -1;
    }
    // Zeroed so that a failed fstat leaves st_mode 0, which selects the "cannot be read" message
    // below.
    struct stat st = {};
    // The mode is taken from the open descriptor, so it belongs to the file that is read. Mode
    // 0640 passes; 0644 leaves 4 under S_IRWXO and is refused.
    if (privateToGroup && (fstat(fd, &st) != 0 || (st.st_mode & S_IRWXO) != 0)) {
        close(fd);
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        reason = st.st_mode == 0 ? path + " cannot be used: its mode cannot be read"
                                 : path + " can be read by other accounts (mode " + mode +
                                       "); make it theirs no more: chmod o-rwx " + path;
        if (brief)
            *brief = std::string("readable by others (mode ") + mode +
                     "): " + installRelative(path, home);
        if (why)
            *why = reason;
        else
            reportRefusal(reason);
        return -1;
    }
    // Room for the longest secret accepted, 64 bytes, plus the one extra byte that reveals a
    // longer file.
    unsigned char buf[65];
    ssize_t n = read(fd, buf, len + 1);  // one more: a longer file is refused, not cut
    close(fd);
    // A failed or short read fails here as well, and out is written only when the length is exact.
    bool ok = n == (ssize_t)len;
    if (ok) memcpy(out, buf, len);
    wipe(buf, sizeof buf);
    if (!ok && why) *why = path + " does not hold exactly " + std::to_string(len) + " bytes";
    if (!ok && brief)
        *brief = "not " + std::to_string(len) + " bytes long: " + installRelative(path, home);
    return ok ? 0 : -1;
}

// Anyone who reads the credential passes the daemon's proof, as sshd refuses a private key that
// others can read.
int loadAgentPsk(unsigned char psk[kAgentPskBytes], std::string *why) {
    return loadSecret("krel_agent.psk", psk, kAgentPskBytes, why, nullptr, true);
}

int loadKek(unsigned char kek[32], std::string *why, std::string *brief) {
    return loadSecret("krel.kek", kek, 32, why, brief);
}

bool wrapKey(const unsigned char kek[32], const char *policyID, const unsigned char key[64],
             std::string &out) {
    // Layout of blob: IV at 0, ciphertext at 16, tag at 80; 112 bytes in all, so the text is 224
    // hex digits.
    unsigned char encKey[32], macKey[32], blob[16 + 64 + 32];
    derive(kek, "krel column key encryption", encKey);
    derive(kek, "krel column key authentication", macKey);
    bool ok = BCIPHER_GenKey(blob, 16) == 0 && cbc(true, encKey, blob, key, blob + 16);
    // The tag is computed last because it covers the finished ciphertext.
    if (ok) tagOf(macKey, policyID, blob, blob + 80);
    if (ok) {
        out.assign(sizeof blob * 2, '\0');
        bin2hex(blob, &out[0], sizeof blob, 0);
    }
    wipe(encKey, 32);
    wipe(macKey, 32);
    return ok;
}

bool unwrapKey(const unsigned char kek[32], const char *policyID, const std::string &text,
               unsigned char key[64]) {
    unsigned char encKey[32], macKey[32], blob[16 + 64 + 32], tag[32];
    // Checked before any key is derived, so this early return leaves no key material to wipe.
    if (text.size() != sizeof blob * 2 ||
        hex2bin(text.data(), (int)text.size(), blob, sizeof blob) != (int)sizeof blob)
        return false;
    derive(kek, "krel column key encryption", encKey);
    derive(kek, "krel column key authentication", macKey);
    tagOf(macKey, policyID, blob, tag);
    // Differences are gathered over all 32 bytes instead of stopping at the first, so timing does
    // not show how much of a tag matched.
    unsigned diff = 0;
    for (int i = 0; i < 32; ++i) diff |= (unsigned)(tag[i] ^ blob[80 + i]);
    // Nothing is decrypted until the tag matches: with another KEK, another policy id or altered
    // text, key stays untouched.
    bool ok = diff == 0 && cbc(false, encKey, blob, blob + 16, key);
    wipe(encKey, 32);
    wipe(macKey, 32);
    return ok;
}

}  // namespace krel
