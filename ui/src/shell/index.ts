export { invoke, setBridge } from "./invoke";
export type { Bridge } from "./invoke";
export { load } from "./store";
export type { Store } from "./store";
export { check, downloadAndInstall } from "./updater";
export type { UpdateInfo, DownloadEvent } from "./updater";
export { relaunch } from "./process";
