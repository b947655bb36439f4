// Shared by the CMS fuzzers: the record inside a ContentInfo, or the bare record.
#pragma once
#include "fuzz_check.h"
#include "oxu_ce-3.2/pkcs12.h"

// The value of type d held by ci when the input decoded as a ContentInfo, else decoded from
// the start of b; NULL when neither.
inline ASN *content_or_bare(const ASNDescriptor *d, const ContentInfo *ci, ASNBuf *b) {
    ASN *v = nullptr;
    if (ci != nullptr) {
        _ContentInfo_GetData(&v, ci, d);
    } else {
        b->index = 0;
        v = ((ASNNewFunc)d[0].type)(d, b, 0);
    }
    return v;
}
