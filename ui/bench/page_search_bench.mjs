// Search latency of the built page with 2,000 rows in Chromium: from a keystroke in the search box
// to the rows drawn (the first task after the next frame), over many keystrokes. Also prints the
// built script's plain and Brotli sizes. Figures only: it never fails on speed.
import { readdirSync, readFileSync, existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";
import { launchChromium } from "../e2e/support/browser.mjs";
import { installFakeBridge } from "../e2e/support/fakeBridge.mjs";
import { serveDist } from "../e2e/support/server.mjs";
import { preferences, project } from "../e2e/support/world.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, "../../dist");
const ROWS = Number(process.env.BENCH_ROWS ?? 2000);
const REFERENCE = { plain: 304_633, brotli: 89_151 };

function rows() {
  const first = ["api", "web", "data", "core", "mobile", "admin", "billing", "search", "auth", "infra", "docs", "ml"];
  const second = ["server", "client", "pipeline", "gateway", "worker", "portal", "sdk", "cli", "dashboard", "service"];
  const tagSets = [["node", "vite"], ["rust"], ["python"], ["go"], ["nextjs", "node"], ["project"], ["tauri", "rust"], ["node", "supabase"]];
  const list = [];
  for (let i = 0; i < ROWS; i++) {
    const name = `${first[i % first.length]}-${second[(i * 7) % second.length]}-${String(i).padStart(4, "0")}`;
    const group = ["work", "personal", "clients", "oss"][i % 4];
    list.push(project(name, `/Users/dev/code/${group}/${name}`, tagSets[i % tagSets.length]));
  }
  return list;
}

// Runs in the page: one sample per edit of the search box. "drawn" counts from the page's first
// sight of the edit (beforeinput; the driver delivers keydown and the character as two separate
// events, some milliseconds apart), "delivered" from the keydown's own time stamp.
function installProbe() {
  const bench = { drawn: [], delivered: [], work: [], script: [] };
  window.__bench__ = bench;
  let stamp = 0;
  let editStart = 0;
  // React handles the input at its root; a listener on window runs after it has committed.
  window.addEventListener("input", () => bench.script.push(performance.now() - editStart));
  document.addEventListener("keydown", (event) => (stamp = event.timeStamp), true);
  document.addEventListener(
    "beforeinput",
    (event) => {
      if (!(event.target instanceof HTMLInputElement)) return;
      const t0 = performance.now();
      editStart = t0;
      const keyStamp = stamp;
      // beforeinput and input run in one task, so this message comes after React's update
      const afterWork = new MessageChannel();
      afterWork.port1.onmessage = () => bench.work.push(performance.now() - t0);
      afterWork.port2.postMessage(0);
      // the frame's style, layout and paint run after the rAF callbacks of that frame
      requestAnimationFrame(() => {
        const afterPaint = new MessageChannel();
        afterPaint.port1.onmessage = () => {
          const now = performance.now();
          bench.drawn.push(now - t0);
          bench.delivered.push(now - keyStamp);
        };
        afterPaint.port2.postMessage(0);
      });
    },
    true,
  );
}

const QUERIES = ["api", "core", "gateway", "rust", "web cli", "billing-portal", "data 0042", "node", "admn", "sdk"];

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function summary(label, samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const fmt = (v) => v.toFixed(2).padStart(7);
  console.log(
    `${label.padEnd(34)} n=${String(sorted.length).padStart(4)}  median ${fmt(percentile(sorted, 50))} ms  p95 ${fmt(percentile(sorted, 95))} ms  max ${fmt(sorted[sorted.length - 1])} ms`,
  );
}

async function measureSearch() {
  const server = await serveDist(dist);
  const browser = await launchChromium();
  try {
    const page = await browser.context.newPage();
    await page.addInitScript(installFakeBridge, { preferences: preferences({ project_directories: ["/Users/dev/code"] }), projects: rows() });
    await page.addInitScript(installProbe);
    await page.goto(server.url);
    await page.waitForFunction((n) => document.querySelectorAll(".project-row").length === n, ROWS);
    await page.locator(".search-input").focus();

    const samples = { drawn: [], delivered: [], work: [], script: [], typing: [], erasing: [], toFull: [] };
    const press = async (key) => {
      const before = await page.evaluate(() => window.__bench__.drawn.length);
      await page.keyboard.press(key);
      await page.waitForFunction((n) => window.__bench__.drawn.length > n, before);
    };

    for (let round = 0; round < 4; round++) {
      for (const query of QUERIES) {
        for (const ch of query) await press(ch === " " ? "Space" : ch);
        for (let i = 0; i < query.length; i++) await press("Backspace");
      }
    }
    const probe = await page.evaluate(() => window.__bench__);
    const rowsShown = await page.locator(".project-row").count();
    // The first round warms the JIT and the caches; it is left out.
    const warm = QUERIES.reduce((n, q) => n + 2 * q.length, 0);
    // Keystrokes that emptied the box redraw all 2,000 rows; they are shown on their own as well.
    let k = 0;
    for (let round = 0; round < 4; round++) {
      for (const query of QUERIES) {
        for (let i = 0; i < 2 * query.length; i++, k++) {
          if (k < warm) continue;
          samples.drawn.push(probe.drawn[k]);
          samples.work.push(probe.work[k]);
          samples.delivered.push(probe.delivered[k]);
          samples.script.push(probe.script[k]);
          (i < query.length ? samples.typing : samples.erasing).push(probe.drawn[k]);
          if (i === 2 * query.length - 1) samples.toFull.push(probe.drawn[k]);
        }
      }
    }
    console.log(`search box with ${ROWS} rows (${rowsShown} shown at the end), ${samples.drawn.length} keystrokes measured`);
    summary("edit to rows drawn", samples.drawn);
    summary("edit to update done (before paint)", samples.work);
    summary("keydown stamp to rows drawn", samples.delivered);
    summary("edit to React commit (script only)", samples.script);
    summary("  typing a letter (a new search)", samples.typing);
    summary("  Backspace (a query seen before)", samples.erasing);
    summary("last Backspace, all rows back", samples.toFull);
  } finally {
    await browser.close();
    await server.close();
  }
}

function printSizes() {
  const assets = join(dist, "assets");
  for (const file of readdirSync(assets).filter((f) => f.endsWith(".js"))) {
    const bytes = readFileSync(join(assets, file));
    const brotli = brotliCompressSync(bytes, {
      params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
    });
    const pct = (a, b) => `${((100 * a) / b).toFixed(1)} %`;
    console.log(`script ${file}: ${bytes.length.toLocaleString("en")} bytes plain (reference ${REFERENCE.plain.toLocaleString("en")}, ${pct(bytes.length, REFERENCE.plain)}), ` +
      `${brotli.length.toLocaleString("en")} bytes Brotli (reference ${REFERENCE.brotli.toLocaleString("en")}, ${pct(brotli.length, REFERENCE.brotli)})`);
  }
}

if (!existsSync(join(dist, "index.html"))) {
  console.error(`no built page in ${dist}: run npm run build first`);
  process.exit(2);
}
printSizes();
await measureSearch();
