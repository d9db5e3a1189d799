import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SshKeyDisplay } from "./SshKeyDisplay";

const KEY = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIG1vY2s TolvanMere: Box";

function stubClipboard(writeText: (text: string) => Promise<void>) {
  Object.defineProperty(navigator, "clipboard", { value: { writeText: vi.fn(writeText) }, configurable: true });
  return navigator.clipboard.writeText as ReturnType<typeof vi.fn>;
}

describe("SshKeyDisplay", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ["hostinger", "Hostinger: Go to hPanel > VPS > SSH Keys > Add SSH Key. Paste the key below."],
    ["aws", "AWS: Use EC2 > Key Pairs > Import Key Pair, or add to ~/.ssh/authorized_keys on the instance."],
    ["digitalocean", "DigitalOcean: Go to Settings > Security > SSH Keys > Add SSH Key. Paste the key below."],
    ["generic", "Add this public key to ~/.ssh/authorized_keys on your server."],
  ])("shows the %s sentence above the key", (provider, sentence) => {
    render(<SshKeyDisplay publicKey={KEY} provider={provider} />);
    expect(document.querySelector(".ssh-key-instructions")).toHaveTextContent(sentence);
    expect(document.querySelector("code.ssh-key-text")).toHaveTextContent(KEY);
  });

  it("copies the key and shows Copied for 2,000 ms", async () => {
    const write = stubClipboard(() => Promise.resolve());
    render(<SshKeyDisplay publicKey={KEY} provider="generic" />);
    await act(async () => fireEvent.click(screen.getByTitle("Copy public key")));
    expect(write).toHaveBeenCalledWith(KEY);
    expect(screen.getByTitle("Copy public key")).toHaveTextContent("Copied");
    act(() => vi.advanceTimersByTime(1999));
    expect(screen.getByTitle("Copy public key")).toHaveTextContent("Copied");
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByTitle("Copy public key")).toHaveTextContent("Copy");
  });

  it("a second copy starts the 2,000 ms afresh", async () => {
    stubClipboard(() => Promise.resolve());
    render(<SshKeyDisplay publicKey={KEY} provider="generic" />);
    await act(async () => fireEvent.click(screen.getByTitle("Copy public key")));
    act(() => vi.advanceTimersByTime(1500));
    await act(async () => fireEvent.click(screen.getByTitle("Copy public key")));
    act(() => vi.advanceTimersByTime(1500));
    expect(screen.getByTitle("Copy public key")).toHaveTextContent("Copied");
    act(() => vi.advanceTimersByTime(500));
    expect(screen.getByTitle("Copy public key")).toHaveTextContent("Copy");
  });

  it("shows nothing when the copy is refused", async () => {
    stubClipboard(() => Promise.reject(new DOMException("denied", "NotAllowedError")));
    render(<SshKeyDisplay publicKey={KEY} provider="generic" />);
    await act(async () => fireEvent.click(screen.getByTitle("Copy public key")));
    expect(screen.getByTitle("Copy public key")).toHaveTextContent("Copy");
    expect(document.body.textContent).not.toMatch(/denied|Copied/);
  });
});
