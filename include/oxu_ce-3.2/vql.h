/*
 * VQL: a small key-establishment protocol between a client and a server holding an RSA key
 * pair, as a message codec and state machine over caller buffers (no sockets, no framing).
 *
 * Full handshake: the client sends a fresh 16-octet client key under the server certificate's
 * public key (RSAES-OAEP, SHA-1); the server answers with a fresh 16-octet data key under the
 * client key (AES-128-CBC) and a ticket: the data key and the client's identity sealed under a
 * key only the server derives (SHA-1 of its PrivateKeyInfo DER), with an expiry time.
 * Resumption: the client sends the ticket alone; the server answers with a fresh ticket.
 * Application data: SEED or AES-128 in CBC mode under the agreed key.
 *
 * Kept as deployed peers expect it, and the caller's to know:
 *  - data calls use a zero IV every call and carry no MAC: equal plaintexts give equal
 *    ciphertexts and nothing detects tampering;
 *  - the client is not authenticated: its identity is carried exactly as it sent it;
 *  - the ticket expiry is a signed 32-bit count of seconds and runs out in January 2038.
 *
 * Wire format: every variable field is an element 0x00, length (L < 128: L; 0x81 L; 0x82 Lhi
 * Llo; readers also take 0x83 and 0x84, and 0x80 as 0), content. Messages start with a type
 * octet (0x01 request, 0x06 confirm with ticket, 0x04 ticket, 0x03 error) and a cipher selector
 * (1 SEED, 2 AES-128). Error: 0x03, selector, 0x00, code (signed 32-bit), text.
 *
 * A confirm that does not resolve leaves the client in state 0 without data key or ticket, so a
 * new request follows; data calls refuse a key of length 0. Results are 0 or the codes below
 * (-1: malformed or oversized element, failed deciphering, echo mismatch, failed random draw,
 * missing server key).
 */
#ifndef OXU_CE_VQL_H
#define OXU_CE_VQL_H

#include "asn1.h"
#include "pk_key.h"
#include "x509_cert.h"

OXU_BEGIN_DECLS

#define VQL_ERR_ARGUMENT (-999)       /* null argument, capacity <= 9, bad state for the call */
#define VQL_ERR_HEADER (-998)         /* short message, malformed error message, bad magic */
#define VQL_ERR_TICKET_EXPIRED (-997) /* ticket expiry before the current second */
#define VQL_ERR_BUFFER (-995)         /* output does not fit */
#define VQL_ERR_ENCRYPT (-994)
#define VQL_ERR_DECRYPT (-993) /* bad padding included */

typedef enum VqlState {
    VQL_STATE_READY = 0,     /* new; server after confirm; any side after an error message */
    VQL_STATE_REQUESTED = 1, /* client wrote a request */
    VQL_STATE_ACCEPTED = 2,  /* server read a request and owes the confirm */
    VQL_STATE_TICKET = 3,    /* client holds data key and ticket; server accepted a ticket */
    VQL_STATE_FAILED = 4     /* a request or ticket was refused: the next write is an error */
} VqlState;

#define VQL_CIPHER_SEED 1
#define VQL_CIPHER_AES128 2

typedef struct VqlContext {
    int32_t state;
    int32_t cipher;
    BYTE dataKey[32];
    int32_t dataKeyLen;
    BYTE clientKey[32];
    int32_t clientKeyLen;
    Certificate *cert; /* client: the server's; server: its own */
    char identity[512];
    BYTE ticket[512]; /* client: the ticket last received, opaque */
    int32_t ticketLen;
    int32_t errorCode;
    char errorText[256];
    PrivateKeyInfo *serverKey; /* set exactly in a server context */
    BYTE ticketKey[32];
    int32_t ticketKeyLen;
    int32_t validPeriod;
} VqlContext;

/* A client sets identity (at most 511 characters) itself before its request. */
OXU_API VqlContext *VQL_Client_New(const Certificate *serverCert, int cipher);
OXU_API VqlContext *VQL_Server_New(const PrivateKeyInfo *privateKey, const Certificate *cert);
/* Wipes the keys and releases everything; null ignored. */
OXU_API void VQL_Del(VqlContext *ctx);
/* Ticket lifetime in seconds (7200 by default); a negative one makes expired tickets. */
OXU_API int VQL_SetValidPeriod(VqlContext *ctx, int32_t seconds);

/* The next handshake message as the state requires, in buf of cap octets. */
OXU_API int VQL_HEADER_Write(BYTE *buf, int32_t *len, int32_t cap, VqlContext *ctx);
/* One received message of len octets, header included. */
OXU_API int VQL_HEADER_Read(VqlContext *ctx, const BYTE *buf, int32_t len);
OXU_API int VQL_GetErrorCode(int32_t *code, const VqlContext *ctx);
/* errorText with its terminator; -995 when it needs more than cap octets. */
OXU_API int VQL_GetErrorMsg(char *dst, int32_t cap, const VqlContext *ctx);

/* A ticket element (server: freshly sealed; client: the kept ticket) as Base64 text; at most 64
 * octets before encoding (a server ticket with an identity of up to 21 characters). */
OXU_API int VQL_TICKET_CreateNewBase64(char *out, int32_t outCap, VqlContext *ctx);
/* Resolves a Base64 ticket element as a received ticket is (a server opens and checks it) and
 * copies the first 16 octets of the data key into key. */
OXU_API int VQL_TICKET_DecodeBase64(BYTE *key, const char *text, VqlContext *ctx);

/* One buffer each, CBC with a zero IV and padding; encryption needs inLen + 16 octets of out;
 * out may equal in. Encryption uses the client key in state 1 and the data key in states 0, 2
 * and 3; decryption the client key in states 1 and 2 and the data key in states 0 and 3. */
OXU_API int VQL_DATA_Encrypt(BYTE *out, int32_t *outLen, const BYTE *in, int32_t inLen,
                             VqlContext *ctx);
OXU_API int VQL_DATA_Decrypt(BYTE *out, int32_t *outLen, const BYTE *in, int32_t inLen,
                             VqlContext *ctx);

/* Master frame header: "!%", then two 16-bit values (6 octets). */
OXU_API int VQL_MASTER_Write(BYTE *buf, uint16_t first, uint16_t second);
OXU_API int VQL_MASTER_Read(uint16_t *first, uint16_t *second, const BYTE *buf);
/* Data frame header: a flag in bit 7 of octet 0, a 31-bit length (4 octets). */
OXU_API int VQL_DATAHEAD_Write(BYTE *buf, int flag, uint32_t length);
OXU_API int VQL_DATAHEAD_Read(int *flag, uint32_t *length, const BYTE *buf);

OXU_END_DECLS

#endif
