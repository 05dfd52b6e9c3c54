# Sourced by the benchmarks: a run folder for a release tolvane on the shipped
# configuration, serving a free UDP port of 127.0.0.1 without the area server.
#   prepare_run_folder ROOT BUILD WORK [sed-expression ...]
# copies the service into WORK, writes WORK/config.ini (each extra sed
# expression applied after ours) and sets PORT.
free_udp_port() {
    python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

prepare_run_folder() {
    _root=$1; _build=$2; _work=$3
    shift 3
    PORT=$(free_udp_port)
    cp "$_build/service/tolvane" "$_work/"
    sed -e "s/^port=50000/port=$PORT/" -e 's/^antiback-service-port=65534/antiback-service-port=0/' \
        "$_root/config/config.ini" > "$_work/config.ini"
    for _expression in "$@"; do sed -i -e "$_expression" "$_work/config.ini"; done
}
