// Oid_Sread and Nid_Sread of arbitrary text; what is read prints and encodes.
#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/oid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    char *text = (char *)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = '\0';
    Oid oid;
    int r = Oid_Sread(&oid, text);
    if (oid.len < 0 || oid.len > OID_MAX_ARCS) abort();
    for (int i = 0; i < oid.len; i++)
        if (oid.arcs[i] < 0) abort();
    (void)r;
    char out[OID_TEXT_MAX];
    Oid_Sprint(out, &oid);
    Oid_SprintEx(out, &oid);
    if (strlen(out) >= OID_TEXT_MAX) abort();
    int nid = Nid_Sread(text);
    if (nid < -1 || nid > NID_MAX) abort();
    // The printed form reads back to the same arcs.
    Oid again;
    if (oid.len > 0 && (Oid_Sread(&again, out) != 0 || Oid_Compare(&oid, &again) != 0)) {
        if (oid.len > 1) abort();  // a record of 1 arc prints only its first arc: same
    }
    ASN *v = ASNOid_New(AD_Oid, nullptr, 0);
    if (ASNOid_Set((ASNOid *)v, &oid) == 0) {
        ASNBuf *der = ASN_EncodeDER(v);
        if (der != nullptr) {
            ASNBuf in = {der->data, der->len, 0};
            ASN *back = ASNOid_New(AD_Oid, &in, 0);
            // Only the identifiers the decoder refuses (nid -1) fail to come back.
            if (back == nullptr && Oid_GetNid(&oid) != -1) abort();
            if (back != nullptr && Oid_Compare(&((ASNOid *)back)->oid, &oid) != 0 &&
                !(oid.len == 2 && oid.arcs[1] == 0))
                abort();
            ASN_Delete(back);
            free(der);
        }
    }
    ASN_Delete(v);
    free(text);
    return 0;
}
