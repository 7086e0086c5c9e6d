#!/usr/bin/env bash
# The real window against the demo cluster: "💾" opens the save dialog, a typed
# path is written with the chosen columns; an update site saying 0.5.0 brings
# up the notice and "Skip this version" holds across a restart.
set -euo pipefail
binary=$1
demo=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_lib.sh
source "$here/window_lib.sh"
start_xvfb

start_demo_cluster

# The update site: a version file on 127.0.0.1.
mkdir -p "$work/site/static" "$work/site/download"
printf 'current = "0.5.0"\nmsg = "A test release."\n' >"$work/site/static/version.toml"
(cd "$work/site" && exec python3 -m http.server --bind 127.0.0.1 0) >"$work/site.log" 2>&1 &
pids+=($!)
site_port=""
for _ in $(seq 1 100); do
  site_port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/site.log" | head -n1)
  [ -n "$site_port" ] && break
  sleep 0.1
done
[ -n "$site_port" ] || { echo "the update site did not start"; cat "$work/site.log"; exit 1; }

export TARNWICK_UPDATE_URL="http://127.0.0.1:$site_port"
start_tarnwick
sleep 2

grep -q 'GET /static/version.toml' "$work/site.log" || { echo "no version check reached the site"; exit 1; }
shot "$work/notice.png"
keep "$work/notice.png"

# "Skip this version" (the notice's right button, centred in the window).
click 891 441
sleep 0.5

load_monitoring_logs
sleep 3

# Buttons of the log tab's toolbar, found by the symbol they show: prints "X Y".
toolbar_button() {  # gear|chart|floppy|down|search
  local found
  shot "$work/toolbar.png"
  found=$(python3 "$here/screen_probe.py" "$work/toolbar.png" 320 36 1600 72 "button:$1") || {
    echo "no $1 button in the toolbar"; keep "$work/toolbar.png"; exit 1; }
  echo "${found% *}"
}

# "Show pod" in the column menu (its first entry: the menu opens where the
# gear was clicked), then "💾".
read -r gx gy <<<"$(toolbar_button gear)"
[ -n "$gx" ] || exit 1
click "$gx" "$gy"
click $((gx + 10)) $((gy + 26))
click 900 30  # closes the menu

shot "$work/columns.png"
keep "$work/columns.png"
read -r fx fy <<<"$(toolbar_button floppy)"
[ -n "$fx" ] || exit 1
click "$fx" "$fy"
dialog=""
for _ in $(seq 1 100); do
  dialog=$(xdotool search --name '^Save log$' 2>/dev/null | head -n1 || true)
  [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] || { echo "no save dialog appeared"; shot "$work/nodialog.png"; keep "$work/nodialog.png"; exit 1; }
sleep 1
shot "$work/dialog.png"
keep "$work/dialog.png"
# The dialog stays above the main window: it is transient for it.
parent=$(xprop -id "$dialog" WM_TRANSIENT_FOR | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p')
[ -n "$parent" ] && [ $((parent)) -eq $((window)) ] || {
  echo "the save dialog is not transient for the main window ($(xprop -id "$dialog" WM_TRANSIENT_FOR))"
  exit 1
}
mkdir -p "$work/out"
target="$work/out/saved.log"
# No window manager gives the dialog the focus: take it and click its name field.
xdotool windowfocus --sync "$dialog" || true
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + 26)) click 1
sleep 0.3
xdotool type --delay 30 "$target"
sleep 0.3
xdotool key Return
wait_for_log "Done saving to file" 20
wait_for_log "Saving [0-9]* lines to file $target" 1
sleep 0.5
shot "$work/saved.png"
keep "$work/saved.png"
[ -s "$target" ] || { echo "nothing written to $target"; exit 1; }
lines=$(wc -l <"$target")
expected=$(sed -n "s/.*Saving \([0-9]*\) lines to file .*/\1/p" "$logfile" | head -n1)
[ "$lines" = "$expected" ] || { echo "the file has $lines lines, the log says $expected"; exit 1; }
# With "Show pod" every line starts with a pod name and a tab.
if grep -qvE '^(grafana-[a-z0-9-]+|prometheus-0)	' "$target"; then
  echo "lines without the pod column:"; grep -vE '^(grafana-[a-z0-9-]+|prometheus-0)	' "$target" | head -n3
  exit 1
fi

# File -> Exit stores the configuration with the skipped version.
click 20 10
click 40 57
for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then echo "File -> Exit did not end the program"; exit 1; fi
grep -q '0\.5\.0' "$XDG_DATA_HOME/tarnwick/app.ron" || {
  echo "the skipped version is not in the stored configuration"; cat "$XDG_DATA_HOME/tarnwick/app.ron"; exit 1; }

# A restart asks the site again and stays silent.
"$binary" >"$work/stdout2.log" 2>"$work/stderr2.log" &
pids+=($!)
wait_for_window "${pids[-1]}"
for _ in $(seq 1 100); do
  [ "$(grep -c 'GET /static/version.toml' "$work/site.log")" -ge 2 ] && break
  sleep 0.1
done
[ "$(grep -c 'GET /static/version.toml' "$work/site.log")" -ge 2 ] || { echo "no second version check"; exit 1; }
sleep 2
shot "$work/restart.png"
keep "$work/restart.png"
# Where the notice would be centred there is only the placeholder's background.
colors=$(convert "$work/restart.png" -crop 280x90+660+355 +repage -format %k info:)
[ "$colors" = 1 ] || { echo "something is drawn where the skipped notice would be ($colors colours)"; exit 1; }
echo "save and notice test passed"
