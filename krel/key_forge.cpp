// The key pair and certificate generator K3KeyForge; see k3_keys.h and FORMATS.md.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "file_trust.h"
#include "internal.h"
#include "key_directory.h"
#include "key_files.h"
#include "krel/k3_keys.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/pbe.h"
#include "oxu_ce-3.2/pkcs8.h"
#include "oxu_ce-3.2/x509_ext.h"
#include "oxu_ce-3.2/x509_exttypes.h"
#include "oxu_ce-3.2/x509_name.h"
#include "oxu_ce-3.2/x509_serial.h"
#include "staged_files.h"
#include "thread_rng.h"

namespace {

using krel::AsnPtr;
using Exception = K3KeyForge::Exception;

const int kRsaBits = 2048;
const BWT kIterations = 10000;
const size_t kSaltBytes = 16;
const int kUsageSign = 0x8000, kUsageKeyEncipher = 0x2000, kUsageCertSign = 0x0400,
          kUsageCrlSign = 0x0200;

[[noreturn]] void fail(const std::string &what) { throw Exception(what); }

struct Role {
    const char *set;  // autoload set, "" none
    const char *base;
    const char *what;
};
const Role kSite = {"site", "krel_site", "site"};
const Role kConsole = {"", "krel_console", "console"};
const Role kDb = {"db", "krel_db", "DB"};

std::string pathOf(const std::string &dir, const char *base, const char *ext) {
    return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + base + ext;
}

void checkPassword(const std::string &pw, const char *what) {
    if (pw.empty() || pw.size() >= krel::kPasswordRoom || strlen(pw.c_str()) != pw.size())
        fail(std::string("the ") + what + " key password must have 1 to 63 characters");
}

// The install's own DB or site key file that the file name in the directory dir is, or is to be,
// or null: a key elsewhere, a copy of one included, is none. The key manager loads these two by
// their names in the install's key directory, and the store of automatic load holds a password
// for each: only theirs.
const Role *installKey(const struct stat &dir, const std::string &name) {
    std::string home = krel::installDir();
    struct stat own;
    if (home.empty() || stat((home + "/key").c_str(), &own) != 0 || own.st_dev != dir.st_dev ||
        own.st_ino != dir.st_ino)
        return nullptr;
    for (const Role *r : {&kDb, &kSite})
        if (name == std::string(r->base) + ".key") return r;
    return nullptr;
}

// Said when automatic load was asked for a key whose password the store does not take, and when
// a store this run does not rewrite (keptIn) holds the key's old password.
void reportNotStored(bool silent, const std::string &keyFile, const std::string &keptIn = "") {
    if (!silent)
        printf(
            "No password was stored for automatic load: %s is not the install's DB or site key "
            "file%s.\n",
            keyFile.c_str(),
            keptIn.empty() ? "" : ("; " + keptIn + " still holds its old password").c_str());
}

// Automatic load rewrites the install's store beside its key-encryption key: the install's key
// directory, which the store is written through.
krel::DirFd checkAutoload() {
    krel::DirFd keyDir =
        krel::openKeyDirectory(krel::installDir() + "/key", "install's key directory");
    std::string problem = krel::autoloadProblem();
    if (!problem.empty()) fail("the key passwords cannot be stored for automatic load: " + problem);
    return keyDir;
}

// The site key pair that issues a new certificate, checked as it will be read.
void checkSiteKeyPair(const std::string &siteDir) {
    for (const char *ext : {".key", ".cer"}) {
        std::string real, why;
        bool ok = krel::trustedFile(pathOf(siteDir, kSite.base, ext), real, &why);
        if (ok && access(real.c_str(), R_OK) != 0) {
            why = real + ": " + strerror(errno);
            ok = false;
        }
        if (!ok)
            fail("the site key pair in " + siteDir + " cannot be read" +
                 (why.empty() ? "" : ": " + why));
    }
}

// Refused before any key is generated, so a refusal costs nothing and changes nothing.
void checkAbsent(const krel::DirFd &dir, const std::string &shown, const char *base) {
    struct stat st;
    if (fstatat(dir.get(), (std::string(base) + ".key").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        fail("the key file " + pathOf(shown, base, ".key") + " exists already");
}

void checkCountry(const std::string &country) {
    if (country.size() != 2 || !isalpha((unsigned char)country[0]) ||
        !isalpha((unsigned char)country[1]))
        fail("the country name must be two letters");
}

struct Period {
    struct tm from, to;
};

// The last year of a validity starting in the year of from.
long long lastYear(const struct tm &from, unsigned years) {
    if (years == 0) fail("the validity must be at least one year");
    long long last = (long long)from.tm_year + 1900 + years;
    if (last > 9999) fail("the validity ends after the year 9999");
    return last;
}

Period periodOf(unsigned years) {
    Period p;
    time_t now = time(nullptr);
    gmtime_r(&now, &p.from);
    p.to = p.from;
    long long last = lastYear(p.from, years);
    p.to.tm_year = (int)(last - 1900);
    bool leap = (last % 4 == 0 && last % 100 != 0) || last % 400 == 0;
    if (p.to.tm_mon == 1 && p.to.tm_mday == 29 && !leap) {
        p.to.tm_mon = 2;
        p.to.tm_mday = 1;
    }
    return p;
}

AsnPtr<Name> nameOf(const std::string &country, const std::string &organization,
                    const std::string &department, const std::string &commonName) {
    AsnPtr<Name> n(krel::newValue<Name>(AD_Name));
    bool ok = n && Name_Set(n.get(), "C", country.c_str()) == 0;
    // Each further RDN appended on its own: empty parts are left out, and Name_Set takes the
    // texts as they are (a comma in an organisation needs no escaping).
    const std::pair<const char *, const std::string *> parts[] = {
        {"<uO", &organization}, {"<uOU", &department}, {"<uCN", &commonName}};
    for (const auto &part : parts)
        if (ok && !part.second->empty())
            ok = Name_Set(n.get(), part.first, part.second->c_str()) == 0;
    if (!ok) fail("the certificate name cannot be built");
    return n;
}

struct KeyPair {
    AsnPtr<PrivateKeyInfo> key;
    AsnPtr<SubjectPublicKeyInfo> spki;
};

// Exact size of an RSA modulus in bits, 0 when the key does not decode.
int modulusBits(const SubjectPublicKeyInfo *spki) {
    const ASNBitStr *bits = spki->subjectPublicKey;
    if (!bits || bits->len < 2 || bits->data[0] != 0) return 0;
    ASNBuf *buf = ASNBuf_NewFromBuffer(bits->data + 1, bits->len - 1);
    AsnPtr<RSAPublicKey> key(
        buf ? (RSAPublicKey *)((ASNNewFunc)AD_RSAPublicKey[0].type)(AD_RSAPublicKey, buf, 0)
            : nullptr);
    ASNBuf_Delete(buf);
    if (!key || !key->modulus) return 0;
    const ASNInt *n = key->modulus;
    int i = 0;
    while (i < n->len && n->data[i] == 0) ++i;
    if (i == n->len) return 0;
    int b = 8 * (n->len - i);
    for (unsigned char top = n->data[i]; !(top & 0x80); top <<= 1) --b;
    return b;
}

KeyPair generate() {
    // The engine's generator may return a modulus one bit short (its primes' second-highest
    // bit is not forced); such a key is no 2048-bit key, so it is drawn again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        SubjectPublicKeyInfo *spki = nullptr;
        PrivateKeyInfo *pki = nullptr;
        if (CKM_GenKeyPair(&spki, &pki, nullptr, Nid_rsaEncryption, kRsaBits) != 0)
            fail("key generation failed");
        KeyPair kp;
        kp.key.reset(pki);
        kp.spki.reset(spki);
        if (modulusBits(kp.spki.get()) == kRsaBits) return kp;
    }
    fail("key generation failed");
}

void addExtension(Extensions *list, int nid, int critical, AsnPtr<ASN> value) {
    if (!value || Extensions_AddByNid(list, nid, critical, value.get()) != 0)
        fail("a certificate extension cannot be built");
}

AsnPtr<ASN> keyUsage(int mask) {
    AsnPtr<ASN> ku((ASN *)krel::newValue<ASNBitStr>(AD_BitString));
    if (!ku || KeyUsage_Set((ASNBitStr *)ku.get(), mask) != 0) return nullptr;
    return ku;
}

// issuer null: a self-signed CA certificate; otherwise an end-entity one issued by it.
AsnPtr<Certificate> certify(const Name *subject, const SubjectPublicKeyInfo *spki,
                            const Period &period, const PrivateKeyInfo *signer,
                            const Certificate *issuer) {
    AsnPtr<Extensions> ext(krel::newValue<Extensions>(AD_Extensions));
    if (!ext) fail("no memory");
    if (!issuer) {
        AsnPtr<ASN> bc((ASN *)krel::newValue<BasicConstraints>(AD_BasicConstraints));
        if (bc && BasicConstraints_Set((BasicConstraints *)bc.get(), 1, -1) != 0) bc.reset();
        addExtension(ext.get(), Nid_basicConstraints, 1, std::move(bc));
        addExtension(ext.get(), Nid_keyUsage, 1, keyUsage(kUsageCertSign | kUsageCrlSign));
    } else {
        addExtension(ext.get(), Nid_keyUsage, 1, keyUsage(kUsageSign | kUsageKeyEncipher));
        AsnPtr<ASNStr> issuerId(
            KeyIdentifier_Gen(issuer->tbsCertificate->subjectPublicKeyInfo->subjectPublicKey));
        AsnPtr<ASN> aki((ASN *)krel::newValue<AuthorityKeyIdentifier>(AD_AuthorityKeyIdentifier));
        if (!issuerId ||
            (aki && AuthorityKeyIdentifier_Set((AuthorityKeyIdentifier *)aki.get(), issuerId->data,
                                               issuerId->len, nullptr, nullptr, 0) != 0))
            aki.reset();
        addExtension(ext.get(), Nid_authorityKeyIdentifier, 0, std::move(aki));
    }
    addExtension(ext.get(), Nid_subjectKeyIdentifier, 0,
                 AsnPtr<ASN>((ASN *)KeyIdentifier_Gen(spki->subjectPublicKey)));

    AsnPtr<Certificate> cert(krel::newValue<Certificate>(AD_Certificate));
    const Name *issuerName = issuer ? issuer->tbsCertificate->subject : subject;
    if (!cert ||
        TBSCertificate_Set(cert->tbsCertificate, nullptr, issuerName, &period.from, &period.to,
                           subject, spki, ext.get()) != 0 ||
        CERT_Gen(cert.get(), cert->tbsCertificate, signer, nullptr, &sha256, issuer) != 0)
        fail("the certificate cannot be signed");
    return cert;
}

std::string encryptKey(const PrivateKeyInfo *key, const std::string &password) {
    unsigned char salt[kSaltBytes];
    if (krel::threadRandom(salt, sizeof salt) != 0) fail("the random generator failed");
    ASNBuf *buf = nullptr;
    if (PIEX_GenEPKInfoBufFromPKInfo(&buf, key, Nid_pbeWithSHAAnd3_KeyTripleDES_CBC,
                                     password.c_str(), salt, sizeof salt, kIterations) != 0 ||
        !buf)
        fail("the key cannot be encrypted");
    std::string der((const char *)buf->data, (size_t)buf->len);
    krel::wipe(buf->data, (size_t)buf->len);
    ASNBuf_Delete(buf);
    return der;
}

// A key pair made in memory.
struct Made {
    AsnPtr<PrivateKeyInfo> key;
    AsnPtr<Certificate> cert;
};

// Where the files of a request go: the key directory (shown as given) and, when the store takes
// a password, the install's key directory, which holds it. With automatic load the store takes
// the new DB key's password when that key is the install's own, and the site key's with it when
// that one is the install's too (made here, or in the site key directory that issues the DB
// key); notStored names the first key file it does not follow.
struct Places {
    std::string shown;
    krel::DirFd keys, store;
    bool storeDb = false, storeSite = false;
    std::string notStored;
};

void settleStored(Places &p, const std::string &siteKeyDirectory) {
    const std::string db = std::string(kDb.base) + ".key", site = std::string(kSite.base) + ".key";
    struct stat dir;
    p.storeDb = fstat(p.keys.get(), &dir) == 0 && installKey(dir, db);
    // The site key made beside the DB key, or the one in the directory that issues it.
    p.storeSite =
        p.storeDb && (siteKeyDirectory.empty() ||
                      (stat(siteKeyDirectory.c_str(), &dir) == 0 && installKey(dir, site)));
    if (!p.storeDb)
        p.notStored = pathOf(p.shown, kDb.base, ".key");
    else if (!p.storeSite)
        p.notStored = pathOf(siteKeyDirectory, kSite.base, ".key");
}

// The checks of checkRequest, keeping the directories they reached.
Places checkAll(const std::string &directory, std::initializer_list<const char *> keyNames,
                const std::string &country, unsigned validity, const std::string &siteKeyDirectory,
                bool automaticLoad) {
    Places p;
    p.shown = directory;
    p.keys = krel::openKeyDirectory(directory, "key directory");
    for (const char *base : keyNames) checkAbsent(p.keys, directory, base);
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    lastYear(utc, validity);
    checkCountry(country);
    if (!siteKeyDirectory.empty()) checkSiteKeyPair(siteKeyDirectory);
    if (automaticLoad) settleStored(p, siteKeyDirectory);
    if (p.storeDb) p.store = checkAutoload();
    return p;
}

// The key (never over an existing one) and its certificate, written under temporary names for
// the caller's commit.
void stageSet(krel::StagedFiles &files, const Places &p, const Role &r, const Made &m,
              const std::string &password) {
    std::string keyPath = pathOf(p.shown, r.base, ".key"),
                certPath = pathOf(p.shown, r.base, ".cer");
    ASNBuf *der = ASN_EncodeDER((ASN *)m.cert.get());
    if (!der) fail("the certificate cannot be encoded");
    std::string certDer((const char *)der->data, (size_t)der->len);
    ASNBuf_Delete(der);
    std::string keyDer = encryptKey(m.key.get(), password);
    bool ok =
        files.add(p.keys, std::string(r.base) + ".key", keyDer.data(), keyDer.size(), 0600, true);
    krel::wipe(&keyDer[0], keyDer.size());
    if (!ok)
        fail("the key file " + keyPath + " cannot be written: " + strerror(files.failedErrno()));
    if (!files.add(p.keys, std::string(r.base) + ".cer", certDer.data(), certDer.size(), 0644,
                   false))
        fail("the certificate file " + certPath +
             " cannot be written: " + strerror(files.failedErrno()));
}

void stageAutoload(krel::StagedFiles &files, const krel::DirFd &store,
                   std::initializer_list<krel::AutoloadEntry> entries) {
    if (krel::autoloadStage(files, store, entries) == 0) return;
    std::string problem = krel::autoloadProblem();
    fail("the key passwords cannot be stored for automatic load" +
         (problem.empty() ? "" : ": " + problem));
}

// A file the run read (or found missing) was changed by another run before the run's own went in
// place: put there, it would undo what that run said it did.
[[noreturn]] void failChangedMeanwhile(const std::string &what) {
    fail(what + " was changed by another run meanwhile: run this again");
}

std::string storeText(const std::string &path) { return "the password store file " + path; }

// Puts every staged file in place, or none of them.
void commit(krel::StagedFiles &files) {
    if (files.commit()) return;
    const std::string &path = files.failedPath();
    int e = files.failedErrno();
    // Of a new key set only the store is made from what was read.
    if (files.replacedMeanwhile()) failChangedMeanwhile(storeText(path));
    if (e == EEXIST) fail("the key file " + path + " exists already; nothing was written");
    fail("the file " + path + " cannot be written: " + strerror(e) + "; nothing was written");
}

void reportWritten(bool silent, const std::string &dir, const Role &r) {
    if (!silent)
        printf("The %s key pair was written to %s and %s.\n", r.what,
               pathOf(dir, r.base, ".key").c_str(), pathOf(dir, r.base, ".cer").c_str());
}

Made openSite(const std::string &siteDir, const std::string &password) {
    Made s;
    std::string why;
    int rc =
        krel::openKeyPair(pathOf(siteDir, kSite.base, ".key"), pathOf(siteDir, kSite.base, ".cer"),
                          password.c_str(), s.key, s.cert, &why);
    if (rc == -1)
        fail("the site key pair in " + siteDir + " cannot be read" + (why.empty() ? "" : ": ") +
             why);
    if (rc != 0) fail("the site key password is not correct");
    return s;
}

// A new key pair with its certificate: the site CA's, self-signed, when site is null, else one
// the site issues.
Made makePair(const Period &period, const Name *name, const Made *site) {
    KeyPair kp = generate();
    Made m;
    m.cert = certify(name, kp.spki.get(), period, site ? site->key.get() : kp.key.get(),
                     site ? site->cert.get() : nullptr);
    m.key = std::move(kp.key);
    return m;
}

// A key file whose password changes, read through its directory's descriptor and held open to
// the end: the new file replaces only this one (StagedFiles::add).
struct KeyFile {
    krel::DirFd dir;
    std::string name, der;
    struct stat st;
    int fd = -1;
    KeyFile() = default;
    KeyFile(const KeyFile &) = delete;
    KeyFile &operator=(const KeyFile &) = delete;
    ~KeyFile() {
        if (!der.empty()) krel::wipe(&der[0], der.size());
        if (fd >= 0) close(fd);
    }
};

// The key set whose stored password must follow a new password of the key file k, or null: the
// install's own DB or site key (the name the new file takes) with automatic load asked for, or a
// store that holds its password (or cannot be read, which must then be refused).
const Role *followingSet(const KeyFile &k, bool automaticLoad) {
    struct stat dir;
    const Role *r = fstat(k.dir.get(), &dir) == 0 ? installKey(dir, k.name) : nullptr;
    return r && (automaticLoad || krel::autoloadHolds(r->set) != 0) ? r : nullptr;
}

// The store beside a DB or site key file when it holds that key's password although this run does
// not rewrite it (the key of another install, or of this one while KREL_INST_HOME names another
// or none): that install's automatic load fails until its store gets the new password. "" else.
std::string storeLeftBehind(const KeyFile &k) {
    for (const Role *r : {&kDb, &kSite}) {
        if (k.name != std::string(r->base) + ".key") continue;
        std::string store = k.dir.child("krel_autoload");
        return krel::autoloadHoldsAt(store, r->set) == 1 ? store : "";
    }
    return "";
}

// No key file comes near this; anything larger is refused unread.
const size_t kKeyFileBound = 1u << 20;

void openKeyFile(const std::string &path, KeyFile &k, bool withContent) {
    if (path.empty()) fail("the key file does not exist");
    k.dir = krel::openKeyFileDirectory(path);
    k.name = path.substr(path.find_last_of('/') + 1);
    const int fd = k.fd =
        openat(k.dir.get(), k.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) fail("the key file " + path + " does not exist");
    if (fd < 0 && errno == ELOOP) fail("the key file " + path + " is a symbolic link");
    if (fd < 0) fail("the key file " + path + " cannot be read: " + strerror(errno));
    bool ok = fstat(fd, &k.st) == 0 && S_ISREG(k.st.st_mode);
    char buf[4096];
    ssize_t n = 0;
    while (ok && withContent && k.der.size() <= kKeyFileBound &&
           (n = read(fd, buf, sizeof buf)) > 0)
        k.der.append(buf, (size_t)n);
    krel::wipe(buf, sizeof buf);
    if (!ok) fail("the key file " + path + " is not a regular file");
    if (n < 0 || k.der.size() > kKeyFileBound) fail("the key file " + path + " cannot be read");
}

// The key to re-encrypt. A stated iteration count the reader refuses is the file's fault, not the
// password's: it is named as such.
AsnPtr<PrivateKeyInfo> openForChange(const std::string &keyFile, const KeyFile &k,
                                     const std::string &oldPassword) {
    if (oldPassword.empty()) fail("the old password is not correct");
    ASNBuf *der = ASNBuf_NewFromBuffer((const BYTE *)k.der.data(), (int32_t)k.der.size());
    if (!der) fail("the key file " + keyFile + " cannot be read");
    PrivateKeyInfo *pki = nullptr;
    int rc = PIEX_GetPKInfoFromEPKInfoBuf(&pki, der, oldPassword.c_str());
    krel::wipe(der->data, (size_t)der->len);
    ASNBuf_Delete(der);
    AsnPtr<PrivateKeyInfo> key(rc == 0 ? pki : nullptr);
    if (rc == PBE_ERR_ITERATIONS)
        fail("the key file " + keyFile + " states an iteration count that is refused (0, " +
             "negative or above " + std::to_string(PBE_MAX_ITERATIONS) + ")");
    if (!key) fail("the old password is not correct");
    return key;
}

}  // namespace

K3KeyForge::K3KeyForge(bool silentMode)
    : silent(silentMode), defaultValidity(10), defaultCountryName("US") {
    std::string home = krel::installDir();
    if (!home.empty()) defaultKeyDirectory = home + "/key";
}

void K3KeyForge::checkRequest(const std::string &directory,
                              std::initializer_list<const char *> keyNames,
                              const std::string &country, unsigned validity,
                              const std::string &siteKeyDirectory, bool automaticLoad) {
    checkAll(directory, keyNames, country, validity, siteKeyDirectory, automaticLoad);
}

void K3KeyForge::checkPinChange(const std::string &keyFile, bool automaticLoad) {
    KeyFile k;
    openKeyFile(keyFile, k, false);
    if (followingSet(k, automaticLoad)) checkAutoload();
}

void K3KeyForge::createSiteCnKs(const std::string &password, const std::string &directory,
                                const std::string &country, const std::string &organization,
                                const std::string &department, unsigned validity) {
    checkPassword(password, "site");
    Places places = checkAll(directory, {kSite.base}, country, validity, "", false);
    AsnPtr<Name> name = nameOf(country, organization, department, "krel site CA");
    Made site = makePair(periodOf(validity), name.get(), nullptr);
    krel::StagedFiles files;
    stageSet(files, places, kSite, site, password);
    commit(files);
    reportWritten(silent, directory, kSite);
}

void K3KeyForge::createConsoleCnKs(const std::string &password, const std::string &siteKeyDirectory,
                                   const std::string &siteKeyPassword, const std::string &directory,
                                   const std::string &country, const std::string &organization,
                                   unsigned validity) {
    checkPassword(password, "console");
    Places places =
        checkAll(directory, {kConsole.base}, country, validity, siteKeyDirectory, false);
    AsnPtr<Name> name = nameOf(country, organization, defaultDepartmentName, "krel console");
    Made site = openSite(siteKeyDirectory, siteKeyPassword);
    Made console = makePair(periodOf(validity), name.get(), &site);
    krel::StagedFiles files;
    stageSet(files, places, kConsole, console, password);
    commit(files);
    reportWritten(silent, directory, kConsole);
}

void K3KeyForge::createDBCnKs(const std::string &password, const std::string &dbSid,
                              const std::string &siteKeyDirectory,
                              const std::string &siteKeyPassword, bool automaticLoad,
                              const std::string &directory, const std::string &country,
                              const std::string &organization, const std::string &department,
                              unsigned validity) {
    checkPassword(password, "DB");
    if (dbSid.empty()) fail("the database name is missing");
    Places places =
        checkAll(directory, {kDb.base}, country, validity, siteKeyDirectory, automaticLoad);
    AsnPtr<Name> name = nameOf(country, organization, department, dbSid);
    Made site = openSite(siteKeyDirectory, siteKeyPassword);
    Made db = makePair(periodOf(validity), name.get(), &site);
    krel::StagedFiles files;
    stageSet(files, places, kDb, db, password);
    if (places.storeSite)
        stageAutoload(files, places.store,
                      {{kDb.set, password.c_str()}, {kSite.set, siteKeyPassword.c_str()}});
    else if (places.storeDb)
        stageAutoload(files, places.store, {{kDb.set, password.c_str()}});
    commit(files);
    reportWritten(silent, directory, kDb);
    if (automaticLoad && !places.notStored.empty()) reportNotStored(silent, places.notStored);
}

void K3KeyForge::createCnKs(const std::string &dbPassword, const std::string &consolePassword,
                            const std::string &sitePassword, const std::string &dbSid,
                            bool automaticLoad, const std::string &directory,
                            const std::string &country, const std::string &organization,
                            const std::string &department, unsigned validity) {
    checkPassword(dbPassword, "DB");
    checkPassword(consolePassword, "console");
    checkPassword(sitePassword, "site");
    if (dbSid.empty()) fail("the database name is missing");
    Places places = checkAll(directory, {kSite.base, kConsole.base, kDb.base}, country, validity,
                             "", automaticLoad);
    // All three pairs are made in memory and written together: a failure leaves none of them.
    Period period = periodOf(validity);
    AsnPtr<Name> siteName = nameOf(country, organization, department, "krel site CA");
    AsnPtr<Name> consoleName = nameOf(country, organization, defaultDepartmentName, "krel console");
    AsnPtr<Name> dbName = nameOf(country, organization, department, dbSid);
    Made site = makePair(period, siteName.get(), nullptr);
    Made console = makePair(period, consoleName.get(), &site);
    Made db = makePair(period, dbName.get(), &site);
    krel::StagedFiles files;
    stageSet(files, places, kSite, site, sitePassword);
    stageSet(files, places, kConsole, console, consolePassword);
    stageSet(files, places, kDb, db, dbPassword);
    if (places.storeDb)
        stageAutoload(files, places.store,
                      {{kDb.set, dbPassword.c_str()}, {kSite.set, sitePassword.c_str()}});
    commit(files);
    for (const Role *r : {&kSite, &kConsole, &kDb}) reportWritten(silent, directory, *r);
    if (automaticLoad && !places.notStored.empty()) reportNotStored(silent, places.notStored);
}

void K3KeyForge::changePin(const std::string &newPassword, const std::string &keyFile,
                           const std::string &oldPassword, bool automaticLoad) {
    checkPassword(newPassword, "new");
    KeyFile k;
    openKeyFile(keyFile, k, true);
    AsnPtr<PrivateKeyInfo> key = openForChange(keyFile, k, oldPassword);
    const Role *r = followingSet(k, automaticLoad);
    krel::DirFd store;
    if (r) store = checkAutoload();
    std::string der = encryptKey(key.get(), newPassword);
    // The new file takes the old one's owner and mode, so whoever read the key still can.
    krel::StagedFiles files;
    bool ok =
        files.add(k.dir, k.name, der.data(), der.size(), k.st.st_mode & 0777, false, &k.st, k.fd);
    krel::wipe(&der[0], der.size());
    if (!ok)
        fail("the key file " + keyFile + " cannot be rewritten: " + strerror(files.failedErrno()) +
             (files.failedErrno() == EPERM
                  ? " (it belongs to " + krel::accountText(k.st.st_uid) + ": run this as that user)"
                  : "") +
             "; nothing was changed");
    // The stored password must follow the key, or automatic load would fail at the next start:
    // the key and the store change together or not at all.
    if (r) stageAutoload(files, store, {{r->set, newPassword.c_str()}});
    if (!files.commit()) {
        if (files.replacedMeanwhile())
            failChangedMeanwhile(r && files.failedPath() == store.child("krel_autoload")
                                     ? storeText(files.failedPath())
                                     : "the key file " + keyFile);
        fail("the key file " + keyFile + " cannot be rewritten: " + files.failedPath() + ": " +
             strerror(files.failedErrno()) + "; nothing was changed");
    }
    if (silent) return;
    printf("The password of %s was changed.\n", keyFile.c_str());
    if (r) {
        printf("The password stored for automatic load in %s/krel_autoload was changed with it.\n",
               store.path().c_str());
        return;
    }
    std::string kept = storeLeftBehind(k);
    if (automaticLoad || !kept.empty()) reportNotStored(silent, keyFile, kept);
}
