#!/bin/sh
# The layers: the command line program links no Qt Widgets (nor Qt GUI, X11Extras or xcb), and
# every folder includes only from the folders below it (its own library links only those):
#   app < net < cert, store < flow < cli, ui
# store/SafeFile.h is a leaf of its own below app/ (the state directories of app/Platform), and
# cert/ and store/ call each other. app/main.cpp is the wizard program, above everything.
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
# Nor Qt GUI or the X11 desktop (app/PlatformDesktop is the wizard's alone): each library the
# program names costs every merchant of a batch its loading and relocation.
needed=$(readelf -d "$program" | grep NEEDED)
if [ -z "$needed" ]; then
    echo "$program: no NEEDED entries read (readelf missing?)"
    status=1
elif echo "$needed" | grep -q 'libQt5Gui\|libQt5Widgets\|libQt5X11Extras\|libxcb'; then
    echo "$program names a GUI library:"
    echo "$needed" | grep 'libQt5Gui\|libQt5Widgets\|libQt5X11Extras\|libxcb'
    status=1
fi
# allowed <folder>: the folders whose headers it may include
allowed() {
    case $1 in
    app) echo "app" ;;
    net) echo "app net" ;;
    cert | store) echo "app net cert store" ;;
    flow) echo "app net cert store flow" ;;
    cli) echo "app net cert store flow cli" ;;
    ui) echo "app net cert store flow ui" ;;
    esac
}
for folder in app net cert store flow cli ui; do
    pattern=$(allowed $folder | sed 's/ /\\|/g')
    found=$(grep -rn '#include *"[a-z]*/' "$src/$folder" --include='*.h' --include='*.cpp' |
        grep -v "#include *\"\\($pattern\\)/" | grep -v '#include *"store/SafeFile.h"' | grep -v '^[^:]*/app/main\.cpp:')
    if [ -n "$found" ]; then
        echo "$folder/ includes from a folder above it:"
        echo "$found"
        status=1
    fi
done
if grep -rn 'Q\(Widget\|Dialog\|Application\)\b' "$src/net" "$src/cert" "$src/store" "$src/flow" "$src/cli" \
    --include='*.h' --include='*.cpp' | grep -v '^[^:]*/net/QRequestBase\.'; then
    echo "the files above use widgets below ui/"
    status=1
fi
exit $status
