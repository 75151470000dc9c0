#!/usr/bin/env bash
# Drives the stand-in host with factory presets:
#   - `presets` lists the whole bank;
#   - `render --preset` plays the demo through a handful of presets (or, with --all,
#     through every one of the 250), by name and by index;
#   - a preset given by index and by name renders the same; different presets differ;
#   - an unknown preset is one line on stderr, a non-zero exit and no output file.
# Usage: render_presets_check.sh CORVELLE_HOST WORK_DIR [--all]
set -euo pipefail

host="$1"
work="$2"
all="${3:-}"

rm -rf "$work"
mkdir -p "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# The listing: one line per preset ("  index  name") under its category heading.
"$host" presets > "$work/list.txt" || fail "presets exited with $?"
listed=$(grep -cE '^ +[0-9]+  ' "$work/list.txt" || true)
[ "$listed" -eq 250 ] || fail "presets lists $listed presets, not 250"
grep -qE '^ +0  Init$' "$work/list.txt" || fail "index 0 is not Init"
grep -qE '^ +249  Kill Switch$' "$work/list.txt" || fail "index 249 is not Kill Switch"
[ "$(grep -c '^Extreme FX$' "$work/list.txt")" -eq 1 ] || fail "category heading missing"

render() { # name-or-index output
    "$host" render --preset "$1" --output "$2" > /dev/null || fail "render --preset '$1' exited with $?"
    [ -s "$2" ] || fail "render --preset '$1' wrote nothing"
}

if [ "$all" = "--all" ]; then
    for i in $(seq 0 249); do
        render "$i" "$work/preset-$i.wav"
    done
    echo "all 250 presets rendered"
fi

render "Init" "$work/init.wav"
render "Kill Switch" "$work/kill-name.wav"
render "249" "$work/kill-index.wav"
render "lookahead precision" "$work/lookahead.wav"
render "138 Pump" "$work/pump.wav"
render "Zero Duck Reference" "$work/zero.wav"

cmp -s "$work/kill-name.wav" "$work/kill-index.wav" || fail "index 249 and 'Kill Switch' render differently"
cmp -s "$work/init.wav" "$work/kill-name.wav" && fail "'Init' and 'Kill Switch' render the same"
cmp -s "$work/zero.wav" "$work/pump.wav" && fail "'Zero Duck Reference' and '138 Pump' render the same"

for bad in "No Such Preset" "250" "-1" ""; do
    set +e
    "$host" render --preset "$bad" --output "$work/bad.wav" > /dev/null 2> "$work/err.txt"
    status=$?
    set -e
    [ "$status" -ne 0 ] || fail "unknown preset '$bad' was accepted"
    [ "$(wc -l < "$work/err.txt")" -eq 1 ] || fail "unknown preset '$bad': error is not one line: $(cat "$work/err.txt")"
    [ ! -e "$work/bad.wav" ] || fail "unknown preset '$bad' left an output file"
done

echo "factory presets render through the host"
