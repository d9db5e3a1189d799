// The Add Remote Server wizard in Chromium on the built page: every step from "+ Add Server" to
// the new server in the Preferences list and its projects in the list, a screenshot per step.
import assert from "node:assert/strict";
import { join } from "node:path";
import { installFakeBridge } from "./support/fakeBridge.mjs";
import { dir, preferences, remoteProject, serverProfile } from "./support/world.mjs";

const world = () => ({
  preferences: preferences({ project_directories: [] }),
  projects: [],
  cache: {},
  systemKeys: ["/Users/ann/.ssh/id_ed25519", "/home/ann/.ssh/work.pem"],
  testDelayMs: 300,
  browseDelayMs: 150,
  remoteTree: {
    "/": [dir("/home"), dir("/srv"), { name: "vmlinuz", path: "/vmlinuz", is_dir: false, size_bytes: null }],
    "/srv": [dir("/srv/apps"), dir("/srv/backups")],
    "/srv/apps": [],
  },
  projectsByServerName: {
    "Loop Box": [remoteProject("?", "Loop Box", "api-gateway", "/srv/apps/api-gateway", ["go"])],
  },
  // the first-run card would cover the list (and take its keys) on this empty start
  store: { onboarding_dismissed: true },
});

// Presses Tab (or Shift+Tab) n times; after each press the focus must be inside the panel.
// Returns the focused controls by name, in order.
async function tabsStayIn(page, panel, n, shift = false) {
  const seen = [];
  for (let i = 0; i < n; i++) {
    await page.keyboard.press(shift ? "Shift+Tab" : "Tab");
    const where = await page.evaluate((selector) => {
      const el = document.activeElement;
      if (el === document.body) return { inside: false, name: "the page body" };
      const name = el.getAttribute("aria-label") || el.getAttribute("title") || el.textContent.trim() || el.placeholder || el.tagName;
      return { inside: !!document.querySelector(selector)?.contains(el), name };
    }, panel);
    assert.ok(where.inside, `${shift ? "Shift+Tab" : "Tab"} ${i + 1} left ${panel} for ${where.name} (after ${seen.join(", ")})`);
    seen.push(where.name);
  }
  return seen;
}

export function wizardTests(test, { shots }) {
  test("wizard: from + Add Server to the new server and its projects", async ({ context, url }) => {
    const origin = new URL(url).origin;
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    page.on("console", (m) => m.type() === "error" && problems.push(`console: ${m.text()}`));
    await page.addInitScript(installFakeBridge, world());
    await page.goto(url);
    await page.waitForSelector(".empty-state");
    const shot = (name) => page.screenshot({ path: join(shots, `wizard-${name}.png`) });
    const markers = () =>
      page.locator(".wizard-step").evaluateAll((ms) =>
        ms.map((m) => (m.classList.contains("completed") ? "✓" : m.classList.contains("active") ? "●" : "○")).join(""),
      );
    const wizard = page.locator(".wizard-modal");
    const click = (name) => wizard.getByRole("button", { name, exact: true }).click();

    await page.locator('button[title^="Preferences ("]').click();
    await page.getByRole("button", { name: "+ Add Server" }).click();
    await wizard.waitFor();

    // 1 name: refused empty, then typed with outer blanks; a drag out of the panel keeps it
    await click("Next");
    assert.equal(await page.locator(".wizard-error").textContent(), "Please enter a server name");
    await wizard.getByPlaceholder("My Hostinger VPS").pressSequentially(" Loop Box ");
    const box = await wizard.getByPlaceholder("My Hostinger VPS").boundingBox();
    await page.mouse.move(box.x + box.width - 4, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 10, box.y + box.height / 2 + 150, { steps: 5 });
    await page.mouse.move(3, 540, { steps: 5 });
    await page.mouse.up();
    assert.equal(await wizard.count(), 1, "a drag released on the overlay keeps the wizard");
    await wizard.getByText("AWS EC2").click();
    await shot("1-name");
    assert.equal(await markers(), "●○○○○");
    await wizard.getByPlaceholder("My Hostinger VPS").press("Enter");
    assert.equal(await page.locator(".wizard-error").count(), 0);

    // 2 connection: the provider's defaults are filled in
    assert.equal(await wizard.getByLabel("Username").inputValue(), "ec2-user");
    assert.ok(await wizard.getByLabel("Host").evaluate((el) => el === document.activeElement), "host has the focus");
    await page.keyboard.type("203.0.113.7");
    await wizard.getByLabel("Port").fill("2222");
    await wizard.getByLabel("Username").fill("deploy");
    await shot("2-connection");
    await click("Next");

    // 3 auth: existing keys with ~, then back to a new key
    await wizard.getByText("Use existing SSH key").click();
    assert.deepEqual(await wizard.locator(".wizard-key-path").allTextContents(), ["~/.ssh/id_ed25519", "~/.ssh/work.pem"]);
    await shot("3-auth-existing");
    await wizard.getByText("Generate new key (recommended)").click();
    assert.equal(await markers(), "✓✓●○○");
    await click("Generate Key");

    // 4 the key, copied to the clipboard
    await wizard.locator(".ssh-key-text").waitFor();
    assert.equal(await markers(), "✓✓✓○○");
    assert.equal(
      await wizard.locator(".ssh-key-instructions").textContent(),
      "AWS: Use EC2 > Key Pairs > Import Key Pair, or add to ~/.ssh/authorized_keys on the instance.",
    );
    const key = await wizard.locator(".ssh-key-text").textContent();
    assert.match(key, /^ssh-ed25519 \S+ TolvanMere: {2}Loop Box $/);
    await wizard.getByTitle("Copy public key").click();
    await wizard.getByTitle("Copy public key").filter({ hasText: "Copied" }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), key);
    await shot("4-key");
    await wizard.getByTitle("Copy public key").filter({ hasText: /^Copy$/ }).waitFor({ timeout: 5000 });
    await click("Test Connection");

    // 5 test
    assert.equal(await markers(), "✓✓✓●○");
    assert.ok(await wizard.getByRole("button", { name: "Next" }).isDisabled());
    await click("Test");
    await wizard.getByRole("button", { name: "Testing..." }).waitFor();
    await wizard.locator(".wizard-test-result.success").waitFor();
    assert.deepEqual(await wizard.locator(".wizard-test-result > div").allTextContents(), [
      "Connected",
      "Latency: 38ms",
      "OS: Linux",
      "Claude CLI: Available",
    ]);
    await shot("5-test");
    await click("Next");

    // 6 scan paths and the remote browser
    assert.deepEqual(await wizard.locator(".wizard-path-item > span").allTextContents(), ["/home/ec2-user"]);
    await shot("6-scan-paths");
    await click("+ Browse Remote");
    await wizard.locator(".remote-browser-name").first().waitFor();
    assert.deepEqual(await wizard.locator(".remote-browser-name").allTextContents(), ["home/", "srv/"]);
    await wizard.getByText("srv/", { exact: true }).click();
    await wizard.getByText("apps/", { exact: true }).waitFor();
    await shot("7-browser");
    await tabsStayIn(page, ".wizard-modal", 9);
    await tabsStayIn(page, ".wizard-modal", 9, true);
    await wizard.getByText("apps/", { exact: true }).click();
    await wizard.getByText("No subdirectories — you can still select this folder").waitFor();
    await click(".. Up");
    await wizard.getByText("apps/", { exact: true }).hover();
    await wizard.getByTitle("Select /srv/apps").click();
    assert.deepEqual(await wizard.locator(".wizard-path-item > span").allTextContents(), ["/home/ec2-user", "/srv/apps"]);
    await wizard.getByRole("button", { name: "Remove /home/ec2-user" }).click();
    await shot("8-chosen");
    await click("Add Server");

    // the dialog lists the new server and the list reloads with its projects
    await wizard.waitFor({ state: "detached" });
    assert.deepEqual(await page.locator(".server-name").allTextContents(), ["Loop Box"]);
    assert.deepEqual(await page.locator(".server-host").allTextContents(), ["deploy@203.0.113.7:2222"]);
    const [sent] = await page.evaluate(() => window.__fake__.calls.filter((c) => c.cmd === "add_ssh_server").map((c) => c.args.server));
    assert.match(sent.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(
      { ...sent, id: "", created_at: "", last_connected_at: "" },
      {
        id: "",
        name: "Loop Box",
        host: "203.0.113.7",
        port: 2222,
        username: "deploy",
        auth_method: { type: "app_key", key_id: "tolvanmere-loop-box" },
        provider: "aws",
        remote_scan_paths: ["/srv/apps"],
        created_at: "",
        last_connected_at: "",
      },
    );
    assert.match(sent.created_at, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
    await shot("9-servers");
    await page.keyboard.press("Escape");
    const row = page.locator(".project-row", { hasText: "api-gateway" });
    await row.waitFor();
    assert.equal(await row.locator(".tag-remote").textContent(), "Loop Box");
    assert.match(await row.locator(".cache-dot").getAttribute("class"), /cache-dot-live/);
    await shot("10-list");
    assert.deepEqual(problems, []);
  });

  test("wizard: Tab and Shift+Tab stay in it, so no key reaches Preferences behind it", async ({ context, url }) => {
    const w = {
      ...world(),
      preferences: preferences({
        project_directories: ["/Users/ann/code"],
        remote_servers: [serverProfile("s1", "Work VPS", "deploy", "10.0.0.5", 2222)],
      }),
    };
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    page.on("console", (m) => m.type() === "error" && problems.push(`console: ${m.text()}`));
    await page.addInitScript(installFakeBridge, w);
    await page.goto(url);
    await page.locator('button[title^="Preferences ("]').click();
    await page.waitForSelector(".prefs-header");
    // Preferences alone keeps Tab too: round and round its own controls, never the list's
    await tabsStayIn(page, ".prefs-modal", 9);
    await tabsStayIn(page, ".prefs-modal", 9, true);

    await page.getByRole("button", { name: "+ Add Server" }).click();
    const wizard = page.locator(".wizard-modal");
    await wizard.waitFor();
    assert.ok(await wizard.getByPlaceholder("My Hostinger VPS").evaluate((el) => el === document.activeElement));
    const back = await tabsStayIn(page, ".wizard-modal", 9, true);
    assert.deepEqual(back.slice(0, 3), ["✕", "Next", "Cancel"], "Shift+Tab from the first field wraps to the last button");
    await wizard.getByRole("button", { name: "Next" }).focus();
    const on = await tabsStayIn(page, ".wizard-modal", 9);
    assert.deepEqual(on.slice(0, 2), ["✕", "My Hostinger VPS"], "Tab from the last button wraps to the first control");

    // the user's keys: Shift+Tab twice from the name field and Space; Tab past the last button and Space
    await wizard.getByPlaceholder("My Hostinger VPS").focus();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Space");
    assert.equal(await page.locator(".wizard-error").textContent(), "Please enter a server name", "Space pressed the wizard's Next");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await wizard.waitFor({ state: "detached" });
    assert.equal(await page.locator(".prefs-header").count(), 1, "Enter on the wizard's ✕ closed the wizard only");
    const removals = await page.evaluate(() => window.__fake__.calls.filter((c) => c.cmd.startsWith("remove_")));
    assert.deepEqual(removals, []);
    assert.deepEqual(await page.locator(".server-name").allTextContents(), ["Work VPS"]);
    assert.deepEqual(await page.locator(".directory-path").allTextContents(), ["~/code"]);
    assert.deepEqual(problems, []);
  });
}
