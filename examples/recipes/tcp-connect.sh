#!/bin/sh
# Launches brivet when the BBS listens on a loopback port for its door to connect back, and
# names the port on the door's command line.
#
#   tcp-connect.sh PORT DROPFILE [telnet] [brivet options...]
#   e.g. tcp-connect.sh 5023 /bbs/node1/DOOR.SYS -F/bbs/text/news.ans
#
# The BBS writes COM1 in the drop file for every remote caller, so COM1 is the connection to
# 127.0.0.1:PORT. telnet (default: off) doubles each 0xFF byte the door sends. The BBS relays
# what arrives on that port into its own session with the caller, and it is that session that
# speaks telnet and escapes; give telnet only when the BBS says it passes the door's bytes on
# unchanged to a telnet caller. BRIVET names the door's binary (default: brivet on PATH).

me=tcp-connect.sh

usage() {
  [ -n "$1" ] && printf '%s: %s\n' "$me" "$1" >&2
  printf 'usage: %s PORT DROPFILE [telnet] [brivet options...]\n' "$me" >&2
  printf '  PORT      the loopback port where the BBS waits for the door, 1 to 65535\n' >&2
  printf '  DROPFILE  the drop file the BBS wrote for this caller\n' >&2
  printf '  telnet    double each 0xFF byte: the BBS passes the bytes on unchanged\n' >&2
  exit 1
}

[ "$#" -ge 2 ] || usage "a PORT and a DROPFILE are needed"
port=$1
dropfile=$2
shift 2

case $port in
  '' | *[!0-9]* | 0*) usage "PORT must be a number from 1 to 65535: $port" ;;
esac
if [ "${#port}" -gt 5 ] || [ "$port" -gt 65535 ]; then
  usage "PORT must be a number from 1 to 65535: $port"
fi
[ -n "$dropfile" ] || usage "DROPFILE is empty"
setting=tcp:127.0.0.1:$port
if [ "${1-}" = telnet ]; then
  setting=$setting,telnet
  shift
fi

door=${BRIVET:-brivet}
command -v "$door" >/dev/null 2>&1 || usage "cannot run $door: put brivet on PATH or set BRIVET"

BRIVET_COM1=$setting
export BRIVET_COM1
exec "$door" "-D$dropfile" "$@"
