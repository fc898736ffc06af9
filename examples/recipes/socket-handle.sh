#!/bin/sh
# Launches brivet on the caller's connection, which the BBS leaves open as a socket descriptor
# and names on the door's command line.
#
#   socket-handle.sh N DROPFILE [telnet] [brivet options...]
#   e.g. socket-handle.sh 5 /bbs/node1/DOOR.SYS telnet -F/bbs/text/news.ans
#
# The BBS writes COM1 in the drop file for every remote caller, so COM1 is descriptor N. The
# door never closes it: the BBS has the connection back when the door ends.
# telnet (default: off) doubles each 0xFF byte the door sends. Give it when the BBS hands over
# the caller's raw telnet connection and leaves escaping to the door; leave it out when the BBS
# relays the door's output through a telnet layer of its own, which already escapes, or when the
# caller is not on telnet at all. BRIVET names the door's binary (default: brivet on PATH).

me=socket-handle.sh

usage() {
  [ -n "$1" ] && printf '%s: %s\n' "$me" "$1" >&2
  printf 'usage: %s N DROPFILE [telnet] [brivet options...]\n' "$me" >&2
  printf '  N         the descriptor number of the caller'\''s connection\n' >&2
  printf '  DROPFILE  the drop file the BBS wrote for this caller\n' >&2
  printf '  telnet    double each 0xFF byte: the BBS leaves telnet escaping to the door\n' >&2
  exit 1
}

[ "$#" -ge 2 ] || usage "a descriptor number N and a DROPFILE are needed"
handle=$1
dropfile=$2
shift 2

case $handle in
  '' | *[!0-9]*) usage "N must be a descriptor number: $handle" ;;
esac
[ -n "$dropfile" ] || usage "DROPFILE is empty"
setting=fd:$handle
if [ "${1-}" = telnet ]; then
  setting=$setting,telnet
  shift
fi

door=${BRIVET:-brivet}
command -v "$door" >/dev/null 2>&1 || usage "cannot run $door: put brivet on PATH or set BRIVET"

BRIVET_COM1=$setting
export BRIVET_COM1
exec "$door" "-D$dropfile" "$@"
