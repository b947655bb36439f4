#!/usr/bin/python3
"""Decodes what the engine wrote with pyasn1-modules' schemas, strictly: the whole input must
decode, and DER re-encoding must give back the same octets. Prints one summary line.

  strict_decode.py enveloped FILE...       ContentInfo around EnvelopedData (RFC 5652)
  strict_decode.py encrypted FILE...       ContentInfo around EncryptedData (RFC 5652)
  strict_decode.py attcert FILE [DIR]      AttributeCertificate (RFC 5755) with its role and
                                           permissions values; with DIR, writes acinfo.der and
                                           sig.bin there for a signature check
"""
import os
import sys

from pyasn1.codec.der import encoder
from pyasn1.type import namedtype, tag, univ
from pyasn1_modules import rfc5280, rfc5652, rfc5755

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../support'))
from pyasn1_strict import strict  # noqa: E402


def content(data, want):
    ci = strict(data, rfc5652.ContentInfo())
    if ci['contentType'] != want:
        raise SystemExit('content type %s' % ci['contentType'])
    return bytes(ci['content'])


class ACRule(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('first', univ.OctetString()),
        namedtype.NamedType('second', univ.OctetString()))


class Permission(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('first', univ.OctetString()),
        namedtype.NamedType('second', univ.OctetString()),
        namedtype.NamedType('rules', univ.SequenceOf(componentType=ACRule())))


class Permissions(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.OptionalNamedType('authority', rfc5280.GeneralNames().subtype(
            explicitTag=tag.Tag(tag.tagClassContext, tag.tagFormatConstructed, 0))),
        namedtype.NamedType('permissions', univ.SequenceOf(componentType=Permission())))


ID_PERMISSIONS = univ.ObjectIdentifier('1.2.410.200014.4.3.7')


def attcert(path, out_dir):
    data = open(path, 'rb').read()
    ac = strict(data, rfc5755.AttributeCertificate())
    info = ac['acinfo']
    if out_dir:
        open(out_dir + '/acinfo.der', 'wb').write(encoder.encode(info))
        open(out_dir + '/sig.bin', 'wb').write(ac['signatureValue'].asOctets())
    holder = info['holder']
    words = ['v%d' % (int(info['version']) + 1)]
    words.append('holder=' + ','.join(n.getName() for n in holder['entityName']))
    words.append('base=%s' % holder['baseCertificateID'].isValue)
    issuer = info['issuer']
    words.append('issuer=%s:%d' % (issuer.getName(), len(issuer['v2Form']['issuerName'])))
    words.append(str(info['attrCertValidityPeriod']['notBeforeTime']))
    words.append(str(info['attrCertValidityPeriod']['notAfterTime']))
    words.append('alg=%s' % ac['signatureAlgorithm']['algorithm'])
    words.append('attrs=%d' % len(info['attributes']))
    for attr in info['attributes']:
        values = attr['values']
        if attr['type'] == rfc5755.id_at_role:
            roles = [str(strict(bytes(v), rfc5755.RoleSyntax())['roleName']['uniformResourceIdentifier'])
                     for v in values]
            words.append('role=' + '|'.join(roles))
        elif attr['type'] == ID_PERMISSIONS:
            for v in values:
                p = strict(bytes(v), Permissions())
                words.append('perms=' + '|'.join(
                    '%s/%s/%s' % (bytes(q['first']).hex(), bytes(q['second']).hex(),
                                  ','.join(bytes(r['first']).hex() + ':' + bytes(r['second']).hex()
                                           for r in q['rules']))
                    for q in p['permissions']))
        else:
            words.append('%s=%d' % (attr['type'], len(values)))
    words.append('ext=%s' % info['extensions'].isValue)
    print(' '.join(words))


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == 'enveloped':
        for path in sys.argv[2:]:
            ed = strict(content(open(path, 'rb').read(), rfc5652.id_envelopedData),
                        rfc5652.EnvelopedData())
            eci = ed['encryptedContentInfo']
            print(int(ed['version']), ' '.join(ri.getName() for ri in ed['recipientInfos']),
                  eci['contentType'], eci['contentEncryptionAlgorithm']['algorithm'],
                  len(bytes(eci['encryptedContent'])))
    elif kind == 'encrypted':
        for path in sys.argv[2:]:
            ed = strict(content(open(path, 'rb').read(), rfc5652.id_encryptedData),
                        rfc5652.EncryptedData())
            eci = ed['encryptedContentInfo']
            print(int(ed['version']), eci['contentType'],
                  eci['contentEncryptionAlgorithm']['algorithm'],
                  len(bytes(eci['encryptedContent'])))
    elif kind == 'attcert':
        attcert(path, sys.argv[3] if len(sys.argv) > 3 else None)
    else:
        raise SystemExit('unknown kind ' + kind)


main()
