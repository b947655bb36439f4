// The install's agent secrets, the segment cipher (judged by the openssl command), password
// rules, the default password file and the shared records' layout.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "hexutil.h"
#include "krel/k3_env.h"
#include "krel/k3_keys.h"
#include "krel_fixture.h"
#include "openssl_oracle.h"
#include "padding_cases.h"
#include "process.h"

using krel_test::InstallTest;
using krel_test::readFile;
using krel_test::to_hex;
using krel_test::writeFile;

namespace {

mode_t modeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string run(const std::string &cmd) {
    krel_test::RunResult r = krel_test::run_shell(cmd);
    return r.ok() ? r.out : "<failed>" + r.out;
}

}  // namespace

TEST_F(InstallTest, AgentSecretsAreRandomAndGroupReadable) {
    // Whatever the umask, the agents' files carry the group bits and the KEK does not.
    mode_t old = umask(077);
    std::string other = dir + "-2";
    char msg[512];
    ASSERT_EQ(krelCreateInstall(other.c_str(), "first-admin-pw", msg), 0) << msg;
    umask(old);
    struct Want {
        const char *name;
        size_t size;
        mode_t mode;
    } files[] = {
        {"krel.kek", 32, 0600}, {"krel_segment.key", 40, 0640}, {"krel_agent.psk", 32, 0640}};
    for (const Want &w : files) {
        std::string a = readFile(dir + "/key/" + w.name), b = readFile(other + "/key/" + w.name);
        EXPECT_EQ(a.size(), w.size) << w.name;
        EXPECT_NE(a, b) << w.name;
        EXPECT_EQ(modeOf(other + "/key/" + w.name), w.mode) << w.name;
    }
    EXPECT_EQ(modeOf(other + "/key"), 0750u);
}

TEST_F(InstallTest, GroupReachesTheAgentFilesUnderEveryUmask) {
    // The agents' group passes every directory we create on the way to key/ (a missing
    // parent, the install directory, key/); the others stay the owner's.
    for (mode_t mask : {mode_t(000), mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        std::string parent = dir + "-m" + std::to_string(mask), inst = parent + "/inst";
        mode_t old = umask(mask);
        char msg[512];
        int rc = krelCreateInstall(inst.c_str(), "first-admin-pw", msg);
        umask(old);
        ASSERT_EQ(rc, 0) << msg;
        EXPECT_EQ(modeOf(parent), 0750u);
        EXPECT_EQ(modeOf(inst), 0750u);
        EXPECT_EQ(modeOf(inst + "/key"), 0750u);
        for (const char *sub : {"/conf", "/log", "/kms"})
            EXPECT_EQ(modeOf(inst + sub), 0700u) << sub;
        EXPECT_EQ(modeOf(inst + "/key/krel_agent.psk"), 0640u);
        EXPECT_EQ(modeOf(inst + "/key/krel.kek"), 0600u);
        EXPECT_TRUE(krel_test::remove_tree(parent));
    }
}

TEST_F(InstallTest, SegmentBlobsDecryptWithOpenssl) {
    std::string secret = readFile(dir + "/key/krel_segment.key");
    ASSERT_EQ(secret.size(), 40u);
    std::string keyHex = to_hex(reinterpret_cast<const uint8_t *>(secret.data()), 24);
    std::string ivHex = to_hex(reinterpret_cast<const uint8_t *>(secret.data()) + 24, 16);
    std::string blobPath = dir + "/blob.bin";
    // Lengths around the block and the segment's 1,024-byte limit (1,008 pads to 1,024).
    for (int len : {0, 1, 15, 16, 17, 500, 1007, 1008}) {
        std::vector<unsigned char> in(len), out(1024 + 8, 0xA5);
        for (int i = 0; i < len; ++i) in[i] = (unsigned char)(i * 7 + len);
        unsigned outLen = 1024;
        ASSERT_EQ(EncryptSharedData(out.data(), &outLen, in.data(), len), 0) << len;
        EXPECT_EQ(outLen, (unsigned)(len / 16 + 1) * 16) << len;
        for (size_t i = 1024; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "past the room";
        writeFile(blobPath, std::string(reinterpret_cast<char *>(out.data()), outLen));
        std::string plain = run("openssl enc -d -aria-192-cbc -K " + keyHex + " -iv " + ivHex +
                                " -in '" + blobPath + "'");
        EXPECT_EQ(plain, std::string(in.begin(), in.end())) << len;

        std::vector<unsigned char> back(len + 1);
        unsigned backLen = (unsigned)len;
        ASSERT_EQ(krelDecryptSharedData(back.data(), &backLen, out.data(), (int)outLen), 0);
        EXPECT_EQ(backLen, (unsigned)len);
        EXPECT_TRUE(std::equal(in.begin(), in.end(), back.begin()));
    }
}

TEST_F(InstallTest, SegmentPaddingIsCheckedByteForByte) {
    // Blobs enciphered without padding by openssl, ending in each padding form: the well made
    // ones give their bytes back, every broken one is refused as a blob that does not decrypt.
    std::string secret = readFile(dir + "/key/krel_segment.key");
    ASSERT_EQ(secret.size(), 40u);
    krel_test::Bytes key(secret.begin(), secret.begin() + 24),
        iv(secret.begin() + 24, secret.end());
    for (const krel_test::PaddingCase &c : krel_test::paddingCases()) {
        krel_test::Bytes blob = krel_test::openssl_cipher("ARIA-192-CBC", key, iv, c.plain, true);
        std::vector<unsigned char> back(64, 0xA5);
        unsigned backLen = (unsigned)back.size();
        int rc = krelDecryptSharedData(back.data(), &backLen, blob.data(), (int)blob.size());
        if (c.kept < 0) {
            EXPECT_EQ(rc, -3) << c.what;
            EXPECT_EQ(back, std::vector<unsigned char>(64, 0xA5)) << c.what;
        } else {
            ASSERT_EQ(rc, 0) << c.what;
            EXPECT_EQ(backLen, (unsigned)c.kept) << c.what;
            EXPECT_TRUE(std::equal(back.begin(), back.begin() + c.kept, c.plain.begin())) << c.what;
        }
    }
}

TEST_F(InstallTest, SegmentCipherRefusals) {
    unsigned char in[1024] = {0}, out[1040];
    memset(out, 0x5C, sizeof out);
    // Room is what *outLen says on entry, even when the buffer behind it is larger.
    unsigned outLen = 1023;
    EXPECT_EQ(EncryptSharedData(out, &outLen, in, 1008), -2);
    EXPECT_EQ(out[0], 0x5C);
    outLen = 1024;
    EXPECT_EQ(EncryptSharedData(out, &outLen, in, 1024), -2);  // pads to 1,040
    EXPECT_EQ(EncryptSharedData(out, &outLen, in, -1), -1);
    EXPECT_EQ(EncryptSharedData(out, nullptr, in, 1), -1);

    outLen = sizeof out;
    ASSERT_EQ(EncryptSharedData(out, &outLen, in, 40), 0);
    unsigned char back[64];
    unsigned backLen = sizeof back;
    EXPECT_EQ(krelDecryptSharedData(back, &backLen, out, (int)outLen - 1), -3);  // ragged
    unsigned char bad[48];
    memcpy(bad, out, sizeof bad);
    bad[32] ^= 1;  // the last block's padding no longer checks out
    EXPECT_EQ(krelDecryptSharedData(back, &backLen, bad, sizeof bad), -3);
    backLen = 39;
    EXPECT_EQ(krelDecryptSharedData(back, &backLen, out, (int)outLen), -2);

    // Without the install's secret nothing is enciphered under a default.
    ASSERT_EQ(unlink((dir + "/key/krel_segment.key").c_str()), 0);
    outLen = sizeof out;
    EXPECT_EQ(EncryptSharedData(out, &outLen, in, 40), -1);
    writeFile(dir + "/key/krel_segment.key", std::string(41, 'x'));  // one byte too many
    EXPECT_EQ(EncryptSharedData(out, &outLen, in, 40), -1);
    unsigned char k[24], iv[16];
    EXPECT_EQ(krelLoadSegmentSecret(k, iv), -1);
}

TEST(PinRules, RuleAndSyntax) {
    struct Case {
        const char *pin;
        int rule;    // checkPinRule
        int syntax;  // checkPinSyntax: 0, or the first rule broken
    } cases[] = {
        {"Passw0rd!x", 0, 0},
        {"a1b2c3d4e", 0, 0},
        {"aaab1c2d3e", 1, 0},  // three equal letters: the syntax alone is fine
        {"x9abc1y2z3", 1, 0},  // three consecutive letters
        {"q7w8e321rt", 1, 0},  // three consecutive digits downwards
        {"Newpass123x", 1, 0},
        {"ab1ab1ab1", 0, 0},
        {"aba1919zz", 0, 0},  // up then down is no run
        {"Zz1Zz1Zz", 0, -1},  // 8 characters
        {"", 0, -1},
        {"abcdefghij", 1, -4},     // no digit
        {"123456789", 1, -4},      // no letter
        {"Pass word1", 0, -3},     // a blank
        {"Pass\x7fword1", 0, -3},  // a control character
        {"Pässword12", 0, -3},     // not ASCII
        {"a b", 0, -1},            // short comes first
        {"a bcdefghij", 1, -3},    // then the characters, before letters and digits
    };
    for (const Case &c : cases) {
        EXPECT_EQ(checkPinRule(c.pin), c.rule) << c.pin;
        EXPECT_EQ(checkPinSyntax(c.pin), c.syntax) << c.pin;
    }
    std::string longest = "a1";
    while (longest.size() < 63) longest += longest.size() % 2 ? 'q' : 'w';
    EXPECT_EQ(longest.size(), 63u);
    EXPECT_EQ(checkPinSyntax(longest.c_str()), 0);
    EXPECT_EQ(checkPinSyntax((longest + "w").c_str()), -2);
    EXPECT_EQ(checkPinSyntax((longest + " w").c_str()), -2);
    EXPECT_EQ(checkPinRule(nullptr), 1);
    EXPECT_EQ(checkPinSyntax(nullptr), -1);
}

TEST_F(InstallTest, DefaultPinOnlyFromAPrivateFile) {
    std::string path = dir + "/key/krel_default.pin";
    char out[64];
    EXPECT_EQ(krelGetDefaultPin(out, sizeof out), -1);  // none written
    writeFile(path, "Def4ultPin\n");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(krelGetDefaultPin(out, sizeof out), -2);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(krelGetDefaultPin(out, sizeof out), 0);
    EXPECT_STREQ(out, "Def4ultPin");
    EXPECT_EQ(krelGetDefaultPin(out, 10), -3);  // no room for the terminator
    writeFile(path, std::string("Def4\0ltPin", 10));
    EXPECT_EQ(krelGetDefaultPin(out, sizeof out), -3);
    // A link to a private file elsewhere is not the administrator's file.
    std::string real = dir + "/elsewhere.pin";
    writeFile(real, "Def4ultPin");
    ASSERT_EQ(chmod(real.c_str(), 0600), 0);
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
    EXPECT_EQ(krelGetDefaultPin(out, sizeof out), -1);
}

TEST_F(InstallTest, SegmentAddressIsALongAndNeverZero) {
    static_assert(std::is_same<decltype(GetAddressShared()), long>::value, "long result");
    EXPECT_NE(GetAddressShared(), 0);
    writeFile(dir + "/krelserver.cfg", "[COMMON]\nSHM_KEY=0x7ffffff0\n");
    EXPECT_EQ(GetAddressShared(), 0x7ffffff0L);
    // The forms of one key: hexadecimal as ipcs prints it (top bit set), decimal.
    for (const char *text : {"0xa0968999", "0XA0968999", "2694220185", " 0xa0968999 "}) {
        writeFile(dir + "/krelserver.cfg", std::string("[COMMON]\nSHM_KEY=") + text + "\n");
        EXPECT_EQ(key_t(GetAddressShared()), key_t(0xa0968999u)) << text;
    }
    writeFile(dir + "/krelserver.cfg", "[COMMON]\nSHM_KEY=4294967295\n");
    EXPECT_EQ(key_t(GetAddressShared()), key_t(-1));
    // An empty value is no key: the install's own, as without the line.
    writeFile(dir + "/krelserver.cfg", "[COMMON]\nLISTEN_PORT=1\n");
    const long derived = GetAddressShared();
    writeFile(dir + "/krelserver.cfg", "[COMMON]\nSHM_KEY=\n");
    EXPECT_EQ(GetAddressShared(), derived);
}

TEST_F(InstallTest, SegmentKeyThatNamesNoKeyIsRefusedNamed) {
    // Never the derived key in place of what the file says: the stop command and the console
    // would look for another segment than the daemon's.
    const std::string cfg = dir + "/krelserver.cfg";
    for (const char *text :
         {"abc", "1099511627776", "0x1a0968999", "4294967296", "-1", "+5", "12x", "0x", "0", "0x0",
          "1 2", "010", "0x-5", "0x 5", "99999999999999999999999"}) {
        writeFile(cfg, std::string("[COMMON]\nSHM_KEY=") + text + "\nLISTEN_PORT=1\n");
        char why[1024] = "unchanged";
        EXPECT_EQ(krelSegmentKey(why, sizeof why), 0) << text;
        EXPECT_EQ(GetAddressShared(), 0) << text;
        EXPECT_EQ(std::string(why), std::string("SHM_KEY [") + text + "] in " + cfg +
                                        " is not a shared memory key (1 to 4294967295, decimal "
                                        "or 0x hexadecimal): the file is refused.");
    }
    writeFile(cfg, "[COMMON]\nshm_key=0x1234\n");
    char why[1024];
    EXPECT_EQ(krelSegmentKey(why, sizeof why), 0);
    EXPECT_STREQ(why, ("shm_key in " + cfg +
                       " is not read (key names are upper case: SHM_KEY): the file is refused.")
                          .c_str());
    // A short buffer gets the reason cut, still terminated.
    EXPECT_EQ(krelSegmentKey(why, 8), 0);
    EXPECT_STREQ(why, "shm_key");
    EXPECT_EQ(krelSegmentKey(nullptr, 0), 0);
    writeFile(cfg, "[COMMON]\nSHM_KEY=0x1234\n");
    EXPECT_EQ(krelSegmentKey(why, sizeof why), 0x1234);
    EXPECT_STREQ(why, "");
}

TEST_F(InstallTest, RefusedConfigurationNamesNoSegmentKey) {
    // A file the reader refuses gives no key at all, wherever the long line stands: never the
    // key derived from the install, which another program reading the same file might not use.
    const std::string longLine = "#" + std::string(5000, 'x') + "\n";
    for (const std::string &text :
         {"[COMMON]\n" + longLine + "SHM_KEY=0x1234\n", "[COMMON]\nSHM_KEY=0x1234\n" + longLine,
          "[COMMON]\n" + longLine, "[COMMON]\nSHM_KEY=" + std::string(40, '1') + "\n"}) {
        writeFile(dir + "/krelserver.cfg", text);
        EXPECT_EQ(GetAddressShared(), 0) << text.substr(0, 40);
        char why[1024];
        EXPECT_EQ(krelSegmentKey(why, sizeof why), 0);
        EXPECT_NE(std::string(why).find(dir + "/krelserver.cfg"), std::string::npos) << why;
        EXPECT_NE(std::string(why).find("the file is refused."), std::string::npos) << why;
    }
    writeFile(dir + "/krelserver.cfg", "[COMMON]\nLISTEN_PORT=1\n");
    EXPECT_NE(GetAddressShared(), 0);  // no SHM_KEY: the install's own key
}
