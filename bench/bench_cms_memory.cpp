// Peak memory of a SEED-CBC envelope of a 100 MiB file (one OAEP-SHA1 recipient), built and
// opened by us and by `openssl cms -encrypt` / `-decrypt` on the same file: each side runs in a
// child process and its ru_maxrss is taken. Prints the peaks and ours / ref (lower is better).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/cms_env.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "process.h"
#include "scratch.h"

namespace {

// 100 × 2^20 = 104857600 bytes. Setup writes this many random bytes to plain.bin, and ours_open
// expects the same length back.
const size_t kSize = 100u << 20;

// Set once in main before the first fork, so each child inherits the value; at() and
// peak_of_command build their paths from it.
std::string g_dir;

std::string at(const char *name) { return g_dir + "/" + name; }

bool sh(const std::string &cmd) { return krel_test::run_shell(cmd).ok(); }

// Runs fn in a child process; its peak resident size in KiB, or -1 when it failed.
template <class Fn>
long peak_kib(Fn fn) {
    // Empties the stdio buffers first, so the child gets no copy of pending output that it could
    // write a second time.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    // _exit keeps the child from running exit handlers and static destructors it inherited from
    // the parent.
    if (pid == 0) _exit(fn() ? 0 : 1);
    int status = 0;
    struct rusage ru;
    // wait4 reports usage for this child alone; getrusage(RUSAGE_CHILDREN) would keep the largest
    // peak of all children so far and hide a smaller later one. Death by a signal also counts as
    // failure.
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return ru.ru_maxrss;
}

// A command run in the work folder through exec in the child, so its own peak is measured.
long peak_of_command(const std::string &cmd) {
    const std::string line = "cd " + g_dir + " && exec " + cmd;
    return peak_kib([&] {
        execl("/bin/sh", "sh", "-c", line.c_str(), (char *)nullptr);
        // Reached only when execl fails, which peak_kib then reports as -1.
        return false;
    });
}

// Writes ours_env.der, which ours_open reads, so this must run first. Once ok is false the
// remaining steps are short-circuited, while the releases between them still run.
bool ours_build() {
    Certificate *cert = CERT_NewFromFile(at("c.der").c_str());
    ASNBuf *plain = ASNBuf_NewFromFile(at("plain.bin").c_str());
    if (cert == nullptr || plain == nullptr) return false;
    ContentInfo *ci = (ContentInfo *)ASNSeq_New(AD_ContentInfo, nullptr, 0);
    ASNStr *os = (ASNStr *)ASNStr_New(AD_OctetString, nullptr, 0);
    bool ok = ASNStr_Set(os, plain->data, plain->len) >= 0;
    // Where a buffer is released affects the measured peak: the file image goes before encryption
    // starts.
    free(plain);
    ok = ok && ContentInfo_SetData(ci, (ASN *)os, Nid_data) == 0;
    ASN_Delete((ASN *)os);
    const Certificate *certs[] = {cert};
    // SHA-1 is also OpenSSL's default OAEP digest, which the reference command leaves unset.
    const AlgDesc hashes[] = {&sha1};
    EnvelopedData *ed = nullptr;
    ok = ok && EnvelopedData_Gen(&ed, ci, Nid_seedCBC, 1, certs, nullptr, hashes) == 0;
    ASN_Delete((ASN *)ci);
    ContentInfo *wrap = (ContentInfo *)ASNSeq_New(AD_ContentInfo, nullptr, 0);
    ok = ok && ContentInfo_SetData(wrap, (ASN *)ed, Nid_envelopedData) == 0;
    ASN_Delete((ASN *)ed);
    ASNBuf *der = ok ? ASN_EncodeDER((ASN *)wrap) : nullptr;
    ASN_Delete((ASN *)wrap);
    // A null der stands for any earlier failure too, since encoding is skipped once ok is false.
    ok = der != nullptr && ASNBuf_SaveToFile(der, at("ours_env.der").c_str()) == 0;
    free(der);
    ASN_Delete((ASN *)cert);
    return ok;
}

bool ours_open() {
    Certificate *cert = CERT_NewFromFile(at("c.der").c_str());
    ASNBuf *key = ASNBuf_NewFromFile(at("k.der").c_str());
    ASNBuf *in = ASNBuf_NewFromFile(at("ours_env.der").c_str());
    if (cert == nullptr || key == nullptr || in == nullptr) return false;
    PrivateKeyInfo *pki = (PrivateKeyInfo *)ASNSeq_New(AD_PrivateKeyInfo, key, 0);
    free(key);
    ContentInfo *ci = (ContentInfo *)ASNSeq_New(AD_ContentInfo, in, 0);
    // The raw file image is dropped once parsed, before decryption adds the plaintext.
    free(in);
    EnvelopedData *ed = nullptr;
    ContentInfo *out = nullptr;
    bool ok = pki != nullptr && ci != nullptr &&
              _ContentInfo_GetData((ASN **)&ed, ci, AD_EnvelopedData) == 0;
    ASN_Delete((ASN *)ci);
    ok = ok && EnvelopedData_GetContentInfo(&out, ed, pki, cert, nullptr) == 0;
    ASN_Delete((ASN *)ed);
    ASNStr *os = nullptr;
    // Only the recovered length is checked; the bytes are not compared with plain.bin.
    ok = ok && _ContentInfo_GetData((ASN **)&os, out, AD_OctetString) == 0 &&
         (size_t)os->len == kSize;
    ASN_Delete((ASN *)os);
    ASN_Delete((ASN *)out);
    ASN_Delete((ASN *)pki);
    ASN_Delete((ASN *)cert);
    return ok;
}

}  // namespace

int main() {
    krel_test::ScratchDir scratch("bench_cms_memory");
    if (scratch.path().empty()) return 1;
    g_dir = scratch.path();
    const std::string cd = "cd " + g_dir + " && ";
    // SEED lives in OpenSSL 3's legacy provider, and naming any provider stops the default one
    // from loading by itself, so both are listed.
    const std::string prov = " -provider legacy -provider default";
    // The openssl commands use the PEM files and our side the DER ones. The key is unencrypted
    // PKCS#8 because ours_open parses it directly as a PrivateKeyInfo.
    if (!sh(cd +
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=m"
            " -days 1 2>/dev/null && openssl x509 -in c.pem -outform DER -out c.der && "
            "openssl pkcs8 -topk8 -nocrypt -in k.pem -outform DER -out k.der && "
            "head -c " +
            std::to_string(kSize) + " /dev/urandom > plain.bin")) {
        fprintf(stderr, "setup failed\n");
        return 1;
    }
    struct Row {
        const char *what;
        long ours, ref;
    } rows[2];
    // The build row must come before the open row: it leaves ours_env.der and ref_env.der, and
    // each side then opens its own envelope.
    rows[0] = {"seed_cbc_envelope_100MiB_build", peak_kib(ours_build),
               peak_of_command("openssl cms -encrypt -binary -seed-cbc -recip c.pem"
                               " -keyopt rsa_padding_mode:oaep -outform DER" +
                               prov + " -in plain.bin -out ref_env.der")};
    rows[1] = {"seed_cbc_envelope_100MiB_open", peak_kib(ours_open),
               peak_of_command("openssl cms -decrypt -binary -inform DER -in ref_env.der"
                               " -recip c.pem -inkey k.pem" +
                               prov + " -out ref_plain.bin")};
    printf("%-40s %12s %12s %10s %8s\n", "case (peak RSS, MiB)", "ours", "ref", "ours/ref", "goal");
    int rc = 0;
    for (const Row &r : rows) {
        // A failed side holds -1, so the ratio is skipped and the exit code becomes 1, but the
        // other row is still printed.
        if (r.ours < 0 || r.ref < 0) {
            printf("%-40s failed (ours %ld, ref %ld)\n", r.what, r.ours, r.ref);
            rc = 1;
            continue;
        }
        // For example, 122880 KiB against 102400 KiB prints 120.0, 100.0 and 1.20x. The goal is
        // only displayed; missing it leaves rc unchanged.
        printf("%-40s %12.1f %12.1f %9.2fx %8s\n", r.what, r.ours / 1024.0, r.ref / 1024.0,
               (double)r.ours / (double)r.ref, "<=1.20x");
    }
    return rc;
}
