#!/usr/bin/env bash
# The console_keys fixture: one site CA and console key pair, made for the whole run in DIR, which
# console_attach copies into each install instead of making a pair of its own.
#   console_keys.sh DIR MAKE_CONSOLE_KEYS
set -eu
. "$(dirname "$0")/console_env.sh"
rm -rf "$1"
mkdir -p "$1"
"$2" "$1" "$SITE_PW" "$CONSOLE_PW"
