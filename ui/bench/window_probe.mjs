// Loaded first by the bench build of the page (vite build --mode bench) in the real window: runs
// the probe and, whenever the page has gone quiet, saves what it measured into the shell's store
// under "bench", where bench/page_window_bench.sh reads it from the store file.
import { installProbe } from "./probe.mjs";

installProbe();

const STORE = { path: "preferences.json" };
let saved = "";

async function save(value) {
  const bridge = window.__LARKSPIN_IPC__;
  await bridge.invoke("plugin:store|load", STORE);
  await bridge.invoke("plugin:store|set", { ...STORE, key: "bench", value });
  await bridge.invoke("plugin:store|save", STORE);
}

// Polled rather than hooked into the frames, so that saving never lands inside a measured key.
setInterval(() => {
  if (!window.__probe__.idle()) return;
  const results = document.querySelector(".results")?.getBoundingClientRect();
  const value = {
    footer: document.querySelector(".footer-stats")?.textContent ?? "",
    results: results ? { x: results.x, y: results.y, width: results.width, height: results.height } : null,
    samples: window.__probe__.samples().map(({ view, ...sample }) => sample),
    probe_ms: Math.round(window.__probe__.ownMs()),
  };
  const text = JSON.stringify(value);
  if (text === saved) return;
  saved = text;
  save(value).catch((error) => console.error("bench save failed:", error));
}, 300);
