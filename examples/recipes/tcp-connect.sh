#!/bin/sh
# Launches brivet when the BBS listens on a loopback port, or on a Unix-domain socket, for its
# door to connect back, and names the port or the socket's path on the door's command line.
#
#   tcp-connect.sh PORT|PATH DROPFILE [telnet] [brivet options...]
#   e.g. tcp-connect.sh 5023 /bbs/node1/DOOR.SYS -F/bbs/text/news.ans
#        tcp-connect.sh /bbs/e/1/scratch/wwivexec.sock /bbs/e/1/temp/door.sys -F/bbs/news.ans
#
# The BBS writes COM1 in the drop file for every remote caller, so COM1 is the connection to
# 127.0.0.1:PORT, or to the socket at PATH (an absolute path). telnet (default: off) doubles
# each 0xFF byte the door sends. The BBS relays what arrives into its own session with the
# caller, and it is that session that speaks telnet and escapes; give telnet only when the BBS
# says it passes the door's bytes on unchanged to a telnet caller.
#
# The connection is the caller's session as the BBS sees it, and the BBS takes its caller back
# as soon as it ends: the door keeps it open through its -W wait, and when its process ends it
# shuts its side, waits up to 3 s for the BBS to close the other, and closes.
#
# The BBS's own console is no place for the door's output: the local echo on standard output
# goes to /dev/null (BRIVET_KEEP_ECHO=yes leaves it where the BBS sent it), and messages on
# standard error, this wrapper's own among them, are appended to the node log, BRIVET_NODE_LOG
# (default: brivet.log in the drop file's folder). Only a message from before the log is known
# goes to standard error. BRIVET_CWD=node runs the door in the drop file's folder, so that each
# node has its own IN_USE.flg; another value names the folder to run in.
# BRIVET names the door's binary. Without it, an installed recipe runs the door installed with
# it, bin/brivet under the prefix whose share/brivet/recipes holds the recipe (or the file that a
# symbolic link to the recipe names), so that another install first on PATH never stands in for
# it; a recipe anywhere else runs brivet from PATH (/usr/local/bin and /usr/bin when the BBS
# gives no PATH).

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
  say "usage: $me PORT|PATH DROPFILE [telnet] [brivet options...]"
  say "  PORT      the loopback port where the BBS waits for the door, 1 to 65535"
  say "  PATH      or the absolute path of the Unix-domain socket where it waits"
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

[ "$#" -ge 2 ] || usage "a PORT or PATH and a DROPFILE are needed"
port=$1
dropfile=$2
shift 2

[ -n "$dropfile" ] || usage "DROPFILE is empty"
where=$(absolute "$dropfile")
node=${where%/*}
# Once the door runs in another folder, a relative path would name another file.
[ -z "${BRIVET_CWD-}" ] || dropfile=$where
[ -n "$node" ] || node=/
wanted=$(absolute "${BRIVET_NODE_LOG:-$node/brivet.log}")
# Checked here for a clear message and status 1: a redirection that fails on the exec line ends
# the wrapper with the shell's own message and status 2.
(: >>"$wanted") 2>/dev/null || usage "cannot append to the node log: $wanted"
log=$wanted

case $port in
  /*) setting=unix:$port ;;
  '' | *[!0-9]* | 0*) usage "PORT must be a number from 1 to 65535, or PATH absolute: $port" ;;
  *)
    if [ "${#port}" -gt 5 ] || [ "$port" -gt 65535 ]; then
      usage "PORT must be a number from 1 to 65535, or PATH absolute: $port"
    fi
    setting=tcp:127.0.0.1:$port
    ;;
esac
case $setting in
  *,*) usage "PATH may not hold a comma: $port" ;;
esac
if [ "${1-}" = telnet ]; then
  setting=$setting,telnet
  shift
fi

echo=/dev/null
case ${BRIVET_KEEP_ECHO-} in
  '') ;;
  yes) echo= ;;
  *) usage "BRIVET_KEEP_ECHO may only be yes: $BRIVET_KEEP_ECHO" ;;
esac

self=$(readlink -f -- "$0" 2>/dev/null) || self=$0
case $self in
  */share/brivet/recipes/*) door=${self%/share/brivet/recipes/*}/bin/brivet ;;
  *) door=brivet ;;
esac
door=${BRIVET:-$door}
case $door in
  /*) ;;
  */*) door=$PWD/$door ;;
esac
command -v "$door" >/dev/null 2>&1 || usage "cannot run $door: install brivet or set BRIVET"

case ${BRIVET_CWD-} in
  '') ;;
  node) cd -- "$node" 2>/dev/null || usage "cannot run in the drop file's folder: $node" ;;
  *) cd -- "$BRIVET_CWD" 2>/dev/null || usage "cannot run in BRIVET_CWD: $BRIVET_CWD" ;;
esac

BRIVET_COM1=$setting
export BRIVET_COM1
if [ -n "$echo" ]; then
  exec "$door" "-D$dropfile" "$@" >"$echo" 2>>"$log"
fi
exec "$door" "-D$dropfile" "$@" 2>>"$log"
