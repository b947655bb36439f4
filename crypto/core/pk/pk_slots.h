// Adapters from a scheme's own operations to the fixed slot types of PKAlgDesc: where an
// operation takes fewer arguments than its slot, the adapter drops the rest.
#ifndef OXU_CC_PK_SLOTS_H
#define OXU_CC_PK_SLOTS_H

#include <stdio.h>

#include "oxu_cc-3.2/cc_define.h"

namespace oxu {
namespace pk {

typedef int (*SignOp)(void *, const BYTE *, BWT, const void *, const void *, AlgDesc);
typedef int (*VerifyOp)(const void *, const BYTE *, BWT, const void *, const void *, AlgDesc);
typedef int (*SignFileOp)(void *, FILE *, BWT, const void *, const void *, AlgDesc);
typedef int (*VerifyFileOp)(const void *, FILE *, BWT, const void *, const void *, AlgDesc);

template <SignOp F>
int sign_slot(void *s, const BYTE *m, BWT n, const void *k, const void *p, AlgDesc h,
              const void *) {
    return F(s, m, n, k, p, h);
}
template <VerifyOp F>
int verify_slot(const void *s, const BYTE *m, BWT n, const void *k, const void *p, AlgDesc h,
                const void *) {
    return F(s, m, n, k, p, h);
}
template <SignFileOp F>
int sign_file_slot(void *s, FILE *f, BWT n, const void *k, const void *p, AlgDesc h, const void *) {
    return F(s, f, n, k, p, h);
}
template <VerifyFileOp F>
int verify_file_slot(const void *s, FILE *f, BWT n, const void *k, const void *p, AlgDesc h,
                     const void *) {
    return F(s, f, n, k, p, h);
}

}  // namespace pk
}  // namespace oxu

#endif
