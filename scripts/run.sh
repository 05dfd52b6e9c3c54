#!/bin/sh
# Installs what is missing, builds, prepares the run folder from config/ when
# it does not exist yet, and starts tolvane there. Arguments go to tolvane
# (any argument switches on verbose logging).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUN_DIR=${RUN_DIR:-$ROOT/run}

"$ROOT/scripts/setup.sh"

if [ ! -d "$RUN_DIR" ]; then
    mkdir -p "$RUN_DIR"
    cp -R "$ROOT/config/." "$RUN_DIR/"
    echo "run: prepared $RUN_DIR from config/"
fi
# Identity photos go to img/ and bmp/ of the run folder.
mkdir -p "$RUN_DIR/img" "$RUN_DIR/bmp"
# The service works in the folder of its executable; the photo watcher beside
# it decodes photos in a process of its own once a decoder library is there.
install -m 755 "$ROOT/build/service/tolvane" "$RUN_DIR/tolvane"
install -m 755 "$ROOT/build/photo-watcher/tolpix" "$RUN_DIR/tolpix"

# Where the operators' console answers (the [web] section of the run folder's config.ini).
web_value() {
    sed -n '/^\[web\]/,/^\[/{s/^'"$1"'=//p}' "$RUN_DIR/config.ini" | head -n 1 | tr -d '\r'
}
web_port=$(web_value port)
if [ -n "$web_port" ] && [ "$web_port" != 0 ]; then
    scheme=http
    [ -n "$(web_value cert-file)" ] && scheme=https
    echo "run: web console on $scheme://$(web_value address):$web_port/"
    if [ ! -s "$RUN_DIR/data/web-accounts.txt" ]; then
        echo "run: no console account yet; make one with: (cd $RUN_DIR && ./tolvane --web-user admin --role operator)"
    fi
fi
exec "$RUN_DIR/tolvane" "$@"
