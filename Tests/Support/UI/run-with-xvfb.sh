#!/usr/bin/env bash
# Runs a test program under an X server of its own: Xvfb, on a display it takes for itself.
#
#   run-with-xvfb.sh PROGRAM [ARGUMENT...]
#
# Xvfb picks the display (-displayfd): it takes the first free one under the X server's own lock and writes its number
# once it accepts clients. A launcher that picks the number itself (xvfb-run -a probes the lock files first) can pick
# the same display as another X server that starts at that moment, and its test then fails to connect or talks to the
# other server. Clients need the cookie of a fresh authority file, as under xvfb-run. The program's exit code is the
# launcher's; the server and the files go with it, also when the launcher is interrupted.
set -u

if [ $# -lt 1 ]; then
    echo "usage: $0 PROGRAM [ARGUMENT...]" >&2
    exit 2
fi

# The screen the smoke tests were written for; no TCP, as under xvfb-run.
XVFB_ARGUMENTS=(-screen 0 1920x1080x24 -nolisten tcp)
# A loaded machine starts the server slowly; one that has not started in this time will not.
START_LIMIT_SECONDS=60

work=$(mktemp -d "${TMPDIR:-/tmp}/run-with-xvfb.XXXXXX") || exit 1
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2> /dev/null
        wait "$server" 2> /dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The server reads every cookie of the file when it starts, whatever display the entry names; clients look theirs up
# by display, so the entry is written again under the display the server took.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export XAUTHORITY="$work/authority"
: > "$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie" || exit 1

mkfifo "$work/display" || exit 1
Xvfb -displayfd 3 -auth "$XAUTHORITY" "${XVFB_ARGUMENTS[@]}" 3> "$work/display" 2> "$work/xvfb.log" &
server=$!
# The server writes its display's number once it accepts connections; the end of the pipe without a number means
# that it exited.
exec 4< "$work/display"
display=""
read -r -t "$START_LIMIT_SECONDS" display <&4
exec 4<&-
if ! [[ "$display" =~ ^[0-9]+$ ]]; then
    echo "run-with-xvfb: Xvfb gave no display within ${START_LIMIT_SECONDS} s; its output:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
xauth -q -f "$XAUTHORITY" add ":$display" . "$cookie" || exit 1
export DISPLAY=":$display"
echo "run-with-xvfb: Xvfb is on display $DISPLAY" >&2

"$@"
status=$?
if [ "$status" -ne 0 ] && [ -s "$work/xvfb.log" ]; then
    echo "run-with-xvfb: Xvfb's output:" >&2
    cat "$work/xvfb.log" >&2
fi
exit "$status"
