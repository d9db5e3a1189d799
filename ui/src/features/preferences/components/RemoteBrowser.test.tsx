import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { type Args, deferred, type Handler, mockInvoke } from "../../../testing/mockInvoke";
import type { DirectoryEntry } from "../../../types/records";
import { parentPath, RemoteBrowser, ROWS_PER_PAGE, typedPath } from "./RemoteBrowser";

const PARAMS = { host: "10.0.0.5", port: 2222, username: "deploy", keyPath: "/keys/k" };
const dir = (path: string): DirectoryEntry => ({ name: path.split("/").pop()!, path, is_dir: true, size_bytes: null });
const file = (path: string): DirectoryEntry => ({ ...dir(path), is_dir: false });

// A remote tree: each folder lists its children; an unknown folder fails as ls would.
const TREE: Record<string, DirectoryEntry[]> = {
  "/": [dir("/srv"), dir("/home"), file("/vmlinuz")],
  "/home": [dir("/home/user"), file("/home/notes.txt"), dir("/home/app")],
  "/home/user": [],
  "/srv": [dir("/srv/api")],
};
const listing = (_cmd: string, args: Args) =>
  args.remotePath as string in TREE ? TREE[args.remotePath as string] : Promise.reject("Command failed: Cannot list directory: ");

function open(props: { initialPath?: string; serverId?: string; params?: typeof PARAMS | null } = {}, handler: Handler = listing) {
  const bridge = mockInvoke(handler);
  const onSelect = vi.fn();
  const onCancel = vi.fn();
  render(
    <RemoteBrowser
      connectionParams={props.params === null ? undefined : (props.params ?? PARAMS)}
      serverId={props.serverId}
      initialPath={props.initialPath ?? "/"}
      onSelect={onSelect}
      onCancel={onCancel}
    />,
  );
  return { bridge, onSelect, onCancel };
}

const names = () => Array.from(document.querySelectorAll(".remote-browser-name")).map((n) => n.textContent);
const pathField = () => screen.getByPlaceholderText("/path/to/directory") as HTMLInputElement;
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const settle = () => act(async () => {});

describe("RemoteBrowser: path rules", () => {
  it.each([
    ["/home/user", "/home"],
    ["/home/user/", "/home"],
    ["/home", "/"],
    ["/", "/"],
    ["/a/b/c", "/a/b"],
    ["relative", "relative"],
    ["a/b", "a"],
  ])(".. Up from %s goes to %s", (from, to) => {
    expect(parentPath(from)).toBe(to);
  });

  it.each([
    ["  /srv/api  ", "/srv/api"],
    ["", "/"],
    ["   ", "/"],
    ["/home", "/home"],
  ])("Go with %j goes to %s", (typed, to) => {
    expect(typedPath(typed)).toBe(to);
  });
});

describe("RemoteBrowser: listing and moving", () => {
  it("lists the start folder with the connection values, folders only, in the reply's order", async () => {
    const { bridge } = open();
    expect(screen.getByText("Loading...")).toBeInTheDocument();
    await settle();
    expect(bridge.argsOf("browse_remote_directory_direct")).toEqual([{ ...PARAMS, remotePath: "/" }]);
    expect(names()).toEqual(["srv/", "home/"]);
    expect(screen.getByTitle("Browse into /home")).toBeInTheDocument();
    expect(button("Select: /")).toBeEnabled();
    expect(button(".. Up")).toBeDisabled();
  });

  it("descends by a click on a name, goes up, and lists on every change", async () => {
    const { bridge } = open();
    await settle();
    await userEvent.click(screen.getByText("home/"));
    await settle();
    expect(pathField().value).toBe("/home");
    expect(names()).toEqual(["user/", "app/"]);
    await userEvent.click(screen.getByText("user/"));
    await settle();
    expect(screen.getByText("No subdirectories — you can still select this folder")).toBeInTheDocument();
    await userEvent.click(button(".. Up"));
    await settle();
    await userEvent.click(button(".. Up"));
    await settle();
    expect(bridge.argsOf("browse_remote_directory_direct").map((a) => a.remotePath)).toEqual(["/", "/home", "/home/user", "/home", "/"]);
  });

  it("Go and Enter take the typed path trimmed; the current path lists nothing anew", async () => {
    const { bridge } = open({ initialPath: "/home" });
    await settle();
    await userEvent.clear(pathField());
    await userEvent.type(pathField(), "  /srv  {Enter}");
    await settle();
    expect(names()).toEqual(["api/"]);
    await userEvent.clear(pathField());
    await userEvent.type(pathField(), "/srv ");
    await userEvent.click(button("Go"));
    await settle();
    await userEvent.clear(pathField());
    await userEvent.click(button("Go"));
    await settle();
    expect(pathField().value).toBe("/");
    expect(bridge.argsOf("browse_remote_directory_direct").map((a) => a.remotePath)).toEqual(["/home", "/srv", "/"]);
  });

  it("shows a failed listing with ! and its text, and still selects or moves on", async () => {
    const { onSelect } = open({ initialPath: "/missing" });
    await settle();
    expect(document.querySelector(".empty-icon")).toHaveTextContent("!");
    expect(screen.getByText("Command failed: Cannot list directory:")).toBeInTheDocument();
    await userEvent.click(button("Select: /missing"));
    expect(onSelect).toHaveBeenCalledWith("/missing");
    await userEvent.click(button(".. Up"));
    await settle();
    expect(names()).toEqual(["srv/", "home/"]);
  });

  it("selects an entry by +, the current folder while loading, and cancels", async () => {
    const slow = deferred<DirectoryEntry[]>();
    let first = true;
    const { onSelect, onCancel } = open({}, (cmd, args) => {
      if (first) return (first = false), listing(cmd, args);
      return slow.promise;
    });
    await settle();
    await userEvent.click(screen.getByTitle("Select /home"));
    expect(onSelect).toHaveBeenLastCalledWith("/home");
    await userEvent.click(screen.getByText("srv/"));
    expect(screen.getByText("Loading...")).toBeInTheDocument();
    expect(button("Go")).toBeDisabled();
    expect(button(".. Up")).toBeDisabled();
    await userEvent.click(button("Select: /srv"));
    expect(onSelect).toHaveBeenLastCalledWith("/srv");
    await userEvent.click(button("Cancel"));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("Enter lists while a listing runs; each reply replaces what is shown when it arrives", async () => {
    const replies: Record<string, ReturnType<typeof deferred<DirectoryEntry[]>>> = {};
    open({}, (_cmd, args) => (replies[args.remotePath as string] = deferred<DirectoryEntry[]>()).promise);
    fireEvent.change(pathField(), { target: { value: "/srv" } });
    fireEvent.keyDown(pathField(), { key: "Enter" });
    await act(async () => replies["/srv"].resolve([dir("/srv/api")]));
    expect(names()).toEqual(["api/"]);
    await act(async () => replies["/"].resolve([dir("/home")]));
    expect(names()).toEqual(["home/"]);
    expect(button("Select: /srv")).toBeInTheDocument();
  });

  // Two listings in flight: whichever reply arrives last decides what is shown, a success
  // clearing an earlier failure and a failure replacing earlier folders.
  it.each([
    { first: "fails", second: "succeeds", arrival: "in request order" },
    { first: "fails", second: "succeeds", arrival: "reversed" },
    { first: "succeeds", second: "fails", arrival: "in request order" },
    { first: "succeeds", second: "fails", arrival: "reversed" },
  ] as const)("first listing $first, second $second, replies $arrival: each reply replaces the view", async ({ first, second, arrival }) => {
    const replies: Record<string, ReturnType<typeof deferred<DirectoryEntry[]>>> = {};
    open({}, (_cmd, args) => (replies[args.remotePath as string] = deferred<DirectoryEntry[]>()).promise);
    await act(async () => replies["/"].resolve([dir("/home")]));
    const paths = { first: first === "fails" ? "/gone" : "/srv", second: second === "fails" ? "/gone" : "/srv" };
    for (const path of [paths.first, paths.second]) {
      fireEvent.change(pathField(), { target: { value: path } });
      fireEvent.keyDown(pathField(), { key: "Enter" });
    }
    const outcome = { "/gone": "fails", "/srv": "succeeds" } as const;
    const order = arrival === "reversed" ? [paths.second, paths.first] : [paths.first, paths.second];
    for (const path of order) {
      await act(async () => {
        if (outcome[path as keyof typeof outcome] === "fails") replies[path].reject("Command failed: Cannot list directory: ");
        else replies[path].resolve([dir("/srv/api")]);
      });
      // every reply ends the spinner and shows its own result, whatever is still pending
      expect(screen.queryByText("Loading...")).not.toBeInTheDocument();
      if (outcome[path as keyof typeof outcome] === "fails") {
        expect(document.querySelector(".empty-icon")).toHaveTextContent("!");
        expect(screen.getByText("Command failed: Cannot list directory:")).toBeInTheDocument();
        expect(names()).toEqual([]);
      } else {
        expect(document.querySelector(".empty-icon")).toBeNull();
        expect(names()).toEqual(["api/"]);
      }
    }
  });

  it("lists by server id, and fails without either", async () => {
    const { bridge } = open({ serverId: "s1", params: null, initialPath: "/srv" });
    await settle();
    expect(bridge.argsOf("browse_remote_directory")).toEqual([{ serverId: "s1", remotePath: "/srv" }]);
    cleanup();
    open({ params: null });
    await settle();
    expect(screen.getByText("Error: No server ID or connection params provided")).toBeInTheDocument();
  });
});

describe("RemoteBrowser: a long listing", () => {
  // The list's geometry as the browser would report it; jsdom lays nothing out.
  function scrollListTo(top: number, height: number, total: number) {
    const list = document.querySelector(".remote-browser-list")!;
    Object.defineProperty(list, "scrollTop", { configurable: true, value: top });
    Object.defineProperty(list, "clientHeight", { configurable: true, value: height });
    Object.defineProperty(list, "scrollHeight", { configurable: true, value: total });
    fireEvent.scroll(list);
  }

  it("shows its folders a page at a time as the list nears its end, in the reply's order, from the top again on the next listing", async () => {
    const entries = Array.from({ length: 2 * ROWS_PER_PAGE + 50 }, (_, i) => [dir(`/big/d${i}`), file(`/big/f${i}`)]).flat();
    const folder = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `d${from + i}/`);
    open({ initialPath: "/big" }, (_cmd, args) => (args.remotePath === "/big" ? entries : [dir("/home")]));
    await settle();
    expect(names()).toEqual(folder(0, ROWS_PER_PAGE));
    scrollListTo(790, 200, 1600);  // just over two heights from the end: no more
    expect(names()).toHaveLength(ROWS_PER_PAGE);
    scrollListTo(1000, 200, 1600);  // two heights from the end
    expect(names()).toEqual(folder(0, 2 * ROWS_PER_PAGE));
    scrollListTo(3000, 200, 3200);
    expect(names()).toEqual(folder(0, 2 * ROWS_PER_PAGE + 50));
    scrollListTo(3200, 200, 3400);  // every folder shown: the end stays where it is
    expect(names()).toHaveLength(2 * ROWS_PER_PAGE + 50);
    expect(screen.getByTitle(`Browse into /big/d${2 * ROWS_PER_PAGE + 49}`)).toBeInTheDocument();

    fireEvent.change(pathField(), { target: { value: "/home" } });
    fireEvent.keyDown(pathField(), { key: "Enter" });
    await settle();
    expect(names()).toEqual(["home/"]);
    fireEvent.change(pathField(), { target: { value: "/big" } });
    fireEvent.keyDown(pathField(), { key: "Enter" });
    await settle();
    expect(names()).toEqual(folder(0, ROWS_PER_PAGE));
  });
});
