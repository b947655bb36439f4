// Password-based encryption: see pbe.h.
#include "oxu_ce-3.2/pbe.h"

#include <stdio.h>
#include <string.h>

#include "oxu_cc-3.2/aria.h"
#include "oxu_cc-3.2/bcipher_op.h"
#include "oxu_cc-3.2/des.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/md2.h"
#include "oxu_cc-3.2/md5.h"
#include "oxu_cc-3.2/qeva.h"
#include "oxu_cc-3.2/rc2.h"
#include "oxu_cc-3.2/rc5.h"
#include "oxu_cc-3.2/seed.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/pbe_params.h"
#include "oxu_ce-3.2/pbkdf.h"
#include "pkcs_internal.h"

using pkcs_internal::wipe;

namespace {

// Turns a password and an encoded parameter record into a cipher key and IV, and encrypts or
// decrypts with them. PBE_Initialize must come first: it finds the scheme in a table, or parses
// PBES2 parameters, and fills the context with salt, count, hash, cipher and key length.
// Encryption and decryption share one routine that derives key and IV anew for each call. The
// context holds the password itself, so it stays sensitive until PBE_WipeContext clears it.
const int kErrUnknownScheme = -1001;
const int kErrUnsupported = -1002;

// Salt of the two legacy schemes: every file they wrote uses it, and 173 iterations.
const BYTE kLegacySalt[8] = {0x6b, 0x72, 0x65, 0x6c, 0x50, 0x42, 0x45, 0x31};
const BWT kLegacyIterations = 173;
// IV of the seedCBC key-file profile: the 16 ASCII octets readers of such files use.
const BYTE kSeedProfileIv[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                 '8', '9', '0', '1', '2', '3', '4', '5'};
// Counts above this (compared unsigned) in SEED and ARIA key files are taken as 1 (a guard the
// profile sets).
const BWT kKisaMaxIterations = 10000;

// Tells where salt and count come from. PBE and PKCS12 rows both read them from a PBEParameter
// record; LEGACY rows use the constants above and never decode the record.
enum class Params { PBE, PKCS12, LEGACY };

struct Scheme {
    int nid;
    Params params;
    // Selects the branch in derive, and with it the way the IV is made.
    int kdf;
    AlgDesc hash;
    AlgDesc cipher;
    // In PBE_KDF_PKCS5_1 rows, 20 is the number of bytes to derive, not a cipher key size: derive
    // turns them into a 16-byte key and an IV.
    BWT keyLen;
    bool kisa;  // iteration clamp
};

// One row per scheme nid.
const Scheme kSchemes[] = {
    {Nid_pbeWithMD2AndDES_CBC, Params::PBE, PBE_KDF_PKCS5_1, &md2, &des, 8, false},
    {Nid_pbeWithMD5AndDES_CBC, Params::PBE, PBE_KDF_PKCS5_1, &md5, &des, 8, false},
    {Nid_pbeWithMD2AndRC2_CBC, Params::PBE, PBE_KDF_PKCS5_1, &md2, &rc2, 8, false},
    {Nid_pbeWithMD5AndRC2_CBC, Params::PBE, PBE_KDF_PKCS5_1, &md5, &rc2, 8, false},
    {Nid_pbeWithSHA1AndDES_CBC, Params::PBE, PBE_KDF_PKCS5_1, &sha1, &des, 8, false},
    {Nid_pbeWithSHA1AndRC2_CBC, Params::PBE, PBE_KDF_PKCS5_1, &sha1, &rc2, 8, false},
    {Nid_seedCBC, Params::PBE, PBE_KDF_PKCS5_1, &sha1, &seed, 16, true},
    {Nid_seedCBCwithSHA1, Params::PBE, PBE_KDF_PKCS5_1, &sha1, &seed, 20, true},
    {Nid_seedCBCWithSHA256, Params::PBE, PBE_KDF_PKCS5_1, &sha256, &seed, 16, true},
    {Nid_pbewithSHA1andARIA_CBC, Params::PBE, PBE_KDF_PKCS5_1, &sha1, &aria, 20, true},
    {Nid_pbeWithSHA1AndSEED_CBC_old, Params::LEGACY, PBE_KDF_PKCS5_2_OLD, &sha1, &seed, 16, false},
    {Nid_pbeWithSHA1AndQEVA_CBC_old, Params::LEGACY, PBE_KDF_PKCS5_2_OLD, &sha1, &qevaold, 16,
     false},
    {Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, Params::PKCS12, PBE_KDF_PKCS12, &sha1, &tdes, 24, false},
    {Nid_pbeWithSHAAnd2_KeyTripleDES_CBC, Params::PKCS12, PBE_KDF_PKCS12, &sha1, &tdes, 16, false},
    {Nid_pbeWithSHAAnd128BitRC2_CBC, Params::PKCS12, PBE_KDF_PKCS12, &sha1, &rc2, 16, false},
    {Nid_pbewithSHAAnd40BitRC2_CBC, Params::PKCS12, PBE_KDF_PKCS12, &sha1, &rc2, 5, false},
    {Nid_pbeWithSHA1AndQEVA_CBC, Params::PKCS12, PBE_KDF_PKCS12, &sha1, &qeva, 16, false},
    {Nid_pbeWithSHA1AndSEED_CBC_old2, Params::PKCS12, PBE_KDF_PKCS12, &sha1, &seed, 16, false},
};

// What init_pbes2 needs to know of an encryption scheme. RC2 and RC5 have parameter records of
// their own and are handled in separate branches, so ivLen and paramsRequired matter for the
// others.
struct Pbes2Cipher {
    int nid;
    AlgDesc cipher;
    BWT defaultKeyLen;  // 0: from the parameters
    BWT ivLen;
    // When false, missing parameters are accepted and the IV stays zero.
    bool paramsRequired;
};
const Pbes2Cipher kPbes2Ciphers[] = {
    {Nid_des_EDE3_CBC, &tdes, 24, 8, true}, {Nid_desCBC, &des, 8, 8, false},
    {Nid_rc2CBC, &rc2, 0, 8, true},         {Nid_rc5_CBC_PAD, &rc5r8, 0, 8, true},
    {Nid_ariaCBC, &aria, 16, 16, false},    {Nid_seedCBC, &seed, 16, 16, false},
};

// The cast holds only for cipher descriptors; a hash descriptor must not be passed here.
BWT block_size(AlgDesc c) { return static_cast<const SymmAlgDesc *>(c)->blockSize; }

template <class T>
T *decode(const ASNDescriptor *desc, ASNBuf *buf) {
    // Decoding starts at the beginning of the buffer, wherever an earlier read left the index.
    buf->index = 0;
    return (T *)((ASNNewFunc)desc[0].type)(desc, buf, 0);
}

// A negative INTEGER comes out as a large number, -1 as 4294967295, so callers must check the
// range. In init_pbes2 the key length cap and the exact RC5 comparisons do that.
bool get_u32(BWT *out, const ASNInt *v) {
    int32_t n;
    if (v == nullptr || ASNInt_GetInt(&n, v) != 0) return false;
    *out = (BWT)n;
    return true;
}

int set_salt(PBEContext *ctx, const ASNStr *salt) {
    // The length is checked before the copy because the context's salt array has a fixed size. An
    // empty salt passes.
    if (salt == nullptr || salt->len < 0 || salt->len > PBE_MAX_SALT) return -1;
    memcpy(ctx->salt, salt->data, (size_t)salt->len);
    ctx->saltLen = (BWT)salt->len;
    return 0;
}

// The iteration count of a parameter record, checked before anything is derived from it: a
// negative INTEGER must not run as some four billion iterations read unsigned, and one beyond 32
// bits is beyond the cap. The SEED and ARIA schemes keep their clamp as stored files know it
// (compared unsigned, so a negative count is read as one iteration there too: cheap, and such
// files open as before).
int read_count(BWT *out, const ASNInt *v, bool kisa) {
    int32_t n;
    // A missing count is a plain -1; a count that is present but unusable gets its own error code.
    if (v == nullptr) return -1;
    if (ASNInt_GetInt(&n, v) != 0) return PBE_ERR_ITERATIONS;
    // Zero is refused before the clamp, so the SEED and ARIA schemes don't turn it into 1.
    if (n == 0) return PBE_ERR_ITERATIONS;
    // With the clamp, 10000 stays, 10001 becomes 1, and -1, read as 4294967295, becomes 1 as well.
    // Without it, -1 is refused by the next check.
    if (kisa && (BWT)n > kKisaMaxIterations) n = 1;
    if (n < 0 || (BWT)n > PBE_MAX_ITERATIONS) return PBE_ERR_ITERATIONS;
    *out = (BWT)n;
    return 0;
}

int read_salt_count(PBEContext *ctx, ASNBuf *params, bool kisa) {
    PBEParameter *p = decode<PBEParameter>(AD_PBEParameter, params);
    if (p == nullptr) return -1;
    int rc = set_salt(ctx, p->salt);
    // The count is read only after the salt was accepted, and its error code is passed on
    // unchanged so that PBE_Initialize can return it.
    if (rc == 0) rc = read_count(&ctx->iteration, p->iterationCount, kisa);
    ASN_Delete((ASN *)p);
    return rc;
}

// An OCTET STRING IV of exactly len bytes out of an ANY; absent or null leaves zeros.
int read_iv(PBEContext *ctx, const ASNAny *any, BWT len, bool required) {
    // The zeros come from PBE_Initialize, which wipes the context before any parameter is read.
    if (any == nullptr) return required ? -1 : 0;
    ASN *v = nullptr;
    if (_ASNAny_GetASN(&v, any, AD_OctetString) != 0 || v == nullptr) return -1;
    const ASNStr *s = (const ASNStr *)v;
    int rc = (BWT)s->len == len ? 0 : -1;
    if (rc == 0) memcpy(ctx->iv, s->data, len);
    ASN_Delete(v);
    return rc;
}

// RC2 key bytes from rc2ParameterVersion (RFC 8018 B.2.3); 0 when the version names no size.
BWT rc2_key_len(const ASNInt *version) {
    // RFC 8018 gives an absent version the meaning of 32 effective bits, which is 4 bytes.
    if (version == nullptr) return 4;
    BWT v;
    if (!get_u32(&v, version)) return 0;
    // The three small versions are codes, not sizes: 160 stands for 40 bits, 120 for 64 and 58 for
    // 128. From 256 on the version is the bit count itself, so 256 gives 32 bytes. Other values
    // give 0, which the caller refuses.
    switch (v) {
    case 160: return 5;
    case 120: return 8;
    case 58: return 16;
    default: return v > 255 && v <= 1024 * 8 ? v / 8 : 0;
    }
}

int init_pbes2(PBEContext *ctx, ASNBuf *params) {
    PBES2_params *p = decode<PBES2_params>(AD_PBES2_params, params);
    if (p == nullptr) return -1;
    // Each break leaves with the current rc and reaches the one cleanup after the loop. It stays
    // -1 for malformed input and changes only for unsupported choices or a bad count.
    int rc = -1;
    PBKDF2_params *kdf = nullptr;
    ASN *cp = nullptr;
    const Pbes2Cipher *pc = nullptr;
    BWT keyLen = 0;
    do {
        if (p->keyDerivationFunc->algorithm->nid != Nid_id_PBKDF2) break;
        if (_ASNAny_GetASN((ASN **)&kdf, p->keyDerivationFunc->parameters, AD_PBKDF2_params) != 0 ||
            kdf == nullptr)
            break;
        for (const auto &c : kPbes2Ciphers)
            if (c.nid == p->encryptionScheme->algorithm->nid) pc = &c;
        if (pc == nullptr || kdf->salt->select != PBKDF2_SALT_SPECIFIED) {
            rc = kErrUnsupported;
            break;
        }
        // An absent prf means HMAC-SHA1, the default in the standard. Both nids accepted here name
        // that same function, which is why the hash can be set to SHA-1 further down.
        if (kdf->prf != nullptr && kdf->prf->algorithm->nid != Nid_HMAC_SHA1 &&
            kdf->prf->algorithm->nid != Nid_hmacWithSHA1) {
            rc = kErrUnsupported;
            break;
        }
        if (set_salt(ctx, (const ASNStr *)kdf->salt->choice) != 0) break;
        // No clamp applies here, even when the inner cipher is SEED or ARIA: an excessive count is
        // an error, not 1.
        const int countRc = read_count(&ctx->iteration, kdf->iterationCount, false);
        if (countRc != 0) {
            rc = countRc;
            break;
        }
        // An absent keyLength leaves keyLen at 0, and each cipher branch below decides what that
        // means.
        if (kdf->keyLength != nullptr && !get_u32(&keyLen, kdf->keyLength)) break;
        const ASNAny *cparams = p->encryptionScheme->parameters;
        if (pc->cipher == &rc2) {
            if (cparams == nullptr || _ASNAny_GetASN(&cp, cparams, AD_RC2_CBC_Parameter) != 0 ||
                cp == nullptr)
                break;
            RC2_CBC_Parameter *r = (RC2_CBC_Parameter *)cp;
            // The version names the effective key size; keyLength does not override it.
            keyLen = rc2_key_len(r->rc2ParameterVersion);
            // The IV must fill RC2's 8-byte block exactly.
            if (keyLen == 0 || r->iv->len != 8) break;
            memcpy(ctx->iv, r->iv->data, 8);
        } else if (pc->cipher == &rc5r8) {
            if (cparams == nullptr || _ASNAny_GetASN(&cp, cparams, AD_RC5_CBC_Parameters) != 0 ||
                cp == nullptr)
                break;
            RC5_CBC_Parameters *r = (RC5_CBC_Parameters *)cp;
            BWT rounds, bits;
            if (!get_u32(&rounds, r->rounds) || !get_u32(&bits, r->blockSizeInBits)) break;
            // The rc5r8 descriptor is used for 8 rounds and 64-bit blocks only; other well-formed
            // settings are reported as unsupported.
            if (rounds != 8 || bits != 64) {
                rc = kErrUnsupported;
                break;
            }
            // RC5 has no usual key size to fall back on, so the PBKDF2 parameters must state one.
            if (kdf->keyLength == nullptr || keyLen == 0) break;
            // The IV is optional for RC5, and a missing one leaves the context's zeros.
            if (r->iv != nullptr) {
                if (r->iv->len != 8) break;
                memcpy(ctx->iv, r->iv->data, 8);
            }
        } else {
            if (read_iv(ctx, cparams, pc->ivLen, pc->paramsRequired) != 0) break;
            // A stated keyLength wins over the table; without one, seedCBC gets 16 bytes and
            // triple DES 24.
            if (kdf->keyLength == nullptr) keyLen = pc->defaultKeyLen;
        }
        // Last bound on the key size for every branch. crypt derives into an array of
        // BCIPHER_MAX_KEY_LEN bytes, so a larger value would write past its end.
        if (keyLen == 0 || keyLen > BCIPHER_MAX_KEY_LEN) break;
        // These fields are set only after all checks have passed. crypt refuses a context without
        // a cipher, so a partly parsed one can't be used.
        ctx->keyLen = keyLen;
        ctx->cipher = pc->cipher;
        ctx->hash = &sha1;
        ctx->kdf = PBE_KDF_PKCS5_2;
        rc = 0;
    } while (false);
    ASN_Delete(cp);
    ASN_Delete((ASN *)kdf);
    ASN_Delete((ASN *)p);
    return rc;
}

// Key and IV by the context's derivation (key: 32 bytes, iv: 16 bytes of room).
int derive(PBEContext *ctx, BYTE *key, BWT *keyLen, BYTE *iv) {
    const BWT bs = block_size(ctx->cipher);
    // Clearing all 16 bytes gives a defined IV to the branch that sets none, and leaves no stray
    // bytes behind the 8 that a DES or RC2 block needs.
    memset(iv, 0, 16);
    *keyLen = ctx->keyLen;
    switch (ctx->kdf) {
    case PBE_KDF_PKCS5_1: {
        // Has room for the longest request made below, which is 32 bytes for seedCBCWithSHA256.
        BYTE dk[64];
        int rc;
        if (ctx->keyLen == 20) {
            // seedCBCwithSHA1, pbewithSHA1andARIA_CBC: 20 bytes; the IV is SHA-1 (the context
            // hash) of bytes 17-20.
            rc = PBKDF_PKCS5_1(dk, 20, ctx->password, ctx->salt, ctx->saltLen, ctx->iteration,
                               ctx->hash);
            if (rc == 0) {
                HashContext h;
                BYTE d[HASH_MAX_DIGEST_LEN];
                BWT n;
                HASH_Initialize(&h, ctx->hash);
                HASH_Update(&h, dk + 16, 4);
                // SHA-1 turns the four bytes left after the key into 20, of which the first 16
                // become the IV.
                HASH_Finalize(d, &n, &h);
                memcpy(key, dk, 16);
                memcpy(iv, d, 16);
                *keyLen = 16;
                // The digest contains the IV and the hash state was fed derived bytes, so both are
                // wiped as well as dk.
                wipe(d, sizeof d);
                wipe(&h, sizeof h);
            }
        } else if (ctx->nid == Nid_seedCBC) {
            // This applies when seedCBC is the scheme itself. Inside PBES2 the context's nid is
            // that of PBES2, and the IV comes from the parameters.
            rc = PBKDF_PKCS5_1(dk, 16, ctx->password, ctx->salt, ctx->saltLen, ctx->iteration,
                               ctx->hash);
            memcpy(key, dk, 16);
            memcpy(iv, kSeedProfileIv, 16);
        } else {
            // One derivation supplies the key and then the IV: DES takes 8 + 8 = 16 bytes, all
            // that MD2 or MD5 gives, and seedCBCWithSHA256 takes 16 + 16 = 32, all of a SHA-256
            // digest. PBKDF1 can't produce more than one digest.
            rc = PBKDF_PKCS5_1(dk, ctx->keyLen + bs, ctx->password, ctx->salt, ctx->saltLen,
                               ctx->iteration, ctx->hash);
            memcpy(key, dk, ctx->keyLen);
            memcpy(iv, dk + ctx->keyLen, bs);
        }
        wipe(dk, sizeof dk);
        return rc;
    }
    case PBE_KDF_PKCS5_2_OLD:
        // Only the key is derived here; the IV stays at the zeros set above.
        return PBKDF_PKCS5_2_old(key, ctx->keyLen, ctx->password, ctx->salt, ctx->saltLen,
                                 ctx->iteration, ctx->hash);
    case PBE_KDF_PKCS5_2:
        // In PBES2 the IV is not derived from the password but was read from the parameters by
        // init_pbes2.
        memcpy(iv, ctx->iv, bs);
        return PBKDF_PKCS5_2(key, ctx->keyLen, ctx->password, ctx->salt, ctx->saltLen,
                             ctx->iteration, ctx->hash);
    case PBE_KDF_PKCS12:
        // PKCS #12 runs the derivation once for each purpose: 1 asks for key bytes and 2 for the
        // IV. Triple DES with three keys takes 24 bytes from the first run and 8 from the second.
        // Mixing up the numbers would give a key that no other reader of the file derives.
        if (PBKDF_PKCS12(key, ctx->keyLen, 1, ctx->password, ctx->salt, ctx->saltLen,
                         ctx->iteration, ctx->hash) != 0)
            return -1;
        return PBKDF_PKCS12(iv, bs, 2, ctx->password, ctx->salt, ctx->saltLen, ctx->iteration,
                            ctx->hash);
    default: return -1;
    }
}

int crypt(bool enc, BYTE *out, BWT *outLen, const BYTE *in, BWT inLen, PBEContext *ctx) {
    // A context whose PBE_Initialize failed was wiped and has no cipher, so it is stopped here.
    if (out == nullptr || outLen == nullptr || in == nullptr || ctx == nullptr ||
        ctx->kdf == PBE_KDF_NONE || ctx->cipher == nullptr)
        return -1;
    // Ragged ciphertext is refused as such, before any derivation: the core's unpadding would
    // report it as bad padding.
    if (!enc && inLen % block_size(ctx->cipher) != 0) return -1;
    BYTE key[BCIPHER_MAX_KEY_LEN], iv[16];
    // Kept apart from ctx->keyLen because derive may shorten it: the 20-byte schemes leave a
    // 16-byte key. The context keeps its 20, so it can be used for further calls.
    BWT keyLen;
    int rc = derive(ctx, key, &keyLen, iv);
    if (rc == 0) {
        BCipherKey *k = BCIPHER_NewKey(ctx->cipher);
        // RC2's effective key bits equal its key bits in every scheme here.
        BCipherInfo info;
        // Each step runs only if the one before succeeded, and the first error code is the one
        // returned.
        rc = k == nullptr ? -1 : BCIPHER_MakeKey(k, key, keyLen, ctx->cipher);
        if (rc == 0) rc = BCIPHER_Initialize(&info, ctx->mode, iv, ctx->cipher);
        if (rc == 0)
            rc = enc ? BCIPHER_Encrypt(out, outLen, in, inLen, &info, k, 1)
                     : BCIPHER_Decrypt(out, outLen, in, inLen, &info, k, 1);
        // The cipher state was set up with the IV, so it is cleared before it goes out of scope.
        wipe(&info, sizeof info);
        BCIPHER_DelKey(k);
    }
    // Reached when derivation fails too, since a first part of the key may have been written by
    // then.
    wipe(key, sizeof key);
    wipe(iv, sizeof iv);
    return rc;
}

}  // namespace

extern "C" {

OXU_API void PBE_WipeContext(PBEContext *ctx) {
    // Clears the password along with everything else, so the context needs PBE_Initialize before
    // it can be used again.
    if (ctx != nullptr) wipe(ctx, sizeof *ctx);
}

OXU_API int PBE_Initialize(PBEContext *ctx, int nid, ASNBuf *params, const char *password) {
    // The password length is checked here because strcpy below copies into a fixed array. A
    // non-empty parameter buffer is required even for the LEGACY schemes, which don't read it. A
    // refused argument leaves the context as it was.
    if (ctx == nullptr || params == nullptr || password == nullptr || params->data == nullptr ||
        params->len <= 0 || strlen(password) > PBE_MAX_PASSWORD)
        return -1;
    // Fields that the chosen scheme doesn't set must be zero, the IV above all. The wipe comes
    // before the password is copied, so password must not point into ctx.
    wipe(ctx, sizeof *ctx);
    ctx->nid = (BWT)nid;
    strcpy(ctx->password, password);
    ctx->mode = BCIPHER_MODE_CBC;
    int rc;
    // PBES2 has no row in the scheme table because its cipher and key length are named inside the
    // parameters.
    if (nid == Nid_id_PBES2) {
        rc = init_pbes2(ctx, params);
    } else {
        const Scheme *s = nullptr;
        for (const auto &r : kSchemes)
            if (r.nid == nid) s = &r;
        if (s == nullptr) {
            rc = kErrUnknownScheme;
        } else {
            ctx->kdf = s->kdf;
            ctx->hash = s->hash;
            ctx->cipher = s->cipher;
            ctx->keyLen = s->keyLen;
            // Salt and count are fixed for these schemes, so nothing can fail from here on.
            if (s->params == Params::LEGACY) {
                memcpy(ctx->salt, kLegacySalt, sizeof kLegacySalt);
                ctx->saltLen = sizeof kLegacySalt;
                ctx->iteration = kLegacyIterations;
                rc = 0;
            } else {
                rc = read_salt_count(ctx, params, s->kisa);
            }
        }
    }
    // A failed call leaves neither the password nor half-read parameters in the context.
    if (rc != 0) wipe(ctx, sizeof *ctx);
    return rc;
}

OXU_API int PBE_Encrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen, PBEContext *ctx) {
    return crypt(true, out, outLen, in, inLen, ctx);
}

// A wrong password is not recognised as such: it derives a different key, and the result is a
// padding error or, now and then, wrong bytes.
OXU_API int PBE_Decrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen, PBEContext *ctx) {
    return crypt(false, out, outLen, in, inLen, ctx);
}

OXU_API int PBE_PrintPBEContext(PBEContext *ctx) {
    if (ctx == nullptr) return -1;
    const char *kind = ctx->kdf == PBE_KDF_PKCS5_1   ? "PKCS5 - PBE1"
                       : ctx->kdf == PBE_KDF_PKCS5_2 ? "PKCS5 - PBE2"
                       : ctx->kdf == PBE_KDF_PKCS12  ? "PKCS12 - PBE"
                                                     : "PBE Error!!";
    printf("%s\n", kind);
    printf("password : ");
    // Prints one star for each character, so the output shows the password's length but not its
    // text. strnlen keeps the count within the array.
    for (size_t k = strnlen(ctx->password, sizeof ctx->password); k > 0; --k) putchar('*');
    printf("\nsalt length : %d bytes\n", (int)ctx->saltLen);
    printf("salt : ");
    // The second bound keeps the loop inside the salt array whatever saltLen holds.
    for (BWT k = 0; k < ctx->saltLen && k < PBE_MAX_SALT; ++k) printf("%02x", ctx->salt[k]);
    printf("\niteration : %u\n", (unsigned)ctx->iteration);
    printf("key length : %d bytes\n", (int)ctx->keyLen);
    printf("iv : ");
    // Only PBES2 stores an IV in the context; the other schemes get theirs in derive.
    if (ctx->kdf == PBE_KDF_PKCS5_2)
        for (int k = 0; k < 8; ++k) printf("%02x", ctx->iv[k]);
    printf("\n%s\n", ctx->hash == &sha1 ? "prf : SHA1" : "prf error!!");
    const char *enc = ctx->cipher == &des                            ? "encryption scheme : DES"
                      : ctx->cipher == &tdes                         ? "encryption scheme : TDES"
                      : ctx->cipher == &rc2                          ? "encryption scheme : RC2"
                      : ctx->cipher == &rc5 || ctx->cipher == &rc5r8 ? "encryption scheme : RC5"
                                                                     : "encryption scheme error!!";
    // Success returns printf's character count, a positive number and not 0, so callers should
    // test for a negative result.
    return printf("%s\n", enc);
}

}  // extern "C"
