#!/usr/bin/env bash
# The real program on an empty HOME: the first-run card is shown; "Don't show again" and "Got it"
# store the flag and the card stays away at the next start. Support > Licence Agreement and
# Privacy Policy open the information viewer, whose long document scrolls inside a panel of at most
# 480px, and a click on the dimmed area closes it.
source "$(dirname "$0")/lib.bash"
start_xvfb

# Answers questions about a screenshot; the window and the screenshot share one origin.
#   card                 "x y" of the checkbox and of "Got it", or fails when no card is shown
#   plain X Y            true when the pixel is the header's own colour (nothing dims the page)
#   viewer               "top height" of the information viewer's panel, or fails when none is shown
#   differs OTHER        true when more than 1,000 pixels differ from the screenshot OTHER
look() {
  python3 - "$@" <<'PY'
import subprocess, sys
what, image, *rest = sys.argv[1:]
def pixels(path):
    ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True).stdout
    # "P6 W H 255" and one whitespace byte before the pixels, which may hold whitespace bytes too
    fields, at = [], 0
    while len(fields) < 4:
        while ppm[at:at + 1].isspace():
            at += 1
        start = at
        while not ppm[at:at + 1].isspace():
            at += 1
        fields.append(ppm[start:at])
    return ppm[at + 1:], int(fields[1]), int(fields[2])
raw, w, h = pixels(image)
px = lambda x, y: tuple(raw[(y * w + x) * 3:(y * w + x) * 3 + 3])
near = lambda c, want, tol=4: all(abs(a - b) <= tol for a, b in zip(c, want))
PANEL = (0x16, 0x1b, 0x22)      # --bg-secondary
PRIMARY = (32, 48, 67)          # #58a6ff26 over --bg-secondary
TERTIARY = (0x21, 0x26, 0x2d)   # --bg-tertiary
if what == "card":
    if near(px(200, 35), PANEL):  # nothing dims the page
        sys.exit(1)
    rows = [y for y in range(h // 2, h) if sum(near(px(x, y), PRIMARY) for x in range(w)) > 40]
    if not rows:
        sys.exit(1)
    y = (rows[0] + rows[-1]) // 2
    top = rows[0] + 2  # above the button texts
    left = min(x for x in range(w) if near(px(x, top), PRIMARY))
    ghost = {x for x in range(left) if near(px(x, top), TERTIARY)}
    if not ghost:
        sys.exit(1)
    end = start = max(ghost)
    while start - 1 in ghost:
        start -= 1
    card_left = min(x for x in range(w) if near(px(x, top), PANEL))
    print(card_left + 20 + 6, y, (start + end) // 2, y)
elif what == "plain":
    sys.exit(0 if near(px(int(rest[0]), int(rest[1])), PANEL) else 1)
elif what == "viewer":
    # the panel's background in a column clear of its rounded corners and its text; the page
    # around it dimmed
    run = [y for y in range(h) if near(px(26, y), PANEL)]
    if not run or near(px(5, 300), PANEL):
        sys.exit(1)
    height = run[-1] - run[0] + 1 + 2  # and its two border lines
    if not 478 <= height <= 482:
        sys.exit(1)
    print(run[0], height)
elif what == "differs":
    other = pixels(rest[0])[0]
    changed = sum(1 for i in range(0, min(len(raw), len(other)), 3) if raw[i:i + 3] != other[i:i + 3])
    sys.exit(0 if changed > 1000 else 1)
PY
}

# Screenshots into $2 until `look $1 $2 ...` holds, for at most 60 s.
until_look() {
  local what=$1 shot=$2 end=$((SECONDS + 60))
  shift 2
  while ((SECONDS < end)); do
    import -window "$wid" "$shot"
    look "$what" "$shot" "$@" >/dev/null && return 0
    sleep 0.2
  done
  return 1
}

# first start: no flag, no projects, so the card shows over the list
start_app "$BUILD/larkspin"
wid=$(wait_window)
shot=$WORK/first.png
end=$((SECONDS + 60))
while ((SECONDS < end)); do
  import -window "$wid" "$shot"
  spots=$(look card "$shot") && break
  sleep 0.2
done
[ -n "${spots:-}" ] || fail "no first-run card on an empty HOME"
look plain "$shot" 200 35 && fail "the first-run card does not dim the page"
read -r box_x box_y got_x got_y <<< "$spots"
focus "$wid"
act_and_see "$wid" xdotool mousemove --window "$wid" "$box_x" "$box_y" click 1  # the box is ticked
xdotool mousemove --window "$wid" "$got_x" "$got_y" click 1
wait_store 'd.get("onboarding_dismissed") is True'
until_look plain "$WORK/dismissed.png" 200 35 || fail "the page stays dimmed after Got it"
look card "$WORK/dismissed.png" >/dev/null && fail "the card is still shown after Got it"
focus "$wid"
xdotool key ctrl+q
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"

# second start: the card stays away
start_app "$BUILD/larkspin"
wid=$(wait_window)
# the first refresh has ended: the list says it found nothing
wait_listed "$wid" "No projects found"
settled_shot "$WORK/second.png" import -window "$wid"
look card "$WORK/second.png" >/dev/null && fail "the card came back after Don't show again"
look plain "$WORK/second.png" 200 35 || fail "something dims the page at the second start"

# Support > Licence Agreement (Website, Contact Support, separator, Licence, Privacy)
focus "$wid"
menu_keys F10 Right Right Down Down Down Return
until_look viewer "$WORK/licence.png" || fail "Licence Agreement opened no viewer of 480px"
screenshot_not_blank "$wid" "$WORK/licence-check.png"
geometry=$(look viewer "$WORK/licence.png")

# the long document scrolls inside the panel, which stays where it is
xdotool mousemove --window "$wid" 200 300 click 5 click 5 click 5
until_look differs "$WORK/licence-scrolled.png" "$WORK/licence.png" || fail "the licence text did not scroll"
# a busy page may show a frame half drawn: the panel is where it was once the page has drawn it
panel_in_place() {
  import -window "$wid" "$WORK/licence-scrolled.png" && [ "$(look viewer "$WORK/licence-scrolled.png")" = "$geometry" ]
}
wait_until 30 panel_in_place || fail "the panel moved when its text scrolled"

# Support > Privacy Policy replaces the document in the open viewer
focus "$wid"
menu_keys F10 Right Right Down Down Down Down Return
until_look differs "$WORK/privacy.png" "$WORK/licence-scrolled.png" || fail "Privacy Policy did not change the viewer"
settled_shot "$WORK/privacy.png" import -window "$wid"
look viewer "$WORK/privacy.png" >/dev/null || fail "the viewer closed on Privacy Policy"

# a click inside the panel keeps it; a click on the dimmed area closes it
xdotool mousemove --window "$wid" 200 300 click 1
# a viewer that closed would change the window while it settles
settled_shot "$WORK/clicked-inside.png" import -window "$wid"
look viewer "$WORK/clicked-inside.png" >/dev/null || fail "a click inside the panel closed the viewer"
xdotool mousemove --window "$wid" 5 300 click 1
until_look plain "$WORK/closed.png" 200 35 || fail "the viewer did not close on a click of the dimmed area"

focus "$wid"
xdotool key ctrl+q
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"
echo "onboarding_info: ok"
