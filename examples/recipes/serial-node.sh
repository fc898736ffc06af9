#!/bin/sh
# Launches brivet for a caller on a serial port or a pty that belongs to one BBS node.
#
#   serial-node.sh DEVICE DROPFILE [brivet options...]
#   e.g. serial-node.sh /dev/ttyS1 /bbs/node1/DOOR.SYS -F/bbs/text/news.ans -W1000
#
# DEVICE may carry driver options: /dev/ttyUSB0,clocal for a line without modem control.
# The drop file names the COM port the BBS gave this node; whichever it names, COM1 to COM8, is
# this node's DEVICE, so the wrapper need not read the drop file itself. No telnet: a serial
# line carries the caller's bytes as they are. BRIVET names the door's binary (default: brivet
# on PATH).

me=serial-node.sh

usage() {
  [ -n "$1" ] && printf '%s: %s\n' "$me" "$1" >&2
  printf 'usage: %s DEVICE DROPFILE [brivet options...]\n' "$me" >&2
  printf '  DEVICE    the node'\''s serial port or pty, such as /dev/ttyS1 or /dev/ttyUSB0,clocal\n' >&2
  printf '  DROPFILE  the drop file the BBS wrote for this caller\n' >&2
  exit 1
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

door=${BRIVET:-brivet}
command -v "$door" >/dev/null 2>&1 || usage "cannot run $door: put brivet on PATH or set BRIVET"

for n in 1 2 3 4 5 6 7 8; do
  export "BRIVET_COM$n=$device"
done
exec "$door" "-D$dropfile" "$@"
