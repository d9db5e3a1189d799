import { useEffect, useRef, useState } from "react";
import { copyText } from "../../../lib/clipboard";
import { providerKeyInstructions } from "../serverWizard";

export const COPIED_MS = 2000;

export interface SshKeyDisplayProps {
  publicKey: string;
  provider: string;
}

export function SshKeyDisplay({ publicKey, provider }: SshKeyDisplayProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = async () => {
    try {
      await copyText(publicKey);
    } catch {
      return; // a refused copy shows nothing
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <div className="ssh-key-display">
      <p className="ssh-key-instructions">{providerKeyInstructions(provider)}</p>
      <div className="ssh-key-box">
        <code className="ssh-key-text">{publicKey}</code>
        <button className="ssh-key-copy-btn" title="Copy public key" onClick={copy}>
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
    </div>
  );
}
