// Known answers of the symmetric self-tests. Expected values come from published vectors or
// from other implementations, never from this library; each group names its source.
#include "oxu_cc-3.2/aria.h"
#include "oxu_cc-3.2/has160.h"
#include "oxu_cc-3.2/seed.h"
#include "oxu_cc-3.2/sha.h"
#include "selftest_table.h"

namespace oxu {
namespace selftest {

namespace {

// Builds the known-answer entries for hashes, HMAC, CMAC, GCM, CCM and the ARIA and SEED ciphers.
// simple() records one algorithm with its inputs and a single answer; cipher() starts from
// simple() and adds an IV, a counter block and five more answers. Inputs and answers are hex text
// held by pointer, and several entries share the same inputs, so editing a shared constant makes
// the answers of each entry using it stale. Nothing is computed here: the entries are data, and
// the kind tells how one is to be read.
constexpr Entry simple(int code, Kind kind, AlgDesc alg, const char *key, const char *msg,
                       const char *aad, const char *nonce, const char *expect) {
    // The pointers are stored as given, so the text must have static storage, as string literals
    // and the arrays below do. A local buffer would leave the entry dangling.
    Entry e;
    e.code = code;
    e.kind = kind;
    e.alg = alg;
    e.key = key;
    e.msg = msg;
    e.aad = aad;
    e.nonce = nonce;
    // One answer is enough for these kinds. For GCM and CCM it is the ciphertext and the tag
    // joined in one string, so the split point follows from the message length.
    e.expect[0] = expect;
    return e;
}

// A block cipher in every mode: the key and message of simple(), one ciphertext per mode.
constexpr Entry cipher(int code, AlgDesc alg, const char *key, const char *iv, const char *ctr,
                       const char *msg, const char *ecb, const char *cbc, const char *ofb,
                       const char *cfb8, const char *cfb, const char *ctr_out) {
    // The ECB answer goes through simple() into slot 0; the other modes follow in slots 1 to 5.
    // The slot number is the only mark of the mode, so the order here and in the code that reads
    // it must agree.
    Entry e = simple(code, Kind::Cipher, alg, key, msg, nullptr, nullptr, ecb);
    e.iv = iv;
    // Kept apart from the IV because the two differ within one entry. The ARIA entries pass null,
    // their CTR answers being made with a zero counter block. SEED passes a block ending in
    // fffffffe: its four blocks use fffffffe, ffffffff, then 00000000 and 00000001 with the byte
    // before them raised from 0b to 0c.
    e.ctr = ctr;
    e.expect[1] = cbc;
    // A quick check on the order of these answers: OFB and full-block CFB both start with E(IV)
    // xor the first plaintext block, so their first 16 bytes are equal, and CFB-8 shares the first
    // byte. For ARIA-128 OFB and CFB both open with 50c88818, and CFB-8 with 50.
    e.expect[2] = ofb;
    e.expect[3] = cfb8;
    e.expect[4] = cfb;
    e.expect[5] = ctr_out;
    return e;
}

// Serves both ARIA-128 and SEED in the cipher, CMAC, GCM and CCM entries, so a change here affects
// eight entries.
const char kKey128[] = "000102030405060708090a0b0c0d0e0f";
// 24 bytes, as ARIA-192 needs; it extends the 16-byte key, so a key schedule that ignored the last
// 8 bytes would be working from the same bytes as the shorter key.
const char kKey192[] = "000102030405060708090a0b0c0d0e0f1011121314151617";
// 32 bytes for ARIA-256. The length must match the descriptor an entry names, since the key text
// carries no other sign of its size.
const char kKey256[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// One full 16-byte block, used for the chaining and feedback modes; ECB takes no IV.
const char kIv[] = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

// 160 bytes: (37 i + 11) mod 256.
const char kAriaMessage[] =
    "0b30557a9fc4e90e33587da2c7ec11365b80a5caef14395e83a8cdf2173c6186abd0f51a3f6489aed3f81d42"
    "678cb1d6fb20456a8fb4d9fe23486d92b7dc01264b7095badf04294e7398bde2072c51769bc0e50a2f54799e"
    "c3e80d32577ca1c6eb10355a7fa4c9ee13385d82a7ccf1163b6085aacff4193e6388add2f71c41668bb0d5fa"
    "1f44698eb3d8fd22476c91b6db00254a6f94b9de03284d7297bce106";
// 64 bytes: (53 i + 7) mod 256.
const char kSeedMessage[] =
    "073c71a6db10457aafe4194e83b8ed22578cc1f62b6095caff34699ed3083d72a7dc11467bb0e51a4f84b9ee"
    "23588dc2f72c6196cb00356a9fd4093e73a8dd12";
// SEED CTR's counter block: the carry crosses the low 32 bits.
const char kSeedCounter[] = "000102030405060708090a0bfffffffe";

// RFC 4231 test case 1 (also the HMAC-HAS160 inputs).
const char kRfc4231Key[] = "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b";
const char kRfc4231Data[] = "4869205468657265";  // "Hi There"
// Shared by the hash entries other than SHA-224. At 3 bytes it fits in one padded block, so these
// answers do not exercise messages that span several blocks.
const char kAbc[] = "616263";

// Six bytes, deliberately shorter than a block in effect: CMAC must append 80 and nine zero bytes
// to reach 16, and then mix in the second subkey. A message of exactly 16 bytes would use the
// first subkey and skip the padding.
const char kCmacMessage[] = "6bc1bee22e40";
// Exactly one 16-byte block, so the first 32 hex digits of each GCM answer are ciphertext and the
// other 24 are the tag.
const char kGcmPlain[] = "d9313225f88406e5a55909c5aff5269a";
// Also one whole block, so GHASH pads neither input, and its length block holds 128 bits for each
// of them.
const char kGcmAad[] = "feedfacedeadbeeffeedfacedeadbeef";
// 12 bytes, the length for which GCM forms the first counter block by appending 00000001 instead
// of hashing the nonce. That block masks the tag, and the data starts with counter 2.
const char kGcmNonce[] = "cafebabefacedbaddecaf888";
// Four bytes, so CCM pads the payload with 12 zero bytes for the MAC but outputs only 4 bytes of
// ciphertext before the tag.
const char kCcmPlain[] = "20212223";
// 14 bytes: with the 2-byte length that CCM puts in front, the associated data fills one block
// exactly and needs no padding.
const char kCcmAad[] = "000102030405060708090a0b0c0d";
// 7 bytes leave 15 - 7 = 8 bytes for the message length field. With associated data and a 16-byte
// tag, the first MAC block's flags byte is 64 + 8 * 7 + 7 = 127, or 7f. Another nonce length
// changes that byte and the counter blocks too.
const char kCcmNonce[] = "10111213141516";

}  // namespace

// ARIA, all six modes: OpenSSL 3.0 `openssl enc -aria-{128,192,256}-{ecb,cbc,ofb,cfb8,cfb,ctr}
// -nopad -K <key> -iv <iv>` (CTR with a zero counter block).
const Entry kAria128 = cipher(
    -9102, &aria, kKey128, kIv, nullptr, kAriaMessage,
    "c6b940ef65b371ef33f4099872ed4454d97d1d1d40dc02674eeb131b80b9359a72e8bbe18d3b2b02c3517b4a4a"
    "6b307bd17b12e6e06aa83ea56907ee583eeec603cd46c4abf1f63352e2bb29bead3cc3a2723c5a4b770e17cfc7"
    "67db27ad8e3e4669a3414211180d21abc28526bd0fad50bf845f688f69a4e2d0a5bb901319fba94b171dc9d58e"
    "4035bc82bcb6ef8d76515726c8c457ee2a7fe7a8026e8e849f",
    "6f7d86e7d31d9f1175f08821c4ce6ff4bb12d9c056f90ffba879dd80ef858dc5f8554750a2ca64705b24265eda"
    "ae0d4a2899dc1897fcc1f34becd29920ae37f4511b5f0dab8ebde7546cf4f7559ff449a27fd9e3aed39d5e4b25"
    "d9ac07f65c75dd2a4a4b69db7ff5925c55a7e6fade67b4830cab254458539fde82f6e1f46fbcd889048a0212e2"
    "6eb64a12d22db27d82ac9fa2b1c6f8ecd930fa811f1bfdab77",
    "50c88818ddede229e30174f768d4b226a2f7684ff2c46003c5cb0dd9951a66848be5bbd9d64ebf0824d2aaeee4"
    "648c0fc20cd08550fa9f4d1b83cecd426cc3bde302fc0510d31be25caff2ebed4333b1d8d425b20140dc1230f5"
    "dab5c69417df749730a2e082128f159946b3757818e9a0c7828cabaf17b6c6f7c1a9991d70509d0af1d7a66af3"
    "58f3a9b1c471c86769bcd5abdf3fe049b3ec8bac96f3f82e06",
    "50d982eed2c6d19423d42324d88847f5f49312e4aab5626c498d50627e5084d5847de6f2dd0cc5633a5de10f47"
    "aa0e062f7afb6148efb53d4ba8fd489c6833a580dc9d1cffe5f372101f2228970a5a516d0cf4ff9289b12085cc"
    "13be41e49cf9bfd91e3231c61e33ca682b5182199c93ddfbfa99454f7254e5c229a1665c7088dc82a343ddc855"
    "c9f9ee40a3b0f6ae3f70651502039d22f95edae823c0b22c74",
    "50c88818ddede229e30174f768d4b22667d55bc075b2e94b8fcab158a9b99156a34419c3d588f43dd28d1573fa"
    "da5d4ff8d6a5c20f54366cb4d8a69f1ea94153add899e169861cb0acde72c6d74a7b00ebd91585fd26078ba5e0"
    "f6ae2aeab750bc024192f7d07300c32c1ed8fe60b2f93d802b42c6ff3de176197dc579d132dd543ecb0fbbcb5b"
    "49dab0dc1f4768e5034ec23c5e341caa8a6ad463bc5dfec30a",
    "f11872abdca8638faa2b3ecca74056a6fd639609ad684d7a8595674d028764dd310e5165b358115a6bc6cb96e4"
    "dcabfcc6fcf7dec419b5536ba5a9a2f81bc0dcdebf2b955c5f4ab7a09b768c18c07c405fd84837f3107613266e"
    "e398bd9d986c1d89f34942f9a801f40691699a54edb956df07707f1e0d4a66c6129b9cb73f4e31ac7e41148ee5"
    "c9287f9a2011cd4253d655700fdee6b2850c38472ce2b7ddc5");
// Same IV and message as the ARIA-128 entry; the key length and descriptor differ, which gives 14
// rounds instead of 12. The message is ten blocks, so each answer has 320 hex digits.
const Entry kAria192 = cipher(
    -9103, &aria192, kKey192, kIv, nullptr, kAriaMessage,
    "f1aa8bb41eafa53e58354d3b4430f715c119a8def881d8d2bbad0fbb1758c3405b1a13f894fd01c884fc2f192c"
    "d6a5cb3d36e19a7a8de4a378d9d91d71037b5cfda120c311b64f77120063cc83ed5b559e06aed151e08e63e93d"
    "d5e26b21e42dfc456046334d0553e78cab24818900c56a7e7f3ea8ac9510a47ab6a23bd94d66166bb4207ee0d7"
    "3242ce2139c878d2b845307478bf09f7e7bd2e154ea6d9cb32",
    "2edc4203856d1ad06254546d4cfcaeb731fc2424b3e9248a73853a745e2a218a6a7981f07605d5087dc2dcc2b1"
    "ed9b540b8e673a67d3b80841a88e4f2d477e6e604cb756a1ec3c13debca12cacd8980e4e85d183d3a64a1e761f"
    "af49dff6eec3dd22ca093fddd67576e0e343ac26f3a3f8878963a378de77bdcca3c42c1dd9bb16be500e242b8c"
    "340bfe6621c4ffc7efc4b0ddae75c5852766fd4c793df088e1",
    "7ca6b9fef9568fcc7fbf5b78d06016cb00cbfa1b120e19856d89f5af283ec37b90de3a7dcfe280f30ab103c03d"
    "44505fa9201a66c088a1ccc85d44fa4e747a71fa6a69f88e4c399f84e4f3e212ba837a34fadd0791630efd96d9"
    "9d57dad291dc7ad3897120c9fdd8e5e03d409b51464711e1adb1107066a498b6b513b8010acaf240c94c5d6ddb"
    "8377a4a1d8b3fc10a1ff6a22dc3fa53482dc33e67b791bf6c2",
    "7ccd5f3a2a628298c69db4873bca096c34d942e7a7dcc43361a8286c0bd3ddcf86adb1c7548b6d2527a8f9e843"
    "5fd4ed3ca5bb76c765d81eff582682e815555f99a5319ee4491f008d381070325836b318e2b49d8415cfc39ceb"
    "fcc7d5c1ebc7e3b7d517ab56276487ee7450c3a485499760f69e07e3a543851f7cc1135b492f96d11d02d0d23b"
    "79485b983a9e77b1ba47a7ded573c06c9d380bc9c6d70aec45",
    "7ca6b9fef9568fcc7fbf5b78d06016cb3ab815b3f43bb0301deb08d60bc1447ec234d76a24bee1c2ff102dcf2e"
    "945c9f3be06293e019d90a9f1635a71d6d04ae81098319afb20e70e8a1df4da9c725842547d12870ae76da9d60"
    "bee8579eb0071bf20285665b9a61aeb5f61c2ea182b1d085310b8c5ba7681ce91c700674481ab601de68fd03f1"
    "2e4542ec449edab1d70d3c886ea737ad0958eb002926e05244",
    "305ceb56087074bc8e10d0bdea00e2a3eea467de598e55cc0df06f85ecc85a64d985f41f00eff614cb5354c1a9"
    "6a85c70ca4d7542a4eebeffb7e20817696d98347de629c199d6f79d16b7386c3d88a8d74c203c0ae9b4bdf5258"
    "e86af99923dc90ea86613d4e6e6798fc2715451828e1c95940e4689aa3a8d48e2701aef1be00f03f990d3e7f9a"
    "6ae7357466214c36e13eeaba1cafeb8980593e20d63ff82c2c");
// The longest ARIA schedule, 16 rounds. With the IV and message unchanged, a failure here alone
// points to the 256-bit key setup or the extra rounds.
const Entry kAria256 = cipher(
    -9104, &aria256, kKey256, kIv, nullptr, kAriaMessage,
    "b2b08d4d1764426b7192db6e95c677f6ba585a85e0fc42d4df379642178dccda14c2fc85d7d792a91b0d139676"
    "846ab0559db388330cd217b1a6531e477f3fab278d54c31af01bc5c6af1f7c05faa6c4328249bcc2c20077db9d"
    "eb8c16314c477783ee90a17455baf217b9982e9d58deaa21becb50f7483ce5ad24f44c9d27b8a3830501ee6610"
    "ac6b057b19755078ea70a8b008619fb4b126459c5bd67c7974",
    "b6a22c589634af63817944982354fc02833af67b29ee5dbc3a231d760591d5ed6cf426a1bdc99148e11104cb22"
    "5bb89d27118e8ee095c3e989a1deafe410a84e255a5a04fe2d4fecd03b1069c41a7a2ebc8898b42060140a3213"
    "544078900497aef60a0a4ab2c698a2571cbfc0db8f017c480b9871e7c00ae5a75312a1fe3d891c213ecd5d63fa"
    "9dddb24de2990d5e599d6f2301be776a7df4c86909e3e495a1",
    "8ac3736223e39098ae57b6cd863c97d73c0857d7cfdbbd848ed2d57d715984d51fcf37e2eeac4216bd6f911f30"
    "21fdbd730453a488a64448bb3ca89d2315e7afc87fc37eea3fd59a6eedb2ee324d466b58e2af7e7557bc913550"
    "494cdd59ff97031bb02a4c587a4013c755cdff97a6c9c8e59a936eb66a828d2bef91de33042f876f7f1784f98e"
    "68edc5ee5828dc7a53d123d3cd96f7da8b0bceddafdfe3f48c",
    "8a82bdfba2654974f4c0b0e67aee992dbede0653025bc87484af1fb8aed187f03247220a06f50630c9de528a37"
    "890256f59cb296c930931211f2283d4d9f9e0209a98d14b2b5e5110c262d4bf85f2ab20b62ab07bd8afd5573ec"
    "364d97591c3d99073107e7b29efab59b1daa0d8132d2a4d735068e13e2beec6237503578a53a179aa08571e261"
    "0c32726d9c88999c7bd01cea4c053cd6961e9533dc62b273be",
    "8ac3736223e39098ae57b6cd863c97d7c133c24cbef3bc7cc4ce049468f034c88636031625f5549b1188b065e7"
    "4977128cc7586ee8db42ff1035c1e02fdc1da014b66f415dcef6889c08e93a6da48a2d72079d46a58c53e4dd4a"
    "5f9e7663293aeea0d347c3f1a0be1c629b35c9dc1861bedee4ccf9bee906698ca8800141c9df252fccc1b14011"
    "394b4766b77db8ba0bc4b1b9025b0ca7ebb2c4e9141c34af4a",
    "69ad92a7a9a7e8b66f3dd0d244cb35cc3e179e2e2a0df34d6fc5b723ed4542e57b8a199bfff7a68b0d438af09d"
    "51b16ea773ca4053a5ec2e66eea07436c65ecc0c5803a56fc483ff14d7c30115e5c761781cc203ae7f2484e2ab"
    "052f280ea58a95ec3cdf98cd80f771e643576f47f95fb49bb3887bfa47df55a711cc47733e40e5030870119c10"
    "b5fa33802888ef18d250dcddc1715b4c06dc9bcfc373fe95d7");

// SEED: ECB, CBC, OFB and CFB from OpenSSL 3.0's legacy provider (`openssl enc -provider legacy
// -seed-{ecb,cbc,ofb,cfb} -nopad`); CFB-8 (OpenSSL has none for SEED) and CTR from Crypto++ 8.7
// (CFB_Mode<SEED> with a one-byte feedback size, CTR_Mode<SEED>).
const Entry kSeed = cipher(
    -9105, &seed, kKey128, kIv, kSeedCounter, kSeedMessage,
    "ec092a00d558f7cb8106b8550a3b942ac04202aed4874aeb66ed214ed57663d87119de851f4a558a55c5bf8117"
    "63a1514938330bab8eb7ceabc80c9005cfdf82",
    "5902c834562627a401489ad80e07a103297e75332b4d50ef55ea97c4550e2b27285a8a9094020c3c587ac06143"
    "e866570f2f364dd984c1d8e6a8e0fbe0966cbb",
    "72a4ca5410170f28ab10c091a6e54eba6160a0f7a1ca94e27b28b752f2600ef1a6efd425879305d7b6f195986b"
    "4156bc9e6f4e590868e519e82adf9d97705e75",
    "72667e09243736c415b9ea57ec969b250d4fb56be97e985fd1aa3805d993c354dc630a65b6746a2f8e0840eeef"
    "bc9e6744009fe89a3c3a01b81fe05994a283c5",
    "72a4ca5410170f28ab10c091a6e54ebaeb70ac0efeba515004e210159566ecdea170824ff9580c0b4540d980aa"
    "692d3907a8961aa448d6c909c66aeb8cc52875",
    "b526755fdc8edfe4313c84d4e66d4e222461d36ccde30b47ff50096d4af33e6fe07db08a788f16547ce7058a73"
    "be98ef08ff4906d79467a5cfa7da02b4e2cd8e");

// Hashes: FIPS 180-4 examples for "abc"; SHA-224 of F2 F9 FD as published with the
// algorithm's test vectors (OpenSSL agrees); HAS-160 of "abc" from TTAS.KO-12.0011/R2 (rhash
// agrees).
const Entry kHas160 = simple(-9121, Kind::Hash, &has160, nullptr, kAbc, nullptr, nullptr,
                             "975e810488cf2a3d49838478124afce4b1c78804");
// The padded input is a single 64-byte block: 3 message bytes, 80, 52 zero bytes and the 8-byte
// bit length, which is 24.
const Entry kSha1 = simple(-9122, Kind::Hash, &sha1, nullptr, kAbc, nullptr, nullptr,
                           "a9993e364706816aba3e25717850c26c9cd0d89d");
// The message is given in hex, so these are the three raw bytes F2 F9 FD and not six characters.
// The answer has 28 bytes, since SHA-224 drops the last of the eight state words.
const Entry kSha224 = simple(-9123, Kind::Hash, &sha224, nullptr, "f2f9fd", nullptr, nullptr,
                             "bf4ae12f426c42d645813d73233ed336af6a2673a2de3161e32ee19e");
const Entry kSha256 = simple(-9124, Kind::Hash, &sha256, nullptr, kAbc, nullptr, nullptr,
                             "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
// SHA-384 works on 128-byte blocks: 3 message bytes, 80, 108 zero bytes and a 16-byte length. It
// outputs 48 of the 64 state bytes and starts from other initial values than SHA-512, so its
// answer is not a prefix of the next one.
const Entry kSha384 =
    simple(-9125, Kind::Hash, &sha384, nullptr, kAbc, nullptr, nullptr,
           "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baec"
           "a134c825a7");
// Same block layout as SHA-384 but with the full 64-byte state as output, so the answer has 128
// hex digits.
const Entry kSha512 =
    simple(-9126, Kind::Hash, &sha512, nullptr, kAbc, nullptr, nullptr,
           "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c"
           "23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");

// HMAC: RFC 4231 test case 1; HMAC-SHA1 FIPS 198 example A.2 (key 30 31 .. 43, "Sample #2");
// HMAC-HAS160 computed as RFC 2104 over rhash's HAS-160 with the RFC 4231 case 1 inputs.
const Entry kHmacHas160 = simple(-9141, Kind::Hmac, &has160, kRfc4231Key, kRfc4231Data, nullptr,
                                 nullptr, "f5b44115a53f716b6f488de1098ee7c251418623");
// Has a key and message of its own, unlike the other HMAC entries. The key is 20 bytes, 30 to 43
// in hex, so it is zero-padded to the 64-byte block and not hashed first.
const Entry kHmacSha1 =
    simple(-9142, Kind::Hmac, &sha1, "303132333435363738393a3b3c3d3e3f40414243",
           "53616d706c65202332", nullptr, nullptr, "0922d3405faa3d194f82a45830737d5cc6c75d24");
// The 20-byte key gets 44 zero bytes to fill the 64-byte block. Its 0b bytes become 3d in the
// inner pad (xor 36) and 57 in the outer pad (xor 5c).
const Entry kHmacSha224 =
    simple(-9143, Kind::Hmac, &sha224, kRfc4231Key, kRfc4231Data, nullptr, nullptr,
           "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22");
const Entry kHmacSha256 =
    simple(-9144, Kind::Hmac, &sha256, kRfc4231Key, kRfc4231Data, nullptr, nullptr,
           "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
// The block is 128 bytes here, so the same key needs 108 zero bytes. Padding to 64, as for
// SHA-256, would give a different answer.
const Entry kHmacSha384 =
    simple(-9145, Kind::Hmac, &sha384, kRfc4231Key, kRfc4231Data, nullptr, nullptr,
           "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152"
           "e8b2fa9cb6");
// The outer hash covers the 128-byte pad and the full 64-byte inner digest, 192 bytes in all.
const Entry kHmacSha512 =
    simple(-9146, Kind::Hmac, &sha512, kRfc4231Key, kRfc4231Data, nullptr, nullptr,
           "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b27"
           "4eaea3f4e4be9d914eeb61f1702e696c203a126854");

// CMAC, first 8 bytes of the tag: OpenSSL 3.0 `openssl mac -cipher ARIA-{128,192,256}-CBC` and
// `-cipher SEED-CBC` with the legacy provider.
const Entry kCmacAria128 =
    simple(-9147, Kind::Cmac, &aria, kKey128, kCmacMessage, nullptr, nullptr, "cf212014c6273f6c");
// The subkeys come from encrypting a zero block with this cipher and doubling the result, so the
// answer depends on the 192-bit key schedule twice: for the subkey and for the message block.
const Entry kCmacAria192 = simple(-9148, Kind::Cmac, &aria192, kKey192, kCmacMessage, nullptr,
                                  nullptr, "2f9e993542af427a");
const Entry kCmacAria256 = simple(-9149, Kind::Cmac, &aria256, kKey256, kCmacMessage, nullptr,
                                  nullptr, "a8bf9d5513a696ec");
// Takes the same key and message as the ARIA-128 entry, so the two answers differ through the
// cipher alone.
const Entry kCmacSeed =
    simple(-9150, Kind::Cmac, &seed, kKey128, kCmacMessage, nullptr, nullptr, "3310fd2177569286");

// GCM (12-byte tag) and CCM (16-byte tag), ciphertext then tag: ARIA from OpenSSL 3.0's EVP
// (ARIA-*-GCM, ARIA-*-CCM); SEED from Crypto++ 8.7 GCM<SEED> and CCM<SEED, 16>.
const Entry kGcmAria128 = simple(-9151, Kind::Gcm, &aria, kKey128, kGcmPlain, kGcmAad, kGcmNonce,
                                 "1b225be73ccb3d8c14d925d1646f0a88a5bff91a9382fd97354a30fb");
// When this kind of entry fails, the place of the first wrong byte helps: an error in the first 16
// bytes lies in the key setup, cipher or counter, one only in the last 12 lies in GHASH or the tag
// mask.
const Entry kGcmAria192 = simple(-9152, Kind::Gcm, &aria192, kKey192, kGcmPlain, kGcmAad, kGcmNonce,
                                 "8f26ebb880e077b1ce31f91af2528dc122dc05e7a8b2582b01027dc2");
const Entry kGcmAria256 = simple(-9153, Kind::Gcm, &aria256, kKey256, kGcmPlain, kGcmAad, kGcmNonce,
                                 "46b3f1f1edab63f3d94fa22cc6b10c7e9fd4d8b600861291f39137f2");
// SEED has the same 16-byte block as ARIA, so the nonce, counter and GHASH layout is unchanged.
const Entry kGcmSeed = simple(-9154, Kind::Gcm, &seed, kKey128, kGcmPlain, kGcmAad, kGcmNonce,
                              "ff9407d32673213be971754195a5f9598c58c9f5baa505c8fbc944b5");
const Entry kCcmAria128 = simple(-9155, Kind::Ccm, &aria, kKey128, kCcmPlain, kCcmAad, kCcmNonce,
                                 "ad6c6fdde281b5d4e9d3cbc2edf5de485e66a432");
// The answer is 20 bytes: 4 of ciphertext from counter 1, then the CBC-MAC masked with the counter
// 0 block.
const Entry kCcmAria192 = simple(-9156, Kind::Ccm, &aria192, kKey192, kCcmPlain, kCcmAad, kCcmNonce,
                                 "0e4258b732db4d0bcd189519d4de54ac58b9f74e");
const Entry kCcmAria256 = simple(-9157, Kind::Ccm, &aria256, kKey256, kCcmPlain, kCcmAad, kCcmNonce,
                                 "e87a8c2e6befb11b96c0443201af7bdbe1d78dc6");
// CCM uses only the cipher's encrypt direction, for both the MAC and the counter blocks, so SEED
// decryption is not covered by this answer.
const Entry kCcmSeed = simple(-9158, Kind::Ccm, &seed, kKey128, kCcmPlain, kCcmAad, kCcmNonce,
                              "8e59a0fb70a50a7be89b5044c2abb33330bb76cf");

}  // namespace selftest
}  // namespace oxu
