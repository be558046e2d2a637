#!/usr/bin/env bash
# Starts the Standalone app in a private X server and checks the real window:
# the editor is found on screen, a click on the gear shows the settings
# panel, Escape closes it, resizing the window changes the editor's scale, and
# the options menu's last item opens the about box with the given version.
# Screenshots stay in the artefact folder for a person to look at.
#
#   run-standalone-check.sh <KORVANE standalone binary> <artefact folder> <version>

set -euo pipefail

app=${1:?standalone binary}
out=${2:?artefact folder}
version=${3:?version}
here=$(cd "$(dirname "$0")" && pwd)
probe="python3 $here/check_screenshot.py"

mkdir -p "$out"
rm -f "$out"/*.png
# A private HOME: the app's own settings and ours never touch the user's.
export HOME="$out/home"
rm -rf "$HOME"
mkdir -p "$HOME"

display=""
for n in $(seq 91 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
        display=":$n"
        break
    fi
done
[ -n "$display" ] || { echo "no free X display number"; exit 1; }

xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1600x1200x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do
    xdotool getmouselocation >/dev/null 2>&1 && break
    sleep 0.1
done

"$app" >"$out/app.log" 2>&1 &
app_pid=$!

window=""
for _ in $(seq 150); do
    window=$(xdotool search --onlyvisible --name '^KORVANE$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || { echo "the app exited early"; cat "$out/app.log"; exit 1; }
    sleep 0.2
done
[ -n "$window" ] || { echo "no KORVANE window appeared"; exit 1; }

shoot() {
    # Let JUCE repaint (its timers run at 16 ms) before the picture is taken.
    sleep "${2:-1}"
    import -window root "$out/$1.png"
}

fail() {
    echo "FAIL: $*"
    exit 1
}

shoot 01-opened 2
read -r ox oy scale < <($probe locate "$out/01-opened.png") || fail "editor not found in the first screenshot"
echo "editor at $ox,$oy scale $scale"
awk -v s="$scale" 'BEGIN { exit !(s > 0.99 && s < 1.01) }' || fail "first scale $scale, expected 1.0"
convert "$out/01-opened.png" -crop "600x486+$ox+$oy" +repage "$out/editor.png"

# The gear button sits at (478, 11, 22, 22) in the design space.
gear_x=$(awk -v o="$ox" -v s="$scale" 'BEGIN { printf "%d", o + 489 * s }')
gear_y=$(awk -v o="$oy" -v s="$scale" 'BEGIN { printf "%d", o + 22 * s }')
$probe panel "$out/01-opened.png" "$ox" "$oy" "$scale" >/dev/null && fail "panel visible before the click"
xdotool mousemove "$gear_x" "$gear_y" click 1
shoot 02-panel 1.5
$probe panel "$out/02-panel.png" "$ox" "$oy" "$scale" || fail "the settings panel did not appear after clicking the gear"

# Escape closes it (the panel holds the keyboard focus after its fade).
xdotool mousemove 5 5
xdotool key --window "$window" Escape
shoot 03-closed 1
$probe panel "$out/03-closed.png" "$ox" "$oy" "$scale" >/dev/null && fail "the panel did not close on Escape"

# Resize the window by the extra width of a 1.25 scale and let the editor follow.
read -r win_w win_h < <(xdotool getwindowgeometry --shell "$window" | awk -F= '/WIDTH/ { w = $2 } /HEIGHT/ { h = $2 } END { print w, h }')
extra_w=$((win_w - 600))
extra_h=$((win_h - 486))
# A loaded machine may take a while to pass the resize on to the editor, and
# may drop a request made while the app was still busy: ask again while waiting.
# Asking again for the size the window already has changes nothing the app
# would hear of, so a retry goes one pixel off first.
scale2=0
for attempt in 1 2 3 4 5 6; do
    if [[ $attempt -gt 1 ]]; then
        xdotool windowsize "$window" $((751 + extra_w)) $((609 + extra_h))
        sleep 0.5
    fi
    xdotool windowsize "$window" $((750 + extra_w)) $((608 + extra_h))
    shoot 04-resized 2
    read -r ox2 oy2 scale2 < <($probe locate "$out/04-resized.png") || fail "editor not found after resizing"
    echo "after resizing (try $attempt): editor at $ox2,$oy2 scale $scale2"
    awk -v s="$scale2" 'BEGIN { exit !(s > 1.24 && s < 1.26) }' && break
done
awk -v s="$scale2" 'BEGIN { exit !(s > 1.24 && s < 1.26) }' || fail "scale $scale2 after resizing, expected 1.25"

# The gear follows the scale: the panel opens from its scaled position.
gear_x=$(awk -v o="$ox2" -v s="$scale2" 'BEGIN { printf "%d", o + 489 * s }')
gear_y=$(awk -v o="$oy2" -v s="$scale2" 'BEGIN { printf "%d", o + 22 * s }')
xdotool mousemove "$gear_x" "$gear_y" click 1
shoot 05-panel-resized 1.5
$probe panel "$out/05-panel-resized.png" "$ox2" "$oy2" "$scale2" || fail "no panel at scale 1.25"

# The options menu, from the Options button at (8, 6) in the window's title
# bar; its last item is the about box, titled with the name and version.
xdotool mousemove 5 5
xdotool key --window "$window" Escape
sleep 0.5
read -r win_x win_y < <(xdotool getwindowgeometry --shell "$window" | awk -F= '/^X=/ { x = $2 } /^Y=/ { y = $2 } END { print x, y }')
before=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | sort || true)
about=""
for attempt in 1 2 3; do
    xdotool mousemove $((win_x + 30)) $((win_y + 13)) click 1
    menu=""
    for _ in $(seq 20); do
        sleep 0.25
        menu=$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | sort) | head -n 1)
        [ -n "$menu" ] && break
    done
    [ -n "$menu" ] || continue
    shoot 06-options-menu 0.5
    # The last item's middle, 14 pixels above the menu's bottom edge.
    read -r mx my mw mh < <(xdotool getwindowgeometry --shell "$menu" \
        | awk -F= '/^X=/ { x = $2 } /^Y=/ { y = $2 } /^WIDTH=/ { w = $2 } /^HEIGHT=/ { h = $2 } END { print x, y, w, h }')
    xdotool mousemove $((mx + mw / 2)) $((my + mh - 14))
    sleep 0.3
    xdotool click 1
    for _ in $(seq 20); do
        sleep 0.25
        about=$(xdotool search --onlyvisible --name "^KORVANE ${version//./\\.}\$" 2>/dev/null | head -n 1 || true)
        [ -n "$about" ] && break
    done
    [ -n "$about" ] && break
    xdotool key Escape 2>/dev/null || true
done
[ -n "$about" ] || fail "no about box titled \"KORVANE $version\" after the options menu's last item"
shoot 07-about 0.5
echo "about box: $(xdotool getwindowname "$about")"

echo "PASS"
