// The web engine also sends mouse-enter and mousemove to whatever comes under a still pointer
// when the list scrolls or its rows move. Only a change of the pointer's place in the window is
// the user's own move; every mousemove passes here first, in the capture phase.
let lastX = NaN;
let lastY = NaN;
let lastMove: Event | null = null;

function track(event: MouseEvent) {
  // The first position seen is only a baseline: it may come from rows drawn under a resting pointer.
  if (event.clientX !== lastX || event.clientY !== lastY) {
    if (!Number.isNaN(lastX)) lastMove = event;
    lastX = event.clientX;
    lastY = event.clientY;
  }
}

if (typeof window !== "undefined") window.addEventListener("mousemove", track, { capture: true, passive: true });

// Whether this mousemove moved the pointer in the window.
export function isPointerMove(event: Event): boolean {
  return event === lastMove;
}
