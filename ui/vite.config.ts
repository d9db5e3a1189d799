import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Node 20 lacks Map.groupBy, which the test runner's reporter needs to print a failure.
if (typeof (Map as { groupBy?: unknown }).groupBy !== "function") {
  Object.defineProperty(Map, "groupBy", {
    value<K, T>(items: Iterable<T>, key: (item: T, index: number) => K): Map<K, T[]> {
      const groups = new Map<K, T[]>();
      let index = 0;
      for (const item of items) {
        const k = key(item, index++);
        const group = groups.get(k);
        if (group) group.push(item);
        else groups.set(k, [item]);
      }
      return groups;
    },
  });
}

// The bench build (--mode bench) loads the timing probe before the page's own script.
const benchProbe: Plugin = {
  name: "larkspin-bench-probe",
  transformIndexHtml: {
    order: "pre",
    handler: (html) =>
      html.replace('<script type="module" src="/src/main.tsx">', '<script type="module" src="/bench/window_probe.mjs"></script>\n    $&'),
  },
};

// The page is built into ../dist, which the native build compiles into the program.
export default defineConfig(({ mode }) => ({
  plugins: mode === "bench" ? [react(), benchProbe] : [react()],
  clearScreen: false,
  server: { port: 1421, strictPort: true },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    target: "es2021",
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/testing/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    // The suite runs beside the native and end-to-end tests; a loaded machine must not fail a
    // test on the runner's default 5 s limit.
    testTimeout: 30000,
  },
}));
