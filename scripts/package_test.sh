#!/bin/sh
# Builds the Debian package from a build tree and checks it without
# changing this machine:
#   - control data: name, dependencies, config.ini as a configuration file;
#   - the maintainer scripts, run against a scratch root (DPKG_ROOT) with
#     stand-ins for adduser, getent, chown and systemctl that record calls;
#   - the unit, accepted by systemd-analyze verify (skipped without it);
#   - the unpacked tolvane, started as the unit starts it (its folder, no
#     arguments, a bare environment) on a free port: it answers a ctlsim
#     swipe and stops in order on SIGTERM.
# Usage: scripts/package_test.sh BUILD_DIR    (exit 77: tools missing)
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=$(cd "$1" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps python3 iconv; do
    command -v "$tool" >/dev/null || { echo "package_test: SKIP: $tool missing"; exit 77; }
done

WORK=$(mktemp -d)
SERVICE_PID=
cleanup() {
    if [ -n "$SERVICE_PID" ]; then kill -KILL "$SERVICE_PID" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "package_test: FAIL: $*" >&2
    exit 1
}
# Fails unless `text` contains `part`.
expect_in() {
    case "$1" in *"$2"*) ;; *) fail "$3: missing \"$2\" in: $1" ;; esac
}

DEB=$(BUILD_DIR=$BUILD_DIR PACKAGE_DIR=$WORK/out sh "$ROOT/scripts/package.sh" 2>"$WORK/package.log") ||
    { cat "$WORK/package.log" >&2; fail "package.sh"; }
echo "package_test: built $(basename "$DEB")"

# Control data.
[ "$(dpkg-deb -f "$DEB" Package)" = tolvane ] || fail "package name"
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
for dependency in adduser libsqliteodbc odbcinst libace libodbc2 libsystemd0 libqt6widgets6; do
    expect_in "$DEPENDS" "$dependency" "Depends"
done
dpkg-deb -e "$DEB" "$WORK/control"
[ "$(cat "$WORK/control/conffiles")" = /opt/tolvane/config.ini ] || fail "conffiles: $(cat "$WORK/control/conffiles")"
for script in postinst prerm postrm; do
    [ -x "$WORK/control/$script" ] || fail "$script is not executable"
    sh -n "$WORK/control/$script" || fail "$script does not parse"
done

# Files.
RUN="$WORK/root/opt/tolvane"
dpkg-deb -x "$DEB" "$WORK/root"
for program in tolvane tolview tolpix tolpipe ctlsim; do
    [ -x "$RUN/$program" ] || fail "$program not installed"
done
cmp -s "$ROOT/config/config.ini" "$RUN/config.ini" || fail "config.ini differs from config/config.ini"
UNIT="$WORK/root/lib/systemd/system/tolvane.service"
[ -f "$UNIT" ] || fail "no unit file"

# Maintainer scripts: first install, then an upgrade with the user present.
mkdir "$WORK/bin"
for command in adduser chown systemctl; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$command" "$WORK/calls" >"$WORK/bin/$command"
done
printf '#!/bin/sh\n[ -f "%s" ]\n' "$WORK/user-exists" >"$WORK/bin/getent"
chmod 755 "$WORK/bin"/*
run_maintainer() {
    : >"$WORK/calls"
    DPKG_ROOT="$WORK/root" PATH="$WORK/bin:$PATH" sh "$WORK/control/$1" "$2" "$3" || fail "$1 $2 $3"
    CALLS=$(cat "$WORK/calls")
}
run_maintainer postinst configure ""
expect_in "$CALLS" "adduser --system --group --home /opt/tolvane" "first postinst"
expect_in "$CALLS" "chown tolvane:tolvane $RUN $RUN/config.ini $RUN/log $RUN/data $RUN/img $RUN/bmp" "first postinst"
expect_in "$CALLS" "systemctl enable tolvane.service" "first postinst"
for folder in log data img bmp run; do
    [ -d "$RUN/$folder" ] || fail "postinst made no $folder/"
done
[ "$(stat -c %a "$RUN")" = 770 ] || fail "run folder mode $(stat -c %a "$RUN")"
touch "$WORK/user-exists"
run_maintainer postinst configure 1.0.0
case "$CALLS" in *adduser*) fail "the upgrade made the user again: $CALLS" ;; esac
run_maintainer prerm remove ""
expect_in "$CALLS" "systemctl disable tolvane.service" "prerm"

# The unit, with the host's targets beside it so that its dependencies resolve.
if command -v systemd-analyze >/dev/null && [ -d /lib/systemd/system ]; then
    cp /lib/systemd/system/*.target /lib/systemd/system/*.slice "$WORK/root/lib/systemd/system/" 2>/dev/null || true
    VERIFY=$(systemd-analyze verify --root="$WORK/root" /lib/systemd/system/tolvane.service 2>&1) ||
        fail "systemd-analyze verify: $VERIFY"
    [ -z "$VERIFY" ] || fail "systemd-analyze verify complains: $VERIFY"
    echo "package_test: unit verified"
else
    echo "package_test: systemd-analyze unavailable, unit not verified"
fi

# Start the service as the unit does, on a free port.
unit_value() { sed -n "s/^$1=//p" "$UNIT"; }
[ "$(unit_value WorkingDirectory)" = /opt/tolvane ] || fail "WorkingDirectory"
EXEC="$WORK/root$(unit_value ExecStart)"
PORT=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -i -e "0,/^port=50000/s//port=$PORT/" -e "s/^antiback-service-port=.*/antiback-service-port=0/" "$RUN/config.ini"
(cd "$RUN" && exec env -i PATH=/usr/bin:/bin "$EXEC" </dev/null >"$WORK/console.txt" 2>&1) &
SERVICE_PID=$!

log_text() { iconv -f GBK -t UTF-8 "$RUN/log/运行日志.txt" 2>/dev/null || true; }
wait_for_log() {
    tries=0
    until log_text | grep -q "$1"; do
        tries=$((tries + 1))
        [ $tries -lt 100 ] || fail "no \"$1\" in the run log: $(log_text | tail -20)"
        sleep 0.1
    done
}
wait_for_log "服务启动完成"
SWIPE=$("$RUN/ctlsim" --port "$PORT" --wait 1000 swipe --card 30000001 --record 41) || fail "ctlsim: $SWIPE"
expect_in "$SWIPE" "acknowledges record 41" "ctlsim swipe"

kill -TERM "$SERVICE_PID"
STATUS=0
wait "$SERVICE_PID" || STATUS=$?
SERVICE_PID=
[ "$STATUS" -eq 0 ] || fail "tolvane ended with $STATUS: $(tail -5 "$WORK/console.txt")"
expect_in "$(log_text)" "run reactor event loop ended" "run log"
expect_in "$(log_text)" "日志文件关闭" "run log"

DPKG_ROOT="$WORK/root" sh "$WORK/control/postrm" purge || fail "postrm purge"
[ ! -e "$RUN" ] || fail "purge left $RUN"
echo "package_test: ok"
