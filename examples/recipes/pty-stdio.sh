#!/bin/sh
# Launches brivet when the BBS runs doors on a pty that is their standard input, output and
# error, and relays that pty to the caller.
#
#   pty-stdio.sh [DROPFILE [telnet]] [brivet options...]
#   e.g. pty-stdio.sh /bbs/node1/DOOR.SYS -F/bbs/text/news.ans
#        pty-stdio.sh -F/bbs/text/news.ans     (a BBS that passes no drop file)
#
# The caller's line is the pty on standard input (COM1, which the BBS writes in the drop file).
# With no DROPFILE (no arguments, or a first one that starts with -) the door is told -P1.
# Everything else the door writes would reach the caller too: the local echo on standard output
# goes to /dev/null, and messages on standard error, this wrapper's own among them, are
# appended to the node log, BRIVET_NODE_LOG (default: brivet.log in the drop file's folder, or
# in the folder the door runs in). A message that cannot be logged is dropped, never shown to
# the caller; the status still tells the BBS.
#
# The door then waits 1500 ms (-W1500; a later -W wins): a pty has taken the door's last bytes
# before the BBS has read them, and a BBS that stops reading when its door exits loses them.
# Behind ENiGMA 1/2, which does, -W0 lost 2.6 to 12.5 KB of a 150 KB screen and its closing
# sequence in 8 of 10 runs. Behind Magicka, which reads the pty to the end, -W0 loses nothing
# but left 15 of 60 callers waiting 5 s for the menu: keep -W1500 there too.
#
# telnet (after DROPFILE; default: off) doubles each 0xFF byte the door sends, for a BBS whose
# pty relay passes the door's bytes on unchanged to a telnet caller (WWIV 5's STDIO mode, where
# each 0xFF is otherwise lost with the byte after it). ENiGMA 1/2 and Magicka escape in their
# relay: no telnet there, or the caller gets each 0xFF twice.
#
# BRIVET_CWD=node runs the door in the drop file's folder, so that each node has its own
# IN_USE.flg; another value names the folder to run in.
# BRIVET names the door's binary. Without it, an installed recipe runs the door installed with
# it, bin/brivet under the prefix whose share/brivet/recipes holds the recipe (or the file that a
# symbolic link to the recipe names), so that another install first on PATH never stands in for
# it; a recipe anywhere else runs brivet from PATH (/usr/local/bin and /usr/bin when the BBS
# gives no PATH).

me=pty-stdio.sh
log=

# Standard error is the caller's screen: a message goes to the node log or nowhere.
say() {
  [ -n "$log" ] && printf '%s\n' "$1" >>"$log" 2>/dev/null
}

usage() {
  [ -z "$1" ] || say "$me: $1"
  say "usage: $me [DROPFILE [telnet]] [brivet options...]"
  say "  DROPFILE  the drop file the BBS wrote for this caller; without it the door uses COM1"
  say "  telnet    double each 0xFF byte: the BBS's relay does not escape"
  say "  BRIVET_NODE_LOG  where messages go (default: brivet.log beside DROPFILE)"
  exit 1
}

absolute() {
  case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s/%s\n' "$PWD" "$1" ;;
  esac
}

dropfile=
empty=
if [ "$#" -ge 1 ]; then
  case $1 in
    -*) ;;
    '') empty=yes ;;
    *) dropfile=$1 ;;
  esac
  [ -z "$dropfile$empty" ] || shift
fi
setting=fd:0
if [ -n "$dropfile" ] && [ "${1-}" = telnet ]; then
  setting=$setting,telnet
  shift
fi
if [ -n "$dropfile" ]; then
  where=$(absolute "$dropfile")
  node=${where%/*}
  [ -n "$node" ] || node=/
  # Once the door runs in another folder, a relative path would name another file.
  [ -z "${BRIVET_CWD-}" ] || dropfile=$where
  log=${BRIVET_NODE_LOG:-$node/brivet.log}
else
  node=
  here=$PWD
  case ${BRIVET_CWD-} in
    '' | node) ;;
    *) here=$BRIVET_CWD ;;
  esac
  log=${BRIVET_NODE_LOG:-$here/brivet.log}
fi
log=$(absolute "$log")

[ -z "$empty" ] || usage "DROPFILE is empty"
# Checked here for status 1: a redirection that fails on the exec line ends the wrapper with the
# shell's own message, on the caller's screen, and status 2.
(: >>"$log") 2>/dev/null || exit 1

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
  node)
    [ -n "$node" ] || usage "BRIVET_CWD=node needs a DROPFILE"
    cd -- "$node" 2>/dev/null || usage "cannot run in the drop file's folder: $node"
    ;;
  *) cd -- "$BRIVET_CWD" 2>/dev/null || usage "cannot run in BRIVET_CWD: $BRIVET_CWD" ;;
esac

BRIVET_COM1=$setting
export BRIVET_COM1
if [ -n "$dropfile" ]; then
  exec "$door" "-D$dropfile" -W1500 "$@" >/dev/null 2>>"$log"
fi
exec "$door" -P1 -W1500 "$@" >/dev/null 2>>"$log"
