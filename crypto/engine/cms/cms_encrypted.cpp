// Encrypted content and encrypted data: see cms_env.h.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "oxu_cc-3.2/bcipher_op.h"
#include "oxu_cc-3.2/hash_drbg.h"
#include "oxu_ce-3.2/cms_env.h"
#include "oxu_ce-3.2/oid.h"
#include "alg_table.h"
#include "asn1_internal.h"
#include "pkcs_internal.h"

using pkcs_internal::wipe;

namespace {

const int32_t kMaxIvParam = 32;

// Content ciphers: the key layer's algorithm rows marked for CMS content.
using ContentCipher = keys::AlgRow;

const ContentCipher *find(int nid) {
    const ContentCipher *c = keys::alg_row(nid);
    return c != nullptr && (c->flags & keys::kCmsContent) ? c : nullptr;
}

// SEED: random IV written as parameter; the others: zero IV, no parameter.
bool iv_param(const ContentCipher *c) { return (c->flags & keys::kIvParam) != 0; }

// A string or ANY block that a cipher writes into (len octets at data).
struct Block {
    BYTE **data;
    int32_t *len;
};

// Runs the context and key object over in, straight into a new block of out: a large content
// is written once where it stays. The block is emptied on failure.
bool crypt(Block out, bool encrypt, BCipherInfo *info, const BCipherKey *k, const BYTE *in,
           BWT inLen) {
    if (inLen > (BWT)(INT32_MAX - 2 - BCIPHER_MAX_BLOCK_SIZE)) return false;
    BYTE *o = oxu_ce::open_block(out.data, out.len, (int32_t)inLen + BCIPHER_MAX_BLOCK_SIZE);
    if (o == nullptr) return false;
    BWT n = 0;
    bool ok = (encrypt ? BCIPHER_Encrypt(o, &n, in, inLen, info, k, 1)
                       : BCIPHER_Decrypt(o, &n, in, inLen, info, k, 1)) == 0 &&
              n <= inLen + BCIPHER_MAX_BLOCK_SIZE;
    oxu_ce::close_block(o, out.len, ok ? (int32_t)n : 0);
    return ok;
}

// The same under a raw key and the row's mode with iv.
bool run(Block out, bool encrypt, const ContentCipher *c, const BYTE *iv, const BYTE *key,
         BWT keyLen, const BYTE *in, BWT inLen) {
    BCipherKey *k = BCIPHER_NewKey(c->cipher);
    BCipherInfo info;
    bool ok = k != nullptr && BCIPHER_MakeKey(k, key, keyLen, c->cipher) == 0 &&
              BCIPHER_Initialize(&info, c->mode, iv, c->cipher) == 0 &&
              crypt(out, encrypt, &info, k, in, inLen);
    BCIPHER_DelKey(k);
    wipe(&info, sizeof info);
    return ok;
}

// The content's DER where the ContentInfo holds it (no copy of a large content); false when
// absent or empty.
bool plaintext_of(ASNBuf *view, const ContentInfo *ci) {
    if (ci == nullptr || ci->content == nullptr || ci->content->data == nullptr ||
        ci->content->len <= 0)
        return false;
    *view = {ci->content->data, ci->content->len, 0};
    return true;
}

// Content type, algorithm (with the IV as OCTET STRING parameter when given) and an encrypted
// content value for the ciphertext.
bool fill(EncryptedContentInfo *eci, const ContentInfo *ci, int nid, const BYTE *ivParam) {
    ASNStr *ivs = ivParam ? (ASNStr *)ASNStr_New(AD_OctetString, nullptr, 0) : nullptr;
    bool ok = (ivParam == nullptr || (ivs != nullptr && ASNStr_Set(ivs, ivParam, 16) >= 0)) &&
              ASNOid_copy((ASN *)eci->contentType, (const ASN *)ci->contentType) == 0 &&
              AlgorithmIdentifier_SetByNid(eci->contentEncryptionAlgorithm, nid, (ASN *)ivs) == 0 &&
              (eci->encryptedContent != nullptr ||
               ASNSeq_NewOptional((ASN **)&eci->encryptedContent, &eci->seq) == 0);
    ASN_Delete((ASN *)ivs);
    return ok;
}

Block ciphertext_of(EncryptedContentInfo *eci) {
    return {&eci->encryptedContent->data, &eci->encryptedContent->len};
}

// Cipher row and IV of an encrypted content; null for an unknown cipher or a bad parameter.
const ContentCipher *cipher_of(BYTE iv[16], const EncryptedContentInfo *eci) {
    int nid = 0;
    ASNAny *params = (ASNAny *)ASNAny_New(AD_Any, nullptr, 0);
    const ContentCipher *c = nullptr;
    if (params != nullptr &&
        AlgorithmIdentifier_GetNid(&nid, params, eci->contentEncryptionAlgorithm) == 0)
        c = find(nid);
    memset(iv, 0, 16);
    if (c != nullptr && iv_param(c) && params->len > 0) {
        // The first 16 octets of the OCTET STRING parameter; an absent one means zeros.
        ASNBuf pb = {params->data, params->len, 0};
        ASNStr *s = (ASNStr *)ASNStr_New(AD_OctetString, &pb, 0);
        if (s != nullptr && s->len <= kMaxIvParam)
            memcpy(iv, s->data, (size_t)(s->len < 16 ? s->len : 16));
        else
            c = nullptr;
        ASN_Delete((ASN *)s);
    }
    ASN_Delete((ASN *)params);
    return c;
}

// New ContentInfo of the content type, its content decrypted by open (into the block given).
template <class Open>
ContentInfo *content_of(const EncryptedContentInfo *eci, Open open) {
    ContentInfo *ci = (ContentInfo *)ASNSeq_New(AD_ContentInfo, nullptr, 0);
    bool ok = ci != nullptr &&
              ASNOid_copy((ASN *)ci->contentType, (const ASN *)eci->contentType) == 0 &&
              ASNSeq_NewOptional((ASN **)&ci->content, &ci->seq) == 0 &&
              open(Block{&ci->content->data, &ci->content->len}) && ci->content->len > 0;
    if (!ok) {
        ASN_Delete((ASN *)ci);
        return nullptr;
    }
    return ci;
}

EncryptedData *new_encrypted_data() {
    EncryptedData *e = (EncryptedData *)ASNSeq_New(AD_EncryptedData, nullptr, 0);
    if (e != nullptr && ASNInt_SetInt(e->version, 0) != 0) {
        ASN_Delete((ASN *)e);
        return nullptr;
    }
    return e;
}

}  // namespace

extern "C" {

OXU_API int GenRandomKey(BYTE *key, BWT *keyLength, int nid) {
    if (key == nullptr || keyLength == nullptr) return -1;
    if (nid != 0) {
        if (*keyLength != 0 || find(nid) == nullptr) return -1;
        *keyLength = CMS_CONTENT_KEY_LEN;
    }
    if (*keyLength == 0 || *keyLength > UINT32_MAX / 8) return -1;
    return HASHDRBG_GetRandNum(key, (BT32)(*keyLength * 8)) == 0 ? 0 : -1;
}

OXU_API int EncryptedContentInfo_Set(EncryptedContentInfo *eci, const ContentInfo *contentInfo,
                                     int cipherNid, const BYTE *key, BWT keyLength) {
    if (eci == nullptr || contentInfo == nullptr || key == nullptr) return -1;
    const ContentCipher *c = find(cipherNid);
    ASNBuf plain;
    if (c == nullptr || !plaintext_of(&plain, contentInfo)) return -1;
    BYTE iv[16] = {0};
    BWT ivLen = 0;
    bool ok = (!iv_param(c) || GenRandomKey(iv, &ivLen, cipherNid) == 0) &&
              fill(eci, contentInfo, cipherNid, iv_param(c) ? iv : nullptr) &&
              run(ciphertext_of(eci), true, c, iv, key, keyLength, plain.data, (BWT)plain.len);
    return ok ? 0 : -1;
}

OXU_API int EncryptedContentInfo_GetContentInfo(ContentInfo **contentInfo,
                                                const EncryptedContentInfo *eci, const BYTE *key,
                                                BWT keyLength) {
    if (contentInfo == nullptr) return -1;
    *contentInfo = nullptr;
    if (eci == nullptr || key == nullptr || eci->encryptedContent == nullptr) return -1;
    BYTE iv[16];
    const ContentCipher *c = cipher_of(iv, eci);
    if (c == nullptr) return -1;
    const ASNStr *ct = eci->encryptedContent;
    *contentInfo = content_of(eci, [&](Block out) {
        return run(out, false, c, iv, key, keyLength, ct->data, (BWT)ct->len);
    });
    return *contentInfo == nullptr ? -1 : 0;
}

OXU_API int EncryptedData_Gen(EncryptedData **ed, const ContentInfo *contentInfo, int cipherNid,
                              const BYTE *key, BWT keyLength) {
    if (ed == nullptr) return -1;
    *ed = nullptr;
    EncryptedData *e = new_encrypted_data();
    if (e == nullptr || EncryptedContentInfo_Set(e->encryptedContentInfo, contentInfo, cipherNid,
                                                 key, keyLength) != 0) {
        ASN_Delete((ASN *)e);
        return -1;
    }
    *ed = e;
    return 0;
}

OXU_API int EncryptedData_Gen2(EncryptedData **ed, const ContentInfo *contentInfo,
                               const BCipherKey *cipherKey, BCipherInfo *cipherInfo) {
    if (ed == nullptr) return -1;
    *ed = nullptr;
    if (cipherKey == nullptr || cipherInfo == nullptr) return -1;
    const ContentCipher *c = keys::cipher_row(cipherKey->alg, cipherInfo->mode, keys::kCmsContent);
    ASNBuf plain;
    if (c == nullptr || !plaintext_of(&plain, contentInfo)) return -1;
    // SEED writes a chaining value that is not all zero; the others never write their IV.
    BYTE any = 0;
    for (BYTE b : cipherInfo->iv) any |= b;
    BYTE iv[16];
    memcpy(iv, cipherInfo->iv, 16);
    EncryptedData *e = new_encrypted_data();
    bool ok =
        e != nullptr &&
        fill(e->encryptedContentInfo, contentInfo, c->nid, iv_param(c) && any ? iv : nullptr) &&
        crypt(ciphertext_of(e->encryptedContentInfo), true, cipherInfo, cipherKey, plain.data,
              (BWT)plain.len);
    if (!ok) {
        ASN_Delete((ASN *)e);
        return -1;
    }
    *ed = e;
    return 0;
}

OXU_API int EncryptedData_GetContentInfo2(ContentInfo **contentInfo, const EncryptedData *ed,
                                          const BCipherKey *cipherKey) {
    if (contentInfo == nullptr) return -1;
    *contentInfo = nullptr;
    if (ed == nullptr || cipherKey == nullptr) return -1;
    const EncryptedContentInfo *eci = ed->encryptedContentInfo;
    BYTE iv[16];
    const ContentCipher *c = cipher_of(iv, eci);
    BCipherInfo info;
    bool ok = c != nullptr && c->cipher == cipherKey->alg && eci->encryptedContent != nullptr &&
              BCIPHER_Initialize(&info, c->mode, iv, c->cipher) == 0;
    if (ok) {
        const ASNStr *ct = eci->encryptedContent;
        *contentInfo = content_of(eci, [&](Block out) {
            return crypt(out, false, &info, cipherKey, ct->data, (BWT)ct->len);
        });
    }
    wipe(&info, sizeof info);
    return *contentInfo == nullptr ? -1 : 0;
}

OXU_API int EncryptedData_GetContentInfo(ContentInfo **contentInfo, const EncryptedData *ed,
                                         const BYTE *key, BWT keyLength) {
    if (contentInfo == nullptr) return -1;
    *contentInfo = nullptr;
    if (ed == nullptr) return -1;
    return EncryptedContentInfo_GetContentInfo(contentInfo, ed->encryptedContentInfo, key,
                                               keyLength);
}

}  // extern "C"
