// Built-in key pairs and entries of the public-key self-tests. The keys come from published
// examples or from OpenSSL, never from this library's generators.
#include "oxu_cc-3.2/rsa.h"
#include "oxu_cc-3.2/sha.h"
#include "selftest_table.h"

namespace oxu {
namespace selftest {

// RSA-2048, e = 65537: the key pair of Example 10 of the PKCS #1 v2.1 PSS test vectors
// (pss-vect.txt).
const RsaKeyText kRsa2048 = {
    "a5dd867ac4cb02f90b9457d48c14a770ef991c56c39c0ec65fd11afa8937cea57b9be7ac73b45c0017615b82"
    "d622e318753b6027c0fd157be12f8090fee2a7adcd0eef759f88ba4997c7a42d58c9aa12cb99ae001fe521c1"
    "3bb5431445a8d5ae4f5e4c7e948ac227d3604071f20e577e905fbeb15dfaf06d1de5ae6253d63a6a2120b31a"
    "5da5dabc9550600e20f27d3739e2627925fea3cc509f21dff04e6eea4549c540d6809ff9307eede91fff5873"
    "3d8385a237d6d3705a33e391900992070df7adf1357cf7e3700ce3667de83f17b8df1778db381dce09cb4ad0"
    "58a511001a738198ee27cf55a13b754539906582ec8b174bd58d5d1f3d767c613721ae05",
    "010001",
    "2d2ff567b3fe74e06191b7fded6de112290c670692430d5969184047da234c9693deed1673ed429539c969d3"
    "72c04d6b47e0f5b8cee0843e5c22835dbd3b05a0997984ae6058b11bc4907cbf67ed84fa9ae252dfb0d0cd49"
    "e618e35dfdfe59bca3ddd66c33cebbc77ad441aa695e13e324b518f01c60f5a85c994ad179f2a6b5fbe93402"
    "b11767be01bf073444d6ba1dd2bca5bd074d4a5fae3531ad1303d84b30d897318cbbba04e03c2e66de6d91f8"
    "2f96ea1d4bb54a5aae102d594657f5c9789553512b296dea29d8023196357e3e3a6e958f39e3c2344038ea60"
    "4b31edc6f0f7ff6e7181a57c92826a268f86768e96f878562fc71d85d69e448612f7048f",
    "cfd50283feeeb97f6f08d73cbc7b3836f82bbcd499479f5e6f76fdfcb8b38c4f71dc9e88bd6a6f76371afd65"
    "d2af1862b32afb34a95f71b8b132043ffebe3a952baf7592448148c03f9c69b1d68e4ce5cf32c86baf46fed3"
    "01ca1ab403069b32f456b91f71898ab081cd8c4252ef5271915c9794b8f295851da7510f99cb73eb",
    "cc4e90d2a1b3a065d3b2d1f5a8fce31b544475664eab561d2971b99fb7bef844e8ec1f360b8c2ac835969297"
    "1ea6a38f723fcc211f5dbcb177a0fdac5164a1d4ff7fbb4e829986353cb983659a148cdd420c7d31ba3822ea"
    "90a32be46c030e8c17e1fa0ad37859e06b0aa6fa3b216d9cbe6c0e22339769c0a615913e5da719cf",
    "1c2d1fc32f6bc4004fd85dfde0fbbf9a4c38f9c7c4e41dea1aa88234a201cd92f3b7da526583a98ad85bb360"
    "fb983b711e23449d561d1778d7a515486bcbf47b46c9e9e1a3a1f77000efbeb09a8afe47e5b857cda99cb16d"
    "7fff9b712e3bd60ca96d9c7973d616d46934a9c050281c004399ceff1db7dda78766a8a9b9cb0873",
    "cb3b3c04caa58c60be7d9b2debb3e39643f4f57397be08236a1e9eafaa706536e71c3acfe01cc651f23c9e05"
    "858fee13bb6a8afc47df4edc9a4ba30bcecb73d0157852327ee789015c2e8dee7b9f05a0f31ac94eb6173164"
    "740c5c95147cd5f3b5ae2cb4a83787f01d8ab31f27c2d0eea2dd8a11ab906aba207c43c6ee125331",
    "12f6b2cf1374a736fad05616050f96ab4b61d1177c7f9d525a29f3d180e77667e99d99abf0525d0758660f37"
    "52655b0f25b8df8431d9a8ff77c16c12a0a5122a9f0bf7cfd5a266a35c159f991208b90316ff444f3e0b6bd0"
    "e93b8a7a2448e957e3dda6cfcf2266b106013ac46808d3b3887b3b00344baac9530b4ce708fc32b6"};
// RSA-1024, e = 17: made once with `openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024
// -pkeyopt rsa_keygen_pubexp:17` (OpenSSL 3.0), testsupport/vectors/selftest/rsa1024-e17.pem.
const RsaKeyText kRsa1024e17 = {
    "b0b7b17ecc714c15abf5764a8d6d954f78fec1328028d9580135ffd48cf902c9cb51e27119100b09f5a3d557"
    "f26d5770c45987b843ec5749c0d9835ea75e6a0b78a3ea07c7a89421f6f76f908a6c673b9689082314bd3570"
    "da7bb186a17a381fba862eaca866a0baaf13d892e8661cab2d650728d99238ff441fbc8264b6bdb9",
    "11",
    "5d8e6d06e4b4739300af2081d26730edd6a4fcde8015a03da649c3acc31a6ae34d85b41dc1f96f41820b70f2"
    "532ad3f067f329bbe7b95b6347faaef5e022ecd8041c21bc02230112d353fe11d07aa2a904792b1873e0aec2"
    "352e82a7f789e1eb06146772120d464cfec14f4c929c0f7a96cae70b29e934247fa3949980aa66c1",
    "ddcc798970591ce8e5ea7969d0fea21cbe4cf4c9d3fd3788832a89d72f0d3612cb9455f7a0c5577d22557ab5"
    "2b1614d3b4aae9d2277a9a2c667781cca5f9970d",
    "cbf7a28cfdf0e6f91018f9cc2fa291df96e56c9cd7a5d0409d878639498501fbaa926aa4aca4a80172a68f30"
    "a862237e2301f7252a09ca8dec8fb03e765ed65d",
    "b6a86416d4fe17cedb75cd6633a485811530511eae944bd9d56e5365ea8359b5201fce53755738fda3cdec95"
    "328aa7bd679bcf9e0264f76fdbe9f26c4c733119",
    "23fe8618e184dd773f13776044a437dc29b0041bad95bb56b26335cddfcc2d86c3bf7c3b2d8678004168afdb"
    "6902427fabd32b9d258941dccf64a6a19c6b16c5",
    "dc6b7768a1e1dfa8010797a5e507c2436b5956306e705e4d105b7aefee0521e4e53ad9a2194379e3347b62fa"
    "10f745d0a0408ea1350c67a2fd880fe0ac74d6a3"};
// KCDSA 1024/160: p, q, g, x and y of the TTAK.KO-12.0001/R4 Appendix II 1024/160 example
// (testsupport/vectors/KCDSA).
const KcdsaKeyText kKcdsa1024 = {
    "d7b9afc104f4d53f737db88d6bf77e12cd7ec3d71cbe3cb74cd224bff348154afba6bfed797044dfc655dcc2"
    "0c952c0ec43a97e1ad67e687d10729caf622845d162afca8f0248cc412b3596c4c5d3384f7e25ee644ba87bb"
    "09b164fb465477b87fdba5eaa400ffa0925714ae19464ffacead3a9750d121948ab2d8d65c82379f",
    "c3ddd3717bf05b8f8dd725c162f0b9432c6f77fb",
    "50e414c7a56892d1ad633e42d5cd8346f2c09808111c772cc30b0c544102c27e7b5f9bec57b9df2a15312891"
    "9d795e46652b2a072e1f2517f2a3afff5815253aaefe35724cfa1af6afce3a6b41e3d0e13bed0eff54383c46"
    "65e69b47ba79bbc3339f86b9be2b58894a18b201afc41fe3a0d93d3125efda79bc50dbbb2c3ab639",
    "068c4ef355d8b6f53eff1df6f243f98563896c58",
    "96dce0e7b2f170093d9b51d2ba78202733b62c406d3769758b3e0cbba1ff6c78727a35703cb6bc2476c3c293"
    "743dfee94aa4b9efa9a17fa6bf790ac25a82c61523f50abaac7b64647eb15c957b07f5ed7d467243089f7469"
    "5cd58fbf57920cc0c05d45829c0a8161b943f18451845760ed096540e78aa9750b03d02448cbf8de"};

namespace {

// Fills one Entry for a public-key test by copying the pointers it is given, so the keys and hash
// descriptors must outlive the entry; here they are namespace-scope objects. Argument order needs
// care. The two hashes share a type, and so do encrypt and decrypt, so swapping either pair still
// compiles. A nullptr also fits every pointer parameter, which lets a shifted run of them go
// unnoticed.
constexpr Entry pk(int code, Kind kind, AlgDesc h1, AlgDesc h2, const RsaKeyText *rsaKey,
                   const KcdsaKeyText *kcdsa_key, RsaSign sign, RsaVerify verify,
                   RsaEncrypt encrypt, RsaEncrypt decrypt) {
    // Fields that this function does not set, such as the hex inputs of the symmetric tests, keep
    // whatever Entry's own definition gives them. A new field that a public-key test needs has to
    // be assigned here as well.
    Entry e;
    e.code = code;
    e.kind = kind;
    // Only the address of a descriptor is stored, so building an entry does not depend on whether
    // the descriptor's own file has been initialized yet. The second slot may be null, as it is
    // for KCDSA and PKCS #1 v1.5.
    e.hashes[0] = h1;
    e.hashes[1] = h2;
    e.rsaKey = rsaKey;
    e.kcdsa_key = kcdsa_key;
    e.sign = sign;
    e.verify = verify;
    e.encrypt = encrypt;
    e.decrypt = decrypt;
    return e;
}

}  // namespace

// The four function pointers are null because their types belong to RSA, so whoever runs this
// entry has to pick the KCDSA calls from its kind. SHA-224 gives 28 bytes while q of this key has
// 20 (40 hex digits), so the entry covers a digest longer than q. A hash of 20 bytes or less would
// no longer do that.
const Entry kKcdsa = pk(-9201, Kind::Kcdsa, &sha224, nullptr, nullptr, &kKcdsa1024, nullptr,
                        nullptr, nullptr, nullptr);
// The only RSA entry on the 1024-bit key with a small public exponent; its text "11" is hex, hence
// 17. With SHA-1 the encoded block has 128 bytes: 3 fixed bytes, a 35-byte DigestInfo (15 of
// prefix, 20 of digest) and 90 bytes of FF padding.
const Entry kRsaPkcs1 = pk(-9203, Kind::RsaPkcs1, &sha1, nullptr, &kRsa1024e17, nullptr, RSA_SSA_S,
                           RSA_SSA_V, nullptr, nullptr);
// Both hashes fit the 256-byte modulus with room for a salt. PSS leaves at most 256 - hLen - 2
// bytes for it, which is 226 with SHA-224 and 222 with SHA-256. A smaller key or a longer hash
// lowers that limit.
const Entry kRsaPss = pk(-9204, Kind::RsaPss, &sha224, &sha256, &kRsa2048, nullptr, RSA_SSA_PSS_S,
                         RSA_SSA_PSS_V, nullptr, nullptr);
// Uses the encrypt and decrypt slots and leaves sign and verify null, the reverse of the two
// signature entries. OAEP takes at most 256 - 2 * hLen - 2 message bytes with this key: 198 with
// SHA-224, 190 with SHA-256. A test message meant for either hash must stay within 190.
const Entry kRsaOaep = pk(-9182, Kind::RsaOaep, &sha224, &sha256, &kRsa2048, nullptr, nullptr,
                          nullptr, RSAES_OAEP_ENCRYPT21, RSAES_OAEP_DECRYPT21);

}  // namespace selftest
}  // namespace oxu
