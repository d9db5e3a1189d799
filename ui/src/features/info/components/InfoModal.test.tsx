import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { LICENCE_TEXT, PRIVACY_TEXT } from "../documents";
import { type InfoType, InfoModal } from "./InfoModal";

function renderViewer(type: InfoType = "licence") {
  const onClose = vi.fn();
  const view = render(<InfoModal type={type} onClose={onClose} />);
  const overlay = view.container.querySelector<HTMLElement>(".info-overlay")!;
  const panel = view.container.querySelector<HTMLElement>(".info-modal")!;
  return { ...view, onClose, overlay, panel };
}

describe("InfoModal", () => {
  it.each<[InfoType, string, string]>([
    ["licence", "Licence Agreement", LICENCE_TEXT],
    ["privacy", "Privacy Policy", PRIVACY_TEXT],
  ])("%s shows its title and its document as written", (type, title, text) => {
    const { container } = renderViewer(type);
    expect(screen.getByRole("heading", { level: 2, name: title })).toBeInTheDocument();
    const content = container.querySelector(".info-body > pre.info-content")!;
    expect(content.textContent).toBe(text);
    expect(text).toContain("\n");
  });

  it("switches the document in place when the type changes", () => {
    const { rerender, onClose } = renderViewer("privacy");
    rerender(<InfoModal type="licence" onClose={onClose} />);
    expect(screen.getByRole("heading", { name: "Licence Agreement" })).toBeInTheDocument();
  });

  it("keeps Tab on its ✕ while on top, and takes no focus under another layer", async () => {
    const { overlay, rerender, onClose } = renderViewer();
    const close = screen.getByTitle("Close");
    close.focus();
    await userEvent.tab();
    expect(close).toHaveFocus();
    await userEvent.tab({ shift: true });
    expect(close).toHaveFocus();
    expect(overlay).not.toHaveAttribute("inert");
    rerender(<InfoModal type="licence" onClose={onClose} keysActive={false} />);
    expect(overlay).toHaveAttribute("inert");
  });

  it("closes on a click of the dimmed area or of ✕, not on a click inside the panel", async () => {
    const { onClose, overlay, panel } = renderViewer();
    await userEvent.click(panel);
    await userEvent.click(screen.getByRole("heading", { name: "Licence Agreement" }));
    await userEvent.click(panel.querySelector(".info-content")!);
    expect(onClose).not.toHaveBeenCalled();
    await userEvent.click(overlay);
    expect(onClose).toHaveBeenCalledTimes(1);
    await userEvent.click(screen.getByRole("button", { name: "✕" }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it.each<[string, "panel" | "overlay", "panel" | "overlay", number]>([
    ["a drag from the text out onto the dimmed area", "panel", "overlay", 0],
    ["a press and release on the dimmed area", "overlay", "overlay", 1],
  ])("%s: pressed on the %s, released on the %s, closes it %d times", (_label, down, up, closes) => {
    const { onClose, overlay, panel } = renderViewer();
    const at = { overlay, panel: panel.querySelector<HTMLElement>(".info-content")! };
    fireEvent.mouseDown(at[down]);
    fireEvent.mouseUp(at[up]);
    // The browser sends the click to the nearest element both ends share.
    fireEvent.click(down === up ? at[up] : overlay);
    expect(onClose).toHaveBeenCalledTimes(closes);
  });

  it("has no key that closes it", () => {
    const { onClose } = renderViewer();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
  });
});
