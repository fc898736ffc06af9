#!/bin/sh
# Gets the tests' wine prefix ready: made once (wine's first run in a prefix takes seconds and
# prints its set-up on standard error), then its server kept up between the runs, which then
# start in milliseconds rather than waiting for a server to come and go. A server already up,
# such as the one CI starts for the stage, is used as it is. With "stop", ends the server and
# every wine program in the prefix instead, once the tests are done.
#
#   wine_prefix.sh PREFIX WINE64 WINESERVER [stop]
set -u
prefix=$1
wine64=$2
wineserver=$3
export WINEPREFIX="$prefix" WINEDEBUG=-all
# No .NET or HTML engine: the door needs neither, and wine would offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ "${4:-}" = stop ]; then
  "$wineserver" -k </dev/null >/dev/null 2>&1
  "$wineserver" -w </dev/null >/dev/null 2>&1
  # Where the user has no /run/user folder, as root on a fresh system, the server's socket is in a
  # folder of its own under TMPDIR, which the prefix's file "wineserver" names and wine never
  # removes; the next run makes it again.
  socket_folder=$(cat "$prefix/wineserver" 2>/dev/null)
  case $socket_folder in
  wine-??????) rm -rf "${TMPDIR:-/tmp}/$socket_folder" ;;
  esac
  exit 0
fi

if [ ! -f "$prefix/.brivet-ready" ]; then
  mkdir -p "$prefix" || exit 1
  "$wine64" wineboot.exe -i >/dev/null 2>&1
  "$wineserver" -w </dev/null >/dev/null 2>&1
  # The first run after the set-up still says things of its own; this one says them to nobody.
  "$wine64" cmd.exe /c exit >/dev/null 2>&1
  "$wineserver" -w </dev/null >/dev/null 2>&1
  : >"$prefix/.brivet-ready" || exit 1
fi
# Five minutes after the last wine program ends it goes away by itself. One already running
# makes this fail, which is as good.
"$wineserver" -p300 </dev/null >/dev/null 2>&1
# The wine run that finds no device service starts it, and with a persistent server it lives as
# long as the server, holding whatever that run's output was: a test's pipe would then never
# reach its end. This run starts it, if need be, on nothing at all.
"$wine64" cmd.exe /c exit </dev/null >/dev/null 2>&1
exit 0
