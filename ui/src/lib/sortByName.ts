// Locale-aware and stable, so equal names keep the order in which they arrived.
export function sortByName<T extends { name: string }>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => a.name.localeCompare(b.name));
}
