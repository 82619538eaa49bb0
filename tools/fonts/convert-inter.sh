#!/usr/bin/env bash
# Converts the four Inter faces the editor uses from Debian's OpenType files
# (package fonts-inter) to the TrueType files kept in resources/. Run once by
# hand when the faces are to be refreshed; the build only reads the results.
# Needs Debian's fonts-inter and fontforge-nox; neither is needed to build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SOURCE_DIR="${INTER_OTF_DIR:-/usr/share/fonts/opentype/inter}"
OUT_DIR="$ROOT/resources"

for weight in Light Regular SemiBold Bold; do
    source="$SOURCE_DIR/Inter-$weight.otf"
    target="$OUT_DIR/Inter$weight.ttf"
    [ -f "$source" ] || { echo "missing $source (apt-get install fonts-inter)" >&2; exit 1; }

    # TrueType wants quadratic outlines drawn clockwise; the OpenType source has
    # cubic ones. fontforge converts the curves on generation, and the
    # direction is corrected so that every renderer fills the counters alike.
    # Flag 0x04 writes a short 'post' table (no glyph names) and no Apple tables.
    fontforge -quiet -lang=ff -c '
        Open($1);
        SelectAll();
        CorrectDirection();
        Generate($2, "", 0x04);
        Close();' "$source" "$target" 2>&1 | grep -v '^Program root' || true
    echo "wrote $target ($(stat -c %s "$target") bytes)"
done

# The licence travels with the files: the copyright notice and the OFL text
# from Debian's copyright file of the package.
{
    echo "Inter typeface (Light, Regular, SemiBold, Bold), converted to TrueType from"
    echo "Debian's fonts-inter $(dpkg-query -W -f='${Version}' fonts-inter 2>/dev/null || echo '(version unknown)')."
    echo
    echo "Copyright (c) 2016-2022 The Inter Project Authors"
    echo
    echo "This Font Software is licensed under the SIL Open Font License, Version 1.1."
    echo
    zcat -f /usr/share/doc/fonts-inter/copyright \
        | awk '/^License: OFL-1.1/ { on = 1; next } on && /^License:/ { exit } on' \
        | sed -e 's/^ \.$//' -e 's/^ //'
} > "$OUT_DIR/Inter-LICENSE.txt"
echo "wrote $OUT_DIR/Inter-LICENSE.txt"
