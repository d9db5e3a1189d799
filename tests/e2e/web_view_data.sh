#!/usr/bin/env bash
# A run of the real program keeps what its web view stores inside the app's data folder, the one
# folder the privacy policy names: nothing lands in WebKit's default folders under
# ~/.local/share and ~/.cache, or anywhere else in HOME but the desktop's own services.
source "$(dirname "$0")/lib.bash"
start_xvfb
code=$WORK/code
mkdir -p "$code/alpha-app" && touch "$code/alpha-app/CLAUDE.md"
write_scan_store "$code"
data=$HOME/.local/share/com.tolvanmere.larkspin

start_app "$BUILD/larkspin"
wid=$(wait_window)
wait_listed "$wid" alpha-app
focus "$wid"
# Support > Privacy Policy: the page draws an overlay too
menu_keys F10 Right Right Down Down Down Down Return
wait_dimmed import -window "$wid"
wait_until 30 test -d "$data/webview" || true
[ -d "$data/webview" ] || fail "the web view keeps nothing in $data/webview"
focus "$wid"
xdotool key ctrl+q
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"

for dir in "$HOME/.local/share/larkspin" "$HOME/.cache/larkspin"; do
  [ ! -e "$dir" ] || fail "the web view wrote $dir: $(find "$dir" | head -5)"
done
# the session bus, settings and accessibility services keep their own folders
stray=$(cd "$HOME" && find . -mindepth 1 \
  \( -path ./.dbus -o -path ./.cache/dconf -o -path ./.cache/at-spi -o -path ./.local/share/com.tolvanmere.larkspin \) -prune \
  -o -print | grep -v -x -e ./.cache -e ./.local -e ./.local/share || true)
[ -z "$stray" ] || fail "files outside the app's data folder: $stray"
echo "web_view_data: ok"
