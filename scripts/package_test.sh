#!/bin/sh
# Builds the Debian packages from a build tree and checks them without
# changing this machine:
#   - the split: tolvane (service, tolpix, tolpipe, ctlsim) links no Qt and
#     needs no fonts, tolview (the dialog) replaces the file the single
#     package had; stripped programs, their symbols in the -dbgsym packages
#     by build id; copyright and changelog;
#   - lintian: no errors, and overrides only for the documented tags;
#   - the unit, accepted by systemd-analyze verify (skipped without it);
#   - real dpkg installs into scratch roots (--root, the maintainer scripts
#     run outside a chroot with DPKG_ROOT), with stand-ins for adduser,
#     getent, chown (the user tolvane is a spare id here), systemctl and the
#     deb-systemd helpers:
#       install: the run folder shared with the group, config.ini copied from
#       the shipped one; the service, started as the unit starts it as that
#       user, answers swipes and writes config.ini back; an operator (another
#       id in the group) uses tolpipe, deletes records and replaces
#       config.ini, and the service still writes it afterwards; installing
#       again with tolview: no question, config.ini unchanged; remove, purge;
#       upgrade from the single package whose config.ini was a conffile,
#       edited or as shipped: no question, the file kept, dpkg forgets it.
# Usage: scripts/package_test.sh BUILD_DIR    (exit 77: tools missing, not root)
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=$(cd "$1" && pwd)
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps readelf lintian python3 iconv setpriv sqlite3; do
    command -v "$tool" >/dev/null || { echo "package_test: SKIP: $tool missing"; exit 77; }
done
[ "$(id -u)" -eq 0 ] || { echo "package_test: SKIP: dpkg --root and other user ids need root"; exit 77; }

# Ids that no account on this machine has: the service's and an operator's.
SERVICE_ID=64901
OPERATOR_ID=64902
for id in $SERVICE_ID $OPERATOR_ID; do
    if getent passwd $id >/dev/null || getent group $id >/dev/null; then
        echo "package_test: SKIP: id $id is taken here"
        exit 77
    fi
done

WORK=$(mktemp -d)
chmod 755 "$WORK"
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
expect_not_in() {
    case "$1" in *"$2"*) fail "$3: \"$2\" in: $1" ;; esac
}
expect_mode() {
    [ "$(stat -c %a "$1")" = "$2" ] || fail "$1 has mode $(stat -c %a "$1"), not $2"
}

PACKAGES=$(BUILD_DIR=$BUILD_DIR PACKAGE_DIR=$WORK/out sh "$ROOT/scripts/package.sh" 2>"$WORK/package.log") ||
    { cat "$WORK/package.log" >&2; fail "package.sh"; }
package_file() {
    for file in $PACKAGES; do
        [ "$(dpkg-deb -f "$file" Package)" != "$1" ] || { echo "$file"; return; }
    done
    fail "no package $1 among: $PACKAGES"
}
DEB=$(package_file tolvane)
VIEW_DEB=$(package_file tolview)
VERSION=$(dpkg-deb -f "$DEB" Version)
echo "package_test: built $(echo $PACKAGES | wc -w) packages, version $VERSION"

# Control data: a headless host gets no Qt and no fonts.
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
for dependency in adduser libsqliteodbc odbcinst libace libodbc2 libsystemd0; do
    expect_in "$DEPENDS" "$dependency" "tolvane Depends"
done
for desktop in libqt fonts- libx11 libgl; do
    expect_not_in "$DEPENDS" "$desktop" "tolvane Depends"
done
VIEW_DEPENDS=$(dpkg-deb -f "$VIEW_DEB" Depends)
for dependency in "tolvane (= $VERSION)" libqt6widgets6 fonts-wqy-microhei qt6-translations-l10n; do
    expect_in "$VIEW_DEPENDS" "$dependency" "tolview Depends"
done
for field in Breaks Replaces; do
    [ "$(dpkg-deb -f "$VIEW_DEB" $field)" = "tolvane (<< $VERSION)" ] || fail "tolview $field"
done
dpkg-deb -e "$DEB" "$WORK/control"
[ ! -e "$WORK/control/conffiles" ] || fail "tolvane registers conffiles: $(cat "$WORK/control/conffiles")"
for script in preinst postinst prerm postrm; do
    [ -x "$WORK/control/$script" ] || fail "$script is not executable"
    sh -n "$WORK/control/$script" || fail "$script does not parse"
done

# Files: each program in one package, stripped, its symbols in the other.
dpkg-deb -x "$DEB" "$WORK/tolvane"
dpkg-deb -x "$VIEW_DEB" "$WORK/tolview"
build_id() { readelf -n "$1" | sed -n 's/^ *Build ID: //p'; }
PROGRAMS="tolvane:tolvane tolvane:tolpix tolvane:tolpipe tolvane:ctlsim tolview:tolview"
if [ -e "$BUILD_DIR/tools/tolvane-log" ]; then PROGRAMS="$PROGRAMS tolvane:tolvane-log"; fi
for entry in $PROGRAMS; do
    package=${entry%%:*}
    program="$WORK/$package/opt/tolvane/${entry#*:}"
    [ -x "$program" ] || fail "${entry#*:} not in $package"
    ! readelf -S "$program" | grep -q '\.debug_' || fail "$program is not stripped"
    [ "$package" = tolview ] || ! readelf -d "$program" | grep -q 'NEEDED.*libQt' || fail "$program links Qt"
    id=$(build_id "$program")
    [ -n "$id" ] || fail "$program has no build id"
    expect_in "$(dpkg-deb -c "$(package_file "$package-dbgsym")")" \
        "usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug" "$package-dbgsym"
done
[ ! -e "$WORK/tolvane/opt/tolvane/tolview" ] || fail "tolvane holds tolview"
for package in tolvane tolview; do
    docs="$WORK/$package/usr/share/doc/$package"
    [ -s "$docs/copyright" ] || fail "no copyright in $package"
    gzip -dc "$docs/changelog.gz" | head -n 1 | grep -q "^tolvane ($VERSION)" || fail "$package changelog does not start at $VERSION"
done
SHIPPED="$WORK/tolvane/usr/share/tolvane/config.ini"
cmp -s "$ROOT/config/config.ini" "$SHIPPED" || fail "the shipped config.ini differs from config/config.ini"
UNIT="$WORK/tolvane/lib/systemd/system/tolvane.service"
[ -f "$UNIT" ] || fail "no unit file"

# Lintian: errors fail; overrides only for the placement in /opt and for
# calling dpkg-maintscript-helper without debhelper.
LINTIAN=$(lintian --no-cfg --show-overrides $PACKAGES 2>&1 | grep -v 'root privileges' || true)
ERRORS=$(echo "$LINTIAN" | grep '^E:' || true)
[ -z "$ERRORS" ] || fail "lintian errors: $ERRORS"
OVERRIDDEN=$(echo "$LINTIAN" | grep '^O:' | grep -v -e ': dir-or-file-in-opt ' \
    -e ': maintainer-script-should-not-use-dpkg-maintscript-helper ' || true)
[ -z "$OVERRIDDEN" ] || fail "lintian overrides beyond the documented ones: $OVERRIDDEN"
echo "package_test: lintian: no errors$(echo "$LINTIAN" | grep -c '^W:' | sed 's/^0$//;s/^\(.\+\)$/, \1 warnings/')"

# The unit, with the host's targets beside it so that its dependencies resolve.
if command -v systemd-analyze >/dev/null && [ -d /lib/systemd/system ]; then
    cp /lib/systemd/system/*.target /lib/systemd/system/*.slice "$WORK/tolvane/lib/systemd/system/" 2>/dev/null || true
    VERIFY=$(systemd-analyze verify --root="$WORK/tolvane" /lib/systemd/system/tolvane.service 2>&1) ||
        fail "systemd-analyze verify: $VERIFY"
    [ -z "$VERIFY" ] || fail "systemd-analyze verify complains: $VERIFY"
    echo "package_test: unit verified"
else
    echo "package_test: systemd-analyze unavailable, unit not verified"
fi

# Stand-ins: calls are recorded; chown gives "tolvane" the spare id.
mkdir "$WORK/bin"
for command in adduser systemctl deb-systemd-helper deb-systemd-invoke; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$command" "$WORK/calls" >"$WORK/bin/$command"
done
echo "touch '$WORK/user-made'" >>"$WORK/bin/adduser"
printf '#!/bin/sh\necho "chown $*" >>"%s"\nexec /bin/chown $(echo "$*" | sed "s/tolvane:tolvane/%s:%s/g")\n' \
    "$WORK/calls" $SERVICE_ID $SERVICE_ID >"$WORK/bin/chown"
printf '#!/bin/sh\n[ -e "%s" ]\n' "$WORK/user-made" >"$WORK/bin/getent"
chmod 755 "$WORK/bin"/*

# dpkg on a scratch root; stdin is closed, so a conffile question fails it.
new_root() {
    mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates" "$1/var/lib/dpkg/triggers"
    : >"$1/var/lib/dpkg/status"
    : >"$1/var/lib/dpkg/available"
    chmod 755 "$1"
}
run_dpkg() {
    target=$1
    shift
    PATH="$WORK/bin:/usr/sbin:/sbin:$PATH" dpkg --root="$target" --force-script-chrootless --force-depends \
        --log=/dev/null "$@" </dev/null >"$WORK/dpkg.out" 2>&1 || fail "dpkg $*: $(cat "$WORK/dpkg.out")"
}
# The same, for this version's packages: no question, no raw systemctl.
dpkg_in() {
    run_dpkg "$@"
    DPKG_OUT=$(cat "$WORK/dpkg.out")
    expect_not_in "$DPKG_OUT" "Configuration file '" "dpkg $*"
    CALLS=$(cat "$WORK/calls" 2>/dev/null || true)
    expect_not_in "$CALLS" "systemctl" "maintainer scripts of dpkg $*"
}
conffiles_of() { dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${Conffiles}' tolvane; }

# First install: tolvane alone.
TARGET="$WORK/root"
RUN="$TARGET/opt/tolvane"
new_root "$TARGET"
dpkg_in "$TARGET" -i "$DEB"
expect_in "$CALLS" "adduser --system --group --home /opt/tolvane" "first postinst"
expect_in "$CALLS" "deb-systemd-helper enable tolvane.service" "first postinst"
cmp -s "$SHIPPED" "$RUN/config.ini" || fail "first install: config.ini is not the shipped one"
for folder in "" /log /data /img /bmp /run /tmp; do
    expect_mode "$RUN$folder" 2770
    [ "$(stat -c %u:%g "$RUN$folder")" = $SERVICE_ID:$SERVICE_ID ] || fail "$RUN$folder not the service's"
done
for file in config.ini config.ini.lock data/records.db; do
    expect_mode "$RUN/$file" 660
done

# The service as the unit starts it (its user, its umask, its folder, no
# arguments, a bare environment) on a free port.
unit_value() { sed -n "s/^$1=//p" "$UNIT"; }
[ "$(unit_value WorkingDirectory)" = /opt/tolvane ] || fail "WorkingDirectory"
[ "$(unit_value User)" = tolvane ] && [ "$(unit_value UMask)" = 0007 ] || fail "User or UMask"
EXEC="$TARGET$(unit_value ExecStart)"
PORT=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -i -e "0,/^port=50000/s//port=$PORT/" -e "s/^antiback-service-port=.*/antiback-service-port=0/" "$RUN/config.ini"
(cd "$RUN" && exec setpriv --reuid=$SERVICE_ID --regid=$SERVICE_ID --clear-groups \
    sh -c "umask 0007; exec env -i PATH=/usr/bin:/bin $EXEC" </dev/null >"$WORK/console.txt" 2>&1) &
SERVICE_PID=$!

log_text() { iconv -f GBK -t UTF-8 "$RUN/log/运行日志.txt" 2>/dev/null || true; }
wait_for() {
    tries=0
    until eval "$1"; do
        tries=$((tries + 1))
        [ $tries -lt 100 ] || fail "$2"
        sleep 0.1
    done
}
wait_for 'log_text | grep -q 服务启动完成' "the service did not start: $(log_text | tail -20)"
SWIPE=$("$RUN/ctlsim" --port "$PORT" --wait 1000 swipe --card 30000001 --record 41) || fail "ctlsim: $SWIPE"
expect_in "$SWIPE" "acknowledges record 41" "ctlsim swipe"
# Every tenth message's count is written back to config.ini.
swipes() { "$RUN/ctlsim" --port "$PORT" load --controllers 2 --rate 20 --seconds 1 >/dev/null || fail "ctlsim load"; }
swipes
wait_for '! grep -q "^package-sequence=0" "$RUN/config.ini"' "the service wrote no count back"

# An operator: another id, in the service's group, with a login umask.
as_operator() {
    (cd "$RUN" && setpriv --reuid=$OPERATOR_ID --regid=$OPERATOR_ID --groups=$SERVICE_ID sh -c "umask 0022; $1")
}
LIST=$(as_operator "./tolpipe list" 2>&1) || fail "tolpipe list as an operator: $LIST"
DELETED=$(as_operator "sqlite3 data/records.db 'DELETE FROM records; SELECT changes();'" 2>&1) ||
    fail "deleting records as an operator: $DELETED"
[ "$DELETED" -gt 0 ] || fail "the operator deleted no records"
# config.ini replaced as tolview replaces it: under the lock, through a
# temporary file beside it that keeps the file's mode.
as_operator "python3 -c '
import fcntl, os, tempfile
lock = os.open(\"config.ini.lock\", os.O_RDWR | os.O_CREAT, 0o644)
fcntl.flock(lock, fcntl.LOCK_EX)
text = open(\"config.ini\", \"rb\").read().replace(b\"[db]\\n\", b\"[db]\\nxstr2=0123456789abcdef\\n\", 1)
fd, temporary = tempfile.mkstemp(dir=\".\", prefix=\"config.ini.tmp\")
os.write(fd, text)
os.fchmod(fd, os.stat(\"config.ini\").st_mode & 0o7777)
os.close(fd)
os.rename(temporary, \"config.ini\")
'" || fail "replacing config.ini as an operator"
grep -q '^xstr2=0123456789abcdef' "$RUN/config.ini" || fail "the operator's config.ini has no new xstr2"
BEFORE=$(sed -n 's/^package-sequence=//p' "$RUN/config.ini")
swipes
wait_for '[ "$(sed -n "s/^package-sequence=//p" "$RUN/config.ini")" != "$BEFORE" ]' \
    "the service wrote no count back after the operator: $(log_text | tail -5)"
grep -q '^xstr2=0123456789abcdef' "$RUN/config.ini" || fail "the service's write-back lost the operator's xstr2"

kill -TERM "$SERVICE_PID"
STATUS=0
wait "$SERVICE_PID" || STATUS=$?
SERVICE_PID=
[ "$STATUS" -eq 0 ] || fail "tolvane ended with $STATUS: $(tail -5 "$WORK/console.txt")"
expect_in "$(log_text)" "日志文件关闭" "run log"

# Installing again, now with the dialog: no question, the site's file as
# the service and the operator left it.
cp "$RUN/config.ini" "$WORK/site.ini"
: >"$WORK/calls"
dpkg_in "$TARGET" -i "$DEB" "$VIEW_DEB"
cmp -s "$WORK/site.ini" "$RUN/config.ini" || fail "installing again changed config.ini"
expect_not_in "$CALLS" "adduser" "postinst of the second install"
expect_mode "$RUN/config.ini" 660
[ -x "$RUN/tolview" ] || fail "tolview not installed"

: >"$WORK/calls"
dpkg_in "$TARGET" -r tolview tolvane
expect_in "$CALLS" "deb-systemd-helper mask tolvane.service" "postrm remove"
cmp -s "$WORK/site.ini" "$RUN/config.ini" || fail "remove changed config.ini"
dpkg_in "$TARGET" --purge tolvane
expect_in "$CALLS" "deb-systemd-helper purge tolvane.service" "postrm purge"
[ ! -e "$RUN" ] || fail "purge left $RUN"

# The single package before the split, as it was built: config.ini a
# conffile, tolview beside the service, its maintainer scripts.
PREVIOUS="$WORK/previous"
dpkg-deb -R "$DEB" "$PREVIOUS"
rm "$PREVIOUS/DEBIAN/preinst"
cp "$ROOT/tests/packaging/single_package/"* "$PREVIOUS/DEBIAN/"
cp "$SHIPPED" "$PREVIOUS/opt/tolvane/config.ini"
cp "$WORK/tolview/opt/tolvane/tolview" "$PREVIOUS/opt/tolvane/"
sed -i "s/^Version: .*/Version: 1.0.0/" "$PREVIOUS/DEBIAN/control"
(cd "$PREVIOUS" && find opt usr lib -type f -exec md5sum {} + >DEBIAN/md5sums)
dpkg-deb --root-owner-group -b "$PREVIOUS" "$WORK/previous.deb" >/dev/null

for site in edited shipped; do
    TARGET="$WORK/upgrade-$site"
    RUN="$TARGET/opt/tolvane"
    new_root "$TARGET"
    run_dpkg "$TARGET" -i "$WORK/previous.deb"
    [ -n "$(conffiles_of "$TARGET")" ] || fail "the previous package registers no conffile"
    if [ $site = edited ]; then
        sed -i -e 's/^package-sequence=.*/package-sequence=4242/' -e "0,/^port=50000/s//port=50123/" "$RUN/config.ini"
    fi
    cp "$RUN/config.ini" "$WORK/site.ini"
    : >"$WORK/calls"
    dpkg_in "$TARGET" -i "$DEB" "$VIEW_DEB"
    cmp -s "$WORK/site.ini" "$RUN/config.ini" || fail "upgrade ($site): config.ini changed"
    [ -z "$(conffiles_of "$TARGET")" ] || fail "upgrade ($site): dpkg still has conffiles: $(conffiles_of "$TARGET")"
    LEFT=$(ls "$RUN" | grep 'config.ini.dpkg' || true)
    [ -z "$LEFT" ] || fail "upgrade ($site) left $LEFT"
    expect_in "$(dpkg-query --admindir="$TARGET/var/lib/dpkg" -S /opt/tolvane/tolview)" "tolview:" "upgrade ($site): tolview's owner"
    expect_mode "$RUN" 2770
    expect_mode "$RUN/config.ini.lock" 660
done
echo "package_test: ok"
