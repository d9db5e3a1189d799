import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, vi } from "vitest";
import { setBridge } from "../shell";

// jsdom draws nothing, so it has no scrolling; the list calls this on every selection.
Element.prototype.scrollIntoView = vi.fn();

afterEach(() => {
  cleanup();
  setBridge(null);
  vi.restoreAllMocks();
});
