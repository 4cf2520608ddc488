#!/usr/bin/env bash
# Starts a throw-away MIT KDC for the Kerberos tests: a fresh realm in DIR,
# listening on 127.0.0.1 on a free port, no DNS. Writes DIR/env (shell
# assignments the tests read) and leaves the KDC running; stop_kdc.sh DIR ends it.
#   principals: alice (password), carol (password, pre-authentication required),
#   bob (keys in DIR/bob.keytab), tavo/zorvo.test (service, DIR/service.keytab)
set -euo pipefail
DIR=${1:?usage: start_kdc.sh DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
REALM=ZORVO.TEST
export PATH=/usr/sbin:/usr/bin:$PATH

"$HERE/stop_kdc.sh" "$DIR" >/dev/null 2>&1 || true
rm -rf "$DIR"
mkdir -p "$DIR"
chmod 700 "$DIR"

free_port() {
  /usr/bin/python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

write_config() {
  cat > "$DIR/krb5.conf" <<CONF
[libdefaults]
    default_realm = $REALM
    dns_lookup_kdc = false
    dns_lookup_realm = false
    dns_canonicalize_hostname = false
    rdns = false
    udp_preference_limit = 1
    default_ccache_name = FILE:$DIR/ccache.default
    default_keytab_name = FILE:$DIR/default.keytab

[realms]
    $REALM = {
        kdc = 127.0.0.1:$PORT
    }

[domain_realm]
    zorvo.test = $REALM
    .zorvo.test = $REALM
CONF
  cat > "$DIR/kdc.conf" <<CONF
[kdcdefaults]
    kdc_listen = 127.0.0.1:$PORT
    kdc_tcp_listen = 127.0.0.1:$PORT

[realms]
    $REALM = {
        database_name = $DIR/principal
        key_stash_file = $DIR/stash
        acl_file = $DIR/kadm5.acl
        max_life = 1h
        max_renewable_life = 1h
    }

[logging]
    kdc = FILE:$DIR/kdc.log
CONF
}

PORT=$(free_port)
write_config
export KRB5_CONFIG=$DIR/krb5.conf KRB5_KDC_PROFILE=$DIR/kdc.conf
: > "$DIR/kadm5.acl"

MASTER=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
ALICE_PW=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
CAROL_PW=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
kdb5_util create -s -r "$REALM" -P "$MASTER" >"$DIR/setup.log" 2>&1
kadmin.local -r "$REALM" -q "addprinc -pw $ALICE_PW alice" >>"$DIR/setup.log" 2>&1
kadmin.local -r "$REALM" -q "addprinc -pw $CAROL_PW +requires_preauth carol" >>"$DIR/setup.log" 2>&1
kadmin.local -r "$REALM" -q "addprinc -randkey bob" >>"$DIR/setup.log" 2>&1
kadmin.local -r "$REALM" -q "addprinc -randkey tavo/zorvo.test" >>"$DIR/setup.log" 2>&1
kadmin.local -r "$REALM" -q "ktadd -k $DIR/bob.keytab bob" >>"$DIR/setup.log" 2>&1
kadmin.local -r "$REALM" -q "ktadd -k $DIR/service.keytab tavo/zorvo.test" >>"$DIR/setup.log" 2>&1
# A key table holding keys that no longer match: dave's keys are changed after it is written.
kadmin.local -r "$REALM" -q "addprinc -randkey dave" >>"$DIR/setup.log" 2>&1
kadmin.local -r "$REALM" -q "ktadd -k $DIR/stale.keytab dave" >>"$DIR/setup.log" 2>&1
kadmin.local -r "$REALM" -q "cpw -randkey dave" >>"$DIR/setup.log" 2>&1

# The port was free a moment ago; if another process took it meanwhile, try another.
for attempt in 1 2 3 4 5; do
  setsid krb5kdc -n -r "$REALM" -P "$DIR/kdc.pid" </dev/null >>"$DIR/kdc.out" 2>&1 &
  echo $! > "$DIR/kdc.pid"
  for _ in $(seq 1 50); do
    if grep -q "commencing operation" "$DIR/kdc.log" 2>/dev/null; then
      break 2
    fi
    if ! kill -0 "$(cat "$DIR/kdc.pid")" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  kill "$(cat "$DIR/kdc.pid")" 2>/dev/null || true
  rm -f "$DIR/kdc.pid" "$DIR/kdc.log"
  PORT=$(free_port)
  write_config
done
if [ ! -f "$DIR/kdc.pid" ]; then
  echo "start_kdc.sh: the KDC did not start; see $DIR" >&2
  exit 1
fi

cat > "$DIR/env" <<ENV
KDC_REALM=$REALM
KDC_PORT=$PORT
KRB5_CONFIG=$DIR/krb5.conf
SERVICE_PRINCIPAL=tavo/zorvo.test
SERVICE_KEYTAB=$DIR/service.keytab
PASSWORD_USER=alice
PASSWORD_USER_PASSWORD=$ALICE_PW
PREAUTH_USER=carol
PREAUTH_USER_PASSWORD=$CAROL_PW
KEYTAB_USER=bob
KEYTAB_USER_KEYTAB=$DIR/bob.keytab
STALE_KEYTAB_USER=dave
STALE_KEYTAB=$DIR/stale.keytab
ENV
chmod 600 "$DIR/env"
echo "KDC for $REALM on 127.0.0.1:$PORT (pid $(cat "$DIR/kdc.pid"))"
