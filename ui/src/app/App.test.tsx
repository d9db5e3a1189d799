import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { preferences, project, remoteProject, server } from "../testing/fixtures";
import { FakeStore, mockInvoke } from "../testing/mockInvoke";
import type { Preferences, Project, RemoteProject } from "../types/records";
import { App } from "./App";

// Stand-ins for the overlays, which have tests of their own: they show what App hands them.
vi.mock("../features/onboarding/components/OnboardingCard", () => ({
  OnboardingCard: ({
    onDismiss,
    onOpenPreferences,
  }: import("../features/onboarding/components/OnboardingCard").OnboardingCardProps) => (
    <div data-testid="onboarding">
      <button onClick={() => onDismiss(false)}>Got it</button>
      <button onClick={() => onDismiss(true)}>Got it, never again</button>
      <button
        onClick={() => {
          onOpenPreferences();
          onDismiss(false);
        }}
      >
        Open Preferences
      </button>
    </div>
  ),
}));
vi.mock("../features/info/components/InfoModal", () => ({
  InfoModal: ({ type, onClose, keysActive = true }: import("../features/info/components/InfoModal").InfoModalProps) => (
    <div data-testid="info" data-keys={String(keysActive)}>
      {type}
      <button onClick={onClose}>Close info</button>
    </div>
  ),
}));
vi.mock("../features/updates/components/UpdateBanner", () => ({ UpdateBanner: () => null }));

interface World {
  prefs?: Preferences;
  local?: Project[];
  remote?: RemoteProject[];
  store?: FakeStore;
}

async function start({ prefs = preferences(), local = [], remote = [], store = new FakeStore() }: World = {}) {
  const bridge = mockInvoke((cmd) => {
    switch (cmd) {
      case "get_preferences":
        return prefs;
      case "discover_projects":
        return local;
      case "get_cached_remote_projects":
        return {};
      case "discover_remote_projects_cmd":
        return remote;
      default:
        throw `unexpected ${cmd}`;
    }
  }, store);
  const view = render(<App />);
  await waitFor(() => expect(screen.queryByText("Discovering projects...")).toBeNull());
  await act(async () => {});
  return { ...view, bridge, store };
}

const card = () => screen.queryByTestId("onboarding");

describe("App: first-run rule", () => {
  it.each<[string, World, boolean]>([
    ["no directories and no stored flag", {}, true],
    ["a local project", { local: [project("a", "/a")] }, false],
    [
      "only remote projects",
      { prefs: preferences({ remote_servers: [server("s1")] }), remote: [remoteProject("s1", "r", "/r")] },
      true,
    ],
    ["the flag stored as true", { store: new FakeStore({ onboarding_dismissed: true }) }, false],
    ["the flag stored as 1", { store: new FakeStore({ onboarding_dismissed: 1 }) }, false],
    ["the flag stored as false", { store: new FakeStore({ onboarding_dismissed: false }) }, true],
    ["the flag stored as 0", { store: new FakeStore({ onboarding_dismissed: 0 }) }, true],
    ["the flag stored as an empty text", { store: new FakeStore({ onboarding_dismissed: "" }) }, true],
  ])("with %s the card shows: %s", async (_label, world, shown) => {
    await start(world);
    expect(card() !== null).toBe(shown);
  });

  it("counts an unreadable store as not dismissed", async () => {
    const store = new FakeStore({ onboarding_dismissed: true });
    store.failLoad = true;
    await start({ store });
    expect(card()).toBeInTheDocument();
  });

  it("waits for the first refresh before showing the card", async () => {
    mockInvoke((cmd) => (cmd === "discover_projects" ? new Promise(() => {}) : preferences()), new FakeStore());
    render(<App />);
    await act(async () => {});
    expect(card()).toBeNull();
  });

  it("stays closed for the run after dismissal, without writing the flag", async () => {
    const { store } = await start();
    await userEvent.click(screen.getByText("Got it"));
    expect(card()).toBeNull();
    await userEvent.click(screen.getByTitle("Refresh projects"));
    await waitFor(() => expect(screen.queryByText("Discovering projects...")).toBeNull());
    expect(card()).toBeNull();
    expect(store.saved).not.toHaveProperty("onboarding_dismissed");
  });

  it("stores the flag when the box was ticked", async () => {
    const { store } = await start();
    await userEvent.click(screen.getByText("Got it, never again"));
    expect(store.saved.onboarding_dismissed).toBe(true);
  });

  it("logs a failed write of the flag and keeps the card closed", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const store = new FakeStore();
    await start({ store });
    store.failSave = true;
    await userEvent.click(screen.getByText("Got it, never again"));
    expect(log).toHaveBeenCalledWith("Failed to persist onboarding dismissal:", "disk full");
    expect(card()).toBeNull();
  });

  it("opens Preferences from the card", async () => {
    await start();
    await userEvent.click(screen.getByText("Open Preferences"));
    expect(await screen.findByRole("heading", { name: "Preferences" })).toBeInTheDocument();
    expect(card()).toBeNull();
  });
});

describe("App: menu bridge", () => {
  it("is defined while mounted and deleted on unmount", async () => {
    const { unmount } = await start();
    expect(typeof window.__menuAction__).toBe("function");
    unmount();
    expect("__menuAction__" in window).toBe(false);
  });

  it("opens Preferences and switches the information viewer", async () => {
    await start({ local: [project("a", "/a")] });
    act(() => window.__menuAction__!("preferences"));
    expect(await screen.findByRole("heading", { name: "Preferences" })).toBeInTheDocument();
    act(() => window.__menuAction__!("privacy"));
    expect(screen.getByTestId("info")).toHaveTextContent("privacy");
    act(() => window.__menuAction__!("licence"));
    expect(screen.getByTestId("info")).toHaveTextContent("licence");
    await userEvent.click(screen.getByText("Close info"));
    expect(screen.queryByTestId("info")).toBeNull();
  });

  it("raises the check-for-updates window event and changes nothing else", async () => {
    await start({ local: [project("a", "/a")] });
    const heard = vi.fn();
    window.addEventListener("check-for-updates", heard);
    const before = document.body.innerHTML;
    act(() => window.__menuAction__!("check-for-updates"));
    act(() => window.__menuAction__!("no-such-item"));
    window.removeEventListener("check-for-updates", heard);
    expect(heard).toHaveBeenCalledTimes(1);
    expect(heard.mock.calls[0][0]).toBeInstanceOf(CustomEvent);
    expect((heard.mock.calls[0][0] as CustomEvent).detail).toBeNull();
    expect(document.body.innerHTML).toBe(before);
  });

  it("opens Preferences from the gear, and Escape closes it", async () => {
    await start({ local: [project("a", "/a")] });
    await userEvent.click(screen.getByTitle(/^Preferences \(/));
    expect(await screen.findByRole("heading", { name: "Preferences" })).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("heading", { name: "Preferences" })).toBeNull();
  });
});

describe("App: keys and focus with overlays open", () => {
  const box = () => screen.getByPlaceholderText("Search projects...");
  const LOCAL = [project("alpha", "/code/alpha"), project("beta", "/code/beta")];
  const launches = (bridge: { argsOf: (cmd: string) => unknown[] }) => [
    ...bridge.argsOf("launch_claude"),
    ...bridge.argsOf("launch_claude_remote"),
  ];

  // Each overlay as App opens it, and the way a user closes it.
  const overlays: [string, World, () => Promise<void>, () => Promise<void>][] = [
    [
      "Preferences, closed by Escape",
      { local: LOCAL },
      async () => {
        act(() => window.__menuAction__!("preferences"));
        await screen.findByRole("heading", { name: "Preferences" });
      },
      async () => {
        fireEvent.keyDown(window, { key: "Escape" });
      },
    ],
    [
      "Preferences, closed by its ✕",
      { local: LOCAL },
      async () => {
        await userEvent.click(screen.getByTitle(/^Preferences \(/));
        await screen.findByRole("heading", { name: "Preferences" });
      },
      async () => {
        await userEvent.click(screen.getByRole("button", { name: "Close" }));
      },
    ],
    [
      "Preferences with the wizard, closed by Escape twice",
      { local: LOCAL },
      async () => {
        act(() => window.__menuAction__!("preferences"));
        await userEvent.click(await screen.findByRole("button", { name: "+ Add Server" }));
      },
      async () => {
        fireEvent.keyDown(window, { key: "Escape" });
        expect(screen.queryByRole("heading", { name: "Add Remote Server" })).toBeNull();
        expect(document.body).toHaveFocus();
        fireEvent.keyDown(window, { key: "Escape" });
      },
    ],
    [
      "the information viewer",
      { local: LOCAL },
      async () => {
        act(() => window.__menuAction__!("licence"));
      },
      async () => {
        await userEvent.click(screen.getByText("Close info"));
      },
    ],
    [
      "the first-run card",
      { prefs: preferences({ remote_servers: [server("s1")] }), remote: [remoteProject("s1", "r", "/r")] },
      async () => {
        expect(card()).toBeInTheDocument();
      },
      async () => {
        await userEvent.click(screen.getByText("Got it"));
      },
    ],
  ];

  it.each(overlays)("%s: the list ignores its keys, then takes them back on close", async (_label, world, open, close) => {
    const { bridge } = await start(world);
    await open();
    expect(box()).not.toHaveFocus();
    // The box may still hold the focus in a web view that keeps it (a dialog opened from the menu).
    act(() => box().focus());
    fireEvent.keyDown(box(), { key: "ArrowDown" });
    fireEvent.keyDown(box(), { key: "Enter" });
    await act(async () => {});
    expect(launches(bridge)).toEqual([]);
    act(() => box().blur());
    await close();
    expect(box()).toHaveFocus();
    await userEvent.keyboard("{Enter}");
    expect(launches(bridge)).toHaveLength(1);
  });

  it("gives the viewer no keys while the first-run card lies over it", async () => {
    await start();
    expect(card()).toBeInTheDocument();
    act(() => window.__menuAction__!("licence"));
    expect(screen.getByTestId("info")).toHaveAttribute("data-keys", "false");
    await userEvent.click(screen.getByText("Got it"));
    expect(screen.getByTestId("info")).toHaveAttribute("data-keys", "true");
  });

  it("leaves Escape to the viewer's layer while it lies over Preferences", async () => {
    await start({ local: LOCAL });
    act(() => window.__menuAction__!("preferences"));
    await screen.findByRole("heading", { name: "Preferences" });
    act(() => window.__menuAction__!("privacy"));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.getByRole("heading", { name: "Preferences" })).toBeInTheDocument();
    await userEvent.click(screen.getByText("Close info"));
    expect(box()).not.toHaveFocus();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("heading", { name: "Preferences" })).toBeNull();
    expect(box()).toHaveFocus();
  });
});
