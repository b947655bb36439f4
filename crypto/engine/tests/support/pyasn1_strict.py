"""Strict decoding for the engine's tests: the whole input must decode under the schema, and DER
re-encoding must give back the same octets."""
from pyasn1.codec.der import decoder, encoder


def strict(data, spec):
    value, rest = decoder.decode(data, asn1Spec=spec)
    if rest:
        raise SystemExit('%s: trailing octets' % type(spec).__name__)
    if encoder.encode(value) != data:
        raise SystemExit('%s: not DER' % type(spec).__name__)
    return value
