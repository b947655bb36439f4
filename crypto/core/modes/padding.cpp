// Padding of ECB and CBC: PKCS #7 (RFC 5652, 6.3) unless the descriptor brings its own.
#include <string.h>

#include "mode_internal.h"

namespace oxu {

BWT AddPadding(BYTE *out, const BYTE *in, BWT len, BWT blockSize) {
    if (out != in) memmove(out, in, len);
    BWT n = blockSize - len % blockSize;  // 1..B: whole blocks gain a full block
    memset(out + len, (int)n, n);
    return len + n;
}

int pad_message(const ModeCipher &c, BYTE *buf, BWT len, BWT *outLen) {
    if ((uint64_t)len + c.B > 0xffffffffu) return -1;
    *outLen = c.d->AddPadding != nullptr ? c.d->AddPadding(buf, buf, len)
                                         : AddPadding(buf, buf, len, c.B);
    return 0;
}

int unpad_message(const ModeCipher &c, BYTE *buf, BWT len, BWT *outLen) {
    if (len == 0) {
        *outLen = 0;
        return -1001;
    }
    BWT last = buf[len - 1];
    if (c.d->RemovePadding == nullptr) {
        // Every writer here pads n-of-n (AddPadding), so every padding byte is compared. The
        // last B bytes are all read and the verdict gathered without a branch on their values,
        // so the time taken does not tell how much of a forged padding was right.
        BT32 bad = ct_zero_mask(last) | ~ct_lt_mask(last, c.B + 1);
        const BWT span = len < c.B ? len : c.B;
        for (BWT i = 1; i <= span; ++i)
            bad |= ct_lt_mask(i - 1, last) & ~ct_zero_mask(buf[len - i] ^ last);
        bad |= ct_lt_mask(len, last);
        *outLen = len - (last & ~bad);
        return bad != 0 ? -1001 : 0;
    }
    // A descriptor with its own padding may end a message that filled whole blocks in a byte 0
    // (its slot removes a block for it), so only a byte above the block size is refused here:
    // the slot would report more bytes than it was given.
    if (last > c.B) {
        *outLen = len;
        return -1001;
    }
    BWT n = c.d->RemovePadding(buf, buf, len);
    if (n > len) {
        *outLen = len;
        return -1001;
    }
    *outLen = n;
    return 0;
}

}  // namespace oxu
