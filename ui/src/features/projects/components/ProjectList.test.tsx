import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { project, remoteProject } from "../../../testing/fixtures";
import { deferred, mockInvoke } from "../../../testing/mockInvoke";
import type { Project, RemoteProject, ServerStatuses } from "../../../types/records";
import { ProjectList, type ProjectListProps } from "./ProjectList";

const LOCAL: Project[] = [
  project("alpha", "/Users/ann/code/alpha", ["node", "vite", "rust"]),
  project("beta", "/Users/ann/code/beta", ["python"]),
  project("gamma", "/opt/gamma", ["go"]),
];

function renderList(props: Partial<ProjectListProps> = {}) {
  const all: ProjectListProps = {
    projects: LOCAL,
    loading: false,
    onOpenPreferences: vi.fn(),
    onRefresh: vi.fn(),
    ...props,
  };
  const view = render(<ProjectList {...all} />);
  return { ...view, props: all, rerenderWith: (more: Partial<ProjectListProps>) => view.rerender(<ProjectList {...all} {...more} />) };
}

const box = () => screen.getByPlaceholderText("Search projects...");
// the rows shown (the spinner and the empty state hide the rows area)
const rows = () => Array.from(document.querySelectorAll<HTMLElement>(".project-row")).filter((row) => !row.closest("[hidden]"));
const rowNames = () => rows().map((r) => r.querySelector(".project-name")!.textContent);
const selectedName = () => document.querySelector(".project-row.selected .project-name")?.textContent;
const footer = () => document.querySelector(".footer-stats")!.textContent;

describe("ProjectList: rows, empty states and footer", () => {
  it("shows the spinner while loading, whatever the lists hold, and still counts", () => {
    renderList({ loading: true });
    expect(screen.getByText("Discovering projects...")).toBeInTheDocument();
    expect(rows()).toHaveLength(0);
    expect(footer()).toBe("3 projects");
  });

  it("shows the empty state with no projects, and its button opens Preferences", async () => {
    const { props } = renderList({ projects: [] });
    expect(screen.getByText("📂")).toBeInTheDocument();
    expect(screen.getByText("No projects found")).toBeInTheDocument();
    expect(footer()).toBe("0 projects");
    await userEvent.click(screen.getByRole("button", { name: "Add scan directories" }));
    expect(props.onOpenPreferences).toHaveBeenCalledTimes(1);
  });

  it("shows the same empty state when the search matches nothing", async () => {
    renderList();
    await userEvent.type(box(), "xyzzy");
    expect(screen.getByText("No projects found")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Add scan directories" })).toBeInTheDocument();
  });

  it.each([
    ["", "3 projects"],
    ["gamma", "1 project"],
    ["zzzzzz", "0 projects"],
  ])("footer for %j reads %s", async (query, text) => {
    renderList();
    if (query) await userEvent.type(box(), query);
    expect(footer()).toBe(text);
  });

  it("shows a row's icon, short path, two tags and four buttons; the selected row its full path", () => {
    renderList();
    const first = rows()[0];
    expect(within(first as HTMLElement).getByText("⚡")).toBeInTheDocument();
    expect(first.querySelector(".project-path")!.textContent).toBe("~/code/alpha");
    expect(first.querySelector(".project-path-full")!.textContent).toBe("/Users/ann/code/alpha");
    expect(Array.from(first.querySelectorAll(".tag")).map((t) => t.textContent)).toEqual(["node", "vite"]);
    expect(Array.from(first.querySelectorAll(".launch-btn")).map((b) => b.getAttribute("title"))).toEqual([
      "Start new session",
      "Resume last session",
      "Resume with Chrome",
      "Open in Finder",
    ]);
    expect(rows()[1].querySelector(".project-path-full")).toBeNull();
  });

  it("shows the clear button for a spaces-only query, which still lists every row", async () => {
    renderList();
    await userEvent.type(box(), "   ");
    expect(rowNames()).toEqual(["alpha", "beta", "gamma"]);
    await userEvent.click(screen.getByRole("button", { name: "✕" }));
    expect(box()).toHaveValue("");
    expect(screen.queryByRole("button", { name: "✕" })).toBeNull();
  });

  it("takes the focus into the search box when first drawn", () => {
    renderList();
    expect(box()).toHaveFocus();
  });
});

describe("ProjectList: keys and selection", () => {
  it("moves with the arrows, stopping at both ends, and scrolls the new row into view", async () => {
    renderList();
    const scroll = vi.mocked(Element.prototype.scrollIntoView);
    scroll.mockClear();
    expect(selectedName()).toBe("alpha");
    await userEvent.keyboard("{ArrowUp}");
    expect(selectedName()).toBe("alpha");
    await userEvent.keyboard("{ArrowDown}{ArrowDown}{ArrowDown}{ArrowDown}");
    expect(selectedName()).toBe("gamma");
    await userEvent.keyboard("{ArrowUp}");
    expect(selectedName()).toBe("beta");
    expect(scroll).toHaveBeenLastCalledWith({ block: "nearest" });
    expect(scroll.mock.contexts[scroll.mock.contexts.length - 1]).toBe(rows()[1]);
  });

  it("returns to the first row when typing, on a blank query too, and on a list update", async () => {
    const { rerenderWith } = renderList();
    await userEvent.keyboard("{ArrowDown}{ArrowDown}");
    await userEvent.type(box(), " ");
    expect(selectedName()).toBe("alpha");
    await userEvent.keyboard("{ArrowDown}");
    rerenderWith({ projects: [...LOCAL] });
    expect(selectedName()).toBe("alpha");
  });

  it("selects on a pointer move and a click, also through a button", async () => {
    mockInvoke(() => null);
    renderList();
    fireEvent.mouseMove(rows()[1], { clientX: 40, clientY: 60 });
    fireEvent.mouseMove(rows()[2], { clientX: 40, clientY: 100 });
    expect(selectedName()).toBe("gamma");
    await userEvent.click(within(rows()[1] as HTMLElement).getByTitle("Open in Finder"));
    expect(selectedName()).toBe("beta");
  });

  it("keeps the selection when rows come under a still pointer", async () => {
    renderList();
    fireEvent.mouseMove(rows()[0], { clientX: 30, clientY: 20 });
    fireEvent.mouseMove(rows()[1], { clientX: 30, clientY: 70 });
    expect(selectedName()).toBe("beta");
    // a scroll or a re-sort: the engine's enter and move at the pointer's old place
    await userEvent.keyboard("{ArrowDown}");
    fireEvent.mouseEnter(rows()[1]);
    fireEvent.mouseMove(rows()[1], { clientX: 30, clientY: 70 });
    expect(selectedName()).toBe("gamma");
    await userEvent.keyboard("a");
    fireEvent.mouseMove(rows()[1], { clientX: 30, clientY: 70 });
    expect(selectedName()).toBe(rowNames()[0]);
  });

  it("launches the best match with Enter in mode start", async () => {
    const bridge = mockInvoke(() => null);
    renderList();
    await userEvent.type(box(), "gam{Enter}");
    expect(bridge.argsOf("launch_claude")).toEqual([{ projectPath: "/opt/gamma", mode: "start" }]);
  });

  it("launches the arrowed row, and Enter with no rows does nothing", async () => {
    const bridge = mockInvoke(() => null);
    renderList();
    await userEvent.keyboard("{ArrowDown}{Enter}");
    await userEvent.type(box(), "xyzzy{Enter}");
    expect(bridge.argsOf("launch_claude")).toEqual([{ projectPath: "/Users/ann/code/beta", mode: "start" }]);
  });

  it("launches with Enter while the spinner hides the rows", async () => {
    const bridge = mockInvoke(() => null);
    renderList({ loading: true });
    await userEvent.type(box(), "beta{Enter}");
    expect(bridge.argsOf("launch_claude")).toEqual([{ projectPath: "/Users/ann/code/beta", mode: "start" }]);
  });

  it("launches each mode from its button and a double-click in mode start", async () => {
    const bridge = mockInvoke(() => null);
    renderList();
    const row = within(rows()[0] as HTMLElement);
    fireEvent.click(row.getByTitle("Resume last session"));
    fireEvent.click(row.getByTitle("Resume with Chrome"));
    fireEvent.doubleClick(rows()[0]);
    fireEvent.click(row.getByTitle("Open in Finder"));
    await act(async () => {});
    expect(bridge.argsOf("launch_claude").map((a) => a.mode)).toEqual(["resume", "resume_chrome", "start"]);
    expect(bridge.argsOf("open_in_finder")).toEqual([{ projectPath: "/Users/ann/code/alpha" }]);
  });

  // A click moves the focus to what was clicked; the list hands it back to the search box.
  it.each<[string, () => Element]>([
    ["a row", () => rows()[1].querySelector(".project-name")!],
    ["a row's start button", () => within(rows()[1] as HTMLElement).getByTitle("Start new session")],
    ["a row's Finder button", () => within(rows()[1] as HTMLElement).getByTitle("Open in Finder")],
    ["the refresh button", () => screen.getByTitle("Refresh projects")],
  ])("gives the focus back to the search box after a click on %s", async (_label, target) => {
    const bridge = mockInvoke(() => null);
    renderList();
    await userEvent.click(target());
    expect(box()).toHaveFocus();
    await userEvent.keyboard("{Enter}");
    expect(bridge.argsOf("launch_claude").slice(-1)[0]).toEqual({
      projectPath: target().closest(".project-row") ? "/Users/ann/code/beta" : "/Users/ann/code/alpha",
      mode: "start",
    });
  });

  it("takes no keys while an overlay covers it, and the focus back when the overlay goes", async () => {
    const bridge = mockInvoke(() => null);
    const { rerenderWith } = renderList();
    rerenderWith({ keysActive: false });
    expect(box()).not.toHaveFocus();
    expect(document.querySelector(".project-list-container")).toHaveAttribute("inert");
    act(() => box().focus());
    fireEvent.keyDown(box(), { key: "ArrowDown" });
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(selectedName()).toBe("alpha");
    act(() => box().blur());
    rerenderWith({ keysActive: true });
    expect(box()).toHaveFocus();
    await userEvent.keyboard("{ArrowDown}{Enter}");
    expect(bridge.argsOf("launch_claude")).toEqual([{ projectPath: "/Users/ann/code/beta", mode: "start" }]);
  });
});

describe("ProjectList: launch mark and banner", () => {
  afterEach(() => vi.useRealTimers());

  it("marks the row until 1,000 ms after the call settles", async () => {
    vi.useFakeTimers();
    const reply = deferred();
    mockInvoke(() => reply.promise);
    renderList();
    fireEvent.click(within(rows()[1] as HTMLElement).getByTitle("Start new session"));
    expect(rows()[1]).toHaveClass("launching");
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(rows()[1]).toHaveClass("launching");
    await act(async () => reply.resolve("ok"));
    await act(() => vi.advanceTimersByTimeAsync(999));
    expect(rows()[1]).toHaveClass("launching");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(rows()[1]).not.toHaveClass("launching");
  });

  it("lets an earlier launch's timer clear a later launch's mark", async () => {
    vi.useFakeTimers();
    mockInvoke(() => null);
    renderList();
    fireEvent.click(within(rows()[0] as HTMLElement).getByTitle("Start new session"));
    await act(() => vi.advanceTimersByTimeAsync(600));
    fireEvent.click(within(rows()[2] as HTMLElement).getByTitle("Start new session"));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(rows()[2]).toHaveClass("launching");
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(document.querySelector(".launching")).toBeNull();
  });

  it.each([
    ["a text unchanged", "That project folder no longer exists.", "That project folder no longer exists."],
    ["an error object as its text", new Error("boom"), "Error: boom"],
    ["any other value as its text", 42, "42"],
  ])("shows a failure's text: %s", async (_label, failure, shown) => {
    vi.useFakeTimers();
    mockInvoke(() => {
      throw failure;
    });
    renderList();
    fireEvent.click(within(rows()[0] as HTMLElement).getByTitle("Start new session"));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByRole("alert")).toHaveTextContent(shown);
    expect(rows()[0]).toHaveClass("launching");
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(rows()[0]).not.toHaveClass("launching");
    expect(screen.getByRole("alert")).toHaveTextContent(shown);
  });

  it("clears the banner by its button and at the next launch", async () => {
    let fail = true;
    mockInvoke(() => {
      if (fail) throw "Terminal did not open the session.";
      return null;
    });
    renderList();
    await userEvent.keyboard("{Enter}");
    await userEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();
    await userEvent.type(box(), "{Enter}");
    expect(screen.getByRole("alert")).toBeInTheDocument();
    fail = false;
    await userEvent.type(box(), "{Enter}");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows a failed open of the folder in the launch banner", async () => {
    mockInvoke(() => {
      throw "Failed to open the folder: xdg-open: no method available for opening '/p'";
    });
    renderList();
    await userEvent.click(within(rows()[0] as HTMLElement).getByTitle("Open in Finder"));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Failed to open the folder: xdg-open: no method available for opening '/p'",
    );
  });
});

describe("ProjectList: remote rows and the filter bar", () => {
  const REMOTE: RemoteProject[] = [
    remoteProject("s1", "api", "/home/ann/api", ["node", "python"]),
    { ...remoteProject("s2", "site", "/var/www/site", ["vite"]), server_name: "" },
  ];
  const STATUSES: ServerStatuses = { s1: "online", s2: "offline" };
  const remoteRow = (name: string) =>
    rows().find((r) => r.querySelector(".project-name")!.textContent === name) as HTMLElement;

  it("hides the filter bar without remote projects", () => {
    renderList();
    expect(document.querySelector(".filter-bar")).toBeNull();
  });

  it("shows server chip, status dot, one tag and two buttons on a remote row", () => {
    renderList({ remoteProjects: REMOTE, serverStatuses: STATUSES });
    const api = remoteRow("api");
    expect(api.querySelector(".cache-dot")).toHaveClass("cache-dot-live");
    expect(api.querySelector(".tag-remote")).toHaveTextContent("server s1");
    expect(api.querySelector(".tag-remote")).toHaveAttribute("title", "server s1");
    expect(Array.from(api.querySelectorAll(".tag:not(.tag-remote)")).map((t) => t.textContent)).toEqual(["node"]);
    expect(api.querySelectorAll(".launch-btn")).toHaveLength(2);
    const site = remoteRow("site");
    expect(site.querySelector(".cache-dot")).toHaveClass("cache-dot-cached");
    expect(site.querySelector(".tag-remote")).toHaveTextContent("remote");
    expect(site.querySelector(".project-icon")).toHaveTextContent("⚡");
  });

  it("counts whole lists in the filter bar while typing and narrows by filter", async () => {
    renderList({ remoteProjects: REMOTE, serverStatuses: { s1: "checking", s2: "offline" } });
    const bar = () => Array.from(document.querySelectorAll(".filter-btn")).map((b) => b.textContent);
    expect(bar()).toEqual(["All (5)", "Local (3)", "Remote (2)"]);
    expect(document.querySelector(".filter-bar .cache-dot")).toHaveClass("cache-dot-checking");
    await userEvent.type(box(), "api");
    expect(bar()).toEqual(["All (5)", "Local (3)", "Remote (2)"]);
    await userEvent.clear(box());
    await userEvent.click(screen.getByText("Remote (2)"));
    expect(rowNames()).toEqual(["api", "site"]);
    expect(screen.getByText("Remote (2)").closest("button")).toHaveClass("active");
    await userEvent.click(screen.getByText("Local (3)"));
    expect(rowNames()).toEqual(["alpha", "beta", "gamma"]);
  });

  it("goes back to all rows when the last remote project goes", async () => {
    const { rerenderWith } = renderList({ remoteProjects: REMOTE });
    await userEvent.click(screen.getByText("Remote (2)"));
    rerenderWith({ remoteProjects: [] });
    expect(rowNames()).toEqual(["alpha", "beta", "gamma"]);
    rerenderWith({ remoteProjects: REMOTE });
    expect(screen.getByText("All (5)").closest("button")).toHaveClass("active");
  });

  it("launches a remote row with its server, path and mode, and shows a failure", async () => {
    const bridge = mockInvoke((cmd) => {
      if (cmd === "launch_claude_remote") throw "Server not found";
      return null;
    });
    renderList({ remoteProjects: REMOTE });
    await userEvent.type(box(), "site{Enter}");
    fireEvent.click(within(remoteRow("site")).getByTitle("Resume last session"));
    await act(async () => {});
    expect(bridge.argsOf("launch_claude_remote")).toEqual([
      { serverId: "s2", remotePath: "/var/www/site", mode: "start" },
      { serverId: "s2", remotePath: "/var/www/site", mode: "resume" },
    ]);
    expect(bridge.argsOf("launch_claude")).toEqual([]);
    expect(screen.getByRole("alert")).toHaveTextContent("Server not found");
  });
});

describe("ProjectList: selection marks and the folder button", () => {
  const MANY: Project[] = ["delta", "alpha-two", "alpha", "echo", "alphabet"].map((name) =>
    project(name, `/Users/ann/code/${name}`, ["node"]),
  );

  it("changes only the two rows concerned when the selection moves, and only their buttons are tabbable", async () => {
    renderList({ projects: MANY });
    const tabbable = () => rows().map((r) => Array.from(r.querySelectorAll("button")).every((b) => b.tabIndex === 0));
    expect(tabbable()).toEqual([true, false, false, false, false]);
    const changed = new Set<Element>();
    const watch = new MutationObserver((records) =>
      records.forEach((r) => changed.add((r.target as Element).closest?.(".project-row") ?? r.target.parentElement!.closest(".project-row")!)),
    );
    watch.observe(document.querySelector(".results-rows")!, { subtree: true, attributes: true, childList: true, characterData: true });
    await userEvent.keyboard("{ArrowDown}");
    await act(async () => {});
    watch.disconnect();
    expect(selectedName()).toBe("alpha-two");
    expect(Array.from(changed).map((r) => r.querySelector(".project-name")!.textContent).sort()).toEqual(["alpha-two", "delta"]);
    expect(tabbable()).toEqual([false, true, false, false, false]);
  });

  it("keeps every row's element through a search: left-out rows are hidden, erasing shows the same elements in list order", async () => {
    renderList({ projects: MANY });
    const all = () => Array.from(document.querySelectorAll<HTMLElement>(".project-row"));
    const before = rows();
    await userEvent.type(box(), "alph");
    expect(rowNames()).toEqual(["alpha-two", "alpha", "alphabet"]);
    expect(all()).toHaveLength(5);
    expect(all().slice(0, 3)).toEqual(rows());
    await userEvent.type(box(), "{Backspace}{Backspace}{Backspace}{Backspace}");
    expect(rowNames()).toEqual(["delta", "alpha-two", "alpha", "echo", "alphabet"]);
    expect(rows()).toHaveLength(5);
    rows().forEach((row, i) => expect(row).toBe(before[i]));
  });

  it("draws a long list's first rows at once and the rest a frame later, hiding those that a search typed meanwhile leaves out", async () => {
    const long = Array.from({ length: 120 }, (_, i) => project(`p${String(i).padStart(3, "0")}`, `/code/p${i}`, ["node"]));
    renderList({ projects: long });
    const all = () => document.querySelectorAll(".project-row");
    expect(all()).toHaveLength(50);
    expect(rowNames().slice(0, 2)).toEqual(["p000", "p001"]);
    fireEvent.change(box(), { target: { value: "p119" } });
    await waitFor(() => expect(all()).toHaveLength(120));
    expect(rowNames()[0]).toBe("p119");
    expect(`${rows().length} projects`).toBe(footer());
  });

  it.each([
    ["Linux x86_64", "Open in file manager", "Preferences (Ctrl+,)"],
    ["MacIntel", "Open in Finder", "Preferences (⌘,)"],
  ])("names the folder button and the Preferences key for platform %j: %s", (platform, title, gear) => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
    renderList();
    expect(rows()[0].querySelectorAll(".launch-btn")[3]).toHaveAttribute("title", title);
    expect(screen.getByTitle(/^Preferences \(/)).toHaveAttribute("title", gear);
  });
});
