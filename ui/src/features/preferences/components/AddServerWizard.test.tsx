import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { preferences, server } from "../../../testing/fixtures";
import { type Args, deferred, FakeStore, type Handler, mockInvoke } from "../../../testing/mockInvoke";
import type { ConnectionTestResult, SshServerProfile } from "../../../types/records";
import { AddServerWizard } from "./AddServerWizard";
import { PreferencesDialog } from "./PreferencesDialog";

const PUBLIC_KEY = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIG1vY2s TolvanMere:  My Box ";
const KEY_FILE = "/home/ann/.local/share/ai.tolvanmere.larkspin/ssh-keys/tolvanmere-my-box";
const KNOWN_HOSTS = "/home/dev/.ssh/known_hosts";
const CONNECTED: ConnectionTestResult = { success: true, latency_ms: 42, server_os: "Linux", claude_available: true, error: null };

// The wizard's commands answered as the native side would, each replaceable per test.
function nativeSide(overrides: Partial<Record<string, Handler>> = {}): Handler {
  return (cmd, args: Args) => {
    const own = overrides[cmd];
    if (own) return own(cmd, args);
    switch (cmd) {
      case "list_system_ssh_keys_cmd":
        return ["/home/ann/.ssh/id_ed25519", "/Users/ann/.ssh/id_rsa", "/opt/keys/deploy.pem"];
      case "generate_ssh_key":
        return { key_id: "tolvanmere-my-box", public_key: PUBLIC_KEY };
      case "resolve_ssh_key_path":
        return KEY_FILE;
      case "test_ssh_connection":
        return CONNECTED;
      case "browse_remote_directory_direct":
        return [
          { name: "srv", path: `${args.remotePath === "/" ? "" : args.remotePath}/srv`, is_dir: true, size_bytes: null },
          { name: "notes.txt", path: "/notes.txt", is_dir: false, size_bytes: null },
        ];
      case "add_ssh_server":
        return [server("old"), args.server];
      default:
        throw `unexpected ${cmd}`;
    }
  };
}

function openWizard(overrides: Partial<Record<string, Handler>> = {}) {
  const bridge = mockInvoke(nativeSide(overrides));
  const onComplete = vi.fn();
  const onCancel = vi.fn();
  render(<AddServerWizard onComplete={onComplete} onCancel={onCancel} />);
  return { bridge, onComplete, onCancel };
}

const LABELS: Record<string, string> = {
  "Server Name": "name",
  Host: "connection",
  Authentication: "auth",
  "Public Key Generated": "key-display",
  "Connection Test": "test",
  "Directories to Scan": "scan-paths",
};
const currentStep = () => {
  if (document.querySelector(".remote-browser")) return "browser";
  return LABELS[document.querySelector(".wizard-step-content .wizard-label")!.textContent!];
};
// ✓ completed, ● active, ○ neither
const markers = () =>
  Array.from(document.querySelectorAll(".wizard-step"))
    .map((m) => (m.classList.contains("completed") ? "✓" : m.classList.contains("active") ? "●" : "○"))
    .join("");
const errorLine = () => document.querySelector(".wizard-error")?.textContent ?? null;
const button = (name: string) => screen.getByRole("button", { name });
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const settle = () => act(async () => {});

interface Path {
  name?: string;
  host?: string;
  username?: string;
  port?: string;
  provider?: string;
  existingKey?: string;
}

// Walks the wizard to a step the way a user does, with values that pass every check.
async function walkTo(step: string, path: Path = {}) {
  if (step === "name") return;
  if (path.provider) await userEvent.click(screen.getByLabelText(path.provider));
  await userEvent.type(field("Server Name"), path.name ?? " My Box ");
  await userEvent.click(button("Next"));
  if (step === "connection") return;
  await userEvent.type(field("Host"), path.host ?? " 10.0.0.5 ");
  if (path.port !== undefined) fireEvent.change(field("Port"), { target: { value: path.port } });
  if (path.username !== undefined) {
    await userEvent.clear(field("Username"));
    await userEvent.type(field("Username"), path.username);
  }
  await userEvent.click(button("Next"));
  await settle();
  if (step === "auth") return;
  if (path.existingKey) {
    await userEvent.click(screen.getByLabelText("Use existing SSH key"));
    await userEvent.click(screen.getByText(path.existingKey));
    await userEvent.click(button("Next"));
  } else {
    await userEvent.click(button("Generate Key"));
    if (step === "key-display") return;
    await userEvent.click(button("Test Connection"));
  }
  if (step === "test") return;
  await userEvent.click(button("Test"));
  await userEvent.click(button("Next"));
}

describe("AddServerWizard: the flow", () => {
  it.each<{
    label: string;
    from: string;
    path?: Path;
    overrides?: Partial<Record<string, Handler>>;
    action: () => Promise<unknown>;
    calls: [string, Args][];
    to: string;
    marks: string;
    error: string | null;
  }>([
    { label: "Next without a name", from: "name", action: () => userEvent.click(button("Next")), calls: [], to: "name", marks: "●○○○○", error: "Please enter a server name" },
    {
      label: "Next with a name of blanks",
      from: "name",
      action: async () => {
        await userEvent.type(field("Server Name"), "   ");
        await userEvent.click(button("Next"));
      },
      calls: [],
      to: "name",
      marks: "●○○○○",
      error: "Please enter a server name",
    },
    {
      label: "Enter in the name field",
      from: "name",
      action: () => userEvent.type(field("Server Name"), "Box{Enter}"),
      calls: [],
      to: "connection",
      marks: "✓●○○○",
      error: null,
    },
    { label: "Next without a host", from: "connection", action: () => userEvent.click(button("Next")), calls: [], to: "connection", marks: "✓●○○○", error: "Please enter a hostname or IP" },
    {
      label: "Next with a host lists the system keys",
      from: "connection",
      action: async () => {
        await userEvent.type(field("Host"), "h");
        await userEvent.click(button("Next"));
      },
      calls: [["list_system_ssh_keys_cmd", {}]],
      to: "auth",
      marks: "✓✓●○○",
      error: null,
    },
    {
      label: "Generate Key sends the name as typed",
      from: "auth",
      action: () => userEvent.click(button("Generate Key")),
      calls: [["generate_ssh_key", { serverName: " My Box " }]],
      to: "key-display",
      marks: "✓✓✓○○",
      error: null,
    },
    {
      label: "a refused generation",
      from: "auth",
      overrides: { generate_ssh_key: () => Promise.reject("Key generation failed: no entropy") },
      action: () => userEvent.click(button("Generate Key")),
      calls: [["generate_ssh_key", { serverName: " My Box " }]],
      to: "auth",
      marks: "✓✓●○○",
      error: "Key generation failed: no entropy",
    },
    {
      label: "an existing key without a selection",
      from: "auth",
      action: async () => {
        await userEvent.click(screen.getByLabelText("Use existing SSH key"));
        await userEvent.click(button("Next"));
      },
      calls: [],
      to: "auth",
      marks: "✓✓●○○",
      error: "Please select a key",
    },
    { label: "Test Connection only moves on", from: "key-display", action: () => userEvent.click(button("Test Connection")), calls: [], to: "test", marks: "✓✓✓●○", error: null },
    {
      label: "Test resolves the generated key, then tests with trimmed values",
      from: "test",
      path: { host: " 10.0.0.5 ", username: " deploy ", port: "2222" },
      action: () => userEvent.click(button("Test")),
      calls: [
        ["resolve_ssh_key_path", { keyId: "tolvanmere-my-box" }],
        ["test_ssh_connection", { host: "10.0.0.5", port: 2222, username: "deploy", keyPath: KEY_FILE }],
      ],
      to: "test",
      marks: "✓✓✓●○",
      error: null,
    },
    {
      label: "Test with an existing key uses its path",
      from: "test",
      path: { existingKey: "~/.ssh/id_ed25519" },
      action: () => userEvent.click(button("Test")),
      calls: [["test_ssh_connection", { host: "10.0.0.5", port: 22, username: "root", keyPath: "/home/ann/.ssh/id_ed25519" }]],
      to: "test",
      marks: "✓✓✓●○",
      error: null,
    },
    {
      label: "a failed connection shows its error",
      from: "test",
      overrides: { test_ssh_connection: () => ({ ...CONNECTED, success: false, error: "Authentication failed: denied" }) },
      action: () => userEvent.click(button("Test")),
      calls: [
        ["resolve_ssh_key_path", { keyId: "tolvanmere-my-box" }],
        ["test_ssh_connection", { host: "10.0.0.5", port: 22, username: "root", keyPath: KEY_FILE }],
      ],
      to: "test",
      marks: "✓✓✓●○",
      error: "Authentication failed: denied",
    },
    {
      label: "a failed connection without a text",
      from: "test",
      overrides: { test_ssh_connection: () => ({ ...CONNECTED, success: false, error: "" }) },
      action: () => userEvent.click(button("Test")),
      calls: [
        ["resolve_ssh_key_path", { keyId: "tolvanmere-my-box" }],
        ["test_ssh_connection", { host: "10.0.0.5", port: 22, username: "root", keyPath: KEY_FILE }],
      ],
      to: "test",
      marks: "✓✓✓●○",
      error: "Connection failed",
    },
    {
      label: "a refused key lookup skips the test",
      from: "test",
      overrides: { resolve_ssh_key_path: () => Promise.reject(`Key not found: ${KEY_FILE}`) },
      action: () => userEvent.click(button("Test")),
      calls: [["resolve_ssh_key_path", { keyId: "tolvanmere-my-box" }]],
      to: "test",
      marks: "✓✓✓●○",
      error: `Key not found: ${KEY_FILE}`,
    },
    {
      label: "Next after a successful test",
      from: "test",
      action: async () => {
        await userEvent.click(button("Test"));
        await userEvent.click(button("Next"));
      },
      calls: [
        ["resolve_ssh_key_path", { keyId: "tolvanmere-my-box" }],
        ["test_ssh_connection", { host: "10.0.0.5", port: 22, username: "root", keyPath: KEY_FILE }],
      ],
      to: "scan-paths",
      marks: "✓✓✓✓●",
      error: null,
    },
    { label: "Back from connection", from: "connection", action: () => userEvent.click(button("Back")), calls: [], to: "name", marks: "●○○○○", error: null },
    { label: "Back from auth", from: "auth", action: () => userEvent.click(button("Back")), calls: [], to: "connection", marks: "✓●○○○", error: null },
    { label: "Back from key-display", from: "key-display", action: () => userEvent.click(button("Back")), calls: [], to: "auth", marks: "✓✓●○○", error: null },
    { label: "Back from test with a generated key", from: "test", action: () => userEvent.click(button("Back")), calls: [], to: "key-display", marks: "✓✓✓○○", error: null },
    {
      label: "Back from test with an existing key",
      from: "test",
      path: { existingKey: "~/.ssh/id_rsa" },
      action: () => userEvent.click(button("Back")),
      calls: [],
      to: "auth",
      marks: "✓✓●○○",
      error: null,
    },
    { label: "Back from scan-paths", from: "scan-paths", action: () => userEvent.click(button("Back")), calls: [], to: "test", marks: "✓✓✓●○", error: null },
    {
      label: "+ Browse Remote opens the browser at / with the stored key",
      from: "scan-paths",
      path: { host: " 10.0.0.5 ", username: " deploy " },
      action: async () => {
        await userEvent.click(button("+ Browse Remote"));
        await settle();
      },
      calls: [["browse_remote_directory_direct", { host: "10.0.0.5", port: 22, username: "deploy", keyPath: KEY_FILE, remotePath: "/" }]],
      to: "browser",
      marks: "✓✓✓✓●",
      error: null,
    },
  ])("$label", async ({ from, path, overrides, action, calls, to, marks, error }) => {
    const { bridge } = openWizard(overrides);
    await walkTo(from, path);
    bridge.calls.length = 0;
    await action();
    await settle();
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual(calls);
    expect(currentStep()).toBe(to);
    expect(markers()).toBe(marks);
    expect(errorLine()).toBe(error);
  });

  it("cancels by the name step's Cancel and by the ✕", async () => {
    const { onCancel } = openWizard();
    await userEvent.click(button("Cancel"));
    await userEvent.click(button("✕"));
    expect(onCancel).toHaveBeenCalledTimes(2);
  });

  it("cancels on a click that starts and ends on the overlay, not on a drag out of the panel", async () => {
    const { onCancel } = openWizard();
    const overlay = document.querySelector(".wizard-overlay")!;
    await userEvent.type(field("Server Name"), "half typed");
    // selecting the text by dragging past the panel's edge: the click lands on the overlay
    fireEvent.mouseDown(field("Server Name"));
    fireEvent.mouseUp(overlay);
    fireEvent.click(overlay);
    expect(onCancel).not.toHaveBeenCalled();
    expect(field("Server Name").value).toBe("half typed");
    fireEvent.mouseDown(overlay);
    fireEvent.mouseUp(overlay);
    fireEvent.click(overlay);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("focuses the name field, then the host field", async () => {
    openWizard();
    expect(field("Server Name")).toHaveFocus();
    await walkTo("connection");
    expect(field("Host")).toHaveFocus();
  });
});

describe("AddServerWizard: fields", () => {
  it("a provider replaces port, username and scan paths, whatever was typed", async () => {
    const { bridge, onComplete } = openWizard();
    await walkTo("connection");
    fireEvent.change(field("Port"), { target: { value: "2222" } });
    await userEvent.clear(field("Username"));
    await userEvent.type(field("Username"), "me");
    await userEvent.click(button("Back"));
    await userEvent.click(screen.getByLabelText("AWS EC2"));
    await userEvent.click(button("Next"));
    expect([field("Port").value, field("Username").value]).toEqual(["22", "ec2-user"]);
    await userEvent.click(button("Back"));
    await userEvent.click(screen.getByLabelText("Hostinger VPS"));
    await userEvent.click(button("Next"));
    expect([field("Port").value, field("Username").value]).toEqual(["22", "root"]);
    await userEvent.click(button("Back"));
    await userEvent.click(screen.getByLabelText("AWS EC2"));
    await userEvent.click(screen.getByLabelText("Generic SSH"));
    await userEvent.click(button("Next"));
    expect([field("Port").value, field("Username").value]).toEqual(["22", "root"]);
    await userEvent.type(field("Host"), "h");
    await userEvent.click(button("Next"));
    await userEvent.click(button("Generate Key"));
    await userEvent.click(button("Test Connection"));
    await userEvent.click(button("Test"));
    await userEvent.click(button("Next"));
    expect(Array.from(document.querySelectorAll(".wizard-path-item > span")).map((s) => s.textContent)).toEqual(["/home"]);
    await userEvent.click(button("Add Server"));
    expect((bridge.argsOf("add_ssh_server")[0].server as SshServerProfile).provider).toBe("generic");
    expect(onComplete).toHaveBeenCalled();
  });

  it.each([
    ["hostinger", "Hostinger VPS", ["/home", "/var/www"]],
    ["digitalocean", "DigitalOcean", ["/home", "/var/www"]],
    ["aws", "AWS EC2", ["/home/ec2-user"]],
  ])("%s brings its scan paths", async (_value, label, paths) => {
    openWizard();
    await walkTo("scan-paths", { provider: label });
    expect(Array.from(document.querySelectorAll(".wizard-path-item > span")).map((s) => s.textContent)).toEqual(paths);
  });

  it.each([
    ["an empty field", "", 22],
    ["zero", "0", 22],
    ["a port", "2222", 2222],
    ["a number too large for a port", "70000", 70000],
  ])("the port field with %s (%j) sends %d", async (_label, text, port) => {
    const { bridge } = openWizard({
      test_ssh_connection: (_c, args) =>
        (args.port as number) > 65535
          ? Promise.reject("invalid args `port` for command `test_ssh_connection`: invalid value: integer `70000`, expected u16")
          : CONNECTED,
    });
    await walkTo("test", { port: text });
    await userEvent.click(button("Test"));
    expect(bridge.argsOf("test_ssh_connection")[0].port).toBe(port);
    expect(errorLine()).toBe(port > 65535 ? "invalid args `port` for command `test_ssh_connection`: invalid value: integer `70000`, expected u16" : null);
  });

  // Typed key by key as a user does: the field keeps the text as typed while the state follows
  // the port rule, so clearing it never puts a 22 in front of what comes next.
  it.each([
    ["cleared, then 2200 typed", "2200", 2200],
    ["cleared and left empty", "", 22],
    ["cleared, then 0 typed", "0", 22],
    ["cleared, then 022 typed", "022", 22],
  ])("the port field %s shows %j and sends %d", async (_label, typed, port) => {
    const shown = typed;
    const { bridge } = openWizard();
    await walkTo("connection");
    await userEvent.type(field("Host"), "10.0.0.5");
    await userEvent.clear(field("Port"));
    expect(field("Port").value).toBe("");
    if (typed) await userEvent.type(field("Port"), typed);
    expect(field("Port").value).toBe(shown);
    await userEvent.click(button("Next"));
    await settle();
    await userEvent.click(button("Back"));
    expect(field("Port").value).toBe(shown);
    await userEvent.click(button("Next"));
    await settle();
    await userEvent.click(button("Generate Key"));
    await userEvent.click(button("Test Connection"));
    await userEvent.click(button("Test"));
    await userEvent.click(button("Next"));
    await userEvent.click(button("Add Server"));
    expect(bridge.argsOf("test_ssh_connection")[0].port).toBe(port);
    expect((bridge.argsOf("add_ssh_server")[0].server as SshServerProfile).port).toBe(port);
  });

  it("lists existing keys with ~ and shows the hint when there are none", async () => {
    openWizard();
    await walkTo("auth");
    await userEvent.click(screen.getByLabelText("Use existing SSH key"));
    expect(Array.from(document.querySelectorAll(".wizard-key-path")).map((k) => k.textContent)).toEqual([
      "~/.ssh/id_ed25519",
      "~/.ssh/id_rsa",
      "/opt/keys/deploy.pem",
    ]);
  });

  it.each([
    ["an empty list", () => []],
    ["a failed listing", () => Promise.reject("IO error: Not a directory")],
  ])("with %s the existing choice shows No SSH keys found", async (_label, reply) => {
    openWizard({ list_system_ssh_keys_cmd: reply });
    await walkTo("auth");
    await userEvent.click(screen.getByLabelText("Use existing SSH key"));
    expect(screen.getByText("No SSH keys found in ~/.ssh/")).toBeInTheDocument();
    await userEvent.click(button("Next"));
    expect(errorLine()).toBe("Please select a key");
  });
});

describe("AddServerWizard: error line", () => {
  it("keeps its text through Back and the provider choice; a passing Next clears it", async () => {
    openWizard();
    await walkTo("connection");
    await userEvent.click(button("Next"));
    await userEvent.click(button("Back"));
    await userEvent.click(screen.getByLabelText("DigitalOcean"));
    expect([currentStep(), errorLine()]).toEqual(["name", "Please enter a hostname or IP"]);
    await userEvent.click(button("Next"));
    expect(errorLine()).toBeNull();
  });

  it("keeps a failed test's text through Back and Test Connection; Test clears it at the press", async () => {
    const reply = deferred<ConnectionTestResult>();
    let first = true;
    openWizard({
      test_ssh_connection: () => {
        if (!first) return reply.promise;
        first = false;
        return { ...CONNECTED, success: false, error: "Connection failed: refused" };
      },
    });
    await walkTo("test");
    await userEvent.click(button("Test"));
    expect(document.querySelector(".wizard-test-detail.error")).toHaveTextContent("Connection failed: refused");
    await userEvent.click(button("Back"));
    expect([currentStep(), errorLine()]).toEqual(["key-display", "Connection failed: refused"]);
    await userEvent.click(button("Test Connection"));
    expect(errorLine()).toBe("Connection failed: refused");
    expect(screen.getByText("Failed")).toBeInTheDocument();
    await userEvent.click(button("Test"));
    expect(errorLine()).toBeNull();
    expect(button("Testing...")).toBeDisabled();
    expect(screen.getByText("Click Test to verify the connection.")).toBeInTheDocument();
    await act(async () => reply.resolve(CONNECTED));
    expect(screen.getByText("Connected")).toBeInTheDocument();
  });

  it("keeps a failed save's text when browsing; Add Server clears it and the wizard stays", async () => {
    const save = deferred<SshServerProfile[]>();
    let calls = 0;
    const { onComplete } = openWizard({
      add_ssh_server: () => (++calls === 1 ? Promise.reject("Failed to save preferences: read-only") : save.promise),
    });
    await walkTo("scan-paths");
    await userEvent.click(button("Add Server"));
    expect([currentStep(), errorLine()]).toEqual(["scan-paths", "Failed to save preferences: read-only"]);
    expect(onComplete).not.toHaveBeenCalled();
    await userEvent.click(button("+ Browse Remote"));
    await settle();
    expect([currentStep(), errorLine()]).toEqual(["browser", "Failed to save preferences: read-only"]);
    await userEvent.click(button("Cancel"));
    await userEvent.click(button("Add Server"));
    expect(errorLine()).toBeNull();
    expect(button("Saving...")).toBeDisabled();
    await act(async () => save.resolve([server("x")]));
    expect(onComplete).toHaveBeenCalledWith([server("x")]);
  });
});

describe("AddServerWizard: busy and late replies", () => {
  it("a late generation still switches to the key, after the user went back", async () => {
    const key = deferred<{ key_id: string; public_key: string }>();
    openWizard({ generate_ssh_key: () => key.promise });
    await walkTo("auth");
    await userEvent.click(button("Generate Key"));
    expect(button("Generating...")).toBeDisabled();
    await userEvent.click(button("Back"));
    expect(currentStep()).toBe("connection");
    await act(async () => key.resolve({ key_id: "tolvanmere-late", public_key: "ssh-ed25519 LATE" }));
    expect(currentStep()).toBe("key-display");
    expect(document.querySelector(".ssh-key-text")).toHaveTextContent("ssh-ed25519 LATE");
  });

  it("Generate Key again shows the new reply's key", async () => {
    let n = 0;
    const { bridge } = openWizard({ generate_ssh_key: () => ({ key_id: "tolvanmere-my-box", public_key: `ssh-ed25519 KEY${++n}` }) });
    await walkTo("key-display");
    await userEvent.click(button("Back"));
    await userEvent.click(button("Generate Key"));
    expect(document.querySelector(".ssh-key-text")).toHaveTextContent("ssh-ed25519 KEY2");
    expect(bridge.argsOf("generate_ssh_key")).toEqual([{ serverName: " My Box " }, { serverName: " My Box " }]);
  });

  it("keeps Next enabled after going back and changing the host, until the next Test", async () => {
    const next = deferred<ConnectionTestResult>();
    let n = 0;
    openWizard({ test_ssh_connection: () => (++n === 1 ? CONNECTED : next.promise) });
    await walkTo("test");
    await userEvent.click(button("Test"));
    await userEvent.click(button("Back"));
    await userEvent.click(button("Back"));
    await userEvent.click(button("Back"));
    await userEvent.clear(field("Host"));
    await userEvent.type(field("Host"), "other.example.net");
    await userEvent.click(button("Next"));
    await userEvent.click(button("Generate Key"));
    await userEvent.click(button("Test Connection"));
    expect(button("Next")).toBeEnabled();
    await userEvent.click(button("Test"));
    expect(button("Next")).toBeDisabled();
    await act(async () => next.resolve({ ...CONNECTED, success: false, error: "Connection failed: timed out" }));
    expect(button("Next")).toBeDisabled();
  });

  it("+ Browse Remote finds a key path when none is stored, showing Connecting...", async () => {
    const path = deferred<string>();
    let n = 0;
    const { bridge } = openWizard({ resolve_ssh_key_path: () => (++n === 1 ? "" : path.promise) });
    await walkTo("scan-paths");
    await userEvent.click(button("+ Browse Remote"));
    // one busy state: both actions of the step wait
    expect(button("Connecting...")).toBeDisabled();
    expect(button("Saving...")).toBeDisabled();
    await act(async () => path.resolve(KEY_FILE));
    await settle();
    expect(currentStep()).toBe("browser");
    expect(bridge.argsOf("browse_remote_directory_direct")[0].keyPath).toBe(KEY_FILE);
  });

  it("a refused key lookup on browsing shows its text and keeps the browser closed", async () => {
    let n = 0;
    openWizard({ resolve_ssh_key_path: () => (++n === 1 ? "" : Promise.reject("Key not found: gone")) });
    await walkTo("scan-paths");
    await userEvent.click(button("+ Browse Remote"));
    await settle();
    expect([currentStep(), errorLine()]).toEqual(["scan-paths", "Key not found: gone"]);
    expect(button("+ Browse Remote")).toBeEnabled();
  });
});

describe("AddServerWizard: the test result", () => {
  it.each<[string, ConnectionTestResult, string[]]>([
    ["with the OS", CONNECTED, ["Connected", "Latency: 42ms", "OS: Linux", "Claude CLI: Available"]],
    ["without the OS", { ...CONNECTED, server_os: null, claude_available: false }, ["Connected", "Latency: 42ms", "Claude CLI: Not found"]],
    ["failed", { success: false, latency_ms: 0, server_os: null, claude_available: false, error: "Connection failed: refused" }, ["Failed", "Connection failed: refused"]],
    [
      "with a host key that could not be saved",
      { ...CONNECTED, error: `Failed to add the host to the list of known hosts (${KNOWN_HOSTS}): No space left on device` },
      ["Connected", "Latency: 42ms", "OS: Linux", "Claude CLI: Available", `Failed to add the host to the list of known hosts (${KNOWN_HOSTS}): No space left on device`],
    ],
  ])("a result %s shows its lines", async (_label, result, lines) => {
    openWizard({ test_ssh_connection: () => result });
    await walkTo("test");
    await userEvent.click(button("Test"));
    const block = document.querySelector(".wizard-test-result")!;
    expect(block).toHaveClass(result.success ? "success" : "error");
    expect(Array.from(block.children).map((c) => c.textContent)).toEqual(lines);
    expect(block.querySelector(".wizard-test-detail.error")?.textContent ?? null).toBe(result.error);
    // a warning beside a success is no failure: the error line stays clear and Next works
    expect(errorLine()).toBe(result.success ? null : result.error);
    expect(button("Next")).toHaveProperty("disabled", !result.success);
  });
});

describe("AddServerWizard: scan paths and the profile", () => {
  const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
  const ISO_MS_Z = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;

  it("builds the profile with its keys in order, trimmed, and hands the reply on", async () => {
    const { bridge, onComplete } = openWizard();
    const before = Date.now();
    await walkTo("scan-paths", { provider: "Hostinger VPS", name: "  Prod EU ", host: " 10.0.0.5 ", username: " deploy ", port: "2222" });
    await userEvent.click(button("Remove /var/www"));
    await userEvent.click(button("+ Browse Remote"));
    await settle();
    await userEvent.click(screen.getByTitle("Select /srv"));
    await userEvent.click(button("+ Browse Remote"));
    await settle();
    await userEvent.click(screen.getByTitle("Select /srv")); // already listed: nothing added
    expect(Array.from(document.querySelectorAll(".wizard-path-item > span")).map((s) => s.textContent)).toEqual(["/home", "/srv"]);
    await userEvent.click(button("Add Server"));

    expect(bridge.argsOf("generate_ssh_key")).toEqual([{ serverName: "  Prod EU " }]);
    const sent = bridge.argsOf("add_ssh_server")[0].server as SshServerProfile;
    expect(Object.keys(sent)).toEqual([
      "id", "name", "host", "port", "username", "auth_method", "provider", "remote_scan_paths", "created_at", "last_connected_at",
    ]);
    expect(sent).toMatchObject({
      name: "Prod EU",
      host: "10.0.0.5",
      port: 2222,
      username: "deploy",
      auth_method: { type: "app_key", key_id: "tolvanmere-my-box" },
      provider: "hostinger",
      remote_scan_paths: ["/home", "/srv"],
    });
    expect(Object.keys(sent.auth_method)).toEqual(["type", "key_id"]);
    expect(sent.id).toMatch(UUID_V4);
    for (const time of [sent.created_at, sent.last_connected_at!]) {
      expect(time).toMatch(ISO_MS_Z);
      expect(Date.parse(time)).toBeGreaterThanOrEqual(before - 1);
    }
    expect(onComplete).toHaveBeenCalledWith([server("old"), sent]);
  });

  it("stores an existing key by its full path", async () => {
    const { bridge } = openWizard();
    await walkTo("scan-paths", { existingKey: "~/.ssh/id_rsa" });
    await userEvent.click(button("Add Server"));
    const sent = bridge.argsOf("add_ssh_server")[0].server as SshServerProfile;
    expect(sent.auth_method).toEqual({ type: "system_key", key_path: "/Users/ann/.ssh/id_rsa" });
    expect(Object.keys(sent.auth_method)).toEqual(["type", "key_path"]);
  });

  it("gives every profile its own id", async () => {
    const ids = new Set<string>();
    for (let i = 0; i < 3; i++) {
      const { bridge } = openWizard();
      await walkTo("scan-paths");
      await userEvent.click(button("Add Server"));
      ids.add((bridge.argsOf("add_ssh_server")[0].server as SshServerProfile).id);
      cleanup();
    }
    expect(ids.size).toBe(3);
  });

  it("disables Add Server once every scan path is removed", async () => {
    openWizard();
    await walkTo("scan-paths");
    await userEvent.click(button("Remove /home"));
    expect(button("Add Server")).toBeDisabled();
  });
});

describe("AddServerWizard inside the Preferences dialog", () => {
  it("Escape while the browser is open closes the whole wizard and keeps the dialog", async () => {
    mockInvoke(
      nativeSide({ get_preferences: () => preferences() }),
      new FakeStore(),
    );
    const onClose = vi.fn();
    render(<PreferencesDialog onClose={onClose} onRefresh={() => {}} />);
    await settle();
    await userEvent.click(button("+ Add Server"));
    await walkTo("scan-paths");
    await userEvent.click(button("+ Browse Remote"));
    await settle();
    expect(currentStep()).toBe("browser");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(document.querySelector(".wizard-overlay")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    await userEvent.click(button("+ Add Server"));
    expect(field("Server Name").value).toBe("");
    expect(within(document.querySelector(".wizard-modal") as HTMLElement).getByText("1")).toHaveClass("active");
  });
});
