// The page's keys in the shared store. Every access loads the store afresh: the shell holds the
// one in-memory copy, so a cached handle or value could only be stale.
import { load } from "../shell";
import { PREFERENCES_STORE } from "./constants";

export async function readPageKey(key: string): Promise<unknown> {
  const store = await load(PREFERENCES_STORE);
  return store.get<unknown>(key);
}

export async function writePageKey(key: string, value: unknown): Promise<void> {
  const store = await load(PREFERENCES_STORE);
  await store.set(key, value);
  await store.save();
}

// A stored "update_channel" of null, "" or false counts as absent.
export function storedChannel(value: unknown): unknown {
  return value === undefined || value === null || value === "" || value === false ? undefined : value;
}

// A stored "onboarding_dismissed" counts unless it is null, empty, false or zero.
export function countsAsDismissed(value: unknown): boolean {
  return !(value === undefined || value === null || value === "" || value === false || value === 0);
}
