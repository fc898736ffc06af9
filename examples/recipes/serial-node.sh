#!/bin/sh
# Launches brivet for a caller on a serial port or a pty that belongs to one BBS node.
#
#   serial-node.sh DEVICE DROPFILE [brivet options...]
#   e.g. serial-node.sh /dev/ttyS1 /bbs/node1/DOOR.SYS -F/bbs/text/news.ans -W1000
#
# DEVICE may carry driver options: /dev/ttyUSB0,clocal for a line without modem control.
# The drop file names the COM port the BBS gave this node; whichever it names, COM1 to COM8, is
# this node's DEVICE, so the wrapper need not read the drop file itself. No telnet: a serial
# line carries the caller's bytes as they are.
# BRIVET_NODE_LOG, when set, is where messages go, the door's on standard error and this
# wrapper's own (otherwise both go to standard error). BRIVET_CWD=node runs the door in the drop
# file's folder, so that each node has its own IN_USE.flg; another value names the folder to
# run in.
# BRIVET names the door's binary. Without it, an installed recipe runs the door installed with
# it, bin/brivet under the prefix whose share/brivet/recipes holds the recipe (or the file that a
# symbolic link to the recipe names), so that another install first on PATH never stands in for
# it; a recipe anywhere else runs brivet from PATH (/usr/local/bin and /usr/bin when the BBS
# gives no PATH).

me=serial-node.sh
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
  say "usage: $me DEVICE DROPFILE [brivet options...]"
  say "  DEVICE    the node's serial port or pty, such as /dev/ttyS1 or /dev/ttyUSB0,clocal"
  say "  DROPFILE  the drop file the BBS wrote for this caller"
  exit 1
}

absolute() {
  case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s/%s\n' "$PWD" "$1" ;;
  esac
}

[ "$#" -ge 2 ] || usage "a DEVICE and a DROPFILE are needed"
device=$1
dropfile=$2
shift 2

case $device in
  /*) ;;
  *) usage "DEVICE must be a full path: $device" ;;
esac
[ -c "${device%%,*}" ] || usage "no such character device: ${device%%,*}"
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

for n in 1 2 3 4 5 6 7 8; do
  export "BRIVET_COM$n=$device"
done
if [ -n "$log" ]; then
  exec "$door" "-D$dropfile" "$@" 2>>"$log"
fi
exec "$door" "-D$dropfile" "$@"
