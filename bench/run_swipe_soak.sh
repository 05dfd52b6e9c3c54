#!/bin/sh
# Memory soak: tolvane under one unbroken load, a new card for every swipe
# (a stadium gate), with its resident memory every 30 s.
#   bench/run_swipe_soak.sh [minutes] [rate]   (default 10 minutes at 5,000/s)
exec "$(dirname "$0")/run_swipe_bench.sh" soak "$@"
