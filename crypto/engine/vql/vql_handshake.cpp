// VQL handshake messages: what the state writes next, and what a received message does.
#include <string.h>

#include "vql_internal.h"

namespace {

constexpr BYTE kRequest = 0x01, kTicket = 0x04, kError = 0x03, kConfirmTicket = 0x06;

BYTE selector(int32_t cipher) {
    return cipher == VQL_CIPHER_SEED || cipher == VQL_CIPHER_AES128 ? (BYTE)cipher
                                                                    : (BYTE)VQL_CIPHER_SEED;
}

int write_error(vql::Writer &w, const VqlContext *ctx) {
    if (!w.fits(5)) return VQL_ERR_BUFFER;
    uint32_t c = (uint32_t)ctx->errorCode;
    BYTE body[5] = {0x00, (BYTE)(c >> 24), (BYTE)(c >> 16), (BYTE)(c >> 8), (BYTE)c};
    w.put(body, 5);
    size_t n = strnlen(ctx->errorText, sizeof ctx->errorText - 1);
    if (n == 0) return 0;
    if (n >= (size_t)(w.cap - 7)) return VQL_ERR_BUFFER;
    w.put((const BYTE *)ctx->errorText, n);
    return 0;
}

int read_error(VqlContext *ctx, const BYTE *buf, int32_t len) {
    if (len < 7 || buf[2] != 0x00 || len - 7 > 255) return VQL_ERR_HEADER;
    ctx->errorCode =
        (int32_t)((uint32_t)buf[3] << 24 | (uint32_t)buf[4] << 16 | (uint32_t)buf[5] << 8 | buf[6]);
    if (len > 7) {
        memcpy(ctx->errorText, buf + 7, (size_t)(len - 7));
        ctx->errorText[len - 7] = '\0';
    }
    return 0;
}

// A confirm that does not resolve leaves nothing usable: the client asks again from state 0.
void forget_session(VqlContext *ctx) {
    proto::wipe(ctx->dataKey, sizeof ctx->dataKey);
    ctx->dataKeyLen = 0;
    proto::wipe(ctx->ticket, sizeof ctx->ticket);
    ctx->ticketLen = 0;
    ctx->state = VQL_STATE_READY;
}

void refuse(VqlContext *ctx, int code) {
    ctx->state = VQL_STATE_FAILED;
    ctx->errorCode = code;
}

}  // namespace

extern "C" {

OXU_API int VQL_HEADER_Write(BYTE *buf, int32_t *len, int32_t cap, VqlContext *ctx) {
    if (ctx == nullptr || buf == nullptr || len == nullptr || cap <= 9) return VQL_ERR_ARGUMENT;
    buf[1] = selector(ctx->cipher);
    *len = 2;
    vql::Writer w{buf, cap, len};
    int rc;
    switch (ctx->state) {
    case VQL_STATE_TICKET: buf[0] = kTicket; return vql::write_ticket(w, ctx);
    case VQL_STATE_FAILED: buf[0] = kError; return write_error(w, ctx);
    case VQL_STATE_ACCEPTED:
        if (ctx->serverKey == nullptr) return -1;
        ctx->state = VQL_STATE_READY;
        buf[0] = kConfirmTicket;
        rc = vql::write_confirm(w, ctx);
        return rc != 0 ? rc : vql::write_ticket(w, ctx);
    default:
        if (ctx->serverKey != nullptr) return VQL_ERR_ARGUMENT;
        buf[0] = kRequest;
        rc = vql::write_request(w, ctx);
        ctx->state = rc == 0 ? VQL_STATE_REQUESTED : VQL_STATE_READY;
        return rc;
    }
}

OXU_API int VQL_HEADER_Read(VqlContext *ctx, const BYTE *buf, int32_t len) {
    if (ctx == nullptr || buf == nullptr) return VQL_ERR_ARGUMENT;
    if (len < 2) return VQL_ERR_HEADER;
    ctx->cipher = selector(buf[1]);
    vql::Reader r(buf, (size_t)len);
    r.pos = 2;
    int rc;
    switch (buf[0] & 3) {
    case 2:
        rc = vql::read_confirm(r, ctx);
        if (rc != 0) {
            forget_session(ctx);
            return rc;
        }
        ctx->state = VQL_STATE_READY;
        break;
    case 3:
        rc = read_error(ctx, buf, len);
        ctx->state = VQL_STATE_READY;
        if (rc != 0) return rc;
        r.pos = (size_t)len;
        break;
    case 1:
        rc = vql::read_request(r, ctx);
        if (rc != 0) {
            refuse(ctx, rc);
            return rc;
        }
        ctx->state = VQL_STATE_ACCEPTED;
        break;
    default: break;
    }
    if (buf[0] & 0x04) {
        rc = vql::read_ticket(r, ctx);
        if (rc != 0) {
            refuse(ctx, rc);
            return rc;
        }
        if (ctx->state == VQL_STATE_READY) ctx->state = VQL_STATE_TICKET;
    }
    return 0;
}

}  // extern "C"
