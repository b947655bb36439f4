/* A PIE executable outside the library: descriptor addresses seen here must be the ones the
 * library compares against, or sha384/sha512 would be hashed with 64-byte blocks. */
#include <stdio.h>
#include <string.h>

#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/sha.h"

static int check(AlgDesc alg, const char *name, const char *expect) {
    HashContext ctx;
    BYTE out[64];
    BWT len = 0;
    char hex[129];
    HASH_Initialize(&ctx, alg);
    HASH_Update(&ctx, (const BYTE *)"abc", 3);
    HASH_Finalize(out, &len, &ctx);
    for (BWT i = 0; i < len; ++i) sprintf(hex + 2 * i, "%02x", out[i]);
    if (strcmp(hex, expect) != 0) {
        printf("%s: got %s\n", name, hex);
        return 1;
    }
    return 0;
}

int main(void) {
    int bad = 0;
    bad |= check(&sha384, "sha384",
                 "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
                 "8086072ba1e7cc2358baeca134c825a7");
    bad |= check(&sha512, "sha512",
                 "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                 "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    /* A copy of a descriptor at another address is another algorithm: no 128-byte path. */
    HashAlgDesc copy = sha512;
    HashContext ctx;
    HASH_Initialize(&ctx, &copy);
    if (ctx.state[0] != (BT32)0xf3bcc908u) { /* low half of H0: the 64-byte area was used */
        printf("copied descriptor took the sha512 path\n");
        bad = 1;
    }
    puts(bad ? "FAIL" : "ok");
    return bad;
}
