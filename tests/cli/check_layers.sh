#!/bin/sh
# The command line program links no Qt Widgets, and nothing below cert/, net/ or store/
# includes a header of ui/.
# Usage: check_layers.sh <orvelcert program> <source dir>
set -u
program=$1
src=$2
status=0
if ldd "$program" | grep -q Widgets; then
    echo "$program links Qt Widgets:"
    ldd "$program" | grep Widgets
    status=1
fi
if grep -rn '#include *"ui/' "$src/cert" "$src/net" "$src/store"; then
    echo "the files above include ui/ headers"
    status=1
fi
exit $status
