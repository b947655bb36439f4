// Key files and certificates: opening a key pair, password input, checkCertChain, getKeyPair,
// getSaKey; see k3_keys.h.
#include "key_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "file_trust.h"
#include "internal.h"
#include "krel/k3_keys.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/pkcs8.h"
#include "oxu_ce-3.2/x509_ext.h"
#include "oxu_ce-3.2/x509_exttypes.h"

namespace krel {

namespace {

const int kTtyTries = 3;

// One line from fd, byte by byte so a second caller reads the next line. false at end of
// input or for a line that does not fit (the rest of it is consumed).
bool readLine(int fd, char out[kPasswordRoom]) {
    size_t n = 0;
    bool fits = true, any = false;
    char c;
    for (;;) {
        ssize_t r = read(fd, &c, 1);
        if (r <= 0 || c == '\n') break;
        any = true;
        if (n + 1 < kPasswordRoom)
            out[n++] = c;
        else
            fits = false;
    }
    if (n > 0 && out[n - 1] == '\r') --n;
    out[n] = '\0';
    if (!fits || !any || n == 0) {
        wipe(out, kPasswordRoom);
        return false;
    }
    return true;
}

}  // namespace

bool trustedFile(const std::string &path, std::string &real, std::string *why) {
    std::string reason;
    Trust t = checkFile(path, real, reason);
    if (t == Trust::usable) return true;
    if (why)
        *why = reason;
    else if (t == Trust::refused)
        reportRefusal(path + " cannot be used: " + reason);
    return false;
}

int openKeyPair(const std::string &keyPath, const std::string &certPath, const char *password,
                AsnPtr<PrivateKeyInfo> &key, AsnPtr<Certificate> &cert, std::string *why) {
    std::string keyReal, certReal;
    if (!trustedFile(keyPath, keyReal, why) || !trustedFile(certPath, certReal, why)) return -1;
    AsnPtr<Certificate> c(CERT_NewFromFile(certReal.c_str()));
    if (!c) return -1;
    // An empty password would read the file as an unencrypted key: never what a key file is.
    if (!password || !password[0]) return -2;
    AsnPtr<PrivateKeyInfo> k(PIEX_GetPKInfoFromFile(keyReal.c_str(), password));
    if (!k || CERT_CheckKeyPair(c.get(), k.get(), nullptr) != 0) return -2;
    key = std::move(k);
    cert = std::move(c);
    return 0;
}

bool readPassword(const char *label, char out[kPasswordRoom]) {
    const char *fdText = getenv("KREL_PASSWORD_FD");
    if (fdText && fdText[0]) {
        char *end = nullptr;
        long fd = strtol(fdText, &end, 10);
        return *end == '\0' && fd >= 0 && fd < 1 << 20 && readLine((int)fd, out);
    }
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    char prompt[160];
    int pl = snprintf(prompt, sizeof prompt, "Password of the %s key: ", label ? label : "");
    if (pl > 0 && write(tty, prompt, (size_t)pl) < 0) {}
    struct termios saved, quiet;
    bool restore = tcgetattr(tty, &saved) == 0;
    if (restore) {
        quiet = saved;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    bool ok = readLine(tty, out);
    if (restore) tcsetattr(tty, TCSAFLUSH, &saved);
    if (write(tty, "\n", 1) < 0) {}
    close(tty);
    return ok;
}

}  // namespace krel

extern "C" {

int getKeyPair(const char *label, void **key, void **cert, const char *keyPath,
               const char *certPath, char *buffer) {
    if (!keyPath || !certPath || !buffer) return -1;
    krel::AsnPtr<PrivateKeyInfo> k;
    krel::AsnPtr<Certificate> c;
    buffer[krel::kPasswordRoom - 1] = '\0';
    int rc = krel::openKeyPair(keyPath, certPath, buffer, k, c);
    for (int i = 0; rc == -2 && i < krel::kTtyTries; ++i) {
        krel::wipe(buffer, krel::kPasswordRoom);
        if (!krel::readPassword(label, buffer)) break;
        rc = krel::openKeyPair(keyPath, certPath, buffer, k, c);
        // A descriptor gives one answer per key; only a person at the terminal tries again.
        if (getenv("KREL_PASSWORD_FD")) break;
    }
    if (rc != 0) return rc;
    if (key) *key = k.release();
    if (cert) *cert = c.release();
    return 0;
}

int checkCertChain(const char *caFile, const char *certFile) {
    if (!caFile || !certFile) return -1;
    std::string caReal, certReal;
    if (!krel::trustedFile(caFile, caReal, nullptr) ||
        !krel::trustedFile(certFile, certReal, nullptr))
        return -1;
    krel::AsnPtr<Certificate> ca(CERT_NewFromFile(caReal.c_str())),
        cert(CERT_NewFromFile(certReal.c_str()));
    if (!ca || !cert) return -1;
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    if (CERT_Verify(cert.get(), ca.get(), now, nullptr, nullptr) != 0 ||
        CERT_VerifyTime(ca.get(), &utc) != 0)
        return -1;
    // The issuer must be a CA: an end-entity key signing certificates proves nothing.
    int critical = 0;
    krel::AsnPtr<BasicConstraints> bc(
        ca->tbsCertificate->extensions
            ? (BasicConstraints *)_Extensions_GetByType(&critical, ca->tbsCertificate->extensions,
                                                        AD_BasicConstraints, Nid_basicConstraints)
            : nullptr);
    if (!bc || !bc->cA || ASNBool_Get(bc->cA) != 1) return -1;
    return 0;
}

int getSaKey(_stAdmin *admin, char *installDir, char *) {
    if (!admin || !installDir) return -1;
    std::string dir = std::string(installDir) + "/key/";
    struct Set {
        const char *name, *label;
        char *certFile, *keyFile, *password;
    } sets[] = {
        {"db", "DB", admin->dbCertFile, admin->dbKeyFile, admin->dbKeyPassword},
        {"site", "site", admin->siteCertFile, admin->siteKeyFile, admin->siteKeyPassword},
    };
    for (Set &s : sets) {
        snprintf(s.certFile, sizeof admin->dbCertFile, "krel_%s.cer", s.name);
        snprintf(s.keyFile, sizeof admin->dbKeyFile, "krel_%s.key", s.name);
        krel::wipe(s.password, krel::kPasswordRoom);
        if (krel::autoloadGet(s.name, s.password) != 0) krel::wipe(s.password, krel::kPasswordRoom);
        // A stored password is proven like a typed one; getKeyPair asks when it fails.
        if (getKeyPair(s.label, nullptr, nullptr, (dir + s.keyFile).c_str(),
                       (dir + s.certFile).c_str(), s.password) != 0) {
            for (Set &w : sets) krel::wipe(w.password, krel::kPasswordRoom);
            return -1;
        }
    }
    return 0;
}

}  // extern "C"
