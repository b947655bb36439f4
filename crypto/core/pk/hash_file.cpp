// Hashing part or all of an open stream for the file signing and verifying operations.
#include <stdlib.h>

#include "pk_internal.h"
#include "util.h"

namespace oxu {
namespace pk {

namespace {
const BWT kPiece = 65536;
const BWT kToEnd = 0xFFFFFFFFu;
}  // namespace

int hash_file(BYTE *out, BWT *outLen, FILE *fp, BWT len, AlgDesc hash) {
    return hash_file_after(out, outLen, nullptr, 0, fp, len, hash);
}

int hash_file_after(BYTE *out, BWT *outLen, const BYTE *prefix, BWT prefix_len, FILE *fp, BWT len,
                    AlgDesc hash) {
    BYTE *buf = static_cast<BYTE *>(malloc(kPiece));
    if (buf == nullptr) return -1;
    HashContext ctx;
    HASH_Initialize(&ctx, hash);
    if (prefix_len > 0) HASH_Update(&ctx, prefix, prefix_len);
    int rc = 0;
    BWT left = len;
    // Reads stop at the end of the stream: a length past it hashes what is there.
    while (len == kToEnd || left > 0) {
        BWT want = (len == kToEnd || left > kPiece) ? kPiece : left;
        size_t got = fread(buf, 1, want, fp);
        if (ferror(fp)) {
            rc = -1;
            break;
        }
        HASH_Update(&ctx, buf, (BWT)got);
        if (got < want) break;
        if (len != kToEnd) left -= want;
    }
    if (rc == 0) HASH_Finalize(out, outLen, &ctx);
    wipe(buf, kPiece);
    free(buf);
    wipe(&ctx, sizeof ctx);
    return rc;
}

}  // namespace pk
}  // namespace oxu
