// Start-up, environment, debug trace and terminal echo; see k3_env.h.
#include "krel/k3_env.h"

#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "file_trust.h"
#include "internal.h"
#include "krel/k3_settings.h"

// Defined by the programs that have a configuration of their own; absent in the function
// library, so every reference is weak.
extern "C" {
extern unsigned char randKey[24] __attribute__((weak));
extern unsigned char randiv[16] __attribute__((weak));
}

namespace krel {

const char kVersion[] = "krel 1.0";

std::string installDir() {
    const char *v = getenv("KREL_INST_HOME");
    return v ? std::string(v) : std::string();
}

bool copyField(char *dst, size_t size, const char *src) {
    if (size == 0) return false;
    if (!src) src = "";
    size_t n = strnlen(src, size);
    bool fits = n < size;
    if (!fits) n = size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return fits;
}

void wipe(void *p, size_t n) {
    // The C library's clearing that the compiler may not drop, at memset speed (a byte loop made
    // every digest of a short value several times slower).
    if (p && n) explicit_bzero(p, n);
}

}  // namespace krel

namespace {
std::atomic<int> g_eventType{0};
std::mutex g_initLock;
bool g_tablesLoaded = false;

int fail(char *msg, const char *text) {
    if (msg) krel::copyField(msg, 512, text);
    return -1;
}

// A "reason: path" text in the 80 characters a database server shows of a start-up failure:
// the path after the last ": " gives way first, from its left, so the reason stays whole.
std::string shortMessage(const std::string &text) {
    const size_t kMax = 80;
    if (text.size() <= kMax) return text;
    size_t path = text.rfind(": ");
    if (path == std::string::npos || path + 2 + 4 > kMax) return text.substr(0, kMax);
    path += 2;
    size_t keep = kMax - path - 3;
    return text.substr(0, path) + "..." + text.substr(text.size() - keep);
}
}  // namespace

extern "C" {

const char *K3_getEnv(const char *name) { return name ? getenv(name) : nullptr; }

void setEventType(int kind) { g_eventType = kind; }

int K3_Initialize(char *msg) {
    std::string home = krel::installDir();
    if (home.empty()) return fail(msg, "KREL_INST_HOME is not set");
    struct stat st;
    if (stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(msg, "KREL_INST_HOME is not a directory");
    unsigned char kek[32];
    std::string why, brief;
    if (krel::loadKek(kek, &why, &brief) != 0) {
        // The database server shows 80 characters of a message: the reason and the file in
        // few words there, the whole text once on standard error (the server's error log).
        krel::reportRefusal("the key-encryption key of the install cannot be read: " + why);
        return fail(msg, shortMessage("key-encryption key: " + brief).c_str());
    }
    krel::wipe(kek, sizeof kek);
    if (msg) msg[0] = '\0';
    return 0;
}

int krelInitialize(int, char *version, char *msg) {
    if (version) krel::copyField(version, 64, krel::kVersion);
    std::lock_guard<std::mutex> hold(g_initLock);
    // A second start-up must not reload the tables: it would wipe in-memory sessions.
    if (g_tablesLoaded) return 0;
    int r = K3_Initialize(msg);
    if (r != 0) return r;
    r = K3_LoadAllInfo();
    if (r != 0) {
        if (msg) snprintf(msg, 512, "the setting files cannot be loaded (%d)", r);
        return r;
    }
    g_tablesLoaded = true;
    return 0;
}

int K3_GetDebugLevel(void) {
    const char *v = getenv("KREL_DEBUG_LEVEL");
    return v ? atoi(v) : 0;
}

void K3_WriteDebug2(int level, const char *format, ...) {
    if (!format || level > K3_GetDebugLevel()) return;
    std::string home = krel::installDir();
    if (home.empty()) return;
    char text[2048];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0) return;
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    char line[2200];
    int len = snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d [%d] %d %s\n",
                       tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min,
                       tmv.tm_sec, (int)getpid(), level, text);
    if (len <= 0) return;
    if ((size_t)len >= sizeof line) len = sizeof line - 1;
    std::string path = home + "/log/krel_debug.log";
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t w = write(fd, line, (size_t)len);  // one write: lines of processes never interleave
    (void)w;
    close(fd);
}

// Only tcgetattr/tcsetattr, both async-signal-safe: the console calls EchoOn from its
// signal handler.
static void setEcho(bool on) {
    struct termios t;
    if (tcgetattr(STDIN_FILENO, &t) != 0) return;  // not a terminal: nothing to do
    if (on)
        t.c_lflag |= ECHO;
    else
        t.c_lflag &= ~(tcflag_t)ECHO;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

void EchoOff(void) { setEcho(false); }
void EchoOn(void) { setEcho(true); }

// The key manager's exported key and IV, when the running program defines them.
KREL_API int krelKeyManagerSecret(const unsigned char **key, const unsigned char **iv) {
    if (&randKey == nullptr || &randiv == nullptr) return -1;
    if (key) *key = randKey;
    if (iv) *iv = randiv;
    return 0;
}

}  // extern "C"
