// Descriptors of the request and response values; see ocsp.h.
#include "oxu_ce-3.2/ocsp.h"

#define H ASN_DESCRIPTOR_HEAD
#define E ASN_ENTRY
#define END ASN_DESCRIPTOR_END
#define OPT ASN_OPTIONAL
#define EXP ASN_EXPLICIT
#define IMP ASN_IMPLICIT

const ASNDescriptor AD_CertID[] = {H(ASNSeq_New, 0x30),     E(AD_AlgorithmIdentifier, 0, 0),
                                   E(AD_OctetString, 0, 0), E(AD_OctetString, 0, 0),
                                   E(AD_Integer, 0, 0),     END};
const ASNDescriptor AD_Request[] = {H(ASNSeq_New, 0x30), E(AD_CertID, 0, 0),
                                    E(AD_Extensions, OPT | EXP | 0, 0), END};
const ASNDescriptor AD_SeqOfRequest[] = {H(ASNSeqOf_New, 0x30), E(AD_Request, 0, 0), END};
const ASNDescriptor AD_TBSRequest[] = {H(ASNSeq_New, 0x30),
                                       E(AD_Integer, ASN_DEFAULT | EXP | 0, Default_integer_0),
                                       E(AD_GeneralName, OPT | EXP | 1, 0),
                                       E(AD_SeqOfRequest, 0, 0),
                                       E(AD_Extensions, OPT | EXP | 2, 0),
                                       END};
const ASNDescriptor AD_Signature[] = {H(ASNSeq_New, 0x30), E(AD_AlgorithmIdentifier, 0, 0),
                                      E(AD_BitString, 0, 0),
                                      E(AD_SeqOfCertificate, OPT | EXP | 0, 0), END};
const ASNDescriptor AD_OCSPRequest[] = {H(ASNSeq_New, 0x30), E(AD_TBSRequest, 0, 0),
                                        E(AD_Signature, OPT | EXP | 0, 0), END};

const ASNDescriptor AD_ResponseBytes[] = {H(ASNSeq_New, 0x30), E(AD_Oid, 0, 0),
                                          E(AD_OctetString, 0, 0), END};
const ASNDescriptor AD_OCSPResponse[] = {H(ASNSeq_New, 0x30), E(AD_Enumerate, 0, 0),
                                         E(AD_ResponseBytes, OPT | EXP | 0, 0), END};
const ASNDescriptor AD_ResponderID[] = {H(ASNChoice_New, 0), E(AD_Name, EXP | 1, 0),
                                        E(AD_OctetString, EXP | 2, 0), END};
const ASNDescriptor AD_RevokedInfo[] = {H(ASNSeq_New, 0x30), E(AD_GeneralizedTime, 0, 0),
                                        E(AD_Enumerate, OPT | EXP | 0, 0), END};
const ASNDescriptor AD_CertStatus[] = {H(ASNChoice_New, 0), E(AD_Null, IMP | 0, 0),
                                       E(AD_RevokedInfo, IMP | 1, 0), E(AD_Null, IMP | 2, 0), END};
const ASNDescriptor AD_SingleResponse[] = {H(ASNSeq_New, 0x30),
                                           E(AD_CertID, 0, 0),
                                           E(AD_CertStatus, 0, 0),
                                           E(AD_GeneralizedTime, 0, 0),
                                           E(AD_GeneralizedTime, OPT | EXP | 0, 0),
                                           E(AD_Extensions, OPT | EXP | 1, 0),
                                           END};
const ASNDescriptor AD_SeqOfSingleResponse[] = {H(ASNSeqOf_New, 0x30), E(AD_SingleResponse, 0, 0),
                                                END};
const ASNDescriptor AD_ResponseData[] = {H(ASNSeq_New, 0x30),
                                         E(AD_Integer, ASN_DEFAULT | EXP | 0, Default_integer_0),
                                         E(AD_ResponderID, 0, 0),
                                         E(AD_GeneralizedTime, 0, 0),
                                         E(AD_SeqOfSingleResponse, 0, 0),
                                         E(AD_Extensions, OPT | EXP | 1, 0),
                                         END};
const ASNDescriptor AD_BasicOCSPResponse[] = {H(ASNSeq_New, 0x30),
                                              E(AD_ResponseData, 0, 0),
                                              E(AD_AlgorithmIdentifier, 0, 0),
                                              E(AD_BitString, 0, 0),
                                              E(AD_SeqOfCertificate, OPT | EXP | 0, 0),
                                              END};

const ASNDescriptor AD_ServiceLocator[] = {H(ASNSeq_New, 0x30), E(AD_Name, 0, 0),
                                           E(AD_AuthorityInfoAccessSyntax, 0, 0), END};
const ASNDescriptor AD_AcceptableResponses[] = {H(ASNSeqOf_New, 0x30), E(AD_Oid, 0, 0), END};
const ASNDescriptor AD_CrlID[] = {H(ASNSeq_New, 0x30), E(AD_IA5String, OPT | EXP | 0, 0),
                                  E(AD_Integer, OPT | EXP | 1, 0),
                                  E(AD_GeneralizedTime, OPT | EXP | 2, 0), END};
