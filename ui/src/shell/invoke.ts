// The only door to the native side: the bridge the window shell injects at document start.
export interface Bridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __LARKSPIN_IPC__?: Bridge;
  }
}

let override: Bridge | null = null;

// Tests (and the browser preview) put a fake bridge in place of the native one.
export function setBridge(bridge: Bridge | null): void {
  override = bridge;
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = override ?? window.__LARKSPIN_IPC__;
  if (!bridge) return Promise.reject("The native bridge is not available");
  return bridge.invoke(cmd, args) as Promise<T>;
}
