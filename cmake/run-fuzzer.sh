#!/bin/sh
# Runs one libFuzzer program for a bounded time on a scratch copy of its seed corpus, so that
# the committed corpus stays as it is; uses <name>.dict beside the corpus when there is one.
# A finding (crash, leak, sanitizer report) fails the test.
set -eu
exe=$1 corpus=$2 seconds=$3 dict=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
[ -d "$corpus" ] && cp -r "$corpus/." "$work/corpus/"
set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
[ -n "$dict" ] && [ -f "$dict" ] && set -- "$@" -dict="$dict"
cd "$work"
"$exe" "$@" corpus
