#!/usr/bin/env bash
# The real window with the pointer resting over the list: rows that scroll or re-sort under it
# never take the selection, so typing and Enter launch the top match; a real move of the pointer
# onto a row still selects that row.
source "$(dirname "$0")/lib.bash"
start_xvfb
code=$WORK/code
for i in $(seq 10 55); do mkdir -p "$code/app-$i"; touch "$code/app-$i/CLAUDE.md"; done
mkdir -p "$code/zeta"; touch "$code/zeta/CLAUDE.md"
write_scan_store "$code"
fake_terminal

start_app "$BUILD/larkspin"
wid=$(wait_window)
wait_listed "$wid" app-10
focus "$wid"
settled_shot "$WORK/list.png" import -window "$wid"

# A real move: two steps, since the first position the page sees is only its starting point. The
# move selects the row under the pointer; when the window shows no change (a busy program took
# both steps as one position), the pointer makes the move again, for a while.
x=120 y=318
move_onto_the_list() {
  local end=$((SECONDS + 60))
  import -window "$wid" "$WORK/move-before.png"
  while ((SECONDS < end)); do
    xdotool mousemove --window "$wid" "$x" $((y - 6))
    xdotool mousemove --sync --window "$wid" "$x" "$y"
    moved() { import -window "$wid" "$WORK/moved.png" && ! same_image "$WORK/moved.png" "$WORK/move-before.png"; }
    wait_until 3 moved && break
  done
  settled_shot "$WORK/moved.png" import -window "$wid"
}

# The pointer rests over the fifth row or so; Down then walks the selection out of view, so the
# list scrolls under the pointer.
move_onto_the_list
for _ in $(seq 1 15); do xdotool key Down; sleep 0.1; done
settled_shot "$WORK/scrolled.png" import -window "$wid"
# "5" puts app-50 to app-55 on top, and the list scrolls back to its first row under the pointer
launch_by_typing "5" "$code/app-50" "with the pointer resting over the scrolled list"

# Without a scroll: the rows re-sort under the pointer as the letter is erased and another typed.
: > "$WORK/terminal.calls"
act_and_see "$wid" xdotool key BackSpace
launch_by_typing "4" "$code/app-40" "after the rows re-sorted under the still pointer"

# A real move onto a row selects it: the row under the pointer, read off the screen, launches.
: > "$WORK/terminal.calls"
act_and_see "$wid" xdotool key ctrl+a BackSpace
xdotool mousemove --window "$wid" 0 0  # the pointer leaves the rows; the list settles at its top
settled_shot "$WORK/cleared.png" import -window "$wid"
under=$(screen text-bw "$WORK/cleared.png" 36 $((y - 10)) 150 $((y + 7)) | grep -oE 'app-[0-9]{2}' | head -1 || true)
[ -n "$under" ] || fail "no row name read under the pointer's place: $(screen text "$WORK/cleared.png" 36 $((y - 10)) 150 $((y + 7)))"
move_onto_the_list
xdotool key Return
expect_launch "$code/$under" "after a real move onto $under"

focus "$wid"
xdotool key ctrl+q
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"
echo "pointer_rests: ok"
