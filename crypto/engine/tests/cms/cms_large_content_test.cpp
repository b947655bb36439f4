// A large content is written once where it stays: signing, wrapping and encoding signed data,
// building and opening an envelope, and a PKCS #12 data content and bundle, each make one block
// of the content's size. Counted and
// checked through the allocator's hooks (sanitizer builds), which also see the blocks go back
// wiped.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "oxu_ce-3.2/oid_registry.h"
#include "pkcs12_test_util.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/cms.h"
#include "oxu_ce-3.2/cms_env.h"
#include "oxu_ce-3.2/pkcs12.h"

// A weak symbol resolves to null when no sanitizer runtime is linked, so the program still links
// and SetUp can test the address and skip.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void *))
    __attribute__((weak));

using namespace p12test;

namespace {

// Serves both as the content's length and as the threshold in on_malloc: a block holding the
// content plus its DER headers is counted, a smaller one is not.
const size_t kSize = 300000;  // not a multiple of the cipher block

// Blocks of at least kSize octets made while counting; a watched block's range at its release.
int g_large = 0;
// Keeps the test's own copies of the content, such as the vector from content(), out of the count.
bool g_counting = false;
// Matched by start address only; null means that no release is examined.
const volatile BYTE *g_watch = nullptr;
size_t g_watchLen = 0;
int g_freed = 0;
bool g_zero = false;

// The hook sees allocations of the whole process, so it must not allocate itself: that would enter
// it again.
void on_malloc(const volatile void *, size_t n) {
    if (g_counting && n >= kSize) g_large++;
}
// Runs before the block is given back, so its octets can still be read here. A match does not end
// the watch: a later release at the same address would count again.
void on_free(const volatile void *p) {
    if (g_watch == nullptr || p != (const volatile void *)g_watch) return;
    g_freed++;
    g_zero = true;
    // One octet other than zero leaves g_zero false for the rest of the loop. All g_watchLen
    // octets are read, so the length must not exceed the block's real size.
    for (size_t i = 0; i < g_watchLen; i++) g_zero = g_zero && g_watch[i] == 0;
}

// Large blocks made by fn.
template <class Fn>
int large_blocks(Fn fn) {
    g_large = 0;
    g_counting = true;
    // A failed ASSERT inside fn returns from fn alone, so counting is still switched off and the
    // count is still compared.
    fn();
    g_counting = false;
    return g_large;
}

// Call it just before the step that releases the block, while the pointer is still known. It
// clears the result of an earlier watch, so one test can watch several blocks in turn.
void watch(const void *block, size_t len) {
    g_watch = (const volatile BYTE *)block;
    g_watchLen = len;
    g_freed = 0;
    g_zero = false;
}

std::string path(const std::string &n) { return Fixture::get().path(n); }

std::vector<BYTE> content() {
    std::vector<BYTE> m(kSize);
    // i * 131 alone would repeat every 256 octets; the shifted term adds 1 every 512, so data
    // displaced by 512 is noticed. Octet 0 is 0, while octet 512 is 1: 512 * 131 = 67072 has a low
    // octet of 0, plus 1.
    for (size_t i = 0; i < kSize; i++) m[i] = (BYTE)(i * 131 + (i >> 9));
    return m;
}

class LargeContent : public ::testing::Test {
protected:
    void SetUp() override {
        if (__sanitizer_install_malloc_and_free_hooks == nullptr)
            GTEST_SKIP() << "no allocator hooks in this build";
        // The static runs the installation once per process. A second installation would add a
        // second pair of hooks, and a single large block would then count as 2. The call returns 0
        // on failure.
        static const bool installed =
            __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
        ASSERT_TRUE(installed);
    }
    // The hooks stay installed after a test, so they are made idle here, also when a failed ASSERT
    // ended the test early.
    void TearDown() override {
        g_watch = nullptr;
        g_counting = false;
    }
};

TEST_F(LargeContent, SignedDataWritesItsContentOncePerLevel) {
    Value k = load(AD_PrivateKeyInfo, path("ee_key.der")), c = load(AD_Certificate, path("ee.der"));
    const std::vector<BYTE> msg = content();
    struct tm t = {};
    // 2 January 2026: years count from 1900, and the month left at 0 is January.
    t.tm_year = 126, t.tm_mday = 2;
    SignedData *sd = nullptr;
    EXPECT_EQ(large_blocks([&] {
                  ASSERT_EQ(SignedData_GenWithContent(
                                &sd, msg.data(), msg.size(), (PrivateKeyInfo *)k.get(),
                                (Certificate *)c.get(), nullptr, &sha256, &t, nullptr, nullptr),
                            0);
              }),
              1);
    Value sdv((ASN *)sd);
    Value ci(ASNSeq_New(AD_ContentInfo, nullptr, 0));
    ASSERT_TRUE(ci != nullptr);
    EXPECT_EQ(large_blocks([&] {
                  // The signed data has to be encoded straight into the content of ci; a temporary
                  // encoding copied over afterwards would make the count 2.
                  ASSERT_EQ(ContentInfo_SetData((ContentInfo *)ci.get(), (ASN *)sd, Nid_signedData),
                            0);
              }),
              1);
    ASNBuf *der = nullptr;
    EXPECT_EQ(large_blocks([&] { der = ASN_EncodeDER(ci.get()); }), 1);
    Buf owned(der);
    ASSERT_TRUE(der != nullptr);

    // What was written is the signed data, and it verifies.
    Value back(ASNSeq_New(AD_ContentInfo, der, 0));
    ASSERT_TRUE(back != nullptr);
    SignedData *got = nullptr;
    ASSERT_EQ(_ContentInfo_GetData((ASN **)&got, (ContentInfo *)back.get(), AD_SignedData), 0);
    Value gv((ASN *)got);
    EXPECT_EQ(SignedData_VerifySign(got, nullptr, nullptr, 0), 0);
    ASNStr *os = nullptr;
    ASSERT_EQ(_ContentInfo_GetData((ASN **)&os, got->contentInfo, AD_OctetString), 0);
    Value osv((ASN *)os);
    ASSERT_EQ((size_t)os->len, kSize);
    EXPECT_EQ(memcmp(os->data, msg.data(), kSize), 0);

    // The wrapped encoding goes back zeroed.
    const ASNAny *wrapped = ((ContentInfo *)ci.get())->content;
    // Pointer and length are read while ci is alive, since the reset destroys the object that
    // holds them.
    watch(wrapped->data, (size_t)wrapped->len);
    ci.reset();
    EXPECT_EQ(g_freed, 1);
    EXPECT_TRUE(g_zero);
}

TEST_F(LargeContent, EnvelopeEncryptsAndDecryptsIntoTheirBlocks) {
    Value k = load(AD_PrivateKeyInfo, path("ee_key.der")), c = load(AD_Certificate, path("ee.der"));
    const std::vector<BYTE> msg = content();
    Value os(ASNStr_New(AD_OctetString, nullptr, 0));
    ASSERT_EQ(ASNStr_Set((ASNStr *)os.get(), msg.data(), (int32_t)msg.size()), (int32_t)kSize);
    Value ci(ASNSeq_New(AD_ContentInfo, nullptr, 0));
    ASSERT_EQ(ContentInfo_SetData((ContentInfo *)ci.get(), os.get(), Nid_data), 0);
    const Certificate *certs[] = {(const Certificate *)c.get()};
    const AlgDesc hashes[] = {&sha1};
    for (int nid : {6, 383, 101}) {
        EnvelopedData *ed = nullptr;
        EXPECT_EQ(large_blocks([&] {
                      ASSERT_EQ(EnvelopedData_Gen(&ed, (ContentInfo *)ci.get(), nid, 1, certs,
                                                  nullptr, hashes),
                                0);
                  }),
                  1)
            << nid;
        Value ev((ASN *)ed);
        ContentInfo *out = nullptr;
        EXPECT_EQ(large_blocks([&] {
                      ASSERT_EQ(EnvelopedData_GetContentInfo(&out, ed, (PrivateKeyInfo *)k.get(),
                                                             (Certificate *)c.get(), nullptr),
                                0);
                  }),
                  1)
            << nid;
        Value ov((ASN *)out);
        ASSERT_EQ(out->content->len, ((ContentInfo *)ci.get())->content->len) << nid;
        EXPECT_EQ(memcmp(out->content->data, ((ContentInfo *)ci.get())->content->data,
                         (size_t)out->content->len),
                  0)
            << nid;
        // The plaintext block was made for the ciphertext and its padding: the padding octets
        // past the content are wiped as soon as it is known, the rest on release.
        const ASNStr *ct = ed->encryptedContentInfo->encryptedContent;
        // The padding adds at least one octet, so the ciphertext is strictly longer than the
        // plaintext.
        ASSERT_GT(ct->len, out->content->len) << nid;
        // Reads past the content's length on purpose. This stays inside the block only because the
        // block has room for ct->len octets.
        for (int32_t i = out->content->len; i < ct->len; i++)
            ASSERT_EQ(out->content->data[i], 0) << nid << " " << i;
        // Watches ct->len octets, not just the content's length, so the padding area is checked as
        // well. ct belongs to ed, which ev keeps alive.
        watch(out->content->data, (size_t)ct->len);
        ov.reset();
        EXPECT_EQ(g_freed, 1) << nid;
        EXPECT_TRUE(g_zero) << nid;
    }
}

TEST_F(LargeContent, Pkcs12DataAndBundleEncodeTheirSafeOnce) {
    const std::vector<BYTE> msg = content();
    Value os(ASNStr_New(AD_OctetString, nullptr, 0));
    ASSERT_EQ(ASNStr_Set((ASNStr *)os.get(), msg.data(), (int32_t)msg.size()), (int32_t)kSize);
    Buf secret(ASN_EncodeDER(os.get()));
    SafeBag *bag = nullptr;
    ASSERT_EQ(PIEX_GenSecretBag(&bag, 68, secret.get()), 0);
    Value sc(ASNSeqOf_New(AD_SafeContents, nullptr, 0));
    // AddP takes over the bag itself, which is why bag is never put in a Value; the same holds for
    // ci below.
    ASSERT_EQ(ASNSeqOf_AddP((ASNSeqOf *)sc.get(), (ASN *)bag), 0);
    ContentInfo *ci = nullptr;
    EXPECT_EQ(large_blocks([&] { ASSERT_EQ(PIEX_GenContentInfo_Data(&ci, sc.get()), 0); }), 1);
    Value as(ASNSeqOf_New(AD_AuthenticatedSafe, nullptr, 0));
    ASSERT_EQ(ASNSeqOf_AddP((ASNSeqOf *)as.get(), (ASN *)ci), 0);
    const BYTE salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    PFX *pfx = nullptr;
    EXPECT_EQ(large_blocks([&] {
                  ASSERT_EQ(
                      PIEX_GenPFX(&pfx, (AuthenticatedSafe *)as.get(), Nid_SHA1, "pw", salt, 8, 1),
                      0);
              }),
              1);
    Value pv((ASN *)pfx);

    // The bundle's content is the safe's DER as an OCTET STRING, and its MAC checks.
    ASNStr *data = nullptr;
    ASSERT_EQ(_ContentInfo_GetData((ASN **)&data, pfx->authSafe, AD_OctetString), 0);
    Value dv((ASN *)data);
    // Encoded a second time outside the counted call, only to have something to compare with.
    Buf safeDer(ASN_EncodeDER(as.get()));
    ASSERT_EQ(data->len, safeDer->len);
    EXPECT_EQ(memcmp(data->data, safeDer->data, (size_t)data->len), 0);
    Buf der(ASN_EncodeDER(pv.get()));
    SafeBag **bags = nullptr;
    int count = 0;
    ASSERT_EQ(PIEX_GetSafeBagsFromPFX(&bags, &count, "pw", der.get()), 0);
    EXPECT_EQ(count, 1);
    PIEX_DelSafeBags(bags, count);
}

TEST_F(LargeContent, AnyOfAPrivateKeyGoesBackZeroed) {
    Value k = load(AD_PrivateKeyInfo, path("ee_key.der"));
    Value any(ASNAny_New(AD_Any, nullptr, 0));
    ASSERT_EQ(ASNAny_SetASN((ASNAny *)any.get(), k.get()), 0);
    Buf der(ASN_EncodeDER(k.get()));
    const ASNAny *a = (const ASNAny *)any.get();
    ASSERT_EQ(a->len, der->len);
    EXPECT_EQ(memcmp(a->data, der->data, (size_t)der->len), 0);
    // Two zero octets follow the value; they lie in the block but are not part of a->len.
    EXPECT_EQ(a->data[a->len], 0);
    EXPECT_EQ(a->data[a->len + 1], 0);
    watch(a->data, (size_t)a->len);
    // Replaced by a new value: the old block goes back zeroed.
    ASSERT_EQ(ASNAny_SetASN((ASNAny *)any.get(), k.get()), 0);
    EXPECT_EQ(g_freed, 1);
    EXPECT_TRUE(g_zero);
    // a still points to the same object, but its data block was exchanged, so the address must be
    // read again for the second watch.
    watch(a->data, (size_t)a->len);
    any.reset();
    EXPECT_EQ(g_freed, 1);
    EXPECT_TRUE(g_zero);
}

}  // namespace
