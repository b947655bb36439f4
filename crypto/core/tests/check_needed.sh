#!/bin/sh
# The crypto core must need nothing but the C library (sanitizer runtimes aside).
lib=$1
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED: $needed"
for n in $needed; do
  case "$n" in
    libc.so.6|ld-linux*|libasan.so*|libubsan.so*) ;;
    *) echo "unexpected dependency: $n"; exit 1 ;;
  esac
done
echo "$needed" | grep -q '^libc.so.6$' || { echo "libc not listed"; exit 1; }
