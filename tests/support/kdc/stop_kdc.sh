#!/usr/bin/env bash
# Stops the KDC that start_kdc.sh started in DIR and removes the realm.
set -uo pipefail
DIR=${1:?usage: stop_kdc.sh DIR}
if [ -f "$DIR/kdc.pid" ]; then
  pid=$(cat "$DIR/kdc.pid")
  if kill "$pid" 2>/dev/null; then
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
fi
rm -rf "$DIR"
exit 0
