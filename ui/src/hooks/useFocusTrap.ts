import { type RefObject, useEffect } from "react";

const FOCUSABLE = "a[href], button, input, select, textarea, summary, [tabindex], [contenteditable]";

// The controls that Tab visits inside the panel, in document order: enabled, not inert or
// hidden, and of each radio group only the checked button (the first when none is checked).
export function tabStops(panel: HTMLElement): HTMLElement[] {
  const all = Array.from(panel.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) =>
      el.tabIndex >= 0 &&
      !(el as HTMLButtonElement).disabled &&
      !(el instanceof HTMLInputElement && el.type === "hidden") &&
      !el.closest("[inert], [hidden]") &&
      (typeof el.checkVisibility !== "function" || el.checkVisibility()),
  );
  return all.filter((el) => {
    if (!(el instanceof HTMLInputElement) || el.type !== "radio" || !el.name) return true;
    const group = all.filter((o): o is HTMLInputElement => o instanceof HTMLInputElement && o.type === "radio" && o.name === el.name);
    const checked = group.find((o) => o.checked);
    return checked ? checked === el : group[0] === el;
  });
}

// WebKitGTK names Shift+Tab (the ISO_Left_Tab key) "Unidentified"; its key code is still Tab's.
const isTab = (event: KeyboardEvent) => event.key === "Tab" || event.keyCode === 9;

// While active, Tab and Shift+Tab stay inside the panel: past its last control the focus goes to
// its first and back, and from anywhere outside it (the page body after a click on plain text)
// it enters the panel, never a control of a layer behind or the window around the page. Between
// the panel's own controls the browser moves the focus as usual.
export function useFocusTrap(panelRef: RefObject<HTMLElement | null>, active: boolean) {
  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      const panel = panelRef.current;
      if (!isTab(event) || event.defaultPrevented || !panel) return;
      const stops = tabStops(panel);
      const current = document.activeElement;
      if (current && current !== document.body && panel.contains(current)) {
        const side = event.shiftKey ? Node.DOCUMENT_POSITION_PRECEDING : Node.DOCUMENT_POSITION_FOLLOWING;
        if (stops.some((el) => el !== current && current.compareDocumentPosition(el) & side)) return;
      }
      event.preventDefault();
      (event.shiftKey ? stops[stops.length - 1] : stops[0])?.focus();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [panelRef, active]);
}
