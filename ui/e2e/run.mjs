// Browser tests of the built page (dist/) in Debian's Chromium, against the fake native side.
// Prints one line per test and a final "N passed, N failed"; exits non-zero on any failure.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdir } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "./support/browser.mjs";
import { installFakeBridge } from "./support/fakeBridge.mjs";
import { backdropDistances } from "./support/images.mjs";
import { serveDist } from "./support/server.mjs";
import { preferences, project, remoteProject, serverProfile } from "./support/world.mjs";
import { wizardTests } from "./wizard.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, "../../dist");
const shots = resolve(here, "../test-results");

const HOME = "/Users/ann";
const world = () => ({
  preferences: preferences({
    project_directories: [`${HOME}/code`, "/opt/work"],
    remote_servers: [serverProfile("s1", "Work VPS", "deploy", "10.0.0.5", 2222), serverProfile("s2", "Lab", "root", "lab.example.net", 22)],
  }),
  projects: [
    project("larkspin-ui", `${HOME}/code/larkspin-ui`, ["node", "vite"]),
    project("larkspin-core", `${HOME}/code/larkspin-core`, ["rust", "tauri", "node"]),
    project("notes", `${HOME}/notes`, ["project"]),
    project("data-pipeline", "/opt/work/data-pipeline", ["python", "go"]),
    project("storefront", `${HOME}/code/storefront`, ["nextjs", "node", "vercel"]),
  ],
  cache: {
    s1: {
      server_id: "s1",
      server_name: "Work VPS",
      projects: [remoteProject("s1", "Work VPS", "api-gateway", "/home/deploy/api-gateway", ["go"])],
      cached_at: "2025-05-01T09:30:00+00:00",
      scan_paths_hash: "/home",
    },
    s2: {
      server_id: "s2",
      server_name: "Lab",
      projects: [remoteProject("s2", "Lab", "experiments", "/root/experiments", ["python"])],
      cached_at: "2025-05-01T09:30:00+00:00",
      scan_paths_hash: "/home",
    },
  },
  failingServers: ["s2"],
  pickedFolder: `${HOME}/side-projects`,
  store: {},
});

const tests = [];
const test = (name, body) => tests.push({ name, body });

async function openPage(context, url, w) {
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  await page.addInitScript(installFakeBridge, w);
  await page.goto(url);
  await page.waitForSelector(".project-row");
  return { page, problems };
}

const calls = (page, cmd) => page.evaluate((c) => window.__fake__.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const selectedName = (page) => page.locator(".project-row.selected .project-name").textContent();

test("main road: type, arrow, Enter launches the best match", async ({ context, url }) => {
  const { page, problems } = await openPage(context, url, world());
  assert.equal(await page.locator(".project-row").count(), 7);
  assert.equal(await page.locator(".footer-stats").textContent(), "7 projects");
  assert.equal(await page.locator(".filter-btn").allTextContents().then((t) => t.join("|")), "All (7)|Local (5)|Remote (2)");
  assert.ok(await page.locator(".search-input").evaluate((el) => el === document.activeElement), "search box has the focus");

  await page.keyboard.type("lark");
  assert.deepEqual(await page.locator(".project-row:not([hidden]) .project-name").allTextContents(), ["larkspin-core", "larkspin-ui"]);
  assert.equal(await page.locator(".footer-stats").textContent(), "2 projects");
  await page.keyboard.press("ArrowDown");
  assert.equal(await selectedName(page), "larkspin-ui");
  await page.keyboard.press("ArrowDown");
  assert.equal(await selectedName(page), "larkspin-ui");
  await page.keyboard.press("ArrowUp");
  assert.equal(await selectedName(page), "larkspin-core");
  await page.keyboard.press("ArrowDown");
  // typing moves the selection back to the first row, now the best match
  await page.keyboard.type("spin-u");
  assert.equal(await selectedName(page), "larkspin-ui");
  assert.equal(await page.locator(".project-row.selected .project-path-full").textContent(), `${HOME}/code/larkspin-ui`);
  await page.keyboard.press("Enter");
  await page.waitForSelector(".project-row.launching");
  assert.deepEqual(await calls(page, "launch_claude"), [{ projectPath: `${HOME}/code/larkspin-ui`, mode: "start" }]);
  await page.waitForSelector(".project-row.launching", { state: "detached", timeout: 10_000 });

  await page.keyboard.press("Control+a");
  await page.keyboard.press("Backspace");
  await page.locator(".project-row").first().hover();
  await page.mouse.move(0, 0);
  await page.screenshot({ path: join(shots, "main-list.png") });
  assert.deepEqual(problems, []);
});

test("remote rows: chips, dots and a remote launch", async ({ context, url }) => {
  const { page, problems } = await openPage(context, url, world());
  const gateway = page.locator(".project-row", { hasText: "api-gateway" });
  assert.equal(await gateway.locator(".tag-remote").textContent(), "Work VPS");
  assert.match(await gateway.locator(".cache-dot").getAttribute("class"), /cache-dot-live/);
  const lab = page.locator(".project-row", { hasText: "experiments" });
  assert.match(await lab.locator(".cache-dot").getAttribute("class"), /cache-dot-cached/);
  assert.equal(await lab.locator(".launch-btn").count(), 2);
  await page.locator(".filter-btn", { hasText: "Remote" }).click();
  assert.deepEqual(await page.locator(".project-row:not([hidden]) .project-name").allTextContents(), ["api-gateway", "experiments"]);
  await page.locator(".search-input").focus();
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  assert.deepEqual(await calls(page, "launch_claude_remote"), [{ serverId: "s2", remotePath: "/root/experiments", mode: "start" }]);
  assert.deepEqual(problems, []);
});

test("Preferences dialog: folders, depth, channel, servers, Escape", async ({ context, url }) => {
  const { page, problems } = await openPage(context, url, world());
  await page.locator('button[title^="Preferences ("]').click();
  await page.waitForSelector(".prefs-header");
  assert.deepEqual(await page.locator(".directory-path").allTextContents(), ["~/code", "/opt/work"]);
  assert.equal(await page.locator(".directory-path").first().getAttribute("title"), `${HOME}/code`);
  assert.deepEqual(await page.locator(".server-host").allTextContents(), ["deploy@10.0.0.5:2222", "root@lab.example.net:22"]);
  assert.ok(await page.locator('input[value="stable"]').isChecked());

  const refreshesBefore = (await calls(page, "discover_projects")).length;
  await page.getByRole("button", { name: "+ Add Folder" }).click();
  await page.waitForFunction(() => document.querySelectorAll(".directory-path").length === 3);
  assert.deepEqual(await calls(page, "add_project_directory"), [{ directory: `${HOME}/side-projects` }]);

  // Three steps of the slider by keyboard: one command and one reload each.
  await page.locator('input[type="range"]').focus();
  for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowRight");
  await page.waitForFunction(() => document.querySelector(".depth-value")?.textContent === "7 levels");
  assert.deepEqual(await calls(page, "set_scan_depth"), [{ depth: 5 }, { depth: 6 }, { depth: 7 }]);
  await page.waitForFunction((n) => window.__fake__.calls.filter((c) => c.cmd === "discover_projects").length === n, refreshesBefore + 4);

  await page.getByText("Alpha", { exact: true }).click();
  assert.equal(await page.evaluate(() => window.__fake__.saved.update_channel), "alpha");
  await page.mouse.move(0, 0);
  await page.screenshot({ path: join(shots, "preferences.png") });
  await page.locator(".prefs-body").evaluate((el) => (el.scrollTop = el.scrollHeight));
  await page.screenshot({ path: join(shots, "preferences-servers.png") });

  await page.locator(".prefs-modal").click({ position: { x: 200, y: 20 } });
  assert.equal(await page.locator(".prefs-modal").count(), 1, "a click in the panel keeps the dialog");
  await page.keyboard.press("Escape");
  await page.waitForSelector(".prefs-overlay", { state: "detached" });
  await page.locator('button[title^="Preferences ("]').click();
  await page.waitForSelector(".prefs-header");
  assert.equal(await page.locator(".depth-value").textContent(), "7 levels", "a reopened dialog reads the record anew");
  await page.mouse.click(5, 5);
  await page.waitForSelector(".prefs-overlay", { state: "detached" });
  assert.deepEqual(problems, []);
});

test("Preferences: a refused change shows its text, then what is stored; an unreadable record shows its failure", async ({ context, url }) => {
  const FULL = "Failed to write store /Users/ann/.local/share/com.tolvanmere.larkspin/preferences.json.tmp-4242: No space left on device";
  const w = { ...world(), failing: { set_scan_depth: FULL, remove_ssh_server: FULL } };
  const { page } = await openPage(context, url, w);
  await page.locator('button[title^="Preferences ("]').click();
  await page.waitForSelector(".prefs-header");
  await page.locator('input[type="range"]').focus();
  await page.keyboard.press("ArrowRight");
  await page.locator(".prefs-error").waitFor();
  assert.equal(await page.locator('.prefs-error[role="alert"]').textContent(), FULL);
  await page.waitForFunction(() => document.querySelector(".depth-value")?.textContent === "4 levels");
  assert.equal(await page.locator('input[type="range"]').inputValue(), "4");
  await page.getByTitle("Remove server").first().click();
  await page.waitForFunction(() => document.querySelectorAll(".server-name").length === 2);
  assert.equal(await page.locator(".prefs-error").textContent(), FULL);
  await page.mouse.move(0, 0);
  await page.screenshot({ path: join(shots, "preferences-failure.png") });
  await page.keyboard.press("Escape");
  await page.waitForSelector(".prefs-overlay", { state: "detached" });

  // a record that cannot be read: its text in the panel; Escape still closes it
  await page.evaluate(() => {
    window.__fake__.failing.get_preferences = "missing field `scan_depth`";
    window.__menuAction__("preferences");
  });
  await page.waitForSelector(".prefs-load-error");
  assert.equal(await page.locator('.prefs-load-error[role="alert"]').textContent(), "missing field `scan_depth`");
  assert.equal(await page.getByText("Loading preferences...").count(), 0);
  await page.screenshot({ path: join(shots, "preferences-unreadable.png") });
  await page.keyboard.press("Escape");
  await page.waitForSelector(".prefs-overlay", { state: "detached" });
});

test("overlays blur the list behind them, and closing one gives the keys back to the search box", async ({ context, url }) => {
  const { page, problems } = await openPage(context, url, world());
  await page.mouse.move(399, 549);
  const under = join(shots, "backdrop-under.png");
  const shown = join(shots, "backdrop-preferences.png");
  await page.screenshot({ path: under, scale: "css" });
  await page.evaluate(() => window.__menuAction__ && window.__menuAction__("preferences"));
  await page.waitForSelector(".prefs-header");
  assert.equal(await page.locator(".prefs-overlay").evaluate((el) => getComputedStyle(el).backdropFilter), "blur(2px)");
  assert.equal(await page.locator(".search-input").evaluate((el) => el === document.activeElement), false);
  await page.keyboard.press("Enter");
  await page.screenshot({ path: shown, scale: "css" });
  // The header strip above the panel: #0009 over the list keeps 40% of it, blurred by 2px.
  const d = backdropDistances(under, shown, "400x40+0+2", 0.4, 2);
  assert.ok(d.blurred < 0.7 * d.plain, `backdrop not blurred: ${JSON.stringify(d)}`);
  await page.keyboard.press("Escape");
  await page.waitForSelector(".prefs-overlay", { state: "detached" });
  await page.keyboard.type("notes");
  await page.keyboard.press("Enter");
  assert.deepEqual(await calls(page, "launch_claude"), [{ projectPath: `${HOME}/notes`, mode: "start" }]);
  assert.deepEqual(problems, []);
});

test("menu bridge opens Preferences; empty state with no directories", async ({ context, url }) => {
  const w = { ...world(), preferences: preferences(), projects: [], store: { onboarding_dismissed: true } };
  const page = await context.newPage();
  await page.addInitScript(installFakeBridge, w);
  await page.goto(url);
  await page.waitForSelector(".empty-state >> text=No projects found");
  assert.equal(await page.locator(".footer-stats").textContent(), "0 projects");
  await page.evaluate(() => window.__menuAction__ && window.__menuAction__("preferences"));
  await page.waitForSelector(".prefs-header");
  assert.equal(await page.locator(".empty-dirs").first().textContent(), "No directories configured. Add a folder to scan for projects.");
  await page.screenshot({ path: join(shots, "preferences-empty.png") });
});

test("update banner: found, downloading, installing, restart", async ({ context, url }) => {
  const update = { rid: 1, version: "1.5.0", currentVersion: "1.4.0" };
  const w = {
    ...world(),
    updateChecks: [update, { ...update, rid: 2 }],
    downloadEvents: [
      { event: "Started", data: { contentLength: 1000 } },
      { event: "Progress", data: { chunkLength: 333 } },
      "hold",
      { event: "Progress", data: { chunkLength: 333 } },
      { event: "Progress", data: { chunkLength: 334 } },
      { event: "Finished" },
      "hold",
    ],
  };
  const { page, problems } = await openPage(context, url, w);
  const banner = page.locator(".update-banner");
  await banner.waitFor({ timeout: 10_000 });
  assert.equal(await banner.textContent(), "v1.5.0 availableUpdateLater");
  const box = await banner.boundingBox();
  const viewport = page.viewportSize();
  assert.equal(box.x, 0);
  assert.equal(box.width, viewport.width);
  assert.equal(Math.round(box.y + box.height), viewport.height, "the strip sits on the bottom edge");
  assert.equal(await page.locator(".update-btn-primary").evaluate((el) => getComputedStyle(el).backgroundColor), "rgb(57, 197, 207)");
  await page.screenshot({ path: join(shots, "update-available.png") });

  await page.getByRole("button", { name: "Update" }).click();
  await page.waitForSelector(".update-banner >> text=Updating... 33%");
  assert.equal((await page.locator(".update-progress").boundingBox()).height, 3);
  // the fill's width eases over 0.2 s to a third of the bar
  await page.waitForFunction(() => {
    const f = document.querySelector(".update-progress-fill").getBoundingClientRect().width;
    const t = document.querySelector(".update-progress").getBoundingClientRect().width;
    return Math.abs(f / t - 0.33) < 0.01;
  });
  await page.screenshot({ path: join(shots, "update-downloading.png") });
  assert.deepEqual(
    (await calls(page, "plugin:updater|download_and_install")).map((a) => a.rid),
    [2],
    "installs what the second check returned",
  );

  await page.evaluate(() => window.__fake__.release());
  await page.waitForSelector(".update-banner >> text=Installing... App will restart.");
  await page.screenshot({ path: join(shots, "update-installing.png") });
  await page.evaluate(() => window.__fake__.release());
  await page.waitForFunction(() => window.__fake__.calls.some((c) => c.cmd === "plugin:process|restart"));
  assert.deepEqual(
    (await calls(page, "plugin:updater|check")).map((a) => a.headers),
    [{ "X-Update-Channel": "stable" }, { "X-Update-Channel": "stable" }],
  );
  assert.deepEqual(problems, []);
});

test("first-run card, then the information viewer from the menu", async ({ context, url }) => {
  const w = { ...world(), preferences: preferences(), projects: [] };
  const page = await context.newPage();
  await page.addInitScript(installFakeBridge, w);
  await page.goto(url);
  await page.waitForSelector(".onboarding-card");
  assert.equal(await page.locator(".onboarding-step kbd").nth(1).textContent(), "Ctrl+,");
  await page.screenshot({ path: join(shots, "onboarding-card.png") });
  await page.mouse.click(5, 300);
  assert.equal(await page.locator(".onboarding-card").count(), 1, "the dimmed area does not close the card");
  await page.getByLabel("Don't show again").check();
  await page.getByRole("button", { name: "Got it" }).click();
  await page.waitForSelector(".onboarding-overlay", { state: "detached" });
  assert.equal(await page.evaluate(() => window.__fake__.saved.onboarding_dismissed), true);

  await page.evaluate(() => window.__menuAction__("licence"));
  const panel = page.locator(".info-modal");
  await panel.waitFor();
  await page.waitForFunction(() => !document.querySelector(".info-modal").getAnimations().length);
  assert.equal((await panel.boundingBox()).height, 480, "a long document keeps the panel at 480px");
  const body = page.locator(".info-body");
  assert.ok(await body.evaluate((el) => el.scrollHeight > el.clientHeight), "the document scrolls inside the body");
  await page.screenshot({ path: join(shots, "info-licence.png") });
  await page.evaluate(() => window.__menuAction__("privacy"));
  assert.equal(await page.locator(".info-header h2").textContent(), "Privacy Policy");
  await page.mouse.click(200, 300);
  assert.equal(await panel.count(), 1, "a click in the panel keeps the viewer");
  await page.mouse.click(5, 300);
  await page.waitForSelector(".info-overlay", { state: "detached" });
});

test("information viewer: a newly chosen document starts at its top", async ({ context, url }) => {
  const { page, problems } = await openPage(context, url, { ...world(), store: { onboarding_dismissed: true } });
  const body = page.locator(".info-body");
  const heading = page.locator(".info-header h2");
  for (const [first, second, title] of [
    ["licence", "privacy", "Privacy Policy"],
    ["privacy", "licence", "Licence Agreement"],
  ]) {
    await page.evaluate((id) => window.__menuAction__(id), first);
    await body.waitFor();
    await body.evaluate((el) => (el.scrollTop = el.scrollHeight));
    assert.ok((await body.evaluate((el) => el.scrollTop)) > 0, `${first} scrolls to its end`);
    await page.evaluate((id) => window.__menuAction__(id), second);
    await page.waitForFunction((t) => document.querySelector(".info-header h2")?.textContent === t, title);
    assert.equal(await heading.textContent(), title);
    assert.ok(await body.evaluate((el) => el.scrollHeight > el.clientHeight), `${second} is long enough to scroll`);
    assert.equal(await body.evaluate((el) => el.scrollTop), 0, `${second} opens at its top`);
    await page.getByRole("button", { name: "✕" }).click();
    await page.waitForSelector(".info-overlay", { state: "detached" });
  }
  assert.deepEqual(problems, []);
});

test("rows a search leaves out are never hit, also in an engine without content-visibility", async ({ context, url }) => {
  const { page, problems } = await openPage(context, url, { ...world(), store: { onboarding_dismissed: true } });
  await page.waitForSelector(".project-row:not([hidden])");
  await page.addStyleTag({ content: ".project-row[hidden] { content-visibility: visible !important; }" });
  await page.keyboard.type("lark");
  await page.waitForFunction(() => document.querySelectorAll(".project-row:not([hidden])").length === 2);
  const below = await page.evaluate(() => {
    const shown = [...document.querySelectorAll(".project-row:not([hidden])")];
    const results = document.querySelector(".results").getBoundingClientRect();
    const top = Math.max(...shown.map((r) => r.getBoundingClientRect().bottom)) + 1;
    const hits = [];
    for (let y = top; y < results.bottom; y += 4)
      for (let x = results.left + 2; x < results.right; x += 20) {
        const row = document.elementFromPoint(x, y)?.closest(".project-row");
        if (row?.hidden) hits.push(`${row.querySelector(".project-name").textContent} at ${x},${y}`);
      }
    return { top, bottom: results.bottom, hits };
  });
  assert.ok(below.bottom - below.top > 100, "room below the shown rows");
  assert.deepEqual(below.hits, [], "nothing of a hidden row is hit below the shown rows");
  await page.mouse.move(150, below.top + 10);
  await page.mouse.move(150, below.top + 30);
  assert.equal(await selectedName(page), "larkspin-core", "the pointer below the rows selects nothing");
  assert.deepEqual(problems, []);
});

test("information viewer: its document can be selected, the list cannot", async ({ context, url }) => {
  const { page, problems } = await openPage(context, url, { ...world(), store: { onboarding_dismissed: true } });
  const drag = async (locator) => {
    const box = await locator.boundingBox();
    await page.mouse.move(box.x + 2, box.y + 4);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 2, box.y + Math.min(box.height, 60), { steps: 5 });
    await page.mouse.up();
    return page.evaluate(() => String(window.getSelection()));
  };
  assert.equal(await drag(page.locator(".project-row").first()), "", "a drag over the list selects nothing");
  await page.evaluate(() => window.__menuAction__("licence"));
  const content = page.locator(".info-content");
  await content.waitFor();
  await page.waitForFunction(() => !document.querySelector(".info-modal").getAnimations().length);
  const selected = await drag(content);
  assert.ok(selected.length > 20, `a drag over the licence selects its text (got ${JSON.stringify(selected)})`);
  assert.ok((await content.textContent()).includes(selected.trim().slice(0, 20)), "the selection is the licence's text");
  assert.deepEqual(problems, []);
});

wizardTests(test, { shots });

async function main() {
  if (!existsSync(join(dist, "index.html"))) {
    console.error(`no built page in ${dist}: run npm run build first`);
    process.exit(2);
  }
  await mkdir(shots, { recursive: true });
  const server = await serveDist(dist);
  const browser = await launchChromium();
  let passed = 0;
  let failed = 0;
  try {
    for (const { name, body } of tests) {
      try {
        await body({ context: browser.context, url: server.url });
        for (const p of browser.context.pages()) await p.close();
        passed++;
        console.log(`ok   ${name}`);
      } catch (error) {
        failed++;
        console.log(`FAIL ${name}\n     ${String(error?.stack ?? error).split("\n").join("\n     ")}`);
        for (const p of browser.context.pages()) await p.close().catch(() => {});
      }
    }
  } finally {
    await browser.close();
    await server.close();
  }
  console.log(`screenshots in ${shots}`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((error) => {
  console.error(error);
  console.log("0 passed, 1 failed");
  process.exit(1);
});
