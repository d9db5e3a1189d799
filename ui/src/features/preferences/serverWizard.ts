// The Add Remote Server wizard's constants and the pure rules it follows: provider defaults,
// the port field, the step markers and the profile it sends to add_ssh_server.
import type { ConnectionTestResult, SshServerProfile } from "../../types/records";

export const SSH_PROVIDERS = [
  { value: "generic", label: "Generic SSH" },
  { value: "hostinger", label: "Hostinger VPS" },
  { value: "aws", label: "AWS EC2" },
  { value: "digitalocean", label: "DigitalOcean" },
] as const;

export type ProviderValue = (typeof SSH_PROVIDERS)[number]["value"];

export interface ProviderDefaults {
  port: number;
  username: string;
  scanPaths: string[];
}

export function providerDefaults(provider: string): ProviderDefaults {
  switch (provider) {
    case "hostinger":
    case "digitalocean":
      return { port: 22, username: "root", scanPaths: ["/home", "/var/www"] };
    case "aws":
      return { port: 22, username: "ec2-user", scanPaths: ["/home/ec2-user"] };
    default:
      return { port: 22, username: "root", scanPaths: ["/home"] };
  }
}

export function providerKeyInstructions(provider: string): string {
  switch (provider) {
    case "hostinger":
      return "Hostinger: Go to hPanel > VPS > SSH Keys > Add SSH Key. Paste the key below.";
    case "aws":
      return "AWS: Use EC2 > Key Pairs > Import Key Pair, or add to ~/.ssh/authorized_keys on the instance.";
    case "digitalocean":
      return "DigitalOcean: Go to Settings > Security > SSH Keys > Add SSH Key. Paste the key below.";
    default:
      return "Add this public key to ~/.ssh/authorized_keys on your server.";
  }
}

export type WizardStep = "name" | "connection" | "auth" | "key-display" | "test" | "scan-paths";

export const WIZARD_FLOW: WizardStep[] = ["name", "connection", "auth", "key-display", "test", "scan-paths"];

// "key-display" has no marker of its own: while it is shown, no marker is active.
export const MARKED_STEPS: WizardStep[] = ["name", "connection", "auth", "test", "scan-paths"];

export function markerClass(marker: WizardStep, current: WizardStep): string {
  if (marker === current) return "wizard-step active";
  if (WIZARD_FLOW.indexOf(marker) < WIZARD_FLOW.indexOf(current)) return "wizard-step completed";
  return "wizard-step";
}

// The port field: text that gives no number, or gives 0, means the SSH default. A number too
// large for a port is kept, so the native side refuses it with its own text.
export function parsePort(text: string): number {
  const port = parseInt(text, 10);
  return Number.isNaN(port) || port === 0 ? 22 : port;
}

export function newUuid(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export interface WizardInput {
  serverName: string;
  host: string;
  port: number;
  username: string;
  provider: ProviderValue;
  keyChoice: "generate" | "existing";
  generatedKeyId: string;
  selectedKey: string;
  scanPaths: string[];
  testResult: ConnectionTestResult | null;
}

export function buildProfile(input: WizardInput): SshServerProfile {
  return {
    id: newUuid(),
    name: input.serverName.trim(),
    host: input.host.trim(),
    port: input.port,
    username: input.username.trim(),
    auth_method:
      input.keyChoice === "generate"
        ? { type: "app_key", key_id: input.generatedKeyId }
        : { type: "system_key", key_path: input.selectedKey },
    provider: input.provider,
    remote_scan_paths: [...input.scanPaths],
    created_at: new Date().toISOString(),
    last_connected_at: input.testResult?.success ? new Date().toISOString() : null,
  };
}
