#!/usr/bin/env bash
# Runs check_choice_numbers.sh over one-line source trees: each case is a line, the path it is
# written to, and whether the check must refuse it.
set -uo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check_choice_numbers.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
run_case() {  # refuse|pass, path, line
  local want=$1 path=$2 line=$3 dir
  dir=$(mktemp -d "$scratch/case.XXXXXX")
  mkdir -p "$dir/$(dirname "$path")"
  printf '%s\n' "$line" >"$dir/$path"
  local got=pass
  bash "$check" "$dir" >/dev/null 2>&1 || got=refuse
  if [ "$got" != "$want" ]; then
    echo "FAIL: expected $want, got $got: $path: $line"
    failed=1
  fi
}
run_case refuse a.cpp 'if (gn->select == 4) return 0;'
run_case refuse a.h 'if (id->select != 2) return -1;'
run_case refuse a.cpp 'view.select = 2;'
run_case refuse a.c 'if (ASNChoice_Select(name, 1) != 0) return -1;'
run_case refuse a.cpp 'ASNChoice_Select((POPOPrivKey *)pop->choice, 0);'
run_case refuse tests/a_test.cpp 'EXPECT_EQ(ASNChoice_Select(orig, 2), 0);'
run_case pass a.cpp 'if (gn->select == GENNAME_URI) return 0;'
run_case pass a.cpp 'if (time->select == 0 || time->choice == nullptr) return -1;'
run_case pass a.cpp 'ASSERT_EQ(ASNChoice_Select(m->body, alt), 0);'
run_case pass a.cpp 'if (ASNChoice_Select(name, ASN_CHOICE_NONE) != 0) return -1;'
run_case pass a.txt 'if (gn->select == 4) return 0;'
run_case pass crypto/engine/tests/asn1/asn1_constructed_test.cpp 'EXPECT_EQ(ASNChoice_Select(ch, 3), 0);'
[ "$failed" -eq 0 ] && echo "all cases as expected"
exit "$failed"
