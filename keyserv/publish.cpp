// The key-pair segment: the DB key pair, each half enciphered for the agents of this host,
// published once before the daemon serves.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "der.h"
#include "keyserv.h"
#include "krel/k3_env.h"
#include "krel/k3_keys.h"
#include "oxu_ce-3.2/pkcs8.h"
#include "oxu_ce-3.2/x509_cert.h"

namespace {

const size_t kPriKeyRoom = 2048;  // the segment's fields
const size_t kCertRoom = 2052;

struct Blobs {
    unsigned char cert[kCertRoom], key[kPriKeyRoom];
    unsigned certLen = sizeof cert, keyLen = sizeof key;
    ~Blobs() { explicit_bzero(key, sizeof key); }
};

// Reads, encodes and enciphers the DB pair of the install; false (with its trace) on a failure.
bool makeBlobs(_stAdmin *admin, const char *home, Blobs *b) {
    char certPath[1024], keyPath[1024];
    snprintf(certPath, sizeof certPath, "%s/key/krel_db.cer", home);
    snprintf(keyPath, sizeof keyPath, "%s/key/krel_db.key", home);
    keyserv::Owned<Certificate> cert(CERT_NewFromFile(certPath));
    if (!cert) return false;
    fprintf(stderr, "cert file [%s]\n", certPath);
    keyserv::Owned<PrivateKeyInfo> key(PIEX_GetPKInfoFromFile(keyPath, admin->dbKeyPassword));
    if (!key) return false;
    fprintf(stderr, "pri  file [%s]\n", keyPath);
    keyserv::Der certDer = keyserv::encode(cert.get());
    if (!certDer) {
        fprintf(stderr, "DER FAIL [%s]\n", certPath);
        return false;
    }
    keyserv::Der keyDer = keyserv::encode(key.get());
    if (!keyDer) {
        fprintf(stderr, "DER FAIL [%s]\n", keyPath);
        return false;
    }
    key.reset();
    // Each blob may fill its field of the segment; a larger one fails the start.
    if (EncryptSharedData(b->cert, &b->certLen, certDer->data, certDer->len) != 0) {
        fprintf(stderr, "Encrypt FAIL [%s]\n", certPath);
        return false;
    }
    fprintf(stderr, "encrypt cert data\n");
    if (EncryptSharedData(b->key, &b->keyLen, keyDer->data, keyDer->len) != 0) {
        printf("Encrypt FAIL [%s]\n", keyPath);
        return false;
    }
    fprintf(stderr, "encrypt pri data\n");
    return true;
}

}  // namespace

int K3_WriteKeypairtoSM(_stAdmin *admin) {
    const char *home = K3_getEnv("KREL_INST_HOME");
    if (!admin || !home) return -1;
    Blobs blobs;
    if (!makeBlobs(admin, home, &blobs)) return -1;
    long addr = GetAddressShared();
    fprintf(stderr, "lnAddress [%ld]\n", addr);
    // 0 would be IPC_PRIVATE: a segment nobody finds.
    if (key_t(addr) == IPC_PRIVATE) return -1;
    errno = 0;
    // Readable by the agents' group only.
    int id = shmget(key_t(addr), keyserv::kSegmentBytes, IPC_CREAT | IPC_EXCL | 0640);
    if (id < 0 || errno != 0) {
        fprintf(stderr, "shmget already used [%d]\n", id);
        return -1;
    }
    fprintf(stderr, "shmget [%d]\n", id);
    void *mem = shmat(id, nullptr, 0);
    if (mem == (void *)-1) {
        // An empty segment would tell the console that the key manager runs.
        shmctl(id, IPC_RMID, nullptr);
        return -1;
    }
    KeyPairSegment *seg = static_cast<KeyPairSegment *>(mem);
    memcpy(seg->priKey, blobs.key, blobs.keyLen);
    memcpy(seg->cert, blobs.cert, blobs.certLen);
    seg->priKeyLen = blobs.keyLen;
    seg->certLen = blobs.certLen;
    shmdt(mem);
    return 0;
}
