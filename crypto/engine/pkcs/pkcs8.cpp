// Encrypted private keys and secret-key containers: see pkcs8.h.
#include "oxu_ce-3.2/pkcs8.h"

#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/pbe.h"
#include "pkcs_internal.h"

using pkcs_internal::wipe;

// Writes and opens password-encrypted DER containers that hold a private key or a raw secret key.
// A writer finds its nid in kWriters, build_params lays out salt and count in the form that row
// gives, and seal encrypts and wraps the result. A reader takes the parameters from the container
// and decrypts through open_as; private keys go by way of open_key, which can try two schemes.
// Changing a password joins both halves: open_key, then seal with the stored parameters. Plaintext
// is kept in buffers that wipe themselves, and the attempt hook is the only shared state that
// changes.
extern "C" const ASNDescriptor AD_EncryptedPrivateKeyInfo[] = {
    ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30), ASN_ENTRY(AD_AlgorithmIdentifier, 0, 0),
    ASN_ENTRY(AD_OctetString, 0, 0), ASN_DESCRIPTOR_END};

namespace {

// Upper limit the writers set on the count for the nids in kisa_nid: 10000 itself passes and 10001
// is refused. The readers here do not apply it.
const BWT kKisaMaxIterations = 10000;

// Parameter record a writer emits.
enum class Form { Refused, Pbe8, Pkcs12, Pbes2Aria };
// Each column serves one writer: asn the structure writer, buf the DER writer, secret the
// secret-key writer. A nid can differ between them: Nid_seedCBCwithSHA1 has the Pkcs12 form in asn
// but Pbe8 in buf, which then demands a salt of exactly 8 bytes, and Nid_seedCBC is taken by buf
// alone.
struct WriterRow {
    int nid;
    Form asn, buf, secret;
};
// One row per nid the writers know; Refused where that writer does not take it.
const WriterRow kWriters[] = {
    {Nid_pbeWithMD2AndDES_CBC, Form::Pbe8, Form::Pbe8, Form::Pbe8},
    {Nid_pbeWithMD5AndDES_CBC, Form::Pbe8, Form::Pbe8, Form::Pbe8},
    {Nid_pbeWithMD2AndRC2_CBC, Form::Pbe8, Form::Pbe8, Form::Pbe8},
    {Nid_pbeWithMD5AndRC2_CBC, Form::Pbe8, Form::Pbe8, Form::Pbe8},
    {Nid_pbeWithSHA1AndDES_CBC, Form::Pbe8, Form::Pbe8, Form::Pbe8},
    {Nid_pbeWithSHA1AndRC2_CBC, Form::Pbe8, Form::Pbe8, Form::Pbe8},
    {Nid_pbeWithSHA1AndSEED_CBC_old, Form::Pbe8, Form::Pbe8, Form::Refused},
    {Nid_pbeWithSHA1AndQEVA_CBC_old, Form::Pbe8, Form::Pbe8, Form::Refused},
    {Nid_pbeWithSHA1AndNEAT_CBC_old, Form::Pbe8, Form::Pbe8, Form::Refused},
    {Nid_seedCBC, Form::Refused, Form::Pbe8, Form::Refused},
    {Nid_seedCBCwithSHA1, Form::Pkcs12, Form::Pbe8, Form::Pkcs12},
    {Nid_seedCBCWithSHA256, Form::Pkcs12, Form::Pbe8, Form::Pkcs12},
    {Nid_ariaCBC, Form::Refused, Form::Pbes2Aria, Form::Refused},
    {Nid_pbewithSHA1andARIA_CBC, Form::Refused, Form::Pbes2Aria, Form::Refused},
    {Nid_pbeWithSHAAnd128BitRC4, Form::Pkcs12, Form::Pkcs12, Form::Pkcs12},
    {Nid_pbeWithSHAAnd40BitRC4, Form::Pkcs12, Form::Pkcs12, Form::Pkcs12},
    {Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, Form::Pkcs12, Form::Pkcs12, Form::Pkcs12},
    {Nid_pbeWithSHAAnd2_KeyTripleDES_CBC, Form::Pkcs12, Form::Pkcs12, Form::Pkcs12},
    {Nid_pbeWithSHAAnd128BitRC2_CBC, Form::Pkcs12, Form::Pkcs12, Form::Pkcs12},
    {Nid_pbewithSHAAnd40BitRC2_CBC, Form::Pkcs12, Form::Pkcs12, Form::Pkcs12},
    {Nid_pbeWithSHA1AndQEVA_CBC, Form::Pkcs12, Form::Pkcs12, Form::Pkcs12},
    {Nid_pbeWithSHA1AndSEED_CBC_old2, Form::Pkcs12, Form::Pkcs12, Form::Pkcs12},
    {Nid_pbeWithSHA1AndNEAT_CBC_p, Form::Pkcs12, Form::Pkcs12, Form::Pkcs12},
    {Nid_pbeWithSHA1AndNEAT_CBC, Form::Pkcs12, Form::Pkcs12, Form::Pkcs12},
};

using Bytes = pkcs_internal::Octets;

void (*g_attemptHook)(int nid) = nullptr;

// Appends tag, DER length and content. Lengths 0 to 127 take one octet, 200 becomes 81 C8 and 300
// becomes 82 01 2C. The longest form has two length octets, so n must stay within 65535. content
// must not point into out, whose buffer may move as it grows.
void put_tlv(Bytes &out, BYTE tag, const BYTE *content, size_t n) {
    out.push_back(tag);
    if (n < 0x80) {
        out.push_back((BYTE)n);
    } else if (n < 0x100) {
        out.push_back(0x81), out.push_back((BYTE)n);
    } else {
        out.push_back(0x82), out.push_back((BYTE)(n >> 8)), out.push_back((BYTE)n);
    }
    out.append(content, n);
}
void put_tlv(Bytes &out, BYTE tag, const Bytes &content) {
    put_tlv(out, tag, content.data(), content.size());
}

// SEQUENCE { salt OCTET STRING, iterationCount INTEGER }, the count unsigned.
Bytes salt_count(const BYTE *salt, BWT saltLen, BWT iterations) {
    Bytes body, num;
    put_tlv(body, 0x04, salt, saltLen);
    // Takes the octets from the top and drops leading zeros, as DER wants the shortest form: 2048
    // gives 08 00. The s == 0 test keeps one octet for a count of 0, which would otherwise leave
    // the INTEGER empty.
    for (int s = 24; s >= 0; s -= 8)
        if (!num.empty() || ((iterations >> s) & 0xFF) != 0 || s == 0)
            num.push_back((BYTE)(iterations >> s));
    // A set top bit would read as a negative INTEGER, so a zero octet goes in front: 50000 is C3
    // 50 and is written as 00 C3 50.
    if (num.data()[0] & 0x80) num.prepend(0);
    put_tlv(body, 0x02, num);
    Bytes out;
    put_tlv(out, 0x30, body);
    return out;
}

// Encodes a nid as a complete OBJECT IDENTIFIER, tag and length included. An empty result means
// failure, which build_params tests for.
Bytes oid_der(int nid) {
    ASNOid *o = (ASNOid *)ASNOid_New(AD_Oid, nullptr, 0);
    Bytes out;
    if (o != nullptr && ASNOid_SetByNid(o, nid) == 0) {
        ASNBuf *b = ASN_EncodeDER(&o->asn);
        if (b != nullptr) out.append(b->data, (size_t)b->len);
        free(b);
    }
    ASN_Delete((ASN *)o);
    return out;
}

// Parameters DER of a writer form; the scheme nid PBE_Initialize takes goes to *schemeNid.
bool build_params(Bytes &out, int *schemeNid, Form f, int nid, const BYTE *salt, BWT saltLen,
                  BWT iterations) {
    *schemeNid = nid;
    switch (f) {
    case Form::Pbe8:
        if (saltLen != 8) return false;
        out = salt_count(salt, saltLen, iterations);
        return out.ok();
    case Form::Pkcs12:
        if (saltLen > PBE_MAX_SALT) return false;
        out = salt_count(salt, saltLen, iterations);
        return out.ok();
    case Form::Pbes2Aria: {
        // The 8-byte salt is the specified choice; no keyLength and no PRF (HMAC-SHA1).
        if (saltLen != 8) return false;
        // Builds SEQUENCE { SEQUENCE { PBKDF2, SEQUENCE { salt, count } }, SEQUENCE { ARIA-CBC } }
        // from the inside out, since a length must be known before its header is written. With a
        // count of 2048 the salt and count record takes 16 octets: 10 for the salt, 4 for the
        // count and 2 for its own header.
        Bytes kdf, cipher, body;
        Bytes kdfBody = oid_der(Nid_id_PBKDF2), cipherBody = oid_der(Nid_ariaCBC);
        if (kdfBody.empty() || cipherBody.empty()) return false;
        const Bytes sc = salt_count(salt, saltLen, iterations);
        kdfBody.append(sc);
        put_tlv(kdf, 0x30, kdfBody);
        put_tlv(cipher, 0x30, cipherBody);
        body = kdf;
        body.append(cipher);
        out.clear();
        put_tlv(out, 0x30, body);
        *schemeNid = Nid_id_PBES2;
        return out.ok();
    }
    // Form::Refused ends here, before the key has been encoded or a derivation run.
    default: return false;
    }
}

bool kisa_nid(int nid) {
    return nid == Nid_seedCBC || nid == Nid_seedCBCwithSHA1 || nid == Nid_seedCBCWithSHA256 ||
           nid == Nid_pbewithSHA1andARIA_CBC;
}

// Encrypts plain under a new container; the written algorithm is schemeNid with params.
EncryptedPrivateKeyInfo *seal(const Bytes &plain, int schemeNid, const Bytes &params,
                              const char *password) {
    // One view on params serves both the derivation and the stored algorithm identifier, so the
    // container states the parameters its ciphertext was made with.
    ASNBuf pb = {const_cast<BYTE *>(params.data()), (int32_t)params.size(), 0};
    PBEContext ctx;
    if (PBE_Initialize(&ctx, schemeNid, &pb, password) != 0) return nullptr;
    Bytes ct;
    // Padding can add up to a whole block: 32 octets under a cipher with 16-octet blocks become
    // 48.
    ct.resize(plain.size() + 16);
    BWT n = 0;
    if (!ct.ok() || !plain.ok()) {
        PBE_WipeContext(&ctx);
        return nullptr;
    }
    int rc = PBE_Encrypt(ct.data(), &n, plain.data(), (BWT)plain.size(), &ctx);
    PBE_WipeContext(&ctx);
    if (rc != 0) return nullptr;
    EncryptedPrivateKeyInfo *e =
        (EncryptedPrivateKeyInfo *)ASNSeq_New(AD_EncryptedPrivateKeyInfo, nullptr, 0);
    ASNAny *any = (ASNAny *)ASNAny_New(AD_Any, nullptr, 0);
    bool ok = e != nullptr && any != nullptr && ASNAny_Set(any, &pb) >= 0 &&
              AlgorithmIdentifier_SetNid(e->encryptionAlgorithm, schemeNid, any) == 0 &&
              ASNStr_Set(e->encryptedData, ct.data(), (int32_t)n) >= 0;
    ASN_Delete((ASN *)any);
    if (!ok) {
        ASN_Delete((ASN *)e);
        return nullptr;
    }
    return e;
}

// Decrypts the container under one scheme nid into plain (wiped and cleared on failure): 0,
// -1, or PBE_ERR_ITERATIONS for a count refused before any derivation.
int open_as(Bytes &plain, int nid, ASNBuf *params, const EncryptedPrivateKeyInfo *e,
            const char *password) {
    PBEContext ctx;
    const int init = PBE_Initialize(&ctx, nid, params, password);
    if (init != 0) return init == PBE_ERR_ITERATIONS ? init : -1;
    const ASNStr *data = e->encryptedData;
    plain.clear();
    plain.resize((size_t)data->len + 16);
    if (!plain.ok()) {
        PBE_WipeContext(&ctx);
        return -1;
    }
    BWT n = 0;
    // The pointer is loaded once into a local, so the one tested is the one called even if another
    // thread clears the hook in between. A scheme that PBE_Initialize refused has already returned
    // and is not reported.
    if (void (*hook)(int) = __atomic_load_n(&g_attemptHook, __ATOMIC_ACQUIRE)) hook(nid);
    int rc = data->len > 0 ? PBE_Decrypt(plain.data(), &n, data->data, (BWT)data->len, &ctx) : -1;
    PBE_WipeContext(&ctx);
    if (rc != 0 || n > (BWT)data->len) {
        plain.clear();
        return -1;
    }
    // Only what decryption reported is plaintext.
    plain.resize(n);
    return 0;
}

// Null when the octets do not parse as a PrivateKeyInfo. This is a second test of the password: a
// wrong one can by chance leave valid padding, and the garbage is then caught here.
PrivateKeyInfo *decode_pki(const Bytes &plain) {
    ASNBuf b = {const_cast<BYTE *>(plain.data()), (int32_t)plain.size(), 0};
    return (PrivateKeyInfo *)ASNSeq_New(AD_PrivateKeyInfo, &b, 0);
}

void wipe_bytes(Bytes &b) { b.clear(); }

// The reading order: seedCBC is tried as the legacy SEED scheme first (its fixed count, whatever
// the file states), then as its own. On success (0) the plaintext, the decoded key and the
// scheme that opened it are handed back; else -1 or PBE_ERR_ITERATIONS.
int open_key(Bytes &plain, PrivateKeyInfo **pki, int *usedNid, const EncryptedPrivateKeyInfo *e,
             const char *password) {
    if (e == nullptr || password == nullptr || e->encryptionAlgorithm == nullptr ||
        e->encryptedData == nullptr)
        return -1;
    const int nid = e->encryptionAlgorithm->algorithm->nid;
    ASNBuf *params = nullptr;
    if (e->encryptionAlgorithm->parameters == nullptr ||
        ASNAny_Get(&params, e->encryptionAlgorithm->parameters) <= 0 || params == nullptr)
        return -1;
    int rc = -1;
    // For seedCBC the list is the legacy scheme, then seedCBC. For another nid the first entry is
    // that nid and the second is not reached, because the loop breaks after one attempt.
    const int attempts[2] = {nid == Nid_seedCBC ? Nid_pbeWithSHA1AndSEED_CBC_old : nid,
                             Nid_seedCBC};
    // Each attempt overwrites rc, so when both fail the caller gets the code of the second.
    for (int attempt : attempts) {
        rc = open_as(plain, attempt, params, e, password);
        if (rc == 0) {
            *pki = decode_pki(plain);
            if (*pki != nullptr) {
                *usedNid = attempt;
                break;
            }
            wipe_bytes(plain);
            rc = -1;
        }
        if (nid != Nid_seedCBC) break;
    }
    free(params);
    return rc;
}

const WriterRow *writer_row(int nid) {
    for (const auto &r : kWriters)
        if (r.nid == nid) return &r;
    return nullptr;
}

// Returns an empty buffer when encoding fails. The encoder's own buffer can hold a private key in
// clear, so it is wiped before it is freed.
Bytes der_of(ASN *v) {
    Bytes out;
    ASNBuf *b = ASN_EncodeDER(v);
    if (b != nullptr) {
        out.append(b->data, (size_t)b->len);
        wipe(b->data, (size_t)b->len);
        free(b);
    }
    return out;
}

// Shared by both private-key writers; asBuf picks the column of the table. Nid, count and salt are
// settled before the key is encoded, so a refused request does not put the clear key into a buffer
// here.
EncryptedPrivateKeyInfo *write_key(const PrivateKeyInfo *pki, bool asBuf, int nid,
                                   const char *password, const BYTE *salt, BWT saltLen,
                                   BWT iterations) {
    const WriterRow *row = writer_row(nid);
    if (pki == nullptr || password == nullptr || salt == nullptr || row == nullptr) return nullptr;
    if (kisa_nid(nid) && iterations > kKisaMaxIterations) return nullptr;
    Bytes params;
    int schemeNid;
    if (!build_params(params, &schemeNid, asBuf ? row->buf : row->asn, nid, salt, saltLen,
                      iterations))
        return nullptr;
    Bytes plain = der_of((ASN *)pki);
    if (plain.empty() || !plain.ok()) return nullptr;
    EncryptedPrivateKeyInfo *e = seal(plain, schemeNid, params, password);
    wipe_bytes(plain);
    return e;
}

}  // namespace

extern "C" {

// The release store pairs with the acquire load in open_as, so a reader that sees the hook also
// sees what was set up before it.
OXU_API void pkcs_internal_set_attempt_hook(void (*hook)(int nid)) {
    __atomic_store_n(&g_attemptHook, hook, __ATOMIC_RELEASE);
}

OXU_API int PIEX_GetPKInfoFromEPKInfoAsn(PrivateKeyInfo **out, const EncryptedPrivateKeyInfo *epki,
                                         const char *password) {
    if (out == nullptr) return -1;
    Bytes plain;
    int used;
    PrivateKeyInfo *pki = nullptr;
    int rc = open_key(plain, &pki, &used, epki, password);
    wipe_bytes(plain);
    if (rc != 0) return rc;
    *out = pki;
    return 0;
}

OXU_API int PIEX_GetPKInfoFromEPKInfoBuf(PrivateKeyInfo **out, ASNBuf *der, const char *password) {
    if (out == nullptr || der == nullptr || password == nullptr) return -1;
    // Rewinds the caller's buffer, so a second try with another password parses from the start
    // again.
    der->index = 0;
    EncryptedPrivateKeyInfo *e =
        (EncryptedPrivateKeyInfo *)ASNSeq_New(AD_EncryptedPrivateKeyInfo, der, 0);
    if (e == nullptr) return -1;
    int rc = PIEX_GetPKInfoFromEPKInfoAsn(out, e, password);
    ASN_Delete(&e->seq.asn);
    return rc;
}

OXU_API PrivateKeyInfo *PIEX_GetPKInfoFromFile(const char *path, const char *password) {
    if (path == nullptr) return nullptr;
    ASNBuf *b = ASNBuf_NewFromFile(path);
    if (b == nullptr) return nullptr;
    PrivateKeyInfo *pki = nullptr;
    // A null password means that the file is read as a plain PrivateKeyInfo; an encrypted
    // container then fails to parse and gives null.
    if (password == nullptr) {
        b->index = 0;
        pki = (PrivateKeyInfo *)ASNSeq_New(AD_PrivateKeyInfo, b, 0);
    } else if (PIEX_GetPKInfoFromEPKInfoBuf(&pki, b, password) != 0) {
        pki = nullptr;
    }
    // The file may have held the key in clear, so the buffer is wiped on both paths.
    wipe(b->data, (size_t)b->len);
    free(b);
    return pki;
}

OXU_API int PIEX_GenEPKInfoAsnFromPKInfo(EncryptedPrivateKeyInfo **out, const PrivateKeyInfo *pki,
                                         int nid, const char *password, const BYTE *salt,
                                         BWT saltLen, BWT iterations) {
    if (out == nullptr) return -1;
    EncryptedPrivateKeyInfo *e = write_key(pki, false, nid, password, salt, saltLen, iterations);
    if (e == nullptr) return -1;
    *out = e;
    return 0;
}

OXU_API int PIEX_GenEPKInfoBufFromPKInfo(ASNBuf **out, const PrivateKeyInfo *pki, int nid,
                                         const char *password, const BYTE *salt, BWT saltLen,
                                         BWT iterations) {
    if (out == nullptr) return -1;
    EncryptedPrivateKeyInfo *e = write_key(pki, true, nid, password, salt, saltLen, iterations);
    if (e == nullptr) return -1;
    ASNBuf *b = ASN_EncodeDER(&e->seq.asn);
    // The structure is only a step towards the DER and is deleted whether or not the encoding
    // worked.
    ASN_Delete(&e->seq.asn);
    if (b == nullptr) return -1;
    *out = b;
    return 0;
}

OXU_API int PIEX_ChangeEPKInfoPasswd(EncryptedPrivateKeyInfo *epki, const char *newPassword,
                                     const char *oldPassword) {
    if (epki == nullptr || newPassword == nullptr || oldPassword == nullptr) return -1;
    Bytes plain;
    int used;
    PrivateKeyInfo *pki = nullptr;
    // Opening under the old password comes before anything in epki is changed, so a wrong one
    // leaves the container as it was.
    const int opened = open_key(plain, &pki, &used, epki, oldPassword);
    if (opened != 0) return opened;
    // The decoded key only served to confirm the password. The sealing below works on the
    // plaintext octets, so the key's encoding is kept as it was.
    ASN_Delete(&pki->seq.asn);
    ASNBuf *params = nullptr;
    ASNAny_Get(&params, epki->encryptionAlgorithm->parameters);
    Bytes p(params->data, (size_t)params->len);
    free(params);
    // The scheme that opened the key, with the same parameters: salt and count stay.
    EncryptedPrivateKeyInfo *fresh = seal(plain, used, p, newPassword);
    wipe_bytes(plain);
    if (fresh == nullptr) return -1;
    // Only the ciphertext is replaced; the algorithm identifier keeps its nid and parameters. A
    // container marked seedCBC that opened under the legacy scheme is sealed under that scheme
    // again, which is the one open_key tries first.
    const ASNStr *ct = fresh->encryptedData;
    int rc = ASNStr_Set(epki->encryptedData, ct->data, ct->len) >= 0 ? 0 : -1;
    ASN_Delete(&fresh->seq.asn);
    return rc;
}

OXU_API int PIEX_GenESKInfoFromSKey(ASNBuf **out, const BYTE *key, BWT keyLen, int nid,
                                    const char *password, const BYTE *salt, BWT saltLen,
                                    BWT iterations) {
    const WriterRow *row = writer_row(nid);
    if (out == nullptr || key == nullptr || password == nullptr || salt == nullptr ||
        row == nullptr || keyLen == 0 || keyLen > PIEX_MAX_SECRET_KEY)
        return -1;
    if (kisa_nid(nid) && iterations > kKisaMaxIterations) return -1;
    Bytes params;
    int schemeNid;
    // The secret column is narrower than buf: it refuses seedCBC, both ARIA nids and the SEED,
    // QEVA and NEAT schemes whose names end in _old.
    if (!build_params(params, &schemeNid, row->secret, nid, salt, saltLen, iterations)) return -1;
    Bytes plain;
    // The plaintext is an OCTET STRING, not a PrivateKeyInfo: a 16-byte key becomes 04 10 and the
    // key, 18 octets to encrypt. PIEX_GetSKeyFromESKInfo parses this wrapper.
    put_tlv(plain, 0x04, key, keyLen);
    EncryptedPrivateKeyInfo *e = seal(plain, schemeNid, params, password);
    wipe_bytes(plain);
    if (e == nullptr) return -1;
    ASNBuf *b = ASN_EncodeDER(&e->seq.asn);
    ASN_Delete(&e->seq.asn);
    if (b == nullptr) return -1;
    *out = b;
    return 0;
}

// key must have room for PIEX_MAX_SECRET_KEY bytes, because *keyLen is only written and not read
// as a capacity. Both outputs stay untouched on failure.
OXU_API int PIEX_GetSKeyFromESKInfo(BYTE *key, BWT *keyLen, ASNBuf *der, const char *password) {
    if (key == nullptr || keyLen == nullptr || der == nullptr || password == nullptr) return -1;
    der->index = 0;
    EncryptedPrivateKeyInfo *e =
        (EncryptedPrivateKeyInfo *)ASNSeq_New(AD_EncryptedPrivateKeyInfo, der, 0);
    if (e == nullptr) return -1;
    int rc = -1;
    ASNBuf *params = nullptr;
    Bytes plain;
    // Only the nid in the container is tried; seedCBC gets no legacy attempt here, unlike in
    // open_key.
    if (e->encryptionAlgorithm->parameters != nullptr &&
        ASNAny_Get(&params, e->encryptionAlgorithm->parameters) > 0 && params != nullptr)
        rc = open_as(plain, e->encryptionAlgorithm->algorithm->nid, params, e, password);
    if (rc == 0) {
        // Decryption alone is not success: rc goes back to -1 until the plaintext has parsed and
        // its length has passed.
        rc = -1;
        ASNBuf pb = {plain.data(), (int32_t)plain.size(), 0};
        ASNStr *s = (ASNStr *)ASNStr_New(AD_OctetString, &pb, 0);
        // A longer key would come back cut: refused instead.
        if (s != nullptr && s->len > 0 && s->len <= PIEX_MAX_SECRET_KEY) {
            memcpy(key, s->data, (size_t)s->len);
            *keyLen = (BWT)s->len;
            rc = 0;
        }
        if (s != nullptr) {
            // The parsed string holds the key too, so it is wiped before it is deleted, even when
            // its length was refused.
            wipe(s->data, (size_t)s->len);
            ASN_Delete(&s->asn);
        }
    }
    wipe_bytes(plain);
    free(params);
    ASN_Delete(&e->seq.asn);
    return rc;
}

}  // extern "C"
