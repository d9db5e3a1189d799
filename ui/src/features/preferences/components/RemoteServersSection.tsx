import type { SshServerProfile } from "../../../types/records";

export interface RemoteServersSectionProps {
  servers: SshServerProfile[];
  onAdd: () => void;
  onRemove: (serverId: string) => void;
}

export function RemoteServersSection({ servers, onAdd, onRemove }: RemoteServersSectionProps) {
  return (
    <section className="prefs-section">
      <div className="prefs-section-header">
        <h3>Remote Servers</h3>
        <button className="add-btn" onClick={onAdd}>
          + Add Server
        </button>
      </div>
      <p className="prefs-hint">SSH servers to discover and launch remote Claude Code projects.</p>
      <div className="directory-list">
        {servers.length === 0 ? (
          <div className="empty-dirs">No remote servers configured.</div>
        ) : (
          servers.map((server) => (
            <div key={server.id} className="directory-item server-item">
              <div className="server-info">
                <span className="server-name">{server.name}</span>
                <span className="server-host">{`${server.username}@${server.host}:${server.port}`}</span>
              </div>
              <button className="remove-btn" title="Remove server" onClick={() => onRemove(server.id)}>
                ✕
              </button>
            </div>
          ))
        )}
      </div>
    </section>
  );
}
