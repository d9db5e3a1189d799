import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type DownloadEvent, type UpdateInfo } from "../../../shell/updater";
import { deferred, FakeStore, mockInvoke } from "../../../testing/mockInvoke";
import { ProjectList } from "../../projects/components/ProjectList";
import { project } from "../../../testing/fixtures";
import { downloadPercent, UpdateBanner } from "./UpdateBanner";

// Each check takes the next reply from the queue: an update, null, a rejection text (thrown) or a
// promise the test settles. A download runs `download` with an emitter for its progress events.
type CheckReply = UpdateInfo | null | { fail: unknown } | Promise<UpdateInfo | null>;

interface World {
  checks?: CheckReply[];
  store?: FakeStore;
  download?: (emit: (event: DownloadEvent) => void, args: Record<string, unknown>) => unknown;
  restart?: () => unknown;
  // draw the real project list beside the banner, as the page does
  withList?: boolean;
}

const update = (version: string, rid = 1): UpdateInfo => ({ rid, version, currentVersion: "1.4.0" });

function world({ checks = [], store = new FakeStore(), download = () => null, restart = () => null, withList = false }: World = {}) {
  const queue = [...checks];
  const bridge = mockInvoke((cmd, args) => {
    switch (cmd) {
      case "plugin:updater|check": {
        const reply = queue.shift();
        if (reply === undefined) throw "no reply queued";
        if (reply && typeof reply === "object" && "fail" in reply) throw reply.fail;
        return reply;
      }
      case "plugin:updater|download_and_install":
        return download((event) => window.__LARKSPIN_UPDATER_PROGRESS__!(args.onEvent as number, event), args);
      case "plugin:process|restart":
        return restart();
      case "launch_claude":
        return null;
      default:
        throw `unexpected ${cmd}`;
    }
  }, store);
  render(
    <>
      {withList && (
        <ProjectList projects={[project("alpha", "/code/alpha")]} loading={false} onOpenPreferences={() => {}} onRefresh={() => {}} />
      )}
      <UpdateBanner />
    </>,
  );
  return bridge;
}

const flush = () => act(async () => {});
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const menuCheck = () => act(async () => void window.dispatchEvent(new CustomEvent("check-for-updates")));
const bannerText = () => document.querySelector(".update-banner")?.textContent ?? null;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("UpdateBanner: checks", () => {
  it.each<[string, "automatic" | "manual", CheckReply, string | null]>([
    ["automatic, an update", "automatic", update("1.5.0"), "v1.5.0 availableUpdateLater"],
    ["automatic, nothing", "automatic", null, null],
    ["automatic, a failure", "automatic", { fail: "offline" }, null],
    ["manual, an update", "manual", update("1.5.0"), "v1.5.0 availableUpdateLater"],
    ["manual, nothing", "manual", null, "✓You're running the latest version."],
    ["manual, a failure", "manual", { fail: "offline" }, "Update failed" + "Dismiss"],
  ])("%s", async (_label, how, reply, shown) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    world({ checks: [reply] });
    if (how === "automatic") await advance(3000);
    else await menuCheck();
    expect(bannerText()).toBe(shown);
    const autoFailure = how === "automatic" && reply !== null && "fail" in (reply as object);
    expect(warn.mock.calls).toEqual(autoFailure ? [["[UPDATE] Check failed:", "offline"]] : []);
  });

  it("checks automatically once, 3,000 ms after mount", async () => {
    const bridge = world({ checks: [null, null] });
    await advance(2999);
    expect(bridge.argsOf("plugin:updater|check")).toHaveLength(0);
    await advance(1);
    expect(bridge.argsOf("plugin:updater|check")).toHaveLength(1);
    await advance(60000);
    expect(bridge.argsOf("plugin:updater|check")).toHaveLength(1);
  });

  it("clears the automatic check and the menu listener on unmount", async () => {
    const bridge = mockInvoke(() => null, new FakeStore());
    const view = render(<UpdateBanner />);
    view.unmount();
    await advance(5000);
    await menuCheck();
    expect(bridge.argsOf("plugin:updater|check")).toHaveLength(0);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["beta stored", { update_channel: "beta" }, "beta"],
    ["alpha stored", { update_channel: "alpha" }, "alpha"],
    ["nothing stored", {}, "stable"],
    ["null stored", { update_channel: null }, "stable"],
    ["an empty text stored", { update_channel: "" }, "stable"],
    ["false stored", { update_channel: false }, "stable"],
  ])("sends the channel header with %s", async (_label, stored, sent) => {
    const bridge = world({ checks: [null, null], store: new FakeStore(stored) });
    await advance(3000);
    await menuCheck();
    expect(bridge.argsOf("plugin:updater|check")).toEqual([
      { headers: { "X-Update-Channel": sent } },
      { headers: { "X-Update-Channel": sent } },
    ]);
  });

  it("sends stable when the store cannot be opened or has not answered", async () => {
    const failing = new FakeStore({ update_channel: "beta" });
    failing.failLoad = true;
    let bridge = world({ checks: [null], store: failing });
    await advance(3000);
    expect(bridge.argsOf("plugin:updater|check")).toEqual([{ headers: { "X-Update-Channel": "stable" } }]);

    bridge = mockInvoke((cmd) => (cmd.startsWith("plugin:store|") ? new Promise(() => {}) : null));
    render(<UpdateBanner />);
    await advance(3000);
    expect(bridge.argsOf("plugin:updater|check")).toEqual([{ headers: { "X-Update-Channel": "stable" } }]);
  });

  it("reads the channel once: a value stored later is not used", async () => {
    const store = new FakeStore({ update_channel: "beta" });
    const bridge = world({ checks: [null, null], store });
    await flush();
    store.data.update_channel = "alpha";
    await menuCheck();
    await menuCheck();
    expect(bridge.argsOf("plugin:updater|check").map((a) => a.headers)).toEqual([
      { "X-Update-Channel": "beta" },
      { "X-Update-Channel": "beta" },
    ]);
    expect(bridge.argsOf("plugin:store|get")).toHaveLength(1);
  });
});

describe("UpdateBanner: timers and dismissal", () => {
  it("shows the up-to-date notice for 4,000 ms", async () => {
    world({ checks: [null, null] });
    await menuCheck();
    await advance(3999);
    expect(bannerText()).toContain("You're running the latest version.");
    await advance(1);
    expect(bannerText()).toBeNull();
  });

  it("never cancels the notice timer: it clears a later find too", async () => {
    world({ checks: [null, update("1.5.0"), null] });
    await menuCheck();
    await advance(1000);
    await menuCheck();
    expect(bannerText()).toContain("v1.5.0 available");
    await advance(3000);
    expect(bannerText()).toBeNull();
  });

  it("hides a find on Later and shows it again at the next check", async () => {
    world({ checks: [update("1.5.0"), update("1.5.0")] });
    await advance(3000);
    fireEvent.click(screen.getByText("Later"));
    expect(bannerText()).toBeNull();
    await menuCheck();
    expect(bannerText()).toContain("v1.5.0 available");
  });

  it("hides a failure on Dismiss; an automatic check that finds nothing keeps it hidden", async () => {
    world({ checks: [{ fail: "offline" }, null, null] });
    await menuCheck();
    fireEvent.click(screen.getByText("Dismiss"));
    expect(bannerText()).toBeNull();
    await advance(3000);
    expect(bannerText()).toBeNull();
    await menuCheck();
    expect(bannerText()).toContain("You're running the latest version.");
  });

  it("lets overlapping checks each set the status when they end", async () => {
    const first = deferred<UpdateInfo | null>();
    const second = deferred<UpdateInfo | null>();
    world({ checks: [first.promise, second.promise] });
    await menuCheck();
    await menuCheck();
    await act(async () => second.resolve(update("2.0.0")));
    expect(bannerText()).toContain("v2.0.0 available");
    await act(async () => first.resolve(null));
    expect(bannerText()).toContain("You're running the latest version.");
  });
});

describe("UpdateBanner: updating", () => {
  it("installs what the second check returns, with rounded progress, then restarts", async () => {
    const download = deferred();
    let emit!: (event: DownloadEvent) => void;
    const bridge = world({
      checks: [update("1.5.0", 1), update("1.6.0", 2)],
      download: (e) => {
        emit = e;
        return download.promise;
      },
    });
    await advance(3000);
    fireEvent.click(screen.getByText("Update"));
    expect(bannerText()).toBe("Updating... 0%");
    await flush();
    expect(bridge.argsOf("plugin:updater|download_and_install")[0]).toMatchObject({ rid: 2 });

    const seen: string[] = [];
    const step = async (event: DownloadEvent) => {
      await act(async () => emit(event));
      seen.push(bannerText()!);
    };
    await step({ event: "Started", data: { contentLength: 1000 } });
    await step({ event: "Progress", data: { chunkLength: 333 } });
    await step({ event: "Progress", data: { chunkLength: 333 } });
    await step({ event: "Progress", data: { chunkLength: 334 } });
    await step({ event: "Finished" });
    expect(seen).toEqual([
      "Updating... 0%",
      "Updating... 33%",
      "Updating... 67%",
      "Updating... 100%",
      "Installing... App will restart.",
    ]);
    expect(bridge.names()).not.toContain("plugin:process|restart");
    await act(async () => download.resolve(null));
    expect(bridge.names().slice(-1)).toEqual(["plugin:process|restart"]);
  });

  it("keeps 0 % while the download has no length, and draws the bar at the percentage", async () => {
    let emit!: (event: DownloadEvent) => void;
    const done = deferred();
    world({
      checks: [update("1.5.0"), update("1.5.0")],
      download: (e) => {
        emit = e;
        return done.promise;
      },
    });
    await advance(3000);
    fireEvent.click(screen.getByText("Update"));
    await flush();
    await act(async () => emit({ event: "Started", data: {} }));
    await act(async () => emit({ event: "Progress", data: { chunkLength: 5000 } }));
    expect(bannerText()).toBe("Updating... 0%");
    expect(document.querySelector<HTMLElement>(".update-progress-fill")!.style.width).toBe("0%");
    await act(async () => emit({ event: "Finished" }));
    expect(bannerText()).toBe("Installing... App will restart.");
  });

  it("goes back to nothing when the update is gone at the second check", async () => {
    const bridge = world({ checks: [update("1.5.0"), null] });
    await advance(3000);
    fireEvent.click(screen.getByText("Update"));
    await flush();
    expect(bannerText()).toBeNull();
    expect(bridge.names()).not.toContain("plugin:updater|download_and_install");
  });

  it.each<[string, World]>([
    ["the second check fails", { checks: [update("1.5.0"), { fail: "offline" }] }],
    [
      "the download or signature check fails",
      {
        checks: [update("1.5.0"), update("1.5.0")],
        download: () => {
          throw "signature mismatch";
        },
      },
    ],
    [
      "the restart fails",
      {
        checks: [update("1.5.0"), update("1.5.0")],
        restart: () => {
          throw "cannot restart";
        },
      },
    ],
  ])("shows Update failed when %s", async (_label, setup) => {
    world(setup);
    await advance(3000);
    fireEvent.click(screen.getByText("Update"));
    await flush();
    expect(bannerText()).toBe("Update failed" + "Dismiss");
  });

  it("lets a manual check that ends mid-download show its find until the next progress event", async () => {
    let emit!: (event: DownloadEvent) => void;
    world({
      checks: [update("1.5.0"), update("1.5.0"), update("1.5.0")],
      download: (e) => {
        emit = e;
        return new Promise(() => {});
      },
    });
    await advance(3000);
    fireEvent.click(screen.getByText("Update"));
    await flush();
    await act(async () => emit({ event: "Started", data: { contentLength: 10 } }));
    await menuCheck();
    expect(bannerText()).toContain("v1.5.0 available");
    await act(async () => emit({ event: "Progress", data: { chunkLength: 5 } }));
    expect(bannerText()).toBe("Updating... 50%");
  });
});

describe("UpdateBanner: focus after its buttons", () => {
  const box = () => screen.getByPlaceholderText("Search projects...");
  // Press a banner button from the keyboard: it holds the focus when it is activated.
  const press = async (name: string) => {
    const button = screen.getByRole("button", { name });
    act(() => button.focus());
    fireEvent.click(button);
    await flush();
  };

  it.each<[string, World, (() => Promise<void>)[], string | null]>([
    ["Later on a find", { checks: [update("1.5.0")] }, [() => press("Later")], null],
    ["Dismiss on a failed check", { checks: [null, { fail: "offline" }] }, [menuCheck, () => press("Dismiss")], null],
    ["Update when the update is gone at the second check", { checks: [update("1.5.0"), null] }, [() => press("Update")], null],
    [
      "Update that fails, then Dismiss",
      { checks: [update("1.5.0"), { fail: "offline" }] },
      [() => press("Update"), () => press("Dismiss")],
      null,
    ],
    [
      "Update while it downloads",
      { checks: [update("1.5.0"), update("1.5.0")], download: () => new Promise(() => {}) },
      [() => press("Update")],
      "Updating... 0%",
    ],
    [
      "Dismiss replaced by a find while it has the focus",
      { checks: [null, { fail: "offline" }, update("1.5.0")] },
      [menuCheck, async () => act(() => screen.getByRole("button", { name: "Dismiss" }).focus()), menuCheck],
      "v1.5.0 availableUpdateLater",
    ],
  ])("%s: the search box takes the keys back", async (_label, setup, steps, shown) => {
    const bridge = world({ ...setup, withList: true });
    await advance(3000);
    for (const step of steps) await step();
    expect(bannerText()).toBe(shown);
    expect(box()).toHaveFocus();
    fireEvent.keyDown(document.activeElement!, { key: "Enter" });
    await flush();
    expect(bridge.argsOf("launch_claude")).toEqual([{ projectPath: "/code/alpha", mode: "start" }]);
  });

  it("does not take the focus when it sits elsewhere", async () => {
    world({ checks: [update("1.5.0"), { fail: "offline" }], withList: true });
    const refresh = screen.getByTitle("Refresh projects");
    act(() => refresh.focus());
    await advance(3000);
    fireEvent.click(screen.getByText("Later"));
    await menuCheck();
    expect(bannerText()).toBe("Update failed" + "Dismiss");
    expect(refresh).toHaveFocus();
  });
});

describe("downloadPercent", () => {
  it.each<[number, number, number]>([
    [0, 0, 0],
    [500, 0, 0],
    [333, 1000, 33],
    [666, 1000, 67],
    [1000, 1000, 100],
    [1, 8, 13],
    [1, 200, 1],
    [7, 200, 4],
  ])("%d of %d bytes is %d %%", (received, total, percent) => {
    expect(downloadPercent(received, total)).toBe(percent);
  });
});
