#!/usr/bin/python3
"""Re-encodes X.509 certificates (PEM files given as arguments) with pyasn1's BER encoder in
indefinite-length form and prints one hex line per certificate. The structure is RFC 5280
section 4.1, with names and extension values kept undecoded."""
import base64
import sys

from pyasn1.codec.ber import encoder
from pyasn1.codec.der import decoder
from pyasn1.type import namedtype, tag, univ, useful


def explicit(n, t):
    return t.subtype(explicitTag=tag.Tag(tag.tagClassContext, tag.tagFormatConstructed, n))


def implicit(n, t):
    return t.subtype(implicitTag=tag.Tag(tag.tagClassContext, tag.tagFormatSimple, n))


class AlgorithmIdentifier(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('algorithm', univ.ObjectIdentifier()),
        namedtype.OptionalNamedType('parameters', univ.Any()))


class AttributeTypeAndValue(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('type', univ.ObjectIdentifier()),
        namedtype.NamedType('value', univ.Any()))


class RDN(univ.SetOf):
    componentType = AttributeTypeAndValue()


class Name(univ.SequenceOf):
    componentType = RDN()


class Time(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('utcTime', useful.UTCTime()),
        namedtype.NamedType('generalTime', useful.GeneralizedTime()))


class Validity(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('notBefore', Time()), namedtype.NamedType('notAfter', Time()))


class SubjectPublicKeyInfo(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('algorithm', AlgorithmIdentifier()),
        namedtype.NamedType('subjectPublicKey', univ.BitString()))


class Extension(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('extnID', univ.ObjectIdentifier()),
        namedtype.DefaultedNamedType('critical', univ.Boolean(False)),
        namedtype.NamedType('extnValue', univ.OctetString()))


class Extensions(univ.SequenceOf):
    componentType = Extension()


class TBSCertificate(univ.Sequence):
    componentType = namedtype.NamedTypes(
        # Held as ANY: pyasn1 0.4.8 puts end-of-contents octets after a definite-length
        # wrapper around an explicitly tagged INTEGER in indefinite mode.
        namedtype.OptionalNamedType('version', explicit(0, univ.Any())),
        namedtype.NamedType('serialNumber', univ.Integer()),
        namedtype.NamedType('signature', AlgorithmIdentifier()),
        namedtype.NamedType('issuer', Name()),
        namedtype.NamedType('validity', Validity()),
        namedtype.NamedType('subject', Name()),
        namedtype.NamedType('subjectPublicKeyInfo', SubjectPublicKeyInfo()),
        namedtype.OptionalNamedType('issuerUniqueID', implicit(1, univ.BitString())),
        namedtype.OptionalNamedType('subjectUniqueID', implicit(2, univ.BitString())),
        namedtype.OptionalNamedType('extensions', explicit(3, Extensions())))


class Certificate(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('tbsCertificate', TBSCertificate()),
        namedtype.NamedType('signatureAlgorithm', AlgorithmIdentifier()),
        namedtype.NamedType('signature', univ.BitString()))


for path in sys.argv[1:]:
    text = open(path).read()
    body = text.split('-----')[2]
    der = base64.b64decode(''.join(body.split()))
    cert, rest = decoder.decode(der, asn1Spec=Certificate())
    assert not rest
    print(encoder.encode(cert, defMode=False).hex())
