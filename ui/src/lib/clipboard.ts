// The system clipboard, written through the web view's own clipboard API.
export function copyText(text: string): Promise<void> {
  return navigator.clipboard.writeText(text);
}
