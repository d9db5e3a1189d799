// The list is keyboard-first: a control that goes away hands the keys back to the search box.
// While an overlay covers the list the box is inert; that overlay's closing gives it the focus.
export function focusSearchBox(): void {
  const box = document.querySelector<HTMLInputElement>(".search-input");
  if (box && !box.closest("[inert]")) box.focus({ preventScroll: true });
}
