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
# unchanged to a telnet caller.
#
# The connection is the caller's session as the BBS sees it, and the BBS takes its caller back
# as soon as it ends: the door keeps it open through its -W wait, and when its process ends it
# shuts its side, waits up to 3 s for the BBS to close the other, and closes.
# BRIVET_NODE_LOG, when set, is where messages go, the door's on standard error and this
# wrapper's own (otherwise both go to standard error). BRIVET_CWD=node runs the door in the drop
# file's folder, so that each node has its own IN_USE.flg; another value names the folder to
# run in. BRIVET names the door's binary (default: brivet on PATH, or in /usr/local/bin and
# /usr/bin when the BBS gives no PATH).

me=tcp-connect.sh
log=

say() {
  if [ -n "$log" ]; then
    printf '%s\n' "$1" >>"$log"
  else
    printf '%s\n' "$1" >&2
  fi
}

usage() {
  [ -z "$1" ] || say "$me: $1"
  say "usage: $me PORT DROPFILE [telnet] [brivet options...]"
  say "  PORT      the loopback port where the BBS waits for the door, 1 to 65535"
  say "  DROPFILE  the drop file the BBS wrote for this caller"
  say "  telnet    double each 0xFF byte: the BBS passes the bytes on unchanged"
  exit 1
}

absolute() {
  case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s/%s\n' "$PWD" "$1" ;;
  esac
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
where=$(absolute "$dropfile")
node=${where%/*}
# Once the door runs in another folder, a relative path would name another file.
[ -z "${BRIVET_CWD-}" ] || dropfile=$where
[ -n "$node" ] || node=/
if [ -n "${BRIVET_NODE_LOG-}" ]; then
  wanted=$(absolute "$BRIVET_NODE_LOG")
  # Checked here for a clear message and status 1: a redirection that fails on the exec line
  # ends the wrapper with the shell's own message and status 2.
  (: >>"$wanted") 2>/dev/null || usage "cannot append to the node log: $wanted"
  log=$wanted
fi
setting=tcp:127.0.0.1:$port
if [ "${1-}" = telnet ]; then
  setting=$setting,telnet
  shift
fi

door=${BRIVET:-brivet}
case $door in
  /*) ;;
  */*) door=$PWD/$door ;;
esac
command -v "$door" >/dev/null 2>&1 || usage "cannot run $door: put brivet on PATH or set BRIVET"

case ${BRIVET_CWD-} in
  '') ;;
  node) cd -- "$node" 2>/dev/null || usage "cannot run in the drop file's folder: $node" ;;
  *) cd -- "$BRIVET_CWD" 2>/dev/null || usage "cannot run in BRIVET_CWD: $BRIVET_CWD" ;;
esac

BRIVET_COM1=$setting
export BRIVET_COM1
if [ -n "$log" ]; then
  exec "$door" "-D$dropfile" "$@" 2>>"$log"
fi
exec "$door" "-D$dropfile" "$@"
