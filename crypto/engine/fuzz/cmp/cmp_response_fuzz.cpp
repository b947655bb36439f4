// Answers to a fixed request: arbitrary input decoded as a PKIMessage, checked and resolved
// against a fixed context (two certificate requests under one RSA-512 key, proofs 2 and 6, a
// shared secret "S"); key policies read from it. Nothing may crash, read out of bounds or leak,
// and the results stay within their codes.
#include <stdlib.h>
#include <string.h>

#include "derive_bound.h"
#include "fuzz_check.h"
#include "oxu_ce-3.2/cmp.h"

namespace {

// Decodes the input once as a PKIMessage and runs it through two passes, resolve and key_policies.
// Each pass decodes its own copy of the context, so nothing one pass changes in it can reach the
// other. cheap has to approve the message first, because both passes may be led into a derivation
// whose cost the message sets. The checks are on return codes and on how they agree with the
// outputs, not on whether an answer is accepted. kAt is the fixed time given to verification and
// resolution, which keeps runs repeatable.
const time_t kAt = 1800000000;  // the seeds' messageTime

// The PKIContext (DER) the seed answers were made for, by the library with a fresh RSA-512 key.
const char kContextHex[] =
    "3082053b300a06082a864886f70d0307a03c020101a4023000a40f300d310b300906035504030c02434184102222"
    "2222222222222222222222222222851011111111111111111111111111111111a13ca03a3038303006092a864886"
    "f67d07420d302304086b72656c2d70626d300706052b0e03021a020207b8300a06082a864886f70d020704013104"
    "0153a28203a8a08201d0308201cc800102300d06092a864886f70d010105050002020200a15c300d06092a864886"
    "f70d0101010500034b003048024100cb21f8efcdf592078c5865530c48b6a54172cab01b1863204d5083585ad40d"
    "da9d93e4b8df3961c522785dac947af380168d7266fe8349451cf3eb8f734c3f050203010001a282015402010030"
    "0d06092a864886f70d01010105000482013e3082013a020100024100cb21f8efcdf592078c5865530c48b6a54172"
    "cab01b1863204d5083585ad40dda9d93e4b8df3961c522785dac947af380168d7266fe8349451cf3eb8f734c3f05"
    "020301000102401393969625d740d791630380d9723887fca2bf7df15e8c4f14a469c41e1cc9a8d7fc62b7dd9a2e"
    "5cfc235cc80ee52b636c5c0283a15c10d4bd19d9cd1f257991022100efc848c354673a0f0343088502eb81a616ef"
    "0fa0631978f25066c33234f367f7022100d8df1df9be9e700de4d404c33979a085374065b56d381d23b42093928b"
    "93a9e3022100cda75908f6ce265493f69d4aff8b1fc264ef1ad6f3c7f81cd3ea9f45e3765457022032afaadcd4dd"
    "48c926831afdd9b0008142118df3e22bec3b8cfcd420baf86f0b02200c62acc2a93e6b1f5613f1025fe9d1573478"
    "7c9b464bf5723bea2457e43ff3dea08201d0308201cc800106300d06092a864886f70d010105050002020200a15c"
    "300d06092a864886f70d0101010500034b003048024100cb21f8efcdf592078c5865530c48b6a54172cab01b1863"
    "204d5083585ad40dda9d93e4b8df3961c522785dac947af380168d7266fe8349451cf3eb8f734c3f050203010001"
    "a2820154020100300d06092a864886f70d01010105000482013e3082013a020100024100cb21f8efcdf592078c58"
    "65530c48b6a54172cab01b1863204d5083585ad40dda9d93e4b8df3961c522785dac947af380168d7266fe834945"
    "1cf3eb8f734c3f05020301000102401393969625d740d791630380d9723887fca2bf7df15e8c4f14a469c41e1cc9"
    "a8d7fc62b7dd9a2e5cfc235cc80ee52b636c5c0283a15c10d4bd19d9cd1f257991022100efc848c354673a0f0343"
    "088502eb81a616ef0fa0631978f25066c33234f367f7022100d8df1df9be9e700de4d404c33979a085374065b56d"
    "381d23b42093928b93a9e3022100cda75908f6ce265493f69d4aff8b1fc264ef1ad6f3c7f81cd3ea9f45e3765457"
    "022032afaadcd4dd48c926831afdd9b0008142118df3e22bec3b8cfcd420baf86f0b02200c62acc2a93e6b1f5613"
    "f1025fe9d15734787c9b464bf5723bea2457e43ff3dea38201033081ae020101300d06092a864886f70d01010b05"
    "00300d310b300906035504030c024341301e170d3230303130313030303030305a170d3330303130313030303030"
    "305a300d310b300906035504030c024341305c300d06092a864886f70d0101010500034b003048024100cb21f8ef"
    "cdf592078c5865530c48b6a54172cab01b1863204d5083585ad40dda9d93e4b8df3961c522785dac947af380168d"
    "7266fe8349451cf3eb8f734c3f050203010001300d06092a864886f70d01010b05000341001e16bf1dacaa61811d"
    "16dd510e7fd75aeff394009469a5dd75b890ce45db2fe7f20e613c59eae3465bf27125a6e61afd9057243ff42419"
    "17f03b39689cf594e0";

// An answer's PBM costs what its count says: counts above a few iterations that the cap still
// allows are left out; counts refused unrun are fed in (the hook stops a run that derives one).
const int32_t kMaxCount = 64;

// True means the message may be run. A message without protection parameters, or with parameters
// that do not decode, passes because it offers no usable iteration count.
bool cheap(const PKIMessage *m) {
    const AlgorithmIdentifier *a = m->header->protectionAlg;
    if (a == nullptr || a->parameters == nullptr || a->parameters->len <= 0) return true;
    // A view on the message's own octets: b owns nothing, and m must outlive it.
    ASNBuf b = {a->parameters->data, a->parameters->len, 0};
    PBMParameter *p = (PBMParameter *)((ASNNewFunc)AD_PBMParameter[0].type)(AD_PBMParameter, &b, 0);
    if (p == nullptr) return true;
    int32_t n = 0;
    // A count of 64 passes and 65 is held back, while 0, -5 and anything above CMP_MAX_ITERATIONS
    // pass because the library is to refuse them. A count that does not convert passes on the
    // first test, before n is looked at.
    bool ok = ASNInt_GetInt(&n, p->iterationCount) != 0 || n <= kMaxCount || n > CMP_MAX_ITERATIONS;
    ASN_Delete((ASN *)p);
    return ok;
}

// Decodes a new context on each call; the caller deletes it.
PKIContext *fixed_context() { return (PKIContext *)fuzz_fixed_value(AD_PKIContext, kContextHex); }

void resolve(const PKIMessage *m) {
    PKIContext *ctx = fixed_context();
    PKIRepInfo *rep = (PKIRepInfo *)((ASNNewFunc)AD_PKIRepInfo[0].type)(AD_PKIRepInfo, nullptr, 0);
    fuzz_trap(ctx != nullptr && rep != nullptr);
    int v = PKIMSG_VerifyResponse(m, ctx, kAt);
    fuzz_trap(v == 0 || v == -1 || v == PKIRESP_ERR_ITERATIONS || (v >= -200 && v <= -188));
    // Resolution runs on the context that verification has just used, so any state left there by
    // the first call is exercised too.
    int rc = PKIMSG_ResolveResponse(rep, ctx, m, kAt);
    fuzz_trap(rc == 0 || rc == -1 || rc == PKIRESP_ERR_ITERATIONS || (rc >= -200 && rc <= -181));
    // A failed verification must come back from resolution unchanged: v = -190 with rc = 0 or rc =
    // -189 stops the run. The one exception is v = -188, which resolution may report as -187. When
    // v is 0, resolution may still fail with a code of its own.
    fuzz_trap(v == 0 || rc == v || (v == -188 && rc == -187));
    if (rc == 0) {
        // The range test relies on PKIREP_CERT_REP and PKIREP_ERROR_REP being the lowest and
        // highest selectors a resolved answer may have.
        fuzz_trap(rep->select >= PKIREP_CERT_REP && rep->select <= PKIREP_ERROR_REP);
        if (rep->select == PKIREP_CERT_REP) {
            const PKICertRepInfo *info = (const PKICertRepInfo *)rep->choice;
            // Each request in the context needs its own response, so with two requests a resolved
            // answer holding one or three stops the run.
            fuzz_trap(info->responses->size == ctx->reqInfos->size);
        }
        ASNBuf *out = ASN_EncodeDER((ASN *)rep);
        fuzz_trap(out != nullptr);
        free(out);
    }
    ASN_Delete((ASN *)rep);
    ASN_Delete((ASN *)ctx);
}

void key_policies(const PKIMessage *m) {
    PKIContext *ctx = fixed_context();
    KeyPolicies *kp = nullptr;
    int rc = PKIMSG_ResolveKeyPolicies(&kp, m, ctx);
    // kp starts out null, so this catches both a success without a result and a failure that
    // leaves one behind.
    fuzz_trap((rc == 0) == (kp != nullptr) && (rc == 0 || rc == -1));
    ASN_Delete((ASN *)kp);
    ASN_Delete((ASN *)ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The limit is set before anything is decoded, so it covers every derivation of the run,
    // including those for counts that cheap lets through to be refused.
    fuzz_bound_derivations(kMaxCount);
    ASNBuf *b = fuzz_input(data, size);
    if (b == nullptr) return 0;
    PKIMessage *m = (PKIMessage *)ASNSeq_New(AD_PKIMessage, b, 0);
    if (m != nullptr && cheap(m)) {
        resolve(m);
        key_policies(m);
    }
    ASN_Delete((ASN *)m);
    free(b);
    return 0;
}
