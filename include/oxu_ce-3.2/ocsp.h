/*
 * Online Certificate Status Protocol (RFC 2560) on both sides: a client builds a request
 * (optionally signed, with a nonce) and checks the signed response; a responder reads requests,
 * checks their signatures and builds, signs and wraps responses. Transport is the caller's:
 * ASN_EncodeDER for the outgoing value, the descriptor's New function for the incoming one.
 *
 * CertID and responder key hashes are SHA-1 (issuerNameHash over the DER of the issuer's Name,
 * issuerKeyHash over the subjectPublicKey octets after the unused-bits octet); both signing
 * operations sign with SHA-1. The nonce extension (not critical) holds the nonce octets
 * directly in extnValue; a request nonce is 20 random octets.
 *
 * Accepting a response takes every one of these steps (see the README):
 *   OCSP_GetResponseStatus == 0, OCSP_GetBasicOCSPResponse, OCSP_VerifyBasicResponse (signature
 *   and nonce only), OCSP_CheckResponderID, OCSP_CheckCertOCSPSigning (or the responder is the
 *   issuer), validation of the responder certificate, OCSP_GetSingleResponseP,
 *   OCSP_CheckCertStatus and the caller's thisUpdate/nextUpdate freshness check.
 *
 * Results: 0 or -1, NULL on failure; OCSP_ValidateRequestSignature gives 1 for an unsigned
 * request. Operations ending in P return or take over a value without copying.
 */
#ifndef OXU_CE_OCSP_H
#define OXU_CE_OCSP_H

#include <time.h>

#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/asn1_time.h"
#include "oxu_ce-3.2/pk_key.h"
#include "oxu_ce-3.2/x509_cert.h"
#include "oxu_ce-3.2/x509_exttypes.h"
#include "oxu_ce-3.2/x509_genname.h"

OXU_BEGIN_DECLS

#define OCSP_NONCE_LEN 20

/* SEQUENCE { hashAlgorithm, issuerNameHash, issuerKeyHash OCTET STRING, serialNumber } */
OXU_API extern const ASNDescriptor AD_CertID[];
typedef struct CertID {
    ASNSeq seq;
    AlgorithmIdentifier *hashAlgorithm;
    ASNStr *issuerNameHash;
    ASNStr *issuerKeyHash;
    ASNInt *serialNumber;
} CertID;

/* SEQUENCE { reqCert CertID, singleRequestExtensions [0] EXPLICIT Extensions OPTIONAL } */
OXU_API extern const ASNDescriptor AD_Request[];
typedef struct Request {
    ASNSeq seq;
    CertID *reqCert;
    Extensions *singleRequestExtensions;
} Request;

OXU_API extern const ASNDescriptor AD_SeqOfRequest[];
typedef ASNSeqOf SeqOfRequest;

/* SEQUENCE { version [0] EXPLICIT INTEGER DEFAULT 0, requestorName [1] EXPLICIT GeneralName
 * OPTIONAL, requestList SEQUENCE OF Request, requestExtensions [2] EXPLICIT Extensions OPTIONAL } */
OXU_API extern const ASNDescriptor AD_TBSRequest[];
typedef struct TBSRequest {
    ASNSeq seq;
    ASNInt *version;
    GeneralName *requestorName;
    SeqOfRequest *requestList;
    Extensions *requestExtensions;
} TBSRequest;

/* SEQUENCE { signatureAlgorithm, signature BIT STRING, certs [0] EXPLICIT SEQUENCE OF
 * Certificate OPTIONAL } */
OXU_API extern const ASNDescriptor AD_Signature[];
typedef struct Signature {
    ASNSeq seq;
    AlgorithmIdentifier *signatureAlgorithm;
    ASNBitStr *signature;
    SeqOfCertificate *certs;
} Signature;

/* SEQUENCE { tbsRequest, optionalSignature [0] EXPLICIT Signature OPTIONAL } */
OXU_API extern const ASNDescriptor AD_OCSPRequest[];
typedef struct OCSPRequest {
    ASNSeq seq;
    TBSRequest *tbsRequest;
    Signature *optionalSignature;
} OCSPRequest;

/* SEQUENCE { responseType OBJECT IDENTIFIER, response OCTET STRING } */
OXU_API extern const ASNDescriptor AD_ResponseBytes[];
typedef struct ResponseBytes {
    ASNSeq seq;
    ASNOid *responseType;
    ASNStr *response;
} ResponseBytes;

/* SEQUENCE { responseStatus ENUMERATED, responseBytes [0] EXPLICIT ResponseBytes OPTIONAL } */
OXU_API extern const ASNDescriptor AD_OCSPResponse[];
typedef struct OCSPResponse {
    ASNSeq seq;
    ASNEnum *responseStatus;
    ResponseBytes *responseBytes;
} OCSPResponse;

/* CHOICE { 1 byName [1] EXPLICIT Name, 2 byKey [2] EXPLICIT OCTET STRING } */
enum { RESPONDERID_BY_NAME = 1, RESPONDERID_BY_KEY = 2 };
OXU_API extern const ASNDescriptor AD_ResponderID[];
typedef ASNChoice ResponderID;

/* SEQUENCE { revocationTime GeneralizedTime, revocationReason [0] EXPLICIT ENUMERATED OPTIONAL } */
OXU_API extern const ASNDescriptor AD_RevokedInfo[];
typedef struct RevokedInfo {
    ASNSeq seq;
    GeneralizedTime *revocationTime;
    ASNEnum *revocationReason;
} RevokedInfo;

/* CHOICE { 1 good [0] IMPLICIT NULL, 2 revoked [1] IMPLICIT RevokedInfo,
 * 3 unknown [2] IMPLICIT NULL }; the alternatives are the OCSP_STATUS_ numbers below */
OXU_API extern const ASNDescriptor AD_CertStatus[];
typedef ASNChoice CertStatus;

/* SEQUENCE { certID, certStatus, thisUpdate GeneralizedTime, nextUpdate [0] EXPLICIT
 * GeneralizedTime OPTIONAL, singleExtensions [1] EXPLICIT Extensions OPTIONAL } */
OXU_API extern const ASNDescriptor AD_SingleResponse[];
typedef struct SingleResponse {
    ASNSeq seq;
    CertID *certID;
    CertStatus *certStatus;
    GeneralizedTime *thisUpdate;
    GeneralizedTime *nextUpdate;
    Extensions *singleExtensions;
} SingleResponse;

OXU_API extern const ASNDescriptor AD_SeqOfSingleResponse[];
typedef ASNSeqOf SeqOfSingleResponse;

/* SEQUENCE { version [0] EXPLICIT INTEGER DEFAULT 0, responderID, producedAt GeneralizedTime,
 * responses SEQUENCE OF SingleResponse, responseExtensions [1] EXPLICIT Extensions OPTIONAL } */
OXU_API extern const ASNDescriptor AD_ResponseData[];
typedef struct ResponseData {
    ASNSeq seq;
    ASNInt *version;
    ResponderID *responderID;
    GeneralizedTime *producedAt;
    SeqOfSingleResponse *responses;
    Extensions *responseExtensions;
} ResponseData;

/* SEQUENCE { tbsResponseData, signatureAlgorithm, signature BIT STRING, certs [0] EXPLICIT
 * SEQUENCE OF Certificate OPTIONAL } */
OXU_API extern const ASNDescriptor AD_BasicOCSPResponse[];
typedef struct BasicOCSPResponse {
    ASNSeq seq;
    ResponseData *tbsResponseData;
    AlgorithmIdentifier *signatureAlgorithm;
    ASNBitStr *signature;
    SeqOfCertificate *certs;
} BasicOCSPResponse;

/* Defined for callers; no operation here uses them.
 * SEQUENCE { issuer Name, locator AuthorityInfoAccessSyntax } */
OXU_API extern const ASNDescriptor AD_ServiceLocator[];
typedef struct ServiceLocator {
    ASNSeq seq;
    Name *issuer;
    AuthorityInfoAccessSyntax *locator;
} ServiceLocator;
/* SEQUENCE OF OBJECT IDENTIFIER */
OXU_API extern const ASNDescriptor AD_AcceptableResponses[];
typedef ASNSeqOf AcceptableResponses;
/* SEQUENCE { crlUrl [0] EXPLICIT IA5String OPTIONAL, crlNum [1] EXPLICIT INTEGER OPTIONAL,
 * crlTime [2] EXPLICIT GeneralizedTime OPTIONAL } */
OXU_API extern const ASNDescriptor AD_CrlID[];
typedef struct CrlID {
    ASNSeq seq;
    ASNStr *crlUrl;
    ASNInt *crlNum;
    GeneralizedTime *crlTime;
} CrlID;

/* certStatus alternatives */
#define OCSP_STATUS_GOOD 1
#define OCSP_STATUS_REVOKED 2
#define OCSP_STATUS_UNKNOWN 3

/* responder-ID kinds of OCSP_NewBasicOCSPResponse (not the CHOICE's RESPONDERID_ numbers) */
#define OCSP_RESPID_BY_NAME 0
#define OCSP_RESPID_BY_KEY 1

/* ---- client ---- */
/* nonce NULL: no nonce. Else *nonceLen is the room (at least 20) and receives 20. */
OXU_API OCSPRequest *OCSP_NewOCSPRequest(BYTE *nonce, int *nonceLen);
/* A Request for cert whose issuer is issuerCert; the caller appends it with ASNSeqOf_AddP. */
OXU_API Request *OCSP_NewRequest(const Certificate *cert, const Certificate *issuerCert);
/* The extension-adding operations: not critical, extnValue the DER of value; -1 also for a
 * nid the registry does not know. */
OXU_API int OCSP_AddRequestExtensions(OCSPRequest *req, const ASN *value, int nid);
OXU_API int OCSP_AddSingleRequestExtensions(Request *req, const ASN *value, int nid);
/* Sets requestorName to the signer's subject and signs tbsRequest with SHA-1; certs holds a
 * copy of certs (may be NULL) followed by signerCert. */
OXU_API int OCSP_SignOCSPRequest(OCSPRequest *req, const PrivateKeyInfo *key,
                                 const Certificate *signerCert, const ASNAny *params,
                                 const SeqOfCertificate *certs);
/* responseStatus (0 successful, 1, 2, 3, 5, 6), -1 when absent. */
OXU_API int OCSP_GetResponseStatus(const OCSPResponse *resp);
OXU_API BasicOCSPResponse *OCSP_GetBasicOCSPResponse(const OCSPResponse *resp);
/* A copy of the first certificate in certs. */
OXU_API Certificate *OCSP_GetResponderCert(const BasicOCSPResponse *resp);
/* Signature over tbsResponseData by responderCert and, with nonce, the nonce extension's
 * octets equal to nonce[0..nonceLen). Nothing else: see the sequence above. */
OXU_API int OCSP_VerifyBasicResponse(const BasicOCSPResponse *resp,
                                     const Certificate *responderCert, const ASNAny *params,
                                     const BYTE *nonce, int nonceLen);
OXU_API int OCSP_CheckResponderID(const BasicOCSPResponse *resp, const Certificate *responderCert);
OXU_API int OCSP_CheckCertOCSPSigning(const Certificate *responderCert);
/* The first SingleResponse for serial under issuerCert (serials compared octet for octet),
 * owned by resp; NULL when none. */
OXU_API SingleResponse *OCSP_GetSingleResponseP(const BasicOCSPResponse *resp, const ASNInt *serial,
                                                const Certificate *issuerCert);
/* *status: 1 good, 2 revoked, 3 unknown, -1 unselected; nextUpdate 0 when absent. A copy of
 * RevokedInfo for a revoked certificate, else NULL. */
OXU_API RevokedInfo *OCSP_CheckCertStatus(int *status, time_t *thisUpdate, time_t *nextUpdate,
                                          const SingleResponse *single);

/* ---- responder ---- */
OXU_API int OCSP_GetRequestNumber(const OCSPRequest *req);
OXU_API Request *OCSP_GetRequestP(const OCSPRequest *req, int index);
/* Length copied (the extnValue octets as they stand), 0 without a nonce, -1 room too small. */
OXU_API int OCSP_GetRequestNonce(BYTE *buf, int room, const OCSPRequest *req);
/* 1 unsigned, 0 valid (signer: the last of certs), -1 otherwise. */
OXU_API int OCSP_ValidateRequestSignature(const OCSPRequest *req, const ASNAny *params);
/* certID NULL: left empty. nextUpdate 0: absent. reason is always written for status 2. */
OXU_API SingleResponse *OCSP_NewSingleResponse(const CertID *certID, int status, time_t thisUpdate,
                                               time_t nextUpdate, time_t revocationTime,
                                               int reason);
OXU_API int OCSP_AddSingleExtensions(SingleResponse *single, const ASN *value, int nid);
OXU_API BasicOCSPResponse *OCSP_NewBasicOCSPResponse(const Certificate *responderCert, int kind,
                                                     const BYTE *nonce, int nonceLen);
OXU_API int OCSP_AddSingleResponseP(BasicOCSPResponse *resp, SingleResponse *single);
OXU_API int OCSP_AddResponseExtensions(BasicOCSPResponse *resp, const ASN *value, int nid);
/* producedAt := now, SHA-1 signature; certs := [responderCert], or a copy of certList when
 * given (which replaces it). */
OXU_API int OCSP_SignBasicOCSPResponse(BasicOCSPResponse *resp, const PrivateKeyInfo *key,
                                       const Certificate *responderCert, const ASNAny *params,
                                       const SeqOfCertificate *certList);
/* status 0 needs type and basic; any other status gives no responseBytes. */
OXU_API OCSPResponse *OCSP_NewOCSPResponse(int status, const Oid *type,
                                           const BasicOCSPResponse *basic);

OXU_END_DECLS

#endif
