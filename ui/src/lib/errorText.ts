// A command rejects with its own text; anything else is shown as its string form, never prefixed.
export function errorText(error: unknown): string {
  return typeof error === "string" ? error : String(error);
}
