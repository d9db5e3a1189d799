import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { preferences, server } from "../../../testing/fixtures";
import { type Args, deferred, FakeStore, type Handler, mockInvoke } from "../../../testing/mockInvoke";
import type { Preferences } from "../../../types/records";
import { PreferencesDialog } from "./PreferencesDialog";

// A stand-in wizard that finishes on demand, so the dialog's side of the wizard is tested alone.
vi.mock("./AddServerWizard", async () => {
  const { server } = await import("../../../testing/fixtures");
  return {
    AddServerWizard: ({ onComplete, onCancel }: import("./AddServerWizard").AddServerWizardProps) => (
      <div className="wizard-overlay" onClick={onCancel}>
        <div className="wizard-modal" onClick={(e) => e.stopPropagation()}>
          <h2>Add Remote Server</h2>
          <input aria-label="Server Name" autoFocus />
          <button onClick={onCancel}>Cancel</button>
          <button onClick={() => onComplete([server("a"), server("new", "New box")])}>Finish</button>
        </div>
      </div>
    ),
  };
});

// A native side that keeps one record and answers the dialog's commands like the real one.
function nativeSide(initial: Preferences, overrides: Partial<Record<string, Handler>> = {}) {
  let record = structuredClone(initial);
  const handler: Handler = (cmd, args: Args) => {
    const own = overrides[cmd];
    if (own) return own(cmd, args);
    switch (cmd) {
      case "get_preferences":
        return structuredClone(record);
      case "add_project_directory":
        if (!record.project_directories.includes(args.directory as string))
          record = { ...record, project_directories: [...record.project_directories, args.directory as string] };
        return structuredClone(record);
      case "remove_project_directory":
        record = { ...record, project_directories: record.project_directories.filter((d) => d !== args.directory) };
        return structuredClone(record);
      case "set_scan_depth":
        record = { ...record, scan_depth: args.depth as number };
        return structuredClone(record);
      case "remove_ssh_server":
        record = { ...record, remote_servers: (record.remote_servers ?? []).filter((s) => s.id !== args.serverId) };
        return structuredClone(record.remote_servers);
      default:
        throw `unexpected ${cmd}`;
    }
  };
  return handler;
}

async function openDialog(initial: Preferences, options: { overrides?: Partial<Record<string, Handler>>; store?: FakeStore } = {}) {
  const store = options.store ?? new FakeStore();
  const bridge = mockInvoke(nativeSide(initial, options.overrides), store);
  const onClose = vi.fn();
  const onRefresh = vi.fn();
  const view = render(<PreferencesDialog onClose={onClose} onRefresh={onRefresh} />);
  await act(async () => {});
  return { ...view, bridge, store, onClose, onRefresh };
}

const consoleLines = () => vi.spyOn(console, "error").mockImplementation(() => {});

describe("PreferencesDialog: opening and closing", () => {
  it("shows the loading panel until the record arrives", async () => {
    const reply = deferred<Preferences>();
    mockInvoke(() => reply.promise, new FakeStore());
    render(<PreferencesDialog onClose={() => {}} onRefresh={() => {}} />);
    expect(screen.getByText("Loading preferences...")).toBeInTheDocument();
    await act(async () => reply.resolve(preferences()));
    expect(screen.getByRole("heading", { name: "Preferences" })).toBeInTheDocument();
  });

  it("shows the read's failure in place of the loading panel; Escape and the overlay still close", async () => {
    const log = consoleLines();
    const { onClose } = await openDialog(preferences(), {
      overrides: { get_preferences: () => Promise.reject("missing field `scan_depth`") },
    });
    expect(screen.getByRole("alert")).toHaveTextContent("missing field `scan_depth`");
    expect(screen.queryByText("Loading preferences...")).toBeNull();
    expect(log).toHaveBeenCalledWith("Failed to load preferences:", "missing field `scan_depth`");
    fireEvent.keyDown(window, { key: "Escape" });
    await userEvent.click(document.querySelector(".prefs-overlay")!);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("closes by the ✕, the overlay and Escape, but not by a click in the panel", async () => {
    const { onClose } = await openDialog(preferences());
    await userEvent.click(screen.getByRole("heading", { name: "Scan Depth" }));
    expect(onClose).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole("button", { name: "Close" }));
    await userEvent.click(document.querySelector(".prefs-overlay")!);
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.keyDown(window, { key: "Enter" });
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it("stays open when a press in the panel is released on the overlay", async () => {
    const { onClose } = await openDialog(preferences());
    const overlay = document.querySelector(".prefs-overlay")!;
    // A drag out of the panel: the browser sends the click to the common ancestor, the overlay.
    fireEvent.mouseDown(screen.getByRole("heading", { name: "Scan Depth" }));
    fireEvent.mouseUp(overlay);
    fireEvent.click(overlay);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(overlay);
    fireEvent.mouseUp(overlay);
    fireEvent.click(overlay);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("closes the wizard first on Escape, then the dialog", async () => {
    const { onClose } = await openDialog(preferences());
    await userEvent.click(screen.getByRole("button", { name: "+ Add Server" }));
    expect(screen.getByRole("heading", { name: "Add Remote Server" })).toBeInTheDocument();
    await userEvent.click(document.querySelector(".wizard-modal")!);
    expect(screen.getByRole("heading", { name: "Add Remote Server" })).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("heading", { name: "Add Remote Server" })).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("PreferencesDialog: scan directories", () => {
  it("lists directories shortened, with the full path as tooltip, and removes by full path", async () => {
    const { bridge, onRefresh } = await openDialog(preferences({ project_directories: ["/Users/ann/code", "/opt/work"] }));
    const paths = Array.from(document.querySelectorAll(".directory-path"));
    expect(paths.map((p) => p.textContent)).toEqual(["~/code", "/opt/work"]);
    expect(paths[0]).toHaveAttribute("title", "/Users/ann/code");
    await userEvent.click(screen.getAllByTitle("Remove directory")[0]);
    expect(bridge.argsOf("remove_project_directory")).toEqual([{ directory: "/Users/ann/code" }]);
    expect(Array.from(document.querySelectorAll(".directory-path")).map((p) => p.textContent)).toEqual(["/opt/work"]);
    expect(onRefresh).toHaveBeenCalledTimes(1);
  });

  it("shows the empty line with no directories", async () => {
    await openDialog(preferences());
    expect(screen.getByText("No directories configured. Add a folder to scan for projects.")).toBeInTheDocument();
  });

  it.each([
    ["a picked folder is added and the list reloads", "/Users/ann/new", ["~/code", "~/new"], 1],
    ["a folder already listed leaves the list and still reloads", "/Users/ann/code", ["~/code"], 1],
    ["a cancelled dialog sends nothing", null, ["~/code"], 0],
    ["an empty reply sends nothing", "", ["~/code"], 0],
  ])("+ Add Folder: %s", async (_label, picked, shown, reloads) => {
    const { bridge, onRefresh } = await openDialog(preferences({ project_directories: ["/Users/ann/code"] }), {
      overrides: { pick_folder: () => picked },
    });
    await userEvent.click(screen.getByRole("button", { name: "+ Add Folder" }));
    expect(bridge.argsOf("add_project_directory")).toEqual(picked ? [{ directory: picked }] : []);
    expect(Array.from(document.querySelectorAll(".directory-path")).map((p) => p.textContent)).toEqual(shown);
    expect(onRefresh).toHaveBeenCalledTimes(reloads);
  });

  it.each([
    ["pick_folder", "+ Add Folder", "Failed to add folder:"],
    ["add_project_directory", "+ Add Folder", "Failed to add folder:"],
    ["remove_project_directory", "Remove directory", "Failed to remove folder:"],
  ])("a failing %s is logged with %s's lead text and changes nothing", async (failing, control, lead) => {
    const log = consoleLines();
    const { onRefresh } = await openDialog(preferences({ project_directories: ["/opt/a"] }), {
      overrides: { pick_folder: () => "/opt/b", [failing]: () => Promise.reject("Failed to save preferences") },
    });
    await userEvent.click(screen.queryByRole("button", { name: control }) ?? screen.getByTitle(control));
    expect(log).toHaveBeenCalledWith(lead, "Failed to save preferences");
    expect(Array.from(document.querySelectorAll(".directory-path")).map((p) => p.textContent)).toEqual(["/opt/a"]);
    expect(onRefresh).not.toHaveBeenCalled();
  });
});

describe("PreferencesDialog: scan depth", () => {
  it("sends one set_scan_depth and one reload per step", async () => {
    const { bridge, onRefresh } = await openDialog(preferences({ scan_depth: 4 }));
    const slider = screen.getByRole("slider", { name: "Scan depth" });
    for (const depth of ["5", "6", "7", "8"]) fireEvent.change(slider, { target: { value: depth } });
    await act(async () => {});
    expect(bridge.argsOf("set_scan_depth")).toEqual([{ depth: 5 }, { depth: 6 }, { depth: 7 }, { depth: 8 }]);
    expect(onRefresh).toHaveBeenCalledTimes(4);
    expect(screen.getByText("8 levels")).toBeInTheDocument();
    fireEvent.change(slider, { target: { value: "1" } });
    await act(async () => {});
    expect(screen.getByText("1 levels")).toBeInTheDocument();
  });

  it("moves the label before the reply, and back to the stored depth when the command fails", async () => {
    const log = consoleLines();
    const reply = deferred();
    const { onRefresh } = await openDialog(preferences({ scan_depth: 4 }), { overrides: { set_scan_depth: () => reply.promise } });
    fireEvent.change(screen.getByRole("slider"), { target: { value: "6" } });
    expect(screen.getByText("6 levels")).toBeInTheDocument();
    await act(async () => reply.reject("Failed to save preferences"));
    expect(screen.getByText("4 levels")).toBeInTheDocument();
    expect(log).toHaveBeenCalledWith("Failed to update depth:", "Failed to save preferences");
    expect(onRefresh).not.toHaveBeenCalled();
  });

  it("shows a stored depth outside 1 to 8 as stored", async () => {
    await openDialog(preferences({ scan_depth: 12 }));
    expect(screen.getByText("12 levels")).toBeInTheDocument();
    expect(screen.getByRole("slider")).toHaveValue("8");
  });
});

describe("PreferencesDialog: update channel", () => {
  const checked = () => (document.querySelector('input[name="update_channel"]:checked') as HTMLInputElement | null)?.value;

  it.each([
    ["absent", {}, "stable"],
    ["null", { update_channel: null }, "stable"],
    ["false", { update_channel: false }, "stable"],
    ["beta", { update_channel: "beta" }, "beta"],
    ["unknown", { update_channel: "nightly" }, undefined],
  ])("a stored channel %s checks %s", async (_label, data, expected) => {
    await openDialog(preferences(), { store: new FakeStore(data) });
    expect(checked()).toBe(expected);
  });

  it("writes the choice with set then save and shows the warnings", async () => {
    const store = new FakeStore();
    const { bridge } = await openDialog(preferences(), { store });
    expect(screen.getByText("Early access — may contain bugs")).toBeInTheDocument();
    expect(screen.getByText("Bleeding edge — for testing only")).toBeInTheDocument();
    await userEvent.click(screen.getByText("Alpha"));
    expect(checked()).toBe("alpha");
    expect(store.saved.update_channel).toBe("alpha");
    const storeCalls = bridge.names().filter((n) => n.startsWith("plugin:store|"));
    expect(storeCalls.slice(-3)).toEqual(["plugin:store|load", "plugin:store|set", "plugin:store|save"]);
  });

  it.each([
    ["absent", {}, "stable"],
    ["beta", { update_channel: "beta" }, "beta"],
  ])("a refused save with %s stored puts it back in the shared copy and shows it", async (_label, data, shown) => {
    const log = consoleLines();
    const store = new FakeStore(data);
    await openDialog(preferences(), { store });
    store.failSave = true;
    await userEvent.click(screen.getByText("Alpha"));
    expect(screen.getByRole("alert")).toHaveTextContent("disk full");
    expect(checked()).toBe(shown);
    expect(log).toHaveBeenCalledWith("Failed to save update channel:", "disk full");
    // a later save of either side writes the shared copy: it must not hold the refused choice
    expect(store.data).toEqual(data);
  });

  it("shows the record with stable, and the failure, when the store cannot be read", async () => {
    const log = consoleLines();
    const store = new FakeStore({ update_channel: "alpha" });
    store.failLoad = true;
    await openDialog(preferences({ project_directories: ["/opt/a"] }), { store });
    expect(screen.getByText("/opt/a")).toBeInTheDocument();
    expect(checked()).toBe("stable");
    expect(screen.getByRole("alert")).toHaveTextContent("store unavailable");
    expect(log).toHaveBeenCalledWith("Failed to load preferences:", "store unavailable");
  });
});

describe("PreferencesDialog: remote servers", () => {
  it("lists servers as name and user@host:port and removes one without a reload", async () => {
    const a = { ...server("a", "Work VPS"), username: "deploy", host: "10.0.0.5", port: 2222 };
    const { bridge, onRefresh } = await openDialog(preferences({ remote_servers: [a, server("b")] }));
    expect(Array.from(document.querySelectorAll(".server-name")).map((n) => n.textContent)).toEqual(["Work VPS", "server b"]);
    expect(document.querySelector(".server-host")).toHaveTextContent("deploy@10.0.0.5:2222");
    await userEvent.click(screen.getAllByTitle("Remove server")[1]);
    expect(bridge.argsOf("remove_ssh_server")).toEqual([{ serverId: "b" }]);
    expect(Array.from(document.querySelectorAll(".server-name")).map((n) => n.textContent)).toEqual(["Work VPS"]);
    await userEvent.click(screen.getByTitle("Remove server"));
    expect(screen.getByText("No remote servers configured.")).toBeInTheDocument();
    expect(onRefresh).not.toHaveBeenCalled();
  });

  it("takes the wizard's list, closes it and reloads the projects on completion", async () => {
    const { onRefresh, onClose } = await openDialog(preferences({ remote_servers: [server("a")] }));
    await userEvent.click(screen.getByRole("button", { name: "+ Add Server" }));
    await userEvent.click(screen.getByRole("button", { name: "Finish" }));
    expect(screen.queryByRole("heading", { name: "Add Remote Server" })).toBeNull();
    expect(Array.from(document.querySelectorAll(".server-name")).map((n) => n.textContent)).toEqual(["server a", "New box"]);
    expect(onRefresh).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("cancels the wizard by a click on its overlay without closing the dialog", async () => {
    const { onClose } = await openDialog(preferences());
    await userEvent.click(screen.getByRole("button", { name: "+ Add Server" }));
    await userEvent.click(document.querySelector(".wizard-overlay")!);
    expect(screen.queryByRole("heading", { name: "Add Remote Server" })).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("logs a failed removal and keeps the list", async () => {
    const log = consoleLines();
    await openDialog(preferences({ remote_servers: [server("a")] }), {
      overrides: { remove_ssh_server: () => Promise.reject("Failed to save preferences") },
    });
    await userEvent.click(screen.getByTitle("Remove server"));
    expect(log).toHaveBeenCalledWith("Failed to remove server:", "Failed to save preferences");
    expect(screen.getByText("server a")).toBeInTheDocument();
  });
});

describe("PreferencesDialog: failed changes", () => {
  const FULL = "Failed to write store /data/preferences.json.tmp-7: No space left on device";
  const shown = () => ({
    folders: Array.from(document.querySelectorAll(".directory-path")).map((p) => p.textContent),
    depth: document.querySelector(".depth-value")?.textContent,
    slider: (screen.getByRole("slider") as HTMLInputElement).value,
    servers: Array.from(document.querySelectorAll(".server-name")).map((n) => n.textContent),
  });
  const stored = { folders: ["/opt/a", "/opt/b"], depth: "4 levels", slider: "4", servers: ["server a"] };

  // The native side refuses the save and keeps the record as the file has it.
  it.each<[string, string, string, () => Promise<void>]>([
    ["a folder removal", "remove_project_directory", "Failed to remove folder:", () => userEvent.click(screen.getAllByTitle("Remove directory")[0])],
    ["a folder addition", "add_project_directory", "Failed to add folder:", () => userEvent.click(screen.getByRole("button", { name: "+ Add Folder" }))],
    ["a depth change", "set_scan_depth", "Failed to update depth:", async () => {
      fireEvent.change(screen.getByRole("slider"), { target: { value: "5" } });
      await act(async () => {});
    }],
    ["a server removal", "remove_ssh_server", "Failed to remove server:", () => userEvent.click(screen.getByTitle("Remove server"))],
  ])("%s shows the command's text, then what is stored", async (_label, failing, lead, act_) => {
    const log = consoleLines();
    const { bridge, onRefresh } = await openDialog(
      preferences({ project_directories: ["/opt/a", "/opt/b"], scan_depth: 4, remote_servers: [server("a")] }),
      { overrides: { pick_folder: () => "/opt/c", [failing]: () => Promise.reject(FULL) } },
    );
    expect(screen.queryByRole("alert")).toBeNull();
    await act_();
    expect(screen.getByRole("alert")).toHaveTextContent(FULL);
    expect(log).toHaveBeenCalledWith(lead, FULL);
    expect(shown()).toEqual(stored);
    expect(bridge.names().slice(-1)).toEqual(["get_preferences"]);
    expect(onRefresh).not.toHaveBeenCalled();
  });

  it("clears the failure at the next change, which then shows its own reply", async () => {
    consoleLines();
    let refuse = true;
    const { bridge } = await openDialog(preferences({ project_directories: ["/opt/a", "/opt/b"] }), {
      overrides: {
        remove_project_directory: (cmd, args) => {
          if (refuse) return Promise.reject(FULL);
          return nativeSide(preferences({ project_directories: ["/opt/a", "/opt/b"] }))(cmd, args);
        },
      },
    });
    await userEvent.click(screen.getAllByTitle("Remove directory")[1]);
    expect(screen.getByRole("alert")).toHaveTextContent(FULL);
    refuse = false;
    await userEvent.click(screen.getAllByTitle("Remove directory")[1]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(Array.from(document.querySelectorAll(".directory-path")).map((p) => p.textContent)).toEqual(["/opt/a"]);
    expect(bridge.argsOf("remove_project_directory")).toEqual([{ directory: "/opt/b" }, { directory: "/opt/b" }]);
  });
});

describe("PreferencesDialog: the wizard keeps the keys", () => {
  it("leaves nothing behind the wizard focusable, and Tab and Shift+Tab wrap inside it", async () => {
    const { bridge, onClose } = await openDialog(
      preferences({ project_directories: ["/opt/a"], remote_servers: [server("a")] }),
    );
    await userEvent.click(screen.getByRole("button", { name: "+ Add Server" }));
    const wizard = document.querySelector(".wizard-modal")!;
    for (const behind of [".prefs-header", ".prefs-body"]) expect(document.querySelector(behind)).toHaveAttribute("inert");
    const field = screen.getByLabelText("Server Name");
    expect(field).toHaveFocus();
    const visited: string[] = [];
    for (const shift of [true, true, true, false, false, false, false]) {
      await userEvent.tab({ shift });
      expect(wizard).toContainElement(document.activeElement as HTMLElement);
      visited.push(document.activeElement!.textContent || document.activeElement!.getAttribute("aria-label")!);
    }
    expect(visited).toEqual(["Finish", "Cancel", "Server Name", "Cancel", "Finish", "Server Name", "Cancel"]);
    // the keys a user presses there act on the wizard only: Space presses its Finish
    await userEvent.tab({ shift: true });
    await userEvent.tab({ shift: true });
    await userEvent.keyboard(" ");
    expect(bridge.names().filter((n) => n.startsWith("remove_"))).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
    expect(Array.from(document.querySelectorAll(".server-name")).map((n) => n.textContent)).toEqual(["server a", "New box"]);
  });
});
