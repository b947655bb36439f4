// Release zeroes what a value held: string, ANY and BIT STRING octets, INTEGER contents, and a
// string block that a new value replaces or that a shorter copy no longer covers. The
// allocator's free hook (sanitizer builds) looks at the block as it goes back.
#include <gtest/gtest.h>
#include <string.h>

#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/pk_key.h"

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void *))
    __attribute__((weak));

namespace {

const volatile BYTE *g_watch = nullptr;
size_t g_from = 0, g_len = 0;
int g_freed = 0;
bool g_zero = false;

void on_malloc(const volatile void *, size_t) {}
void on_free(const volatile void *p) {
    if (g_watch == nullptr || p != (const volatile void *)g_watch) return;
    g_freed++;
    g_zero = true;
    for (size_t i = g_from; i < g_from + g_len; i++) g_zero = g_zero && g_watch[i] == 0;
}

void watch(const void *block, size_t from, size_t len) {
    g_watch = (const volatile BYTE *)block;
    g_from = from;
    g_len = len;
    g_freed = 0;
    g_zero = false;
}

class Wipe : public ::testing::Test {
protected:
    void SetUp() override {
        if (__sanitizer_install_malloc_and_free_hooks == nullptr)
            GTEST_SKIP() << "no allocator hooks in this build";
        __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    }
    void TearDown() override { g_watch = nullptr; }
};

const BYTE kSecret[] = {0x53, 0x45, 0x43, 0x52, 0x45, 0x54, 0x21, 0x7F, 0x01, 0xFF};

template <class T>
T *make(const ASNDescriptor *d) {
    return (T *)((ASNNewFunc)d[0].type)(d, nullptr, 0);
}

TEST_F(Wipe, StringAnyAndReplacedBlocks) {
    for (const ASNDescriptor *d : {AD_OctetString, AD_UTF8String, AD_Any}) {
        ASNStr *s = make<ASNStr>(d);
        ASSERT_EQ(ASNStr_Set(s, kSecret, sizeof kSecret), (int32_t)sizeof kSecret);
        watch(s->data, 0, sizeof kSecret);
        ASN_Delete(&s->asn);
        EXPECT_GE(g_freed, 1);
        EXPECT_TRUE(g_zero);
    }
    // A new value replaces the block: the old one goes back zeroed.
    ASNStr *s = make<ASNStr>(AD_OctetString);
    ASNStr_Set(s, kSecret, sizeof kSecret);
    watch(s->data, 0, sizeof kSecret);
    ASNStr_Set(s, kSecret, 3);
    EXPECT_GE(g_freed, 1);
    EXPECT_TRUE(g_zero);
    // A shorter copy reuses the block and zeroes what it no longer covers.
    ASNStr *big = make<ASNStr>(AD_OctetString);
    ASNStr_Set(big, kSecret, sizeof kSecret);
    BYTE *block = big->data;
    big->asn.copy(&big->asn, &s->asn);
    ASSERT_EQ(big->data, block);
    for (size_t i = 3; i < sizeof kSecret; i++) EXPECT_EQ(block[i], 0) << i;
    ASN_Delete(&big->asn);
    ASN_Delete(&s->asn);
}

TEST_F(Wipe, IntegerBitStringAndPrivateKey) {
    ASNInt *i = make<ASNInt>(AD_Integer);
    ASNInt_SetBin(i, kSecret, sizeof kSecret);
    watch(i, offsetof(ASNInt, data), sizeof kSecret + 1);
    ASN_Delete(&i->asn);
    EXPECT_GE(g_freed, 1);
    EXPECT_TRUE(g_zero);

    ASNBitStr *b = make<ASNBitStr>(AD_BitString);
    ASNBitStr_Set(b, kSecret, 8 * sizeof kSecret);
    watch(b, offsetof(ASNBitStr, data), sizeof kSecret + 1);
    ASN_Delete(&b->asn);
    EXPECT_GE(g_freed, 1);
    EXPECT_TRUE(g_zero);

    // A private key's octets, released with its container.
    PrivateKeyInfo *pki = make<PrivateKeyInfo>(AD_PrivateKeyInfo);
    ASNStr_Set(pki->privateKey, kSecret, sizeof kSecret);
    watch(pki->privateKey->data, 0, sizeof kSecret);
    ASN_Delete(&pki->seq.asn);
    EXPECT_GE(g_freed, 1);
    EXPECT_TRUE(g_zero);
}

}  // namespace
