// Enveloped and encrypted data on arbitrary input (a ContentInfo around either, or the bare
// records), opened with a fixed content key; the enveloped reader's recipient lookup runs too.
#include <stdlib.h>
#include <string.h>

#include "cms_fuzz_util.h"
#include "oxu_ce-3.2/cms_env.h"

namespace {

const BYTE kKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                       0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

void open_content(const EncryptedContentInfo *eci) {
    ContentInfo *out = nullptr;
    if (EncryptedContentInfo_GetContentInfo(&out, eci, kKey, sizeof kKey) == 0) {
        fuzz_trap(out != nullptr);
        ASNBuf *der = ASN_EncodeDER((ASN *)out);
        free(der);
    } else {
        fuzz_trap(out == nullptr);
    }
    ASN_Delete((ASN *)out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ASNBuf *b = fuzz_input(data, size);
    if (b == nullptr) return 0;
    ContentInfo *ci = (ContentInfo *)ASNSeq_New(AD_ContentInfo, b, 0);
    EncryptedData *ed = (EncryptedData *)content_or_bare(AD_EncryptedData, ci, b);
    if (ed != nullptr) open_content(ed->encryptedContentInfo);
    EnvelopedData *env = (EnvelopedData *)content_or_bare(AD_EnvelopedData, ci, b);
    if (env != nullptr) {
        GetRecipientInfoFromEnvelopedData(env, nullptr);
        open_content(env->encryptedContentInfo);
        check_roundtrip((ASN *)env, AD_EnvelopedData);
    }
    ASN_Delete((ASN *)env);
    ASN_Delete((ASN *)ed);
    ASN_Delete((ASN *)ci);
    free(b);
    return 0;
}
