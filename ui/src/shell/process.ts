import { invoke } from "./invoke";

// Restarts the program (after an update is installed).
export async function relaunch(): Promise<void> {
  await invoke("plugin:process|restart", {});
}
