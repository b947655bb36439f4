// Policy rows, their key objects and the encryption of values under a policy; see
// k3_policy.h. The ciphertext layout is in FORMATS.md.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <string>

#include "internal.h"
#include "policy_algorithms.h"
#include "thread_rng.h"
#include "krel/k3_policy.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/rc4.h"
#include "oxu_cc-3.2/sha.h"

namespace {

// Everything the value layout depends on, checked once.
struct Plan {
    const krel::PolicyAlgorithm *alg;
    const SymmAlgDesc *desc;  // null for RC4
    int ivLen;                // bytes of IV stored in the value (variable IV only)
    int ovh;                  // flag + stored IV
    bool toEnd;               // the window runs to the end of the value
    int prefix;               // plain bytes before the window
    int window;               // window length when !toEnd
};

// Turns a row into the numbers both directions share, or returns false for a null row or one that
// breaks the rules for values. encPos counts from 1, and 0 means the whole value, whatever encLen
// says. encPos 3 with encLen 4 gives prefix 2 and window 4, so bytes 3 to 6 are encrypted. The
// stream cipher has block size 0 and takes a 16-byte IV instead.
bool planOf(const K3EncPolicyInfo *row, Plan &p) {
    p.alg = row ? krel::checkPolicyRow(*row, krel::PolicyRowUse::Value) : nullptr;
    if (!p.alg) return false;
    p.desc = krel::policyCipher(*p.alg);
    p.ivLen = row->ivMode == K3_IV_VARIABLE ? (p.alg->blockSize ? p.alg->blockSize : 16) : 0;
    p.ovh = row->encFlagLen + p.ivLen;
    p.toEnd = row->encPos == 0 || row->encLen == 0;
    p.prefix = row->encPos > 0 ? row->encPos - 1 : 0;
    p.window = row->encLen;
    return true;
}

// CBC adds padding even to a full block: with 16-byte blocks, 15 bytes become 16, 16 become 32 and
// 0 become 16. The other modes keep the length.
long long ctLen(const Plan &p, int blockMode, long long w) {
    if (blockMode == K3_BLOCK_CBC) return (w / p.alg->blockSize + 1) * p.alg->blockSize;
    return w;
}

// Base64 turns each started group of 3 bytes into 4 characters, so 32 bytes take 44. A mode that
// is neither Base64 nor hex counts as raw.
long long encodedLen(int strMode, long long n) {
    if (strMode == K3_STR_BASE64) return 4 * ((n + 2) / 3);
    if (strMode == K3_STR_HEX) return 2 * n;
    return n;
}

// The first 16 bytes of SHA-256(a || b).
void sha256Prefix16(const BYTE *a, size_t aLen, const BYTE *b, size_t bLen, unsigned char out[16]) {
    HashContext h;
    HASH_Initialize(&h, &sha256);
    HASH_Update(&h, a, (BWT)aLen);
    HASH_Update(&h, b, (BWT)bLen);
    BYTE d[32];
    BWT n = 0;
    HASH_Finalize(d, &n, &h);
    memcpy(out, d, 16);
    // For RC4 these bytes are the cipher key, so neither the digest nor the hash state may stay on
    // the stack.
    krel::wipe(d, sizeof d);
    krel::wipe(&h, sizeof h);
}

void fixedIv(const K3EncPolicyInfo *row, unsigned char iv[16]) {
    // Deterministic per key, so equal values give equal ciphertexts (searchable columns).
    static const char label[] = "krel fixed IV";
    // The label goes in without its terminator. Changing the label or the order of the inputs
    // would change the IV and make stored fixed-IV values undecryptable.
    sha256Prefix16(reinterpret_cast<const BYTE *>(label), sizeof label - 1, row->columnKey,
                   (size_t)row->keyLength, iv);
}

// RC4 with a stored IV is keyed by SHA-256(key || IV), cut to 16 bytes.
void rc4Key(const K3EncPolicyInfo *row, const unsigned char *iv, unsigned char out[16]) {
    // Without a stored IV the column key itself is the cipher key.
    if (!iv) {
        memcpy(out, row->columnKey, 16);
        return;
    }
    sha256Prefix16(row->columnKey, 16, iv, 16, out);
}

// Transforms n bytes (in place in buf, which has room for one more block) under the row.
// Returns the output length or -1.
int transform(bool enc, const K3EncPolicyInfo *row, const Plan &p, const BCipherKey *key,
              const unsigned char *iv, unsigned char *buf, int n) {
    // Block size 0 marks the stream cipher, which has no descriptor and ignores the key argument:
    // its key is derived from the row on each call.
    if (p.alg->blockSize == 0) {
        unsigned char k[16];
        rc4Key(row, iv, k);
        RC4Context ctx;
        int r = RC4_init(&ctx, k, 128);
        krel::wipe(k, sizeof k);
        if (r != 0) return -1;
        RC4_crypt(buf, buf, (BWT)n, &ctx);
        krel::wipe(&ctx, sizeof ctx);
        return n;
    }
    BCipherKey *own = nullptr;
    // The caller's key object is used only if it was made for the same descriptor and key length.
    // The length matters because both Blowfish rows share one descriptor and differ only in 16 or
    // 32 key bytes. The key bytes are not compared, so the caller must pass the key that belongs
    // to this row. Otherwise a temporary key is built from the row, which costs a key set-up per
    // value.
    if (!key || key->alg != (AlgDesc)p.desc || key->keyMatLen != (BWT)p.alg->keyLength) {
        own = BCIPHER_NewKey(p.desc);
        if (!own || BCIPHER_MakeKey(own, row->columnKey, (BWT)p.alg->keyLength, p.desc) != 0) {
            BCIPHER_DelKey(own);
            return -1;
        }
        key = own;
    }
    unsigned char ivb[16];
    if (iv)
        memcpy(ivb, iv, (size_t)p.alg->blockSize);
    else
        fixedIv(row, ivb);
    BCipherInfo info;
    BWT outLen = 0;
    // Stays -1 unless both the set-up and the cipher call succeed, so both failures reach the
    // wipes below and return as one code.
    int result = -1;
    if (BCIPHER_Initialize(&info, (BYTE)row->blockMode, ivb, p.desc) == 0) {
        // CBC is padded (PKCS #7); the core checks every padding byte in constant time.
        BYTE pad = row->blockMode == K3_BLOCK_CBC ? 1 : 0;
        int r = enc ? BCIPHER_Encrypt(buf, &outLen, buf, (BWT)n, &info, key, pad)
                    : BCIPHER_Decrypt(buf, &outLen, buf, (BWT)n, &info, key, pad);
        if (r == 0) result = (int)outLen;
    }
    krel::wipe(&info, sizeof info);
    krel::wipe(ivb, sizeof ivb);
    // Only the temporary key is released; a key passed in stays the caller's.
    if (own) BCIPHER_DelKey(own);
    return result;
}

// Looks the id up in the policy buffer that the flag currently selects. The result points into
// that shared array and is not a copy.
const K3EncPolicyInfo *findPolicy(const char *policyID) {
    if (!policyID) return nullptr;
    // The acquire load keeps the reads of the buffer's count and rows from moving ahead of the
    // read of its index. An index out of range means no policy is found.
    int b = __atomic_load_n(&g_encPolicyArray_flag, __ATOMIC_ACQUIRE);
    if (b < 0 || b >= K3_POLICY_BUFFERS) return nullptr;
    for (int i = 0; i < g_numberOfEncPolicy[b] && i < K3_MAX_ROWS; ++i)
        if (strncmp(g_encPolicyArray[b][i].policyID, policyID,
                    sizeof g_encPolicyArray[b][i].policyID) == 0)
            return &g_encPolicyArray[b][i];
    return nullptr;
}

// Exact output size for n plain bytes; K3_EncryptBinaryExt relies on it for its bounds. Example:
// AES in CBC with a stored IV, no flag, Base64, encPos 3, encLen 4 and n = 10. Prefix 2, window 4
// and suffix 4 remain; IV and ciphertext are 16 + 16 = 32 bytes, or 44 characters, so the result
// is 2 + 44 + 4 = 50.
long long cipherSize(const K3EncPolicyInfo *row, const Plan &p, long long n) {
    // A value that ends before the window stays plain. An empty value therefore stays empty with
    // encPos 1, while with encPos 0 it is still encrypted.
    if (row->encPos > 0 && n <= p.prefix) return n;
    long long w = n - p.prefix;
    if (!p.toEnd && w > p.window) w = p.window;
    long long s = n - p.prefix - w;
    return p.prefix + encodedLen(row->strMode, p.ovh + ctLen(p, row->blockMode, w)) + s;
}

// Wipes what a call wrote into its two work buffers: the segment with the block of room the
// transform may use beyond it, the result with Base64's terminator. Wiping all 8 KiB of both
// dominated the cost of short values.
void wipeUsed(unsigned char *seg, size_t segSize, int segLen, unsigned char *result,
              size_t resultSize, int o) {
    krel::wipe(seg, std::min(segSize, (size_t)segLen + 32));
    krel::wipe(result, std::min(resultSize, (size_t)o + 1));
}

}  // namespace

extern "C" {

// Older alias numbers are answered too; 0 means the number is unknown.
int krelAlgKeyLength(int algID) {
    const krel::PolicyAlgorithm *a = krel::policyAlgorithm(algID);
    return a ? a->keyLength : 0;
}

// The caller owns the returned key. Null means a failure or a row without a descriptor, as for
// RC4, so a caller that accepts RC4 must tell the two apart first.
BCipherKey *krelMakeKey(const K3EncPolicyInfo *row) {
    Plan p;
    if (!planOf(row, p) || !p.desc) return nullptr;
    BCipherKey *k = BCIPHER_NewKey(p.desc);
    if (k && BCIPHER_MakeKey(k, row->columnKey, (BWT)p.alg->keyLength, p.desc) != 0) {
        BCIPHER_DelKey(k);
        k = nullptr;
    }
    return k;
}

// Builds the new row in a local copy and touches *row and *key only once nothing can fail, so a
// refused call leaves both as they were. On entry *key must be null or a key this function may
// release.
bool K3_AddPolicyInfo(K3EncPolicyInfo *row, BCipherKey **key, const char *policyID, int algID,
                      int ivMode, const unsigned char *columnKey, unsigned int keyLength,
                      int encPos, int encLen, int blockMode, int strMode, const char *encFlagHex) {
    if (!row || !key || !policyID) return false;
    const krel::PolicyAlgorithm *a = krel::policyAlgorithm(algID);
    K3EncPolicyInfo r;
    // The zeros terminate the id and give encFlagLen a valid 0 for the row check, which runs
    // before the flag is parsed.
    memset(&r, 0, sizeof r);
    size_t idLen = strnlen(policyID, sizeof r.policyID);
    if (!a || idLen >= sizeof r.policyID) return false;
    memcpy(r.policyID, policyID, idLen);
    r.algID = algID;
    r.ivMode = ivMode;
    r.keyLength = a->keyLength;
    r.encPos = encPos;
    r.encLen = encLen;
    r.blockMode = blockMode;
    r.strMode = strMode;
    if (!krel::checkPolicyRow(r, krel::PolicyRowUse::New)) return false;
    if (encFlagHex && encFlagHex[0]) {
        int n = (int)strnlen(encFlagHex, 2 * sizeof r.encFlag + 1);
        r.encFlagLen = hex2bin(encFlagHex, n, r.encFlag, sizeof r.encFlag);
        if (r.encFlagLen == 0) return false;
    }
    // A null key or the length 0xFFFFFFFF asks for a random column key. A key that is given must
    // have exactly the algorithm's length.
    if (!columnKey || keyLength == 0xFFFFFFFFu) {
        if (krel::threadRandom(r.columnKey, (size_t)a->keyLength) != 0) {
            krel::wipe(&r, sizeof r);
            return false;
        }
    } else {
        if (keyLength != (unsigned)a->keyLength) return false;
        memcpy(r.columnKey, columnKey, keyLength);
    }
    BCipherKey *k = nullptr;
    // RC4 has no table descriptor, so its row is accepted with a null key object; a null from
    // krelMakeKey is an error for the others.
    if (a->table) {
        k = krelMakeKey(&r);
        if (!k) {
            krel::wipe(&r, sizeof r);
            return false;
        }
    }
    if (*key) {
        BCIPHER_WipeKey(*key);
        BCIPHER_DelKey(*key);
    }
    *row = r;
    *key = k;
    krel::wipe(&r, sizeof r);
    return true;
}

// Writes prefix, encoded segment and suffix, where the segment is flag, stored IV and ciphertext.
// Returns -1 for bad arguments or an unusable row, -2 for a result that is too large and -4 when
// random bytes or the cipher fail; *outLen is then 0.
int K3_EncryptBinaryExt(unsigned char *out, int *outLen, const unsigned char *in, int inLen,
                        const K3EncPolicyInfo *row, const BCipherKey *key) {
    if (outLen) *outLen = 0;
    Plan p;
    if (!out || !outLen || inLen < 0 || (!in && inLen > 0) || !planOf(row, p)) return -1;
    // This check bounds both stack buffers below: no encoding shrinks its input, so a segment
    // whose encoded form fits also fits raw.
    if (cipherSize(row, p, inLen) > K3_MAX_BINARY_OUT) return -2;
    if (row->encPos > 0 && inLen <= p.prefix) {
        if (inLen) memmove(out, in, (size_t)inLen);
        *outLen = inLen;
        return 0;
    }
    int w = inLen - p.prefix;
    if (!p.toEnd && w > p.window) w = p.window;
    int s = inLen - p.prefix - w;
    unsigned char seg[K3_MAX_BINARY_OUT + 32];
    memcpy(seg, row->encFlag, (size_t)row->encFlagLen);
    unsigned char *iv = nullptr;
    if (p.ivLen) {
        iv = seg + row->encFlagLen;
        // A fresh IV for each value makes equal plain values encrypt differently. It is written
        // straight into its place between flag and ciphertext.
        if (krel::threadRandom(iv, (size_t)p.ivLen) != 0) return -4;
    }
    unsigned char *ct = seg + p.ovh;
    if (w) memcpy(ct, in + p.prefix, (size_t)w);
    int c = transform(true, row, p, key, iv, ct, w);
    if (c < 0) {
        // The whole buffer is wiped here because a failed transform does not tell how much it
        // wrote.
        krel::wipe(seg, sizeof seg);
        return -4;
    }
    int segLen = p.ovh + c;
    unsigned char result[K3_MAX_BINARY_OUT];
    int o = 0;
    if (p.prefix) memcpy(result, in, (size_t)p.prefix);
    o = p.prefix;
    if (row->strMode == K3_STR_RAW) {
        memcpy(result + o, seg, (size_t)segLen);
        o += segLen;
    } else if (row->strMode == K3_STR_HEX) {
        o += bin2hex(seg, reinterpret_cast<char *>(result + o), segLen, 0);
    } else {
        int n = 0;
        if (K3_GetEncode64(reinterpret_cast<char *>(result + o), K3_MAX_BINARY_OUT - o, &n, seg,
                           segLen) != 0) {
            krel::wipe(seg, sizeof seg);
            return -2;
        }
        o += n;
    }
    if (s) memcpy(result + o, in + p.prefix + w, (size_t)s);
    o += s;
    // The output is written only after the last read of the input, so out and in may be the same
    // buffer.
    memcpy(out, result, (size_t)o);
    *outLen = o;
    wipeUsed(seg, sizeof seg, segLen, result, sizeof result, o);
    return 0;
}

int K3_DecryptBinaryExt(unsigned char *out, int *outLen, const unsigned char *in, int inLen,
                        const K3EncPolicyInfo *row, const BCipherKey *key) {
    if (outLen) *outLen = 0;
    Plan p;
    if (!out || !outLen || inLen < 0 || (!in && inLen > 0) || !planOf(row, p)) return -1;
    if (inLen > K3_MAX_BINARY_OUT) return -2;
    if (row->encPos > 0 && inLen <= p.prefix) {
        if (inLen) memmove(out, in, (size_t)inLen);
        *outLen = inLen;
        return 0;
    }
    long long rest = inLen - p.prefix;
    long long segEnc = rest;
    // With a bounded window the segment's end is computed, not marked. In the 50-byte example for
    // cipherSize, 48 bytes follow the prefix and a full segment is 44, so 4 are suffix. If no more
    // than a full segment is left, there is no suffix.
    if (!p.toEnd) {
        long long full = encodedLen(row->strMode, p.ovh + ctLen(p, row->blockMode, p.window));
        if (rest > full) segEnc = full;
    }
    const unsigned char *e = in + p.prefix;
    unsigned char seg[K3_MAX_BINARY_OUT + 32];
    int segLen = 0;
    if (row->strMode == K3_STR_RAW) {
        memcpy(seg, e, (size_t)segEnc);
        segLen = (int)segEnc;
    } else if (row->strMode == K3_STR_HEX) {
        // Zero from hex2bin means bad text, so an empty segment is handled apart. It is valid for
        // an empty value in a mode without padding, with no flag and no stored IV.
        if (segEnc == 0) {
            segLen = 0;
        } else {
            segLen = hex2bin(reinterpret_cast<const char *>(e), (int)segEnc, seg, sizeof seg);
            if (segLen == 0) return -3;
        }
    } else if (K3_GetDecode64(seg, sizeof seg, &segLen, reinterpret_cast<const char *>(e),
                              (int)segEnc) != 0) {
        return -3;
    }
    if (segLen < p.ovh || memcmp(seg, row->encFlag, (size_t)row->encFlagLen) != 0) return -3;
    int c = segLen - p.ovh;
    if (row->blockMode == K3_BLOCK_CBC && (c == 0 || c % p.alg->blockSize)) return -3;
    // Base64 rounding can hide extra bytes: a CTR window of 4 with a 16-byte IV needs 20 bytes,
    // but its 28 characters can decode to 21.
    if (!p.toEnd && c > ctLen(p, row->blockMode, p.window)) return -3;
    unsigned char *iv = p.ivLen ? seg + row->encFlagLen : nullptr;
    unsigned char *ct = seg + p.ovh;
    int w = transform(false, row, p, key, iv, ct, c);
    if (w < 0) {
        krel::wipe(seg, sizeof seg);
        // With CBC a failure may be bad padding, so it gets the same code as other malformed
        // values.
        return row->blockMode == K3_BLOCK_CBC ? -3 : -4;
    }
    long long s = rest - segEnc;
    unsigned char result[K3_MAX_BINARY_OUT];
    int o = p.prefix;
    if (p.prefix) memcpy(result, in, (size_t)p.prefix);
    // The plain text is no longer than its encoded segment, so the total stays within inLen, which
    // was capped above.
    memcpy(result + o, ct, (size_t)w);
    o += w;
    if (s) memcpy(result + o, e + segEnc, (size_t)s);
    o += (int)s;
    memcpy(out, result, (size_t)o);
    *outLen = o;
    wipeUsed(seg, sizeof seg, segLen, result, sizeof result, o);
    return 0;
}

int krelGetEncPolicyId(const char *owner, const char *table, const char *column, char *id,
                       char *err) {
    if (!owner || !table || !column || !id) {
        if (err) krel::copyField(err, K3_ERR_TEXT_SIZE, "missing argument");
        return 1;
    }
    // Names must match exactly, including case, and the first match wins. The id buffer needs room
    // for a whole policyID field.
    for (int i = 0; i < g_numberOfEncColumn && i < K3_MAX_ROWS; ++i) {
        const K3EncColumnInfo &c = g_encColumnInfoArray[i];
        if (strcmp(c.owner, owner) == 0 && strcmp(c.table, table) == 0 &&
            strcmp(c.column, column) == 0) {
            krel::copyField(id, sizeof c.policyID, c.policyID);
            if (err) err[0] = '\0';
            return 0;
        }
    }
    const int name = (int)sizeof(K3EncColumnInfo::owner) - 1;
    if (err)
        snprintf(err, K3_ERR_TEXT_SIZE, "column %.*s.%.*s.%.*s is not encrypted", name, owner, name,
                 table, name, column);
    return 1;
}

int krelGetCipherSize(int plainSize, const char *policyID, int *cipherSizeOut, char *err) {
    const K3EncPolicyInfo *row = findPolicy(policyID);
    Plan p;
    if (!row || !planOf(row, p)) {
        // The row may be null here; sizeof only uses its type and does not read it.
        if (err)
            snprintf(err, K3_ERR_TEXT_SIZE, "policy %.*s is not usable",
                     (int)sizeof row->policyID - 1, policyID ? policyID : "");
        return 1;
    }
    if (plainSize < 0) {
        if (err) krel::copyField(err, K3_ERR_TEXT_SIZE, "negative size");
        return 1;
    }
    long long n = cipherSize(row, p, plainSize);
    // Encoding can pass the int range: 2^30 bytes in hex already need 2^31. The limit
    // K3_EncryptBinaryExt puts on its output is not applied here.
    if (n > 0x7fffffff) {
        if (err) krel::copyField(err, K3_ERR_TEXT_SIZE, "size out of range");
        return 1;
    }
    if (cipherSizeOut) *cipherSizeOut = (int)n;
    return 0;
}

int checkNumericEnc(const char *policyID) {
    int n = 0;
    return krelGetCipherSize(K3_NUMERIC_TEXT_MAX, policyID, &n, nullptr) == 0 ? n : -1;
}

// Returns the growth of a 65535-byte value, not its size, or -1 if the policy is unusable. AES in
// CBC over the whole value, raw, with a stored IV and no flag gives 65536 + 16 bytes, so 17.
int checkBlobEnc(const char *policyID) {
    int n = 0;
    return krelGetCipherSize(65535, policyID, &n, nullptr) == 0 ? n - 65535 : -1;
}

}  // extern "C"
