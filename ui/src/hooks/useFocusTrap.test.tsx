import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useRef } from "react";
import { describe, expect, it } from "vitest";
import { useFocusTrap } from "./useFocusTrap";

// A layer behind (its buttons come first and last in the document) and a panel on top with a
// radio group, and a disabled button and an inert part after its last control.
function Layers({ active }: { active: boolean }) {
  const panel = useRef<HTMLDivElement>(null);
  useFocusTrap(panel, active);
  return (
    <>
      <button>behind first</button>
      <div ref={panel}>
        <p>Plain text</p>
        <input aria-label="field" />
        <input type="radio" name="g" aria-label="one" />
        <input type="radio" name="g" aria-label="two" defaultChecked />
        <input type="radio" name="g" aria-label="three" />
        <button>last</button>
        <button disabled>disabled</button>
        <div inert>
          <button>inert</button>
        </div>
      </div>
      <button>behind last</button>
    </>
  );
}

// A panel whose first and last controls are radio groups: Tab visits one button of each group,
// so the panel's edges are those buttons, not the group's first and last.
function EdgeGroups({ endChecked }: { endChecked: boolean }) {
  const panel = useRef<HTMLDivElement>(null);
  useFocusTrap(panel, true);
  return (
    <>
      <button>behind first</button>
      <div ref={panel}>
        <input type="radio" name="top" aria-label="top one" />
        <input type="radio" name="top" aria-label="top two" defaultChecked />
        <input type="radio" name="top" aria-label="top three" />
        <input aria-label="field" />
        <input type="radio" name="end" aria-label="end one" />
        <input type="radio" name="end" aria-label="end two" defaultChecked={endChecked} />
        <input type="radio" name="end" aria-label="end three" />
      </div>
      <button>behind last</button>
    </>
  );
}

const name = () => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent;

describe("useFocusTrap", () => {
  it.each<[string, string | null, boolean, string]>([
    ["Tab on the last control wraps to the first", "last", false, "field"],
    ["Shift+Tab on the first control wraps to the last", "field", true, "last"],
    ["Tab from the page body enters at the first", null, false, "field"],
    ["Shift+Tab from the page body enters at the last", null, true, "last"],
    ["Tab from a layer behind enters the panel", "behind first", false, "field"],
    ["Shift+Tab on the last goes back to the checked radio", "last", true, "two"],
  ])("%s", async (_label, from, shift, to) => {
    render(<Layers active />);
    if (from) (screen.queryByRole("button", { name: from }) ?? screen.getByLabelText(from)).focus();
    await userEvent.tab({ shift });
    expect(name()).toBe(to);
  });

  it.each<[string, boolean, string | null, boolean, string]>([
    ["Tab from the page body enters at the first group's checked radio", true, null, false, "top two"],
    ["Shift+Tab from the page body enters at the last group's checked radio", true, null, true, "end two"],
    ["Tab on the last group's checked radio wraps to the first group's", true, "end two", false, "top two"],
    ["Shift+Tab on the first group's checked radio wraps to the last group's", true, "top two", true, "end two"],
    ["Tab on the first radio of an unchecked last group wraps to the first", false, "end one", false, "top two"],
  ])("with radio groups at the edges: %s", async (_label, endChecked, from, shift, to) => {
    render(<EdgeGroups endChecked={endChecked} />);
    if (from) screen.getByLabelText(from).focus();
    await userEvent.tab({ shift });
    expect(name()).toBe(to);
  });

  it("knows WebKitGTK's Shift+Tab, a key it calls Unidentified with Tab's key code", () => {
    render(<Layers active />);
    screen.getByLabelText("field").focus();
    fireEvent.keyDown(document.activeElement!, { key: "Unidentified", code: "Tab", keyCode: 9, shiftKey: true });
    expect(name()).toBe("last");
  });

  it("leaves Tab alone while another layer is on top", async () => {
    render(<Layers active={false} />);
    screen.getByLabelText("field").focus();
    await userEvent.tab({ shift: true });
    expect(name()).toBe("behind first");
  });
});
