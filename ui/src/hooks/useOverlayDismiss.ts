import { type MouseEvent, useCallback, useRef } from "react";

// The props of an overlay's dark area: it closes only on a click that both starts and ends on
// the area itself, so a drag that begins in the panel (selecting text in a field) and is
// released outside never loses what the user typed.
export function useOverlayDismiss(onDismiss: () => void) {
  const pressedOnOverlay = useRef(false);
  const dismissRef = useRef(onDismiss);
  dismissRef.current = onDismiss;

  const onMouseDown = useCallback((event: MouseEvent<HTMLElement>) => {
    pressedOnOverlay.current = event.target === event.currentTarget;
  }, []);

  const onClick = useCallback((event: MouseEvent<HTMLElement>) => {
    const startedHere = pressedOnOverlay.current;
    pressedOnOverlay.current = false;
    if (startedHere && event.target === event.currentTarget) dismissRef.current();
  }, []);

  return { onMouseDown, onClick };
}
