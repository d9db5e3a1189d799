import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useOverlayDismiss } from "./useOverlayDismiss";

function Overlay({ onDismiss }: { onDismiss: () => void }) {
  return (
    <div data-testid="overlay" {...useOverlayDismiss(onDismiss)}>
      <div data-testid="panel">
        <input aria-label="field" />
      </div>
    </div>
  );
}

describe("useOverlayDismiss", () => {
  // The browser sends the click to the nearest common ancestor of press and release.
  it.each<[string, "overlay" | "field", "overlay" | "field", boolean]>([
    ["press and release on the overlay", "overlay", "overlay", true],
    ["press in the panel, release on the overlay", "field", "overlay", false],
    ["press on the overlay, release in the panel", "overlay", "field", false],
    ["press and release in the panel", "field", "field", false],
  ])("%s: closes %s", (_label, down, up, closes) => {
    const onDismiss = vi.fn();
    const view = render(<Overlay onDismiss={onDismiss} />);
    const at = (where: string) => (where === "overlay" ? view.getByTestId("overlay") : view.getByLabelText("field"));
    fireEvent.mouseDown(at(down));
    fireEvent.mouseUp(at(up));
    fireEvent.click(down === "field" && up === "field" ? at("field") : at("overlay"));
    expect(onDismiss).toHaveBeenCalledTimes(closes ? 1 : 0);
  });
});
