"""Independent schema of the engine's CMP dialect, for pyasn1.

Written from the message tables: RFC 4210's structures with IMPLICIT tags where the RFC's
module has explicit ones (a tag on a CHOICE type stays an outer constructed tag); the
certificate-request types are RFC 4211's own (pyasn1-modules rfc4211). Also the key-policy
messages and the client's transaction records.

As a program: `cmp_dialect.py TYPE HEX...` decodes each value strictly as TYPE, re-encodes it
and prints "ok" when every encoding comes back byte-equal (exit status 1 otherwise).
"""
import sys

from pyasn1.codec.der import decoder, encoder
from pyasn1.type import char, namedtype, tag, univ, useful
from pyasn1_modules import rfc4211, rfc5280, rfc5652, rfc5208

MAX = float("inf")


def _ctx(n, constructed):
    fmt = tag.tagFormatConstructed if constructed else tag.tagFormatSimple
    return tag.Tag(tag.tagClassContext, fmt, n)


def imp(n, t):
    """[n] IMPLICIT t (t a schema instance)."""
    constructed = t.tagSet.baseTag.tagFormat == tag.tagFormatConstructed if t.tagSet else True
    return t.subtype(implicitTag=_ctx(n, constructed))


def exp(n, t):
    return t.subtype(explicitTag=_ctx(n, True))


def seq_of(t):
    return univ.SequenceOf(componentType=t)


Certificate = rfc5280.Certificate
CertificateList = rfc5280.CertificateList
AlgorithmIdentifier = rfc5280.AlgorithmIdentifier
GeneralName = rfc5280.GeneralName
Name = rfc5280.Name
Extensions = rfc5280.Extensions
SubjectPublicKeyInfo = rfc5280.SubjectPublicKeyInfo


class InfoTypeAndValue(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("infoType", univ.ObjectIdentifier()),
        namedtype.OptionalNamedType("infoValue", univ.Any()),
    )


class PKIFreeText(univ.SequenceOf):
    componentType = char.UTF8String()


class PKIStatusInfo(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("status", univ.Integer()),
        namedtype.OptionalNamedType("statusString", PKIFreeText()),
        namedtype.OptionalNamedType("failInfo", univ.BitString()),
    )


class PKIHeader(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("pvno", univ.Integer()),
        namedtype.NamedType("sender", GeneralName()),
        namedtype.NamedType("recipient", GeneralName()),
        namedtype.OptionalNamedType("messageTime", imp(0, useful.GeneralizedTime())),
        namedtype.OptionalNamedType("protectionAlg", imp(1, AlgorithmIdentifier())),
        namedtype.OptionalNamedType("senderKID", imp(2, univ.OctetString())),
        namedtype.OptionalNamedType("recipKID", imp(3, univ.OctetString())),
        namedtype.OptionalNamedType("transactionID", imp(4, univ.OctetString())),
        namedtype.OptionalNamedType("senderNonce", imp(5, univ.OctetString())),
        namedtype.OptionalNamedType("recipNonce", imp(6, univ.OctetString())),
        namedtype.OptionalNamedType("freeText", imp(7, PKIFreeText())),
        namedtype.OptionalNamedType("generalInfo", imp(8, seq_of(InfoTypeAndValue()))),
    )


class CertId(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("issuer", GeneralName()),
        namedtype.NamedType("serialNumber", univ.Integer()),
    )


class CertOrEncCert(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("certificate", imp(0, Certificate())),
        namedtype.NamedType("encryptedCert", imp(1, rfc4211.EncryptedValue())),
    )


class CertifiedKeyPair(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("certOrEncCert", CertOrEncCert()),
        namedtype.OptionalNamedType("privateKey", imp(0, rfc4211.EncryptedValue())),
        namedtype.OptionalNamedType("publicationInfo", imp(1, rfc4211.PKIPublicationInfo())),
    )


class CertResponse(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("certReqId", univ.Integer()),
        namedtype.NamedType("status", PKIStatusInfo()),
        namedtype.OptionalNamedType("certifiedKeyPair", CertifiedKeyPair()),
        namedtype.OptionalNamedType("rspInfo", univ.OctetString()),
    )


class CertRepMessage(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.OptionalNamedType("caPubs", imp(1, seq_of(Certificate()))),
        namedtype.NamedType("response", seq_of(CertResponse())),
    )


class KeyRecRepContent(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("status", PKIStatusInfo()),
        namedtype.OptionalNamedType("newSigCert", imp(0, Certificate())),
        namedtype.OptionalNamedType("caCerts", imp(1, seq_of(Certificate()))),
        namedtype.OptionalNamedType("keyPairHist", imp(2, seq_of(CertifiedKeyPair()))),
    )


class RevDetails(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("certDetails", rfc4211.CertTemplate()),
        namedtype.OptionalNamedType("revocationReason", univ.BitString()),
        namedtype.OptionalNamedType("badSinceDate", useful.GeneralizedTime()),
        namedtype.OptionalNamedType("crlEntryDetails", Extensions()),
    )


class RevRepContent(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("status", seq_of(PKIStatusInfo())),
        namedtype.OptionalNamedType("revCerts", imp(0, seq_of(CertId()))),
        namedtype.OptionalNamedType("crls", imp(1, seq_of(CertificateList()))),
    )


class CAKeyUpdAnnContent(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("oldWithNew", Certificate()),
        namedtype.NamedType("newWithOld", Certificate()),
        namedtype.NamedType("newWithNew", Certificate()),
    )


class RevAnnContent(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("status", univ.Integer()),
        namedtype.NamedType("certId", CertId()),
        namedtype.NamedType("willBeRevokedAt", useful.GeneralizedTime()),
        namedtype.NamedType("badSinceDate", useful.GeneralizedTime()),
        namedtype.OptionalNamedType("crlDetails", Extensions()),
    )


class ErrorMsgContent(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("pKIStatusInfo", PKIStatusInfo()),
        namedtype.OptionalNamedType("errorCode", univ.Integer()),
        namedtype.OptionalNamedType("errorDetails", PKIFreeText()),
    )


class PKIBody(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("ir", imp(0, rfc4211.CertReqMessages())),
        namedtype.NamedType("ip", imp(1, CertRepMessage())),
        namedtype.NamedType("cr", imp(2, rfc4211.CertReqMessages())),
        namedtype.NamedType("cp", imp(3, CertRepMessage())),
        namedtype.NamedType("kur", imp(7, rfc4211.CertReqMessages())),
        namedtype.NamedType("kup", imp(8, CertRepMessage())),
        namedtype.NamedType("krr", imp(9, rfc4211.CertReqMessages())),
        namedtype.NamedType("krp", imp(10, KeyRecRepContent())),
        namedtype.NamedType("rr", imp(11, seq_of(RevDetails()))),
        namedtype.NamedType("rp", imp(12, RevRepContent())),
        namedtype.NamedType("ccr", imp(13, rfc4211.CertReqMessages())),
        namedtype.NamedType("ccp", imp(14, CertRepMessage())),
        namedtype.NamedType("ckuann", imp(15, CAKeyUpdAnnContent())),
        namedtype.NamedType("cann", imp(16, Certificate())),
        namedtype.NamedType("rann", imp(17, RevAnnContent())),
        namedtype.NamedType("crlann", imp(18, seq_of(CertificateList()))),
        namedtype.NamedType("pkiconf", imp(19, univ.Null())),
        namedtype.NamedType("genm", imp(21, seq_of(InfoTypeAndValue()))),
        namedtype.NamedType("genp", imp(22, seq_of(InfoTypeAndValue()))),
        namedtype.NamedType("error", imp(23, ErrorMsgContent())),
    )


class PKIMessage(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("header", PKIHeader()),
        namedtype.NamedType("body", PKIBody()),
        namedtype.OptionalNamedType("protection", imp(0, univ.BitString())),
        namedtype.OptionalNamedType("extraCerts", imp(1, seq_of(Certificate()))),
    )


class ProtectedPart(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("header", PKIHeader()),
        namedtype.NamedType("body", PKIBody()),
    )


class PBMParameter(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("salt", univ.OctetString()),
        namedtype.NamedType("owf", AlgorithmIdentifier()),
        namedtype.NamedType("iterationCount", univ.Integer()),
        namedtype.NamedType("mac", AlgorithmIdentifier()),
    )


class KeyPolicyRequest(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("nonce", univ.OctetString()),
        namedtype.OptionalNamedType("reference", univ.OctetString()),
        namedtype.OptionalNamedType("requester", Name()),
        namedtype.OptionalNamedType("flag", univ.Null()),
    )


class KeyPolicy(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("id", univ.OctetString()),
        namedtype.NamedType("name", char.UTF8String()),
        namedtype.NamedType("alg", AlgorithmIdentifier()),
        namedtype.NamedType("value", univ.Integer()),
        namedtype.NamedType("text", char.PrintableString()),
        namedtype.OptionalNamedType("extra", exp(0, char.PrintableString())),
        namedtype.OptionalNamedType("extensions", exp(1, Extensions())),
        namedtype.OptionalNamedType("info", exp(2, seq_of(InfoTypeAndValue()))),
        namedtype.OptionalNamedType("flag", exp(3, univ.Null())),
    )


class KeyPolicies(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("id", univ.OctetString()),
        namedtype.NamedType("policies", seq_of(KeyPolicy())),
        namedtype.OptionalNamedType("info", seq_of(InfoTypeAndValue())),
    )


# ---- transaction records ----
PrivateKeyInfo = rfc5208.PrivateKeyInfo


class PKISecretValue(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("macAlg", AlgorithmIdentifier()),
        namedtype.NamedType("reference", univ.OctetString()),
        namedtype.NamedType("secret", univ.OctetString()),
        namedtype.OptionalNamedType("pbeAlg", imp(0, AlgorithmIdentifier())),
    )


class PKICertAndPriKey(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.OptionalNamedType("privateKey", imp(0, PrivateKeyInfo())),
        namedtype.NamedType("certificate", Certificate()),
        namedtype.OptionalNamedType("parameters", exp(1, univ.Any())),
        namedtype.NamedType("hashAlg", AlgorithmIdentifier()),
    )


class PKIRevPassPhrase(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("name", Name()),
        namedtype.NamedType("passPhrase", univ.OctetString()),
        namedtype.NamedType("macAlg", AlgorithmIdentifier()),
    )


class PKIPOPEncCertKey(univ.Sequence):
    componentType = namedtype.NamedTypes(namedtype.NamedType("key", univ.BitString()))


class PKISenderAuthInfo(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("secretValue", exp(0, PKISecretValue())),
        namedtype.NamedType("certAndPriKey", exp(1, PKICertAndPriKey())),
        namedtype.NamedType("revPassPhrase", exp(2, PKIRevPassPhrase())),
        namedtype.NamedType("popEncCertKey", exp(3, PKIPOPEncCertKey())),
    )


class PKIReqCertInfo(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.DefaultedNamedType("withoutKey", univ.Boolean(False)),
        namedtype.OptionalNamedType("popMethod", imp(0, univ.Integer())),
        namedtype.DefaultedNamedType("archiveKey", univ.Boolean(False)),
        namedtype.NamedType("sigAlg", AlgorithmIdentifier()),
        namedtype.NamedType("keyBits", univ.Integer()),
        namedtype.OptionalNamedType("publicKey", imp(1, SubjectPublicKeyInfo())),
        namedtype.OptionalNamedType("privateKey", imp(2, PrivateKeyInfo())),
        namedtype.OptionalNamedType("parameters", exp(3, univ.Any())),
        namedtype.OptionalNamedType("controls", imp(4, seq_of(rfc5280.AttributeTypeAndValue()))),
        namedtype.OptionalNamedType("reserved", imp(5, univ.OctetString())),
    )


class PKIReqRevInfo(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("certificate", Certificate()),
        namedtype.OptionalNamedType("reasons", imp(0, univ.BitString())),
        namedtype.OptionalNamedType("crlEntryDetails", imp(1, Extensions())),
    )


class PKIReqInfo(univ.Choice):
    componentType = namedtype.NamedTypes(
        # PKIReqCertInfo has two BOOLEAN DEFAULT members around an OPTIONAL one, which pyasn1
        # cannot hold in one schema; here its members are taken as they come.
        namedtype.NamedType("certInfo", exp(0, seq_of(univ.Any()))),
        namedtype.NamedType("revInfo", exp(1, PKIReqRevInfo())),
        namedtype.NamedType("genInfo", exp(2, InfoTypeAndValue())),
    )


class PKIContext(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("symmAlg", AlgorithmIdentifier()),
        namedtype.OptionalNamedType("header", imp(0, PKIHeader())),
        # A tag on a CHOICE is always an outer (explicit) tag.
        namedtype.OptionalNamedType("senderAuthInfo", exp(1, PKISenderAuthInfo())),
        namedtype.OptionalNamedType("reqInfos", imp(2, seq_of(PKIReqInfo()))),
        namedtype.OptionalNamedType("caCert", imp(3, Certificate())),
    )


class PKIEntityInfo(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.OptionalNamedType("subject", exp(0, Name())),
        namedtype.OptionalNamedType("altNames", imp(1, rfc5280.GeneralNames())),
        namedtype.OptionalNamedType("time", exp(2, rfc5280.Time())),
    )


class PKIValidityTerm(univ.Sequence):
    componentType = namedtype.NamedTypes(
        *[namedtype.NamedType("t%d" % i, univ.Integer()) for i in range(4)])


class PKIKeyRecCert(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("none", exp(0, univ.Null())),
        namedtype.NamedType("certificate", exp(1, Certificate())),
    )


class PKIPolicyInfo(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.OptionalNamedType("policyId", imp(0, univ.Integer())),
        namedtype.OptionalNamedType("policyName", imp(1, char.UTF8String())),
        namedtype.OptionalNamedType("policyValue", imp(2, univ.Integer())),
        namedtype.OptionalNamedType("policyAlg", imp(3, AlgorithmIdentifier())),
        namedtype.NamedType("validityTerm", PKIValidityTerm()),
        namedtype.NamedType("extensions", Extensions()),
        namedtype.OptionalNamedType("keyRecCert", exp(4, PKIKeyRecCert())),
    )


class PKICertResponse(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("certReqId", univ.Integer()),
        namedtype.NamedType("status", PKIStatusInfo()),
        namedtype.OptionalNamedType("certificate", imp(0, Certificate())),
        namedtype.OptionalNamedType("privateKey", imp(1, PrivateKeyInfo())),
    )


class PKIIssuerInfo(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("issuerKey", exp(0, PKICertAndPriKey())),
        namedtype.NamedType("noIssuerKey", exp(1, univ.Null())),
    )


TYPES = {
    "PKIMessage": PKIMessage,
    "ProtectedPart": ProtectedPart,
    "PKIHeader": PKIHeader,
    "PKIBody": PKIBody,
    "PKIStatusInfo": PKIStatusInfo,
    "CertRepMessage": CertRepMessage,
    "CertResponse": CertResponse,
    "PBMParameter": PBMParameter,
    "KeyPolicyRequest": KeyPolicyRequest,
    "KeyPolicies": KeyPolicies,
    "KeyPolicy": KeyPolicy,
    "InfoTypeAndValue": InfoTypeAndValue,
    "ErrorMsgContent": ErrorMsgContent,
    "RevRepContent": RevRepContent,
    "KeyRecRepContent": KeyRecRepContent,
    "CertReqMessages": rfc4211.CertReqMessages,
    "CertReqMsg": rfc4211.CertReqMsg,
    "CertTemplate": rfc4211.CertTemplate,
    "EncryptedValue": rfc4211.EncryptedValue,
    "PKIArchiveOptions": rfc4211.PKIArchiveOptions,
    "PKIContext": PKIContext,
    "PKISenderAuthInfo": PKISenderAuthInfo,
    "PKIReqInfo": PKIReqInfo,
    "PKIEntityInfo": PKIEntityInfo,
    "PKIPolicyInfo": PKIPolicyInfo,
    "PKICertResponse": PKICertResponse,
    "PKIIssuerInfo": PKIIssuerInfo,
}


def roundtrip(type_name, der):
    """Strict decode as the named type, then re-encode; True when byte-equal and complete."""
    value, rest = decoder.decode(der, asn1Spec=TYPES[type_name]())
    return not rest and encoder.encode(value) == der


def main(argv):
    name = argv[1]
    for h in argv[2:]:
        der = bytes.fromhex(h)
        try:
            ok = roundtrip(name, der)
        except Exception as e:  # a decoding error is a verdict, not a crash
            print("fail %s: %s" % (name, str(e)[:300]))
            return 1
        if not ok:
            print("fail %s: not byte-equal" % name)
            return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
