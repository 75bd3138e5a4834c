#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR and uses it from there: both
# commands on the installed examples, both man pages rendered without
# warnings and naming every option of their command's listing.
#   check-install.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr > /dev/null
bin=$root/usr/bin
docs=$root/usr/share/doc/latency-summary
work=$root/work
mkdir -p "$work"

"$bin/latency-summary" -input "$docs/examples/node-a.jsonl" -input "$docs/examples/node-b.jsonl" \
  -output "$work/summary.jsonl" 2> "$work/log"
grep -q "wrote 6 summarized message records" "$work/log"
"$bin/latency-stats" "$work/summary.jsonl" | grep -q "all messages: 6 messages"
[ "$("$bin/latency-stats" -version)" = "latency-stats 1.0.0" ]
for file in README.md changelog.gz copyright; do [ -s "$docs/$file" ]; done
for command in latency-summary latency-stats; do
  [ -s "$root/usr/share/bash-completion/completions/$command" ]
  page=$root/usr/share/man/man1/$command.1.gz
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null)
  [ -z "$warnings" ] || { echo "$command(1): $warnings" >&2; exit 1; }
  grep -q "1.0.0" <(zcat "$page")
  rendered=$(LANG=C MANWIDTH=200 man -l "$page" 2> /dev/null)
  # Every option of the listing ("  -name ...") appears in the page.
  for option in $("$bin/$command" -h 2>&1 | sed -n 's/^  \(-[a-z]*\).*/\1/p'); do
    grep -q -- "$option" <<< "$rendered" || { echo "$command(1) does not mention $option" >&2; exit 1; }
  done
done
echo "installed and used from $root"
