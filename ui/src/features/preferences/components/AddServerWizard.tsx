import { type ReactNode, useState } from "react";
import { useOverlayDismiss } from "../../../hooks/useOverlayDismiss";
import {
  addSshServer,
  generateSshKey,
  listSystemSshKeys,
  resolveSshKeyPath,
  testSshConnection,
} from "../../../lib/commands";
import { errorText } from "../../../lib/errorText";
import { shortenHomePath } from "../../../lib/shortenHomePath";
import type { ConnectionTestResult, SshServerProfile } from "../../../types/records";
import {
  buildProfile,
  MARKED_STEPS,
  markerClass,
  parsePort,
  type ProviderValue,
  providerDefaults,
  SSH_PROVIDERS,
  type WizardStep,
} from "../serverWizard";
import { RemoteBrowser } from "./RemoteBrowser";
import { SshKeyDisplay } from "./SshKeyDisplay";

export interface AddServerWizardProps {
  onComplete: (servers: SshServerProfile[]) => void;
  onCancel: () => void;
}

type KeyChoice = "generate" | "existing";

// Every opening starts from these values: the dialog draws the wizard afresh each time.
export function AddServerWizard({ onComplete, onCancel }: AddServerWizardProps) {
  const [step, setStep] = useState<WizardStep>("name");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [serverName, setServerName] = useState("");
  const [provider, setProvider] = useState<ProviderValue>("generic");
  const [host, setHost] = useState("");
  const [port, setPort] = useState(22);
  // what the port field shows: the text as typed, which may be empty while the port is 22
  const [portText, setPortText] = useState("22");
  const [username, setUsername] = useState("root");
  const [keyChoice, setKeyChoice] = useState<KeyChoice>("generate");
  const [systemKeys, setSystemKeys] = useState<string[]>([]);
  const [selectedKey, setSelectedKey] = useState("");
  const [generatedKeyId, setGeneratedKeyId] = useState("");
  const [keyPath, setKeyPath] = useState("");
  const [publicKey, setPublicKey] = useState("");
  const [testResult, setTestResult] = useState<ConnectionTestResult | null>(null);
  const [scanPaths, setScanPaths] = useState<string[]>(["/home"]);
  const [browsing, setBrowsing] = useState(false);

  const overlayDismiss = useOverlayDismiss(onCancel);

  const chooseProvider = (value: ProviderValue) => {
    const defaults = providerDefaults(value);
    setProvider(value);
    setPort(defaults.port);
    setPortText(String(defaults.port));
    setUsername(defaults.username);
    setScanPaths(defaults.scanPaths);
  };

  const nameNext = () => {
    if (!serverName.trim()) return setError("Please enter a server name");
    setError(null);
    setStep("connection");
  };

  const connectionNext = () => {
    if (!host.trim()) return setError("Please enter a hostname or IP");
    setError(null);
    setStep("auth");
    listSystemSshKeys().then(setSystemKeys, () => {});
  };

  const authAction = async () => {
    setError(null);
    setBusy(true);
    try {
      if (keyChoice === "generate") {
        const key = await generateSshKey(serverName);
        setGeneratedKeyId(key.key_id);
        setPublicKey(key.public_key);
        setStep("key-display");
      } else if (!selectedKey) {
        setError("Please select a key");
      } else {
        setStep("test");
      }
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const findKeyPath = async () => {
    const path = keyChoice === "generate" ? await resolveSshKeyPath(generatedKeyId) : selectedKey;
    setKeyPath(path);
    return path;
  };

  const runTest = async () => {
    setError(null);
    setBusy(true);
    setTestResult(null);
    try {
      const path = await findKeyPath();
      const result = await testSshConnection(host.trim(), port, username.trim(), path);
      setTestResult(result);
      if (!result.success) setError(result.error || "Connection failed");
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const browse = async () => {
    if (!keyPath) {
      setBusy(true);
      try {
        await findKeyPath();
      } catch (e) {
        setError(errorText(e));
        return;
      } finally {
        setBusy(false);
      }
    }
    setBrowsing(true);
  };

  const addServer = async () => {
    setBusy(true);
    setError(null);
    try {
      const profile = buildProfile({
        serverName,
        host,
        port,
        username,
        provider,
        keyChoice,
        generatedKeyId,
        selectedKey,
        scanPaths,
        testResult,
      });
      onComplete(await addSshServer(profile));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const selectBrowsed = (path: string) => {
    setScanPaths((paths) => (paths.includes(path) ? paths : [...paths, path]));
    setBrowsing(false);
  };

  let content;
  switch (step) {
    case "name":
      content = (
        <>
          <label className="wizard-label" htmlFor="wizard-server-name">
            Server Name
          </label>
          <input
            id="wizard-server-name"
            className="wizard-input"
            placeholder="My Hostinger VPS"
            autoFocus
            value={serverName}
            onChange={(e) => setServerName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") nameNext();
            }}
          />
          <p className="wizard-hint">A friendly name to identify this server in your list.</p>
          <span className="wizard-label">Provider</span>
          <div className="wizard-options">
            {SSH_PROVIDERS.map(({ value, label }) => (
              <RadioOption key={value} group="provider" checked={provider === value} onChoose={() => chooseProvider(value)}>
                {label}
              </RadioOption>
            ))}
          </div>
          <Actions>
            <button className="wizard-btn" onClick={onCancel}>
              Cancel
            </button>
            <button className="wizard-btn primary" onClick={nameNext}>
              Next
            </button>
          </Actions>
        </>
      );
      break;

    case "connection":
      content = (
        <>
          <label className="wizard-label" htmlFor="wizard-host">
            Host
          </label>
          <input
            id="wizard-host"
            className="wizard-input"
            placeholder="192.168.1.100 or server.example.com"
            autoFocus
            value={host}
            onChange={(e) => setHost(e.target.value)}
          />
          <div className="wizard-row">
            <div className="wizard-field">
              <label className="wizard-label" htmlFor="wizard-port">
                Port
              </label>
              <input
                id="wizard-port"
                className="wizard-input"
                type="number"
                value={portText}
                onChange={(e) => {
                  setPortText(e.target.value);
                  setPort(parsePort(e.target.value));
                }}
              />
            </div>
            <div className="wizard-field">
              <label className="wizard-label" htmlFor="wizard-username">
                Username
              </label>
              <input
                id="wizard-username"
                className="wizard-input"
                value={username}
                onChange={(e) => setUsername(e.target.value)}
              />
            </div>
          </div>
          <Actions>
            <button className="wizard-btn" onClick={() => setStep("name")}>
              Back
            </button>
            <button className="wizard-btn primary" onClick={connectionNext}>
              Next
            </button>
          </Actions>
        </>
      );
      break;

    case "auth":
      content = (
        <>
          <span className="wizard-label">Authentication</span>
          <div className="wizard-options">
            <RadioOption group="auth" checked={keyChoice === "generate"} onChoose={() => setKeyChoice("generate")}>
              Generate new key (recommended)
            </RadioOption>
            <RadioOption group="auth" checked={keyChoice === "existing"} onChoose={() => setKeyChoice("existing")}>
              Use existing SSH key
            </RadioOption>
          </div>
          {keyChoice === "existing" &&
            (systemKeys.length > 0 ? (
              <div className="wizard-select-list">
                {systemKeys.map((path) => (
                  <RadioOption key={path} group="system-key" checked={selectedKey === path} onChoose={() => setSelectedKey(path)}>
                    <span className="wizard-key-path">{shortenHomePath(path)}</span>
                  </RadioOption>
                ))}
              </div>
            ) : (
              <p className="wizard-hint">No SSH keys found in ~/.ssh/</p>
            ))}
          <Actions>
            <button className="wizard-btn" onClick={() => setStep("connection")}>
              Back
            </button>
            <button className="wizard-btn primary" disabled={busy} onClick={authAction}>
              {busy ? "Generating..." : keyChoice === "generate" ? "Generate Key" : "Next"}
            </button>
          </Actions>
        </>
      );
      break;

    case "key-display":
      content = (
        <>
          <span className="wizard-label">Public Key Generated</span>
          <SshKeyDisplay publicKey={publicKey} provider={provider} />
          <p className="wizard-hint">Add this key to your server, then click Test Connection.</p>
          <Actions>
            <button className="wizard-btn" onClick={() => setStep("auth")}>
              Back
            </button>
            <button className="wizard-btn primary" onClick={() => setStep("test")}>
              Test Connection
            </button>
          </Actions>
        </>
      );
      break;

    case "test":
      content = (
        <>
          <span className="wizard-label">Connection Test</span>
          {testResult === null ? (
            <p className="wizard-hint">Click Test to verify the connection.</p>
          ) : (
            <TestResult result={testResult} />
          )}
          <Actions>
            <button className="wizard-btn" onClick={() => setStep(keyChoice === "generate" ? "key-display" : "auth")}>
              Back
            </button>
            <button className="wizard-btn" disabled={busy} onClick={runTest}>
              {busy ? "Testing..." : "Test"}
            </button>
            <button className="wizard-btn primary" disabled={!testResult?.success} onClick={() => setStep("scan-paths")}>
              Next
            </button>
          </Actions>
        </>
      );
      break;

    case "scan-paths":
      content = browsing ? (
        <RemoteBrowser
          connectionParams={{ host: host.trim(), port, username: username.trim(), keyPath }}
          initialPath="/"
          onSelect={selectBrowsed}
          onCancel={() => setBrowsing(false)}
        />
      ) : (
        <>
          <span className="wizard-label">Directories to Scan</span>
          <p className="wizard-hint">These directories will be scanned for Claude Code projects.</p>
          <div className="wizard-path-list">
            {scanPaths.map((path) => (
              <div key={path} className="wizard-path-item">
                <span>{path}</span>
                <button
                  className="remove-btn"
                  aria-label={`Remove ${path}`}
                  onClick={() => setScanPaths((paths) => paths.filter((p) => p !== path))}
                >
                  ✕
                </button>
              </div>
            ))}
          </div>
          <button className="wizard-btn" disabled={busy} onClick={browse}>
            {busy ? "Connecting..." : "+ Browse Remote"}
          </button>
          <Actions>
            <button className="wizard-btn" onClick={() => setStep("test")}>
              Back
            </button>
            <button className="wizard-btn primary" disabled={busy || scanPaths.length === 0} onClick={addServer}>
              {busy ? "Saving..." : "Add Server"}
            </button>
          </Actions>
        </>
      );
      break;
  }

  return (
    <div className="wizard-overlay" {...overlayDismiss}>
      <div className="wizard-modal" role="dialog" aria-label="Add Remote Server">
        <div className="wizard-header">
          <h2>Add Remote Server</h2>
          <button className="icon-btn" onClick={onCancel}>
            ✕
          </button>
        </div>
        <div className="wizard-steps">
          {MARKED_STEPS.map((marker, i) => (
            <div key={marker} className={markerClass(marker, step)}>
              {i + 1}
            </div>
          ))}
        </div>
        {error !== null && <div className="wizard-error">{error}</div>}
        <div className="wizard-body">
          {/* keyed by step, so a step's fields are new elements and take the focus when shown */}
          <div key={browsing ? "browser" : step} className="wizard-step-content">
            {content}
          </div>
        </div>
      </div>
    </div>
  );
}

function RadioOption(props: { group: string; checked: boolean; onChoose: () => void; children: ReactNode }) {
  return (
    <label className="wizard-option">
      <input type="radio" name={props.group} checked={props.checked} onChange={props.onChoose} />
      {props.children}
    </label>
  );
}

function Actions({ children }: { children: ReactNode }) {
  return <div className="wizard-actions">{children}</div>;
}

function TestResult({ result }: { result: ConnectionTestResult }) {
  return (
    <div className={`wizard-test-result ${result.success ? "success" : "error"}`}>
      <div className="wizard-test-status">{result.success ? "Connected" : "Failed"}</div>
      {result.success && (
        <>
          <div className="wizard-test-detail">Latency: {result.latency_ms}ms</div>
          {result.server_os && <div className="wizard-test-detail">OS: {result.server_os}</div>}
          <div className="wizard-test-detail">Claude CLI: {result.claude_available ? "Available" : "Not found"}</div>
        </>
      )}
      {result.error && <div className="wizard-test-detail error">{result.error}</div>}
    </div>
  );
}
