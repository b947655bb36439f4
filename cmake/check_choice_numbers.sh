#!/usr/bin/env bash
# Fails when a tracked C/C++ file names a CHOICE alternative by a bare number (`x->select == 2`,
# `x->select = 1`, `ASNChoice_Select(x, 1)`), naming each such line. Every CHOICE type names its
# alternatives in an enum beside its descriptor; 0 (nothing selected) may be compared as it is.
# The runtime's own CHOICE test works on a descriptor of its own and keeps its numbers.
set -euo pipefail
cd "${1:?source dir}"
pinned=(crypto/engine/tests/asn1/asn1_constructed_test.cpp)
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files -- '*.c' '*.cpp' '*.h'; }
else
  list() { find . -path './build*' -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print |
           sed 's|^\./||'; }
fi
pattern='\bselect *([!=]=|=) *[1-9]|ASNChoice_Select\([^,;]*, *[0-9]'
mapfile -t files < <(list | grep -vxF -f <(printf '%s\n' "${pinned[@]}") |
                     while IFS= read -r f; do [ -f "$f" ] && printf '%s\n' "$f"; done)
hits=
[ "${#files[@]}" -gt 0 ] && hits=$(printf '%s\0' "${files[@]}" | xargs -0 grep -nE "$pattern" -- || true)
n=0
if [ -n "$hits" ]; then
  n=$(printf '%s\n' "$hits" | wc -l)
  printf '%s\n' "$hits"
  echo "bare CHOICE numbers above: name the alternative with the enum beside the type's descriptor"
fi
echo "${#files[@]} files checked, $n bare CHOICE numbers"
[ "$n" -eq 0 ]
