// The window shell's updater.
import { invoke } from "./invoke";

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface CheckOptions {
  headers?: Record<string, string>;
}

declare global {
  interface Window {
    __LARKSPIN_UPDATER_PROGRESS__?: (event: DownloadEvent) => void;
  }
}

export function check(options: CheckOptions = {}): Promise<UpdateInfo | null> {
  return invoke<UpdateInfo | null>("plugin:updater|check", { headers: options.headers ?? {} });
}

// Progress reaches the page as calls of window.__LARKSPIN_UPDATER_PROGRESS__ while it runs.
export async function downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
  window.__LARKSPIN_UPDATER_PROGRESS__ = onEvent;
  try {
    await invoke("plugin:updater|download_and_install", {});
  } finally {
    window.__LARKSPIN_UPDATER_PROGRESS__ = undefined;
  }
}
