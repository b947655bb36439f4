// File encryption: interoperation with `openssl enc`, the chunking rules, the last piece, the
// path functions' refusals, stream errors and sizes beyond 32 bits.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>

#include "bcipher_common.h"
#include "files.h"
#include "scratch.h"

using namespace bct;
using krel_test::to_hex;

namespace {

class FileEnc : public ::testing::Test {
protected:
    void SetUp() override {
        dir = scratch.path();
        ASSERT_FALSE(dir.empty());
        key = make_key(&rijndael, key_bytes);
        ASSERT_TRUE(key);
    }
    std::string path(const char *name) const { return dir + "/" + name; }
    static void write(const std::string &p, const Bytes &b) { krel_test::write_bytes(p, b); }
    static Bytes read(const std::string &p) { return krel_test::read_bytes(p); }
    static bool exists(const std::string &p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0;
    }
    static Bytes random(size_t n, uint64_t s) {
        std::mt19937_64 g(s);
        Bytes b(n);
        for (auto &x : b) x = (BYTE)g();
        return b;
    }
    BCipherInfo ctx(int mode, const SymmAlgDesc *d = &rijndael) const {
        BCipherInfo info;
        EXPECT_EQ(BCIPHER_Initialize(&info, (BYTE)mode, iv_bytes.data(), d), 0);
        return info;
    }
    // Ours in one BCIPHER_Encrypt/Decrypt call over the whole data.
    Bytes one_call(bool enc, int mode, const Bytes &in, BYTE pad) const {
        BCipherInfo info = ctx(mode);
        return crypt(enc, info, key.get(), in, pad).out;
    }

    krel_test::ScratchDir scratch{"bcipher_file"};
    std::string dir;
    Bytes key_bytes = krel_test::from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    Bytes iv_bytes = krel_test::from_hex("000102030405060708090a0b0c0d0e0f");
    KeyPtr key;
};

// A CBC file with padding written by us deciphers with `openssl enc -d`, and the reverse.
TEST_F(FileEnc, InteroperatesWithOpensslEnc) {
    const std::string hex_key = to_hex(key_bytes), hex_iv = to_hex(iv_bytes);
    for (size_t n : {0, 1, 15, 16, 4096, 65535, 65536, 65537, 131072, 200003}) {
        SCOPED_TRACE(n);
        Bytes pt = random(n, n);
        write(path("pt"), pt);
        BCipherInfo info = ctx(2);
        BWT total = 0;
        ASSERT_EQ(BCIPHER_EncryptFilePath(path("ct").c_str(), &total, path("pt").c_str(), -1, &info,
                                          key.get(), 1),
                  0);
        EXPECT_EQ(total, (n / 16 + 1) * 16);
        EXPECT_EQ(read(path("ct")).size(), total);
        std::string cmd = "openssl enc -d -aes-128-cbc -K " + hex_key + " -iv " + hex_iv +
                          " -in '" + path("ct") + "' -out '" + path("back") + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        EXPECT_EQ(read(path("back")), pt);

        cmd = "openssl enc -e -aes-128-cbc -K " + hex_key + " -iv " + hex_iv + " -in '" +
              path("pt") + "' -out '" + path("ct2") + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        info = ctx(2);
        ASSERT_EQ(BCIPHER_DecryptFilePath(path("back2").c_str(), &total, path("ct2").c_str(), -1,
                                          &info, key.get(), 1),
                  0);
        EXPECT_EQ(total, n);
        EXPECT_EQ(read(path("back2")), pt);
    }
}

TEST_F(FileEnc, OneByteOverAChunk) {
    Bytes pt = random(65537, 1);
    write(path("pt"), pt);
    BCipherInfo info = ctx(2);
    BWT total = 0;
    ASSERT_EQ(BCIPHER_EncryptFilePath(path("ct").c_str(), &total, path("pt").c_str(), -1, &info,
                                      key.get(), 1),
              0);
    EXPECT_EQ(total, 65552u);
    EXPECT_EQ(read(path("ct")), one_call(true, 2, pt, 1));
    info = ctx(2);
    ASSERT_EQ(BCIPHER_DecryptFilePath(path("back").c_str(), &total, path("ct").c_str(), -1, &info,
                                      key.get(), 1),
              0);
    EXPECT_EQ(total, 65537u);
    EXPECT_EQ(read(path("back")), pt);
}

// A source that ends exactly on a chunk boundary, also when inLen asks for more than the file
// holds: the chunk that reaches the end is the last piece and carries the padding; no empty
// piece follows it.
TEST_F(FileEnc, SourceEndingOnChunkBoundary) {
    for (int inLen : {-1, 1 << 20}) {
        for (size_t n : {65536, 131072 - 16}) {
            SCOPED_TRACE(testing::Message() << "inLen " << inLen << " n " << n);
            Bytes pt = random(n, n + 1);
            Bytes ct = one_call(true, 2, pt, 1);
            write(path("ct"), ct);
            BCipherInfo info = ctx(2);
            BWT total = 0;
            ASSERT_EQ(BCIPHER_DecryptFilePath(path("back").c_str(), &total, path("ct").c_str(),
                                              inLen, &info, key.get(), 1),
                      0);
            EXPECT_EQ(read(path("back")), pt);
            EXPECT_EQ(total, n);
            write(path("pt"), pt);
            info = ctx(2);
            ASSERT_EQ(BCIPHER_EncryptFilePath(path("ct2").c_str(), &total, path("pt").c_str(),
                                              inLen, &info, key.get(), 1),
                      0);
            EXPECT_EQ(read(path("ct2")), ct);
        }
    }
}

TEST_F(FileEnc, EmptySource) {
    write(path("empty"), Bytes());
    BCipherInfo info = ctx(2);
    BWT total = 99;
    ASSERT_EQ(BCIPHER_EncryptFilePath(path("ct").c_str(), &total, path("empty").c_str(), -1, &info,
                                      key.get(), 1),
              0);
    EXPECT_EQ(total, 16u);
    EXPECT_EQ(read(path("ct")), one_call(true, 2, Bytes(), 1));
    info = ctx(2);
    EXPECT_EQ(BCIPHER_DecryptFilePath(path("out").c_str(), &total, path("empty").c_str(), -1, &info,
                                      key.get(), 1),
              -1001);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(read(path("out")), Bytes());
}

// inLen bounds the work; one larger than the file makes the piece reaching the end the last.
TEST_F(FileEnc, InLenAndOffset) {
    Bytes pt = random(70000, 3);
    write(path("pt"), pt);
    BWT total = 0;
    struct Case {
        int offset, inLen;
        size_t from, len;
    } cases[] = {{0, 1000, 0, 1000},         {0, 100000, 0, 70000},  {100, 1000, 100, 1000},
                 {65000, 5000, 65000, 5000}, {69990, 50, 69990, 10}, {0, 0, 0, 0}};
    for (const auto &c : cases) {
        BCipherInfo info = ctx(2);
        ASSERT_EQ(BCIPHER_EncryptFilePath_Offset(path("ct").c_str(), &total, path("pt").c_str(),
                                                 c.offset, c.inLen, &info, key.get(), 1),
                  0);
        Bytes part(pt.begin() + c.from, pt.begin() + c.from + c.len);
        EXPECT_EQ(read(path("ct")), one_call(true, 2, part, 1)) << c.offset << " " << c.inLen;
        EXPECT_EQ(total, (c.len / 16 + 1) * 16);
    }
    // Decrypting a stretch of a file.
    Bytes ct = one_call(true, 2, pt, 1);
    Bytes file(ct);
    file.insert(file.begin(), 32, 0xee);
    write(path("ct"), file);
    BCipherInfo info = ctx(2);
    ASSERT_EQ(BCIPHER_DecryptFilePath_Offset(path("back").c_str(), &total, path("ct").c_str(), 32,
                                             (int)ct.size(), &info, key.get(), 1),
              0);
    EXPECT_EQ(read(path("back")), pt);
}

// The path functions' refusals, in a table. Nothing is created or truncated when the request
// itself is wrong, and the source is never opened as its own destination.
TEST_F(FileEnc, PathRefusals) {
    write(path("pt"), random(100, 4));
    write(path("keep"), Bytes(5, 0x4b));
    mkdir(path("sub").c_str(), 0700);
    BCipherInfo info = ctx(2);
    BWT total = 0;
    const std::string pt = path("pt"), keep = path("keep"), missing = path("missing");
    const std::string via_dot = dir + "/./pt", no_dir = path("nodir/out"), sub = path("sub");
    struct Case {
        const char *what;
        const std::string *out, *in;
        int offset, inLen;
        BCipherInfo *info;
        const BCipherKey *key;
        int rc;
    } cases[] = {
        {"negative offset", &keep, &pt, -1, 10, &info, key.get(), -7},
        {"missing source", &keep, &missing, 0, -1, &info, key.get(), -6},
        {"destination unopenable", &no_dir, &pt, 0, -1, &info, key.get(), -6},
        {"destination is a folder", &sub, &pt, 0, -1, &info, key.get(), -6},
        {"offset with whole file", &keep, &pt, 5, -1, &info, key.get(), -1},
        {"null context", &keep, &pt, 0, -1, nullptr, key.get(), -1},
        {"null key", &keep, &pt, 0, -1, &info, nullptr, -1},
        {"inLen below -1", &keep, &pt, 0, -2, &info, key.get(), -1},
        {"destination is the source", &via_dot, &pt, 0, -1, &info, key.get(), -6},
    };
    for (bool enc : {true, false}) {
        for (const auto &c : cases) {
            auto fn = enc ? BCIPHER_EncryptFilePath_Offset : BCIPHER_DecryptFilePath_Offset;
            EXPECT_EQ(
                fn(c.out->c_str(), &total, c.in->c_str(), c.offset, c.inLen, c.info, c.key, 1),
                c.rc)
                << c.what;
            EXPECT_EQ(read(keep), Bytes(5, 0x4b)) << c.what << ": destination untouched";
        }
    }
    EXPECT_EQ(read(pt), random(100, 4));
    EXPECT_FALSE(exists(path("nodir")));
    EXPECT_EQ(BCIPHER_EncryptFilePath(nullptr, &total, pt.c_str(), -1, &info, key.get(), 1), -6);
    EXPECT_EQ(BCIPHER_EncryptFilePath(keep.c_str(), nullptr, pt.c_str(), -1, &info, key.get(), 1),
              -1);
}

// Stream functions: argument checks come before the work buffer is sized from the context.
TEST_F(FileEnc, StreamRefusals) {
    FILE *in = tmpfile(), *out = tmpfile();
    ASSERT_TRUE(in && out);
    BCipherInfo info = ctx(2);
    BWT total = 7;
    EXPECT_EQ(BCIPHER_EncryptFile(out, &total, in, -1, nullptr, key.get(), 1), -1);
    EXPECT_EQ(BCIPHER_DecryptFile(out, &total, in, -1, &info, nullptr, 1), -1);
    EXPECT_EQ(BCIPHER_EncryptFile(nullptr, &total, in, -1, &info, key.get(), 1), -1);
    EXPECT_EQ(BCIPHER_EncryptFile(out, &total, nullptr, -1, &info, key.get(), 1), -1);
    EXPECT_EQ(BCIPHER_EncryptFile_BSize(out, &total, in, -1, &info, key.get(), 1, 0), -1);
    EXPECT_EQ(BCIPHER_EncryptFile_BSize(out, &total, in, -1, &info, key.get(), 1, 0xfffffff8u), -1);
    BCipherInfo no_alg = info;
    no_alg.alg = nullptr;
    EXPECT_EQ(BCIPHER_DecryptFile_S(out, &total, in, -1, &no_alg, key.get(), 1), -1);
    // A mode error of the transform comes back unchanged.
    BCipherInfo gcm = ctx(11);
    fputs("0123456789abcdef", in);
    rewind(in);
    EXPECT_EQ(BCIPHER_EncryptFile(out, &total, in, -1, &gcm, key.get(), 1), -1002);
    // A middle chunk that is not whole blocks in CBC.
    rewind(in);
    fputs("0123456789abcdef0123456789", in);
    rewind(in);
    EXPECT_EQ(BCIPHER_EncryptFile_BSize(out, &total, in, -1, &info, key.get(), 1, 10), -1);
    fclose(in);
    fclose(out);
}

// In every mode but 6 and 7 the chunks form one stream: the output equals one call over the
// whole data, for both chunk sizes of decryption too. Modes 6 and 7 restart each chunk from the
// context's IV, so the same chunk size undoes them.
TEST_F(FileEnc, ChunksFormOneStream) {
    Bytes pt = random(100000, 5);  // two 65,536-byte chunks, three of 49,152
    write(path("pt"), pt);
    // CFB-8 and CFB-1 (a block operation per byte or bit) run below on less data.
    for (int mode : {1, 2, 3, 5, 6, 7, 9, 10}) {
        SCOPED_TRACE(mode);
        BYTE pad = mode <= 2 ? 1 : 0;
        BCipherInfo info = ctx(mode);
        BWT total = 0;
        ASSERT_EQ(BCIPHER_EncryptFilePath(path("ct").c_str(), &total, path("pt").c_str(), -1, &info,
                                          key.get(), pad),
                  0);
        Bytes ct = read(path("ct"));
        if (mode != 6 && mode != 7) {
            EXPECT_EQ(ct, one_call(true, mode, pt, pad));
        }
        for (auto fn : {BCIPHER_DecryptFile, BCIPHER_DecryptFile_S}) {
            FILE *in = fopen(path("ct").c_str(), "rb");
            FILE *out = fopen(path("back").c_str(), "wb");
            info = ctx(mode);
            int rc = fn(out, &total, in, -1, &info, key.get(), pad);
            fclose(in);
            fclose(out);
            if (mode == 7 || (mode == 6 && fn == BCIPHER_DecryptFile_S)) {
                // Chunk boundaries matter here: only the matching chunk size undoes them.
                if (fn == BCIPHER_DecryptFile) {
                    EXPECT_EQ(rc, 0);
                    EXPECT_EQ(read(path("back")), pt);
                } else {
                    EXPECT_NE(read(path("back")), pt);
                }
                continue;
            }
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(read(path("back")), pt);
        }
    }
    // Odd chunk sizes in the byte-stream modes.
    for (int mode : {4, 8, 10}) {
        SCOPED_TRACE(mode);
        const int n = 3000;
        Bytes part(pt.begin(), pt.begin() + n);
        FILE *in = fopen(path("pt").c_str(), "rb");
        FILE *out = fopen(path("ct").c_str(), "wb");
        BCipherInfo info = ctx(mode);
        BWT total = 0;
        ASSERT_EQ(BCIPHER_EncryptFile_BSize(out, &total, in, n, &info, key.get(), 0, 37), 0);
        fclose(in);
        fclose(out);
        Bytes ct = read(path("ct"));
        EXPECT_EQ(ct, one_call(true, mode, part, 0));
        EXPECT_EQ(total, (BWT)n);
        in = fopen(path("ct").c_str(), "rb");
        out = fopen(path("back").c_str(), "wb");
        info = ctx(mode);
        ASSERT_EQ(BCIPHER_DecryptFile_BSize(out, &total, in, -1, &info, key.get(), 0, 100), 0);
        fclose(in);
        fclose(out);
        EXPECT_EQ(read(path("back")), part);
    }
}

// A read error on the source and a short write on the destination give -1.
ssize_t failing_read(void *, char *, size_t) { return -1; }
TEST_F(FileEnc, StreamErrors) {
    cookie_io_functions_t io = {failing_read, nullptr, nullptr, nullptr};
    FILE *bad = fopencookie(nullptr, "r", io);
    FILE *out = tmpfile();
    BCipherInfo info = ctx(2);
    BWT total = 0;
    EXPECT_EQ(BCIPHER_EncryptFile(out, &total, bad, 100, &info, key.get(), 1), -1);
    fclose(bad);
    fclose(out);

    FILE *full = fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    write(path("pt"), random(200000, 6));
    FILE *in = fopen(path("pt").c_str(), "rb");
    info = ctx(2);
    EXPECT_EQ(BCIPHER_EncryptFile(full, &total, in, -1, &info, key.get(), 1), -1);
    fclose(in);
    fclose(full);
}

// Sizes beyond 32 bits: a seekable source of 4 GiB + 40 bytes is processed whole, and the
// total saturates. A do-nothing cipher keeps the run short; the data never touches the disk.
struct Sparse {
    uint64_t size, pos;
};
ssize_t sparse_read(void *c, char *buf, size_t n) {
    Sparse *s = static_cast<Sparse *>(c);
    uint64_t left = s->size - s->pos;
    if (n > left) n = (size_t)left;
    memset(buf, 0, n);
    s->pos += n;
    return (ssize_t)n;
}
int sparse_seek(void *c, off64_t *off, int whence) {
    Sparse *s = static_cast<Sparse *>(c);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (int64_t)s->pos : (int64_t)s->size;
    s->pos = (uint64_t)(base + *off);
    *off = (off64_t)s->pos;
    return 0;
}
struct Sink {
    uint64_t count;
    BYTE tail[16];
};
ssize_t sink_write(void *c, const char *buf, size_t n) {
    Sink *s = static_cast<Sink *>(c);
    s->count += n;
    if (n >= 16) {
        memcpy(s->tail, buf + n - 16, 16);
    } else {
        memmove(s->tail, s->tail + n, 16 - n);
        memcpy(s->tail + 16 - n, buf, n);
    }
    return (ssize_t)n;
}
int id_make(void *, const BYTE *, BWT) { return 0; }
void id_block(BYTE *, const void *) {}
const SymmAlgDesc identity = {16, 16, id_make, id_block, id_block, nullptr, nullptr};

TEST_F(FileEnc, SizesBeyond32Bits) {
    Sparse src{(1ull << 32) + 40, 0};
    Sink sink{0, {0}};
    FILE *in = fopencookie(&src, "r", {sparse_read, nullptr, sparse_seek, nullptr});
    FILE *out = fopencookie(&sink, "w", {nullptr, sink_write, nullptr, nullptr});
    KeyPtr k = make_key(&identity, Bytes(16, 0));
    BCipherInfo info;
    BCIPHER_Initialize(&info, 1, nullptr, &identity);
    BWT total = 0;
    ASSERT_EQ(BCIPHER_EncryptFile_BSize(out, &total, in, -1, &info, k.get(), 1, 1u << 22), 0);
    fclose(in);
    fclose(out);
    EXPECT_EQ(sink.count, (1ull << 32) + 48);
    EXPECT_EQ(total, 0xffffffffu);
    EXPECT_EQ(to_hex(sink.tail, 16), "00000000000000000808080808080808");
}

}  // namespace
