// Integer conversions and wiping shared by the key layer.
#include <stdlib.h>
#include <string.h>

#include "keys_internal.h"

namespace keys {

// The sign test looks at the first octet as encoded, before the padding goes: 00 C5 is positive
// and is stored as C5, while a bare C5 is negative and refused. The length limit applies after
// stripping, so a padded value of full size still fits.
bool mint_from_int(MINT *out, const ASNInt *v) {
    if (v == nullptr || v->len < 1 || (v->data[0] & 0x80)) return false;
    const BYTE *p = v->data;
    int32_t n = v->len;
    while (n > 1 && p[0] == 0) {
        p++;
        n--;
    }
    if (n > kMintOctets) return false;
    return MINT_SetByByteArray(out, p, (BWT)n) == 0;
}

bool int_from_mint(ASNInt *v, const MINT *x) {
    BYTE b[kMintOctets + 1];
    BWT n = 0;
    MINT_WriteInByteArray(b, &n, x);
    if (n == 0) b[n++] = 0;  // a zero count of zero words writes nothing
    // The stack copy may be part of a private key, so it is zeroed whether or not the value was
    // stored.
    bool ok = ASNInt_SetBin(v, b, (int32_t)n) >= 0;
    memset(b, 0, sizeof b);
    return ok;
}

ASN *decode(const ASNDescriptor *d, const BYTE *data, int32_t len) {
    if (data == nullptr || len < 1) return nullptr;
    // The head entry of a descriptor holds the New function of its type. The local buffer keeps
    // the reading position away from the caller.
    ASNBuf b = {const_cast<BYTE *>(data), len, 0};
    return ((ASNNewFunc)d[0].type)(d, &b, 0);
}

namespace {
void wipe(ASN *v) {
    // Absent optional members are null and end the recursion here. Types other than the three
    // below are left as they are.
    if (v == nullptr) return;
    ASNNewFunc nf = (ASNNewFunc)v->desc[0].type;
    if (nf == ASNInt_New) {
        ASNInt *i = (ASNInt *)v;
        memset(i->data, 0, sizeof i->data);
    } else if (nf == ASNStr_New) {
        ASNStr *s = (ASNStr *)v;
        if (s->data) memset(s->data, 0, (size_t)s->len);
    } else if (nf == ASNSeq_New) {
        ASNSeq *s = (ASNSeq *)v;
        for (int32_t k = 0; k < s->size; ++k) wipe(s->member[k]);
    }
}
}  // namespace

void wipe_delete(ASN *v) {
    wipe(v);
    ASN_Delete(v);
}

void wipe_free(ASNBuf *b) {
    if (b == nullptr) return;
    memset(b->data, 0, (size_t)b->len);
    free(b);
}

ASNBuf *buf_of(const BYTE *data, int32_t len) {
    ASNBuf *b = ASNBuf_New(len);
    if (b == nullptr) return nullptr;
    // With a length of 0, data is not touched and may be null.
    if (len > 0) memcpy(b->data, data, (size_t)len);
    b->len = len;
    b->index = 0;
    return b;
}

}  // namespace keys
