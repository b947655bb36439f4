// File encryption over the modes: see bcipher_op.h.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "oxu_cc-3.2/bcipher_op.h"
#include "util.h"

namespace {

const BWT kChunk = 65536;
const BWT kChunkSmall = 49152;

typedef int (*Transform)(BYTE *, BWT *, const BYTE *, BWT, BCipherInfo *, const BCipherKey *, BYTE);

// Totals beyond what a BWT holds are reported as its largest value.
BWT saturate(uint64_t n) { return n > 0xffffffffu ? 0xffffffffu : (BWT)n; }

// 1 when the stream has nothing more to read, 0 when it has, -1 on a read error. Peeking one
// byte finds the last piece before it is transformed, so a source that ends on a chunk boundary
// never leaves an empty last piece.
int at_end(FILE *in) {
    int ch = getc(in);
    if (ch == EOF) return ferror(in) ? -1 : 1;
    if (ungetc(ch, in) == EOF) return -1;
    return 0;
}

int run_stream(Transform t, FILE *out, BWT *outTotal, FILE *in, int inLen, BCipherInfo *info,
               const BCipherKey *key, BYTE padFlag, BWT chunk) {
    // The work buffer is sized from the context's descriptor, so it is checked first.
    if (out == nullptr || outTotal == nullptr || in == nullptr || info == nullptr ||
        key == nullptr || info->alg == nullptr || inLen < -1 || chunk == 0) {
        return -1;
    }
    const BWT B = static_cast<const SymmAlgDesc *>(info->alg)->blockSize;
    if ((uint64_t)chunk + B > 0xffffffffu) return -1;
    *outTotal = 0;

    uint64_t remaining;
    if (inLen == -1) {
        // The whole file, measured in 64 bits so that large files do not wrap.
        if (fseeko(in, 0, SEEK_END) != 0) return -1;
        off_t size = ftello(in);
        if (size < 0 || fseeko(in, 0, SEEK_SET) != 0) return -1;
        remaining = (uint64_t)size;
    } else {
        remaining = (uint64_t)inLen;
    }

    size_t buf_size = (size_t)chunk + B;
    BYTE *buf = static_cast<BYTE *>(malloc(buf_size));
    if (buf == nullptr) return -1;

    uint64_t total = 0;
    int rc = 0;
    for (;;) {
        BWT want = remaining < chunk ? (BWT)remaining : chunk;
        size_t got = want != 0 ? fread(buf, 1, want, in) : 0;
        if (ferror(in)) {
            rc = -1;
            break;
        }
        remaining -= got;
        bool last = got < want || remaining == 0;
        if (!last) {
            int e = at_end(in);
            if (e < 0) {
                rc = -1;
                break;
            }
            last = e == 1;
        }
        BWT n = 0;
        rc = t(buf, &n, buf, (BWT)got, info, key, last ? padFlag : 0);
        if (rc != 0) break;
        if (n != 0 && fwrite(buf, 1, n, out) != n) {
            rc = -1;
            break;
        }
        total += n;
        *outTotal = saturate(total);
        if (last) break;
    }
    // A failed flush loses data as a short write does.
    if (fflush(out) != 0 && rc == 0) rc = -1;
    oxu::wipe(buf, buf_size);
    free(buf);
    return rc;
}

int run_path(Transform t, const char *outPath, BWT *outTotal, const char *inPath, int offset,
             int inLen, BCipherInfo *info, const BCipherKey *key, BYTE padFlag) {
    if (offset < 0) return -7;
    if (outPath == nullptr || inPath == nullptr) return -6;
    FILE *in = fopen(inPath, "rb");
    if (in == nullptr) return -6;
    // Refused before the destination is created or truncated: measuring the whole file would
    // go back to its start; and a bad argument should not cost the caller an existing file.
    if ((offset != 0 && inLen == -1) || inLen < -1 || info == nullptr || key == nullptr ||
        info->alg == nullptr || outTotal == nullptr) {
        fclose(in);
        return -1;
    }
    // Writing onto the source would truncate it before it is read.
    struct stat si, so;
    if (fstat(fileno(in), &si) == 0 && stat(outPath, &so) == 0 && si.st_dev == so.st_dev &&
        si.st_ino == so.st_ino) {
        fclose(in);
        return -6;
    }
    FILE *out = fopen(outPath, "wb");
    if (out == nullptr) {
        fclose(in);
        return -6;
    }
    int rc = 0;
    if (offset != 0 && fseeko(in, (off_t)offset, SEEK_SET) != 0) rc = -1;
    if (rc == 0) rc = run_stream(t, out, outTotal, in, inLen, info, key, padFlag, kChunk);
    fclose(in);
    if (fclose(out) != 0 && rc == 0) rc = -1;
    return rc;
}

}  // namespace

extern "C" {

OXU_API int BCIPHER_EncryptFile_BSize(FILE *out, BWT *outTotal, FILE *in, int inLen,
                                      BCipherInfo *info, const BCipherKey *key, BYTE padFlag,
                                      BWT chunkSize) {
    return run_stream(BCIPHER_Encrypt, out, outTotal, in, inLen, info, key, padFlag, chunkSize);
}

OXU_API int BCIPHER_EncryptFile(FILE *out, BWT *outTotal, FILE *in, int inLen, BCipherInfo *info,
                                const BCipherKey *key, BYTE padFlag) {
    return run_stream(BCIPHER_Encrypt, out, outTotal, in, inLen, info, key, padFlag, kChunk);
}

OXU_API int BCIPHER_EncryptFilePath_Offset(const char *outPath, BWT *outTotal, const char *inPath,
                                           int offset, int inLen, BCipherInfo *info,
                                           const BCipherKey *key, BYTE padFlag) {
    return run_path(BCIPHER_Encrypt, outPath, outTotal, inPath, offset, inLen, info, key, padFlag);
}

OXU_API int BCIPHER_EncryptFilePath(const char *outPath, BWT *outTotal, const char *inPath,
                                    int inLen, BCipherInfo *info, const BCipherKey *key,
                                    BYTE padFlag) {
    return run_path(BCIPHER_Encrypt, outPath, outTotal, inPath, 0, inLen, info, key, padFlag);
}

OXU_API int BCIPHER_DecryptFile_BSize(FILE *out, BWT *outTotal, FILE *in, int inLen,
                                      BCipherInfo *info, const BCipherKey *key, BYTE padFlag,
                                      BWT chunkSize) {
    return run_stream(BCIPHER_Decrypt, out, outTotal, in, inLen, info, key, padFlag, chunkSize);
}

OXU_API int BCIPHER_DecryptFile(FILE *out, BWT *outTotal, FILE *in, int inLen, BCipherInfo *info,
                                const BCipherKey *key, BYTE padFlag) {
    return run_stream(BCIPHER_Decrypt, out, outTotal, in, inLen, info, key, padFlag, kChunk);
}

OXU_API int BCIPHER_DecryptFile_S(FILE *out, BWT *outTotal, FILE *in, int inLen, BCipherInfo *info,
                                  const BCipherKey *key, BYTE padFlag) {
    return run_stream(BCIPHER_Decrypt, out, outTotal, in, inLen, info, key, padFlag, kChunkSmall);
}

OXU_API int BCIPHER_DecryptFilePath_Offset(const char *outPath, BWT *outTotal, const char *inPath,
                                           int offset, int inLen, BCipherInfo *info,
                                           const BCipherKey *key, BYTE padFlag) {
    return run_path(BCIPHER_Decrypt, outPath, outTotal, inPath, offset, inLen, info, key, padFlag);
}

OXU_API int BCIPHER_DecryptFilePath(const char *outPath, BWT *outTotal, const char *inPath,
                                    int inLen, BCipherInfo *info, const BCipherKey *key,
                                    BYTE padFlag) {
    return run_path(BCIPHER_Decrypt, outPath, outTotal, inPath, 0, inLen, info, key, padFlag);
}

}  // extern "C"
