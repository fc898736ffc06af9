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
# caller is not on telnet at all.
#
# The BBS's own console is no place for the door's output: the local echo on standard output
# goes to /dev/null (BRIVET_KEEP_ECHO=yes leaves it where the BBS sent it), and messages on
# standard error, this wrapper's own among them, are appended to the node log, BRIVET_NODE_LOG
# (default: brivet.log in the drop file's folder). Only a message from before the log is known
# goes to standard error.
#
# A BBS that starts the door as COMMAND NODE FD (Magicka) needs a line of script around this
# one that puts FD first and names the node's drop file; see docs/bbs/magicka.md.
# BRIVET_CWD=node runs the door in the drop file's folder, so that each node has its own
# IN_USE.flg; another value names the folder to run in.
# BRIVET names the door's binary. Without it, an installed recipe runs the door installed with
# it, bin/brivet under the prefix whose share/brivet/recipes holds the recipe (or the file that a
# symbolic link to the recipe names), so that another install first on PATH never stands in for
# it; a recipe anywhere else runs brivet from PATH (/usr/local/bin and /usr/bin when the BBS
# gives no PATH).

me=socket-handle.sh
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
  say "usage: $me N DROPFILE [telnet] [brivet options...]"
  say "  N         the descriptor number of the caller's connection"
  say "  DROPFILE  the drop file the BBS wrote for this caller"
  say "  telnet    double each 0xFF byte: the BBS leaves telnet escaping to the door"
  exit 1
}

absolute() {
  case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s/%s\n' "$PWD" "$1" ;;
  esac
}

[ "$#" -ge 2 ] || usage "a descriptor number N and a DROPFILE are needed"
handle=$1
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

case $handle in
  '' | *[!0-9]*) usage "N must be a descriptor number: $handle" ;;
esac
setting=fd:$handle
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
