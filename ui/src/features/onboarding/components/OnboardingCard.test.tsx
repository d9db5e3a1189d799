import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { preferencesShortcut } from "../../../lib/platform";
import { OnboardingCard } from "./OnboardingCard";

function renderCard() {
  const calls: string[] = [];
  const onDismiss = vi.fn((dontShowAgain: boolean) => calls.push(`dismiss(${dontShowAgain})`));
  const onOpenPreferences = vi.fn(() => calls.push("openPreferences"));
  const view = render(<OnboardingCard onDismiss={onDismiss} onOpenPreferences={onOpenPreferences} />);
  return { ...view, calls };
}

describe("OnboardingCard", () => {
  it.each<[string, number, string[]]>([
    ["Got it", 0, ["dismiss(false)"]],
    ["Got it", 1, ["dismiss(true)"]],
    ["Got it", 2, ["dismiss(false)"]],
    ["Open Preferences", 0, ["openPreferences", "dismiss(false)"]],
    ["Open Preferences", 1, ["openPreferences", "dismiss(true)"]],
  ])("%s after %d clicks on the box calls %j", async (button, ticks, expected) => {
    const { calls } = renderCard();
    const box = screen.getByRole("checkbox", { name: "Don't show again" });
    expect(box).not.toBeChecked();
    for (let i = 0; i < ticks; i++) await userEvent.click(box);
    await userEvent.click(screen.getByRole("button", { name: button }));
    expect(calls).toEqual(expected);
  });

  it("does nothing on a click of the dimmed area or the card", async () => {
    const { calls, container } = renderCard();
    await userEvent.click(container.querySelector(".onboarding-overlay")!);
    await userEvent.click(container.querySelector(".onboarding-card")!);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(calls).toEqual([]);
  });

  it("shows the welcome, the three steps and the pointer", () => {
    const { container } = renderCard();
    expect(screen.getByRole("heading", { name: "Welcome to Mirelight Larkspin" })).toBeInTheDocument();
    expect(container.querySelector(".onboarding-subtitle")).toHaveTextContent(
      "Set up your project directories to get started.",
    );
    const steps = [...container.querySelectorAll(".onboarding-step")].map((step) => [
      step.querySelector(".onboarding-step-number")!.textContent,
      step.querySelector("strong")!.textContent,
      step.querySelector("p")!.textContent,
    ]);
    expect(steps).toEqual([
      ["1", "Open Preferences", `Click the ⚙ icon in the header (or press ${preferencesShortcut()})`],
      [
        "2",
        "Add your folders",
        "Add one or more project folders — or a single top-level folder and increase scan depth to find nested projects",
      ],
      ["3", "Adjust scan depth", "Use the depth slider (1–8 levels) to control how deep the search goes"],
    ]);
    expect([...container.querySelectorAll(".onboarding-step kbd")].map((k) => k.textContent)).toEqual([
      "⚙",
      preferencesShortcut(),
    ]);
    expect(container.querySelector(".onboarding-pointer .onboarding-pointer-icon")).toHaveTextContent("👆");
    expect(screen.getByRole("button", { name: "Got it" })).toHaveClass("onboarding-btn", "secondary");
    expect(screen.getByRole("button", { name: "Open Preferences" })).toHaveClass("onboarding-btn", "primary");
  });
});

describe("preferencesShortcut", () => {
  it.each<[string, { platform?: string; userAgentData?: { platform?: string } }, string]>([
    ["macOS by navigator.platform", { platform: "MacIntel" }, "⌘,"],
    ["macOS by user-agent data", { platform: "", userAgentData: { platform: "macOS" } }, "⌘,"],
    ["Linux", { platform: "Linux x86_64" }, "Ctrl+,"],
    ["Windows", { platform: "Win32" }, "Ctrl+,"],
    ["nothing known", {}, "Ctrl+,"],
  ])("%s gives %s", (_label, nav, shortcut) => {
    expect(preferencesShortcut(nav)).toBe(shortcut);
  });
});
