#!/usr/bin/env bash
# Window messages are handled while the program is busy only under the guard: the
# raw pump of the platform layer is called, outside src/platform, from nowhere but
# WaitForFlag and HandleMessagesWhileBusy. Anything else could start a command, or
# free an object, under a running fit or search.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed_file=src/core/ui/dialog_form.cpp
pump='(ProcessMessages|HandleMessage|HandleMessageWithin|processEvents)[[:space:]]*\('
status=0

while IFS= read -r hit; do
  echo "raw event pump outside the guard: $hit" >&2
  status=1
done < <(grep -rnE "$pump" src --include='*.cpp' --include='*.h' | grep -v '^src/platform/' |
           grep -v "^$allowed_file:" || true)

# In the guard's own file, only inside the two guarded waits (a function runs from
# its head line at the margin to the closing brace at the margin).
while IFS= read -r hit; do
  echo "raw event pump outside the guard: $hit" >&2
  status=1
done < <(awk -v pump="$pump" '
  /^[A-Za-z].*\(.*\)[^;]*\{[[:space:]]*$/ { fn = $0 }
  /^}/ { fn = "" }
  $0 ~ pump && $0 !~ /^[[:space:]]*\/\// {
    if (fn !~ /^void (WaitForFlag|HandleMessagesWhileBusy)\(/) print FILENAME ":" FNR ": " $0
  }' "$allowed_file")

exit $status
