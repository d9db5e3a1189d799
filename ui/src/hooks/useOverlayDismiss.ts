import { type MouseEvent, useCallback, useRef } from "react";

// The props of an overlay's dark area: it closes only on a click that both starts and ends on
// the area itself, so a drag that begins in the panel (selecting text in a field) and is
// released outside never loses what the user typed. A drag the other way lands its click on the
// overlay too (the nearest common ancestor), so the release is checked on its own.
export function useOverlayDismiss(onDismiss: () => void) {
  const pressedOnOverlay = useRef(false);
  const releasedOnOverlay = useRef(false);
  const dismissRef = useRef(onDismiss);
  dismissRef.current = onDismiss;

  const onMouseDown = useCallback((event: MouseEvent<HTMLElement>) => {
    pressedOnOverlay.current = event.target === event.currentTarget;
  }, []);

  const onMouseUp = useCallback((event: MouseEvent<HTMLElement>) => {
    releasedOnOverlay.current = event.target === event.currentTarget;
  }, []);

  const onClick = useCallback((event: MouseEvent<HTMLElement>) => {
    const onOverlay = pressedOnOverlay.current && releasedOnOverlay.current;
    pressedOnOverlay.current = false;
    releasedOnOverlay.current = false;
    if (onOverlay && event.target === event.currentTarget) dismissRef.current();
  }, []);

  return { onMouseDown, onMouseUp, onClick };
}
