// Search and selection latency of the built page in headless Chromium, with 2,000 rows and with
// 20: from a key to the frame that shows its final rows (probe.mjs), typing and erasing queries
// one key at a time, then moving the selection with the arrows. Also checks that Enter right after
// fast typing launches the top match of the whole query, and prints the built script's sizes.
// Figures only: it never fails on speed. BENCH_ROWS=a,b picks other sizes; BENCH_DIST another build.
import { readdirSync, readFileSync, existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";
import { launchChromium } from "../e2e/support/browser.mjs";
import { installFakeBridge } from "../e2e/support/fakeBridge.mjs";
import { serveDist } from "../e2e/support/server.mjs";
import { preferences, project } from "../e2e/support/world.mjs";
import { installProbe } from "./probe.mjs";
import { QUERIES, benchRows } from "./rows.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(process.env.BENCH_DIST ?? join(here, "../../dist"));
const SIZES = (process.env.BENCH_ROWS ?? "2000,20").split(",").map(Number);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 4);
const REFERENCE = { plain: 304_633, brotli: 89_151 };

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function summary(label, samples) {
  if (samples.length === 0) return console.log(`${label.padEnd(40)} no samples`);
  const sorted = [...samples].sort((a, b) => a - b);
  const fmt = (v) => v.toFixed(1).padStart(6);
  console.log(
    `${label.padEnd(40)} n=${String(sorted.length).padStart(4)}  median ${fmt(percentile(sorted, 50))} ms  p95 ${fmt(percentile(sorted, 95))} ms  max ${fmt(sorted[sorted.length - 1])} ms`,
  );
}

async function measure(browser, server, count) {
  const rows = benchRows(count).map((r) => project(r.name, `/Users/dev/code/${r.group}/${r.name}`, r.tags));
  const page = await browser.context.newPage();
  await page.addInitScript(installFakeBridge, { preferences: preferences({ project_directories: ["/Users/dev/code"] }), projects: rows });
  await page.addInitScript(installProbe);
  await page.goto(server.url);
  await page.waitForFunction((n) => document.querySelector(".footer-stats")?.textContent === `${n} projects` &&
    document.querySelectorAll(".project-row").length >= n, count);
  await page.locator(".search-input").focus();
  const settle = () => page.waitForFunction(() => window.__probe__.idle());
  const press = async (key) => {
    await page.keyboard.press(key);
    await settle();
  };
  const samples = () => page.evaluate(() => window.__probe__.samples());
  const reset = () => page.evaluate(() => window.__probe__.reset());

  // Typing: the first round warms the JIT and the caches and is left out.
  const typing = [];
  const erasing = [];
  const toFull = [];
  let unsettled = 0;
  for (let round = 0; round < ROUNDS; round++) {
    await reset();
    for (const query of QUERIES) {
      for (const ch of query) await press(ch === " " ? "Space" : ch);
      for (let i = 0; i < query.length; i++) await press("Backspace");
    }
    if (round === 0) continue;
    const got = await samples();
    let k = 0;
    for (const query of QUERIES) {
      for (let i = 0; i < 2 * query.length; i++, k++) {
        const s = got[k];
        if (!s.settled) unsettled++;
        (i < query.length ? typing : erasing).push(s.drawn);
        if (i === 2 * query.length - 1) toFull.push(s.drawn);
      }
    }
  }

  // Arrows over the full list: down, then up again; only presses that moved the selection count.
  const steps = Math.min(60, count - 1);
  const arrows = [];
  for (let round = 0; round < 3; round++) {
    await reset();
    for (let i = 0; i < steps; i++) await press("ArrowDown");
    for (let i = 0; i < steps; i++) await press("ArrowUp");
    if (round === 0) continue;
    const got = await samples();
    got.forEach((s, i) => i > 0 && s.view !== got[i - 1].view && arrows.push(s.drawn));
  }

  // Fast typing then Enter at once: the launch must be the top match of the whole query.
  const target = rows[Math.min(42, count - 1)];
  await page.keyboard.type(target.name);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__fake__.calls.some((c) => c.cmd === "launch_claude"));
  const launched = await page.evaluate(() => window.__fake__.calls.filter((c) => c.cmd === "launch_claude").pop().args.projectPath);
  await page.close();
  return { typing, erasing, toFull, unsettled, arrows, launched, expected: target.path };
}

async function main() {
  const server = await serveDist(dist);
  const browser = await launchChromium();
  const results = new Map();
  try {
    for (const count of SIZES) {
      const r = await measure(browser, server, count);
      results.set(count, r);
      console.log(`\n${count} rows: typing and erasing ${QUERIES.length} queries, ${ROUNDS - 1} rounds measured`);
      summary("keystroke to rows drawn", [...r.typing, ...r.erasing]);
      summary("  typing a letter", r.typing);
      summary("  Backspace", r.erasing);
      summary("  last Backspace, all rows back", r.toFull);
      summary("arrow key to selection drawn", r.arrows);
      console.log(`  keys whose view changed again within 3 frames: ${r.unsettled}`);
      console.log(`  Enter right after fast typing launched ${r.launched === r.expected ? "the top match" : `${r.launched}, not ${r.expected}`}`);
    }
  } finally {
    await browser.close();
    await server.close();
  }
  if (results.size === 2) {
    const [[big, a], [small, b]] = [...results];
    const med = (s) => percentile([...s].sort((x, y) => x - y), 50);
    const p95 = (s) => percentile([...s].sort((x, y) => x - y), 95);
    console.log(`\n${big} vs ${small} rows: keystroke median +${(med([...a.typing, ...a.erasing]) - med([...b.typing, ...b.erasing])).toFixed(1)} ms, ` +
      `arrow p95 +${(p95(a.arrows) - p95(b.arrows)).toFixed(1)} ms`);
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
await main();
