// The window shell's key-value store: one in-memory store per file, shared with the native side.
import { invoke } from "./invoke";

export interface Store {
  readonly path: string;
  get<T>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  has(key: string): Promise<boolean>;
  delete(key: string): Promise<boolean>;
  save(): Promise<void>;
}

interface GetReply {
  exists: boolean;
  value: unknown;
}

export async function load(path: string): Promise<Store> {
  await invoke("plugin:store|load", { path });
  return {
    path,
    async get<T>(key: string) {
      const reply = await invoke<GetReply>("plugin:store|get", { path, key });
      return reply.exists ? (reply.value as T) : undefined;
    },
    async set(key: string, value: unknown) {
      await invoke("plugin:store|set", { path, key, value });
    },
    has: (key: string) => invoke<boolean>("plugin:store|has", { path, key }),
    delete: (key: string) => invoke<boolean>("plugin:store|delete", { path, key }),
    async save() {
      await invoke("plugin:store|save", { path });
    },
  };
}
