import { describe, expect, it } from "vitest";
import { deferred, mockInvoke } from "../testing/mockInvoke";
import { type DownloadEvent, downloadAndInstall } from "./updater";

describe("downloadAndInstall", () => {
  it("gives each call its own progress channel and drops it when the call settles", async () => {
    const replies = [deferred(), deferred()];
    const bridge = mockInvoke(() => replies[bridge.calls.length - 1].promise);
    const seen: [string, DownloadEvent][] = [];
    const a = downloadAndInstall({ rid: 7, version: "2.0.0" }, (e) => seen.push(["a", e]));
    const b = downloadAndInstall({ rid: 8, version: "2.0.0" }, (e) => seen.push(["b", e]));
    const [argsA, argsB] = bridge.argsOf("plugin:updater|download_and_install");
    expect(argsA.rid).toBe(7);
    expect(argsB.rid).toBe(8);
    expect(argsA.onEvent).not.toBe(argsB.onEvent);

    const sink = window.__LARKSPIN_UPDATER_PROGRESS__!;
    sink(argsB.onEvent as number, { event: "Progress", data: { chunkLength: 2 } });
    sink(argsA.onEvent as number, { event: "Finished" });
    expect(seen).toEqual([
      ["b", { event: "Progress", data: { chunkLength: 2 } }],
      ["a", { event: "Finished" }],
    ]);

    replies[0].resolve(null);
    await a;
    sink(argsA.onEvent as number, { event: "Finished" });
    expect(seen).toHaveLength(2);
    replies[1].reject("signature mismatch");
    await expect(b).rejects.toBe("signature mismatch");
    sink(argsB.onEvent as number, { event: "Finished" });
    expect(seen).toHaveLength(2);
  });
});
