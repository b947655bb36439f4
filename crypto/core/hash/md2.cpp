// MD2 (RFC 1319), the one self-buffering descriptor: it receives the whole HashContext and
// keeps its own fields there after alg, buffering 16-byte blocks itself.
#include "oxu_cc-3.2/md2.h"

#include <stddef.h>
#include <string.h>

#include "oxu_cc-3.2/hash_op.h"
#include "util.h"

namespace {

// The context's storage after alg, as MD2 lays it out. Byte values are held one per word.
struct Md2Fields {
    BT32 X[16];    // state
    BT32 C[16];    // checksum
    BYTE buf[16];  // bytes of the unfinished block
    BT32 count;    // bytes waiting in buf, 0..15
};

const size_t kFieldsAt = offsetof(HashContext, state);
static_assert(kFieldsAt + sizeof(Md2Fields) <= sizeof(HashContext), "MD2 fields fit the context");

// The fields are copied in and out instead of overlaying the context's own members.
inline void load(Md2Fields &f, const HashContext *ctx) {
    memcpy(&f, reinterpret_cast<const BYTE *>(ctx) + kFieldsAt, sizeof f);
}
inline void store(HashContext *ctx, const Md2Fields &f) {
    memcpy(reinterpret_cast<BYTE *>(ctx) + kFieldsAt, &f, sizeof f);
}

// RFC 1319 section 3.2: the permutation of 0..255 built from the digits of pi.
// clang-format off
const BT32 S[256] = {
    41, 46, 67, 201, 162, 216, 124, 1, 61, 54, 84, 161, 236, 240, 6, 19,
    98, 167, 5, 243, 192, 199, 115, 140, 152, 147, 43, 217, 188, 76, 130, 202,
    30, 155, 87, 60, 253, 212, 224, 22, 103, 66, 111, 24, 138, 23, 229, 18,
    190, 78, 196, 214, 218, 158, 222, 73, 160, 251, 245, 142, 187, 47, 238, 122,
    169, 104, 121, 145, 21, 178, 7, 63, 148, 194, 16, 137, 11, 34, 95, 33,
    128, 127, 93, 154, 90, 144, 50, 39, 53, 62, 204, 231, 191, 247, 151, 3,
    255, 25, 48, 179, 72, 165, 181, 209, 215, 94, 146, 42, 172, 86, 170, 198,
    79, 184, 56, 210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4, 241,
    69, 157, 112, 89, 100, 113, 135, 32, 134, 91, 207, 101, 230, 45, 168, 2,
    27, 96, 37, 173, 174, 176, 185, 246, 28, 70, 97, 105, 52, 64, 126, 15,
    85, 71, 163, 35, 221, 81, 175, 58, 195, 92, 249, 206, 186, 197, 234, 38,
    44, 83, 13, 110, 133, 40, 132, 9, 211, 223, 205, 244, 65, 129, 77, 82,
    106, 220, 55, 200, 108, 193, 171, 250, 36, 225, 123, 8, 12, 189, 177, 74,
    120, 136, 149, 139, 227, 99, 232, 109, 233, 203, 213, 254, 59, 0, 29, 57,
    242, 239, 183, 14, 102, 88, 208, 228, 166, 119, 114, 248, 235, 117, 75, 10,
    49, 68, 80, 180, 143, 237, 31, 26, 219, 153, 141, 51, 159, 17, 131, 20,
};
// clang-format on

void transform(Md2Fields &f, const BYTE *m) {
    // Checksum as in the RFC's reference code and test suite: each byte is XORed with
    // S[m ^ L] (the RFC text's "set C[j] to S[c xor L]" is a known erratum).
    BT32 l = f.C[15];
    for (int j = 0; j < 16; ++j) l = f.C[j] ^= S[m[j] ^ l];

    BT32 x[48];
    for (int j = 0; j < 16; ++j) {
        x[j] = f.X[j];
        x[16 + j] = m[j];
        x[32 + j] = f.X[j] ^ m[j];
    }
    BT32 t = 0;
    for (BT32 r = 0; r < 18; ++r) {
        for (int k = 0; k < 48; ++k) t = x[k] ^= S[t];
        t = (t + r) & 0xff;
    }
    memcpy(f.X, x, sizeof f.X);
}

void MD2_Initialize(void *context) {
    Md2Fields f;
    memset(&f, 0, sizeof f);
    store(static_cast<HashContext *>(context), f);
}

void MD2_Update(HashContext *ctx, const BYTE *data, BWT len) {
    if (len == 0) return;
    Md2Fields f;
    load(f, ctx);
    if (f.count != 0) {
        BWT take = 16 - f.count;
        if (len < take) {
            memcpy(f.buf + f.count, data, len);
            f.count += len;
            store(ctx, f);
            oxu::wipe(&f, sizeof f);
            return;
        }
        memcpy(f.buf + f.count, data, take);
        transform(f, f.buf);
        f.count = 0;
        data += take;
        len -= take;
    }
    // Whole blocks straight from the caller's data: the transform only reads them.
    for (; len >= 16; data += 16, len -= 16) transform(f, data);
    memcpy(f.buf, data, len);
    f.count = len;
    store(ctx, f);
    oxu::wipe(&f, sizeof f);
}

// Works on a copy: the caller's context stays as it was.
void MD2_Finalize(BYTE *out, const HashContext *ctx) {
    Md2Fields f;
    load(f, ctx);
    // 1 to 16 bytes, each of that value, then the checksum as one more block.
    BYTE pad = (BYTE)(16 - f.count);
    memset(f.buf + f.count, pad, pad);
    transform(f, f.buf);
    BYTE c[16];
    for (int j = 0; j < 16; ++j) c[j] = (BYTE)f.C[j];
    transform(f, c);
    for (int j = 0; j < 16; ++j) out[j] = (BYTE)f.X[j];
    oxu::wipe(&f, sizeof f);
}

}  // namespace

extern "C" OXU_API const HashAlgDesc md2 = {
    16, MD2_Initialize, {.Update = MD2_Update}, nullptr, {.Finalize = MD2_Finalize}};
