// Key password rules and the administrator's default password; see k3_keys.h.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_trust.h"
#include "internal.h"
#include "krel/k3_keys.h"

extern "C" {

int checkPinRule(const char *pin) {
    if (!pin) return 1;
    size_t n = strlen(pin);
    for (size_t i = 2; i < n; ++i) {
        int a = (unsigned char)pin[i - 2], b = (unsigned char)pin[i - 1], c = (unsigned char)pin[i];
        if (b - a == c - b && (b - a == 0 || b - a == 1 || b - a == -1)) return 1;
    }
    return 0;
}

int checkPinSyntax(const char *pin) {
    // One code per rule, in this order, so a caller can say which one a password breaks.
    if (!pin) return -1;
    size_t n = strnlen(pin, 64);
    if (n < 9) return -1;
    if (n > 63) return -2;
    bool letter = false, digit = false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)pin[i];
        if (c < 0x21 || c > 0x7e) return -3;
        letter = letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        digit = digit || (c >= '0' && c <= '9');
    }
    return letter && digit ? 0 : -4;
}

int krelGetDefaultPin(char *out, unsigned size) {
    if (!out || size == 0) return -1;
    out[0] = '\0';
    std::string home = krel::installDir();
    if (home.empty()) return -1;
    krel::Trust t;
    int fd = krel::openReported(home + "/key/krel_default.pin", t);
    if (fd < 0) return -1;
    struct stat st;
    // A password others can read is no secret any more: refuse it rather than use it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0600) {
        close(fd);
        return -2;
    }
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    int rc = 0;
    if (n < 0) rc = -1;
    size_t len = n > 0 ? (size_t)n : 0;
    if (rc == 0 && len == sizeof buf) rc = -3;  // longer than any password
    if (rc == 0) {
        if (len > 0 && buf[len - 1] == '\n') --len;
        if (len > 0 && buf[len - 1] == '\r') --len;
        if (memchr(buf, '\0', len) || memchr(buf, '\n', len) || len + 1 > size) rc = -3;
    }
    if (rc == 0) {
        memcpy(out, buf, len);
        out[len] = '\0';
    }
    krel::wipe(buf, sizeof buf);
    return rc;
}

}  // extern "C"
