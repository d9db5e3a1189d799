// The window shell's updater.
//
// Wire format between this page and the native updater service:
//   "plugin:updater|check"  args {headers: {name: value}}
//     replies null (no update) or {rid, version, currentVersion?, date?, body?}; `rid` is a number
//     the native side gives this one found update.
//   "plugin:updater|download_and_install"  args {rid, onEvent}
//     `rid` names the update of a check; `onEvent` is a number this page picked for the call. Each
//     progress event is delivered, before the call answers, by evaluating in the page
//       window.__LARKSPIN_UPDATER_PROGRESS__ && window.__LARKSPIN_UPDATER_PROGRESS__(onEvent, EVENT)
//     with EVENT one of {"event":"Started","data":{"contentLength":N}} (contentLength left out or
//     null when the server sends no length), {"event":"Progress","data":{"chunkLength":N}},
//     {"event":"Finished"}. The call answers null once the install has ended, or rejects with a text.
import { invoke } from "./invoke";

export interface UpdateInfo {
  rid: number;
  version: string;
  currentVersion?: string;
  date?: string;
  body?: string;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface CheckOptions {
  headers?: Record<string, string>;
}

type ProgressSink = (channel: number, event: DownloadEvent) => void;

declare global {
  interface Window {
    __LARKSPIN_UPDATER_PROGRESS__?: ProgressSink;
  }
}

// One listener per download call, so two calls never share a callback.
const listeners = new Map<number, (event: DownloadEvent) => void>();
let nextChannel = 1;

function ensureSink(): void {
  if (window.__LARKSPIN_UPDATER_PROGRESS__) return;
  window.__LARKSPIN_UPDATER_PROGRESS__ = (channel, event) => listeners.get(channel)?.(event);
}

export function check(options: CheckOptions = {}): Promise<UpdateInfo | null> {
  return invoke<UpdateInfo | null>("plugin:updater|check", { headers: options.headers ?? {} });
}

export async function downloadAndInstall(update: UpdateInfo, onEvent?: (event: DownloadEvent) => void): Promise<void> {
  ensureSink();
  const channel = nextChannel++;
  if (onEvent) listeners.set(channel, onEvent);
  try {
    await invoke("plugin:updater|download_and_install", { rid: update.rid, onEvent: channel });
  } finally {
    listeners.delete(channel);
  }
}
