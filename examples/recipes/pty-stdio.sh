#!/bin/sh
# Launches brivet when the BBS runs doors on a pty that is their standard input, output and
# error, and relays that pty to the caller.
#
#   pty-stdio.sh DROPFILE [brivet options...]
#   e.g. pty-stdio.sh /bbs/node1/DOOR.SYS -F/bbs/text/news.ans
#
# The caller's line is the pty on standard input (COM1, which the BBS writes in the drop file).
# Everything else the door writes would reach the caller too: the local echo on standard output
# goes to /dev/null, and messages on standard error are appended to the node log,
# BRIVET_NODE_LOG (default: brivet.log in the drop file's folder).
# The door then waits 1500 ms (-W1500; a later -W wins): a pty has taken the door's last bytes
# before the BBS has read them, and a BBS that stops reading when its door exits would lose them.
# No telnet: the BBS's relay escapes. BRIVET names the door's binary (default: brivet on PATH).

me=pty-stdio.sh

usage() {
  [ -n "$1" ] && printf '%s: %s\n' "$me" "$1" >&2
  printf 'usage: %s DROPFILE [brivet options...]\n' "$me" >&2
  printf '  DROPFILE  the drop file the BBS wrote for this caller\n' >&2
  printf '  BRIVET_NODE_LOG  where messages go (default: brivet.log beside DROPFILE)\n' >&2
  exit 1
}

[ "$#" -ge 1 ] || usage "a DROPFILE is needed"
dropfile=$1
shift

[ -n "$dropfile" ] || usage "DROPFILE is empty"
log=${BRIVET_NODE_LOG:-$(dirname -- "$dropfile")/brivet.log}
# Checked here for a clear message and status 1: a redirection that fails on the exec line ends
# the wrapper with the shell's own message and status 2.
(: >>"$log") 2>/dev/null || usage "cannot append to the node log: $log"

door=${BRIVET:-brivet}
command -v "$door" >/dev/null 2>&1 || usage "cannot run $door: put brivet on PATH or set BRIVET"

BRIVET_COM1=fd:0
export BRIVET_COM1
exec "$door" "-D$dropfile" -W1500 "$@" >/dev/null 2>>"$log"
