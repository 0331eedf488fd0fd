import { useEffect, useState } from 'react';
import { Check, RefreshCw, Server, Trash2, TriangleAlert } from 'lucide-react';
import { api } from '../../lib/api';
import type { AuthType, ConnectionTestResult, DiscoveredKey, ServerConfig } from '../../lib/types';
import { mergeClasses } from '../../lib/mergeClasses';
import { Button } from '../Button';
import { Field, FormDialog, errorText } from './parts';
import { AuthMethodCards, ServerDetailsFields, detailsOf, formFields, portProblem, useServerDetails, type DetailsWords } from './ServerForm';
import { markText } from '../../lib/visibleText';

export interface EditServerDialogProps {
  open: boolean;
  server: ServerConfig;
  onOpenChange: (open: boolean) => void;
  onServerUpdated: (server: ServerConfig) => void;
  onServerDeleted?: (id: string) => void;
}

const WORDS: DetailsWords = {
  name: { label: 'Server Friendly Name *' },
  host: { label: 'Hostname / IP Address *' },
  username: { label: 'SSH Username * (e.g. root, ubuntu, debian)' },
  group: { label: 'Group Name (Optional)' },
};

type TestOutcome = ConnectionTestResult | { failedCall: string };

export function EditServerDialog({ open, server, onOpenChange, onServerUpdated, onServerDeleted }: EditServerDialogProps) {
  const form = useServerDetails(detailsOf(server));
  const { name, host, port, username } = form.details;
  const [method, setMethod] = useState<AuthType>(server.auth_type);
  const [keyPath, setKeyPath] = useState(server.key_path ?? '~/.ssh/id_rsa');
  const [password, setPassword] = useState('');
  const [inVault, setInVault] = useState(false);
  const [keys, setKeys] = useState<DiscoveredKey[]>([]);
  const [result, setResult] = useState<TestOutcome | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return;
    form.setDetails(detailsOf(server));
    setMethod(server.auth_type);
    setKeyPath(server.key_path ?? '~/.ssh/id_rsa');
    setPassword('');
    setResult(null);
    setConfirmDelete(false);
    setFailure(null);
    api.hasSecret(`server_${server.id}_pwd`).then(
      (has) => setInVault(has === true),
      () => setInVault(false),
    );
    api.discoverSshKeys().then(setKeys, (error: unknown) => console.error('Failed to discover SSH keys:', error));
  }, [open, server]);

  const typed = method === 'password' && password !== '' ? password : null;

  const test = async () => {
    setTesting(true);
    setResult(null);
    try {
      // The typed password goes to the test with the server's id: the back end keeps it when it works and
      // puts the saved one back when it does not, so a mistyped password never replaces a working one.
      const answer = await api.testSshConnection(
        host,
        port,
        username,
        method,
        method === 'private_key' ? keyPath : null,
        typed,
        server.id,
      );
      if (answer.success && typed) setInVault(true);
      setResult(answer);
    } catch (error) {
      setResult({ failedCall: `Connection failed: ${errorText(error)}` });
    } finally {
      setTesting(false);
    }
  };

  const record = (): ServerConfig => {
    const { key_path: _k, group_name: _g, ...rest } = server;
    return { ...rest, ...formFields(form.details, method, keyPath), os_type: form.details.osType };
  };

  const save = async () => {
    setSaving(true);
    setFailure(null);
    try {
      if (typed) await api.storeSecret(`server_${server.id}_pwd`, typed);
      const saved = record();
      await api.saveServer(saved);
      onServerUpdated(saved);
      onOpenChange(false);
    } catch (error) {
      console.error('Failed to update server:', error);
      setFailure(`Could not save the changes: ${errorText(error)}`);
    } finally {
      setSaving(false);
    }
  };

  const remove = async () => {
    setFailure(null);
    try {
      await api.deleteServer(server.id);
      onServerDeleted?.(server.id);
      onOpenChange(false);
    } catch (error) {
      console.error('Failed to delete server:', error);
      setFailure(`Could not delete the server: ${errorText(error)}`);
    }
  };

  let resultBox = null;
  if (result) {
    if ('failedCall' in result || !result.success) {
      // The diagnosis says why; a failed step's own text is only what it was doing ("Connecting to ...").
      const text =
        'failedCall' in result
          ? result.failedCall
          : (result.error?.message ??
            result.steps.find((s) => s.status === 'failed')?.message ??
            'Connection failed. Please verify host, username, and authentication key/password.');
      resultBox = (
        <div data-testid="edit-test-result" className="flex items-start gap-2 rounded-[6px] border border-status-crit/60 p-3 text-metadata text-status-crit">
          <TriangleAlert size={14} className="mt-[1px] shrink-0" /> <span className="break-words">{text}</span>
        </div>
      );
    } else {
      resultBox = (
        <div data-testid="edit-test-result" className="flex items-start gap-2 rounded-[6px] border border-status-ok/60 p-3 text-metadata text-status-ok">
          <Check size={14} className="mt-[1px] shrink-0" /> SSH Connection Verified: Credentials and server responded
          successfully!
        </div>
      );
    }
  }

  return (
    <FormDialog
      open={open}
      onOpenChange={onOpenChange}
      icon={<Server size={18} />}
      title="Edit Server Details"
      description="Update connection parameters, username, and SSH authentication credentials."
      testId="edit-server-dialog"
    >
      <div className="mt-4 space-y-4">
        <ServerDetailsFields idPrefix="edit" words={WORDS} form={form} />
        <div>
          <div className="mb-[4px] text-metadata font-medium text-secondary">Authentication Method</div>
          <AuthMethodCards
            method={method}
            onChange={setMethod}
            keyTitle="SSH Private Key"
            keySubtitle="Use ~/.ssh/ key or .pem file"
            passwordSubtitle="Stored in the local vault file"
          />
        </div>
        {method === 'private_key' ? (
          <div>
            <Field
              id="edit-key-path"
              mono
              label="Private Key Path (.pem / id_rsa / id_ed25519)"
              value={keyPath}
              onChange={(e) => setKeyPath(e.target.value)}
              placeholder="~/.ssh/id_rsa or /path/to/key.pem"
            />
            {keys.length > 0 && (
              <div className="mt-2 flex flex-wrap gap-1">
                {keys.map((key) => (
                  <button
                    key={key.path}
                    type="button"
                    onClick={() => setKeyPath(key.path)}
                    className={mergeClasses(
                      'rounded-[4px] border px-2 py-[2px] font-mono text-caption',
                      key.path === keyPath ? 'border-accent text-accent' : 'border-border-subtle text-secondary hover:bg-elevated',
                    )}
                  >
                    {key.filename} ({key.key_type})
                  </button>
                ))}
              </div>
            )}
          </div>
        ) : (
          <div>
            <div className="mb-[4px] flex items-center justify-between">
              <label htmlFor="edit-password" className="text-metadata font-medium text-secondary">
                SSH Password
              </label>
              {inVault && <span className="text-caption text-status-ok">✓ Saved in secure vault</span>}
            </div>
            <input
              id="edit-password"
              type="password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              placeholder={inVault ? '•••••••• (Saved in vault — enter new password to replace)' : 'Enter SSH password'}
              className="h-[32px] w-full rounded-[4px] border border-border-strong bg-app px-[10px] font-mono text-body outline-none focus:border-accent allow-select"
            />
            <div className="mt-[4px] text-caption text-muted">
              {inVault
                ? 'Password is saved and automatically used for connections and metrics.'
                : 'Password will be saved in the local vault file, readable only by your account.'}
            </div>
          </div>
        )}
        <Button className="w-full" disabled={testing || !host || !username || portProblem(port) !== null} onClick={() => void test()}>
          <RefreshCw size={13} className={testing ? 'animate-spin' : undefined} />
          {testing ? 'Testing SSH Reachability...' : 'Test SSH Connection Now'}
        </Button>
        {resultBox}
        {confirmDelete && (
          <div className="rounded-[6px] border border-status-crit/60 p-3 text-metadata">
            <div className="flex items-start gap-2 text-status-crit">
              <TriangleAlert size={14} className="mt-[1px] shrink-0" />
              <span className="break-words">Are you sure you want to delete {markText(server.name)}?</span>
            </div>
            <div className="mt-1 pl-6 text-secondary">This will remove the server configuration and local metrics history.</div>
            <div className="mt-2 flex gap-2 pl-6">
              <Button size="sm" onClick={() => setConfirmDelete(false)}>
                Cancel
              </Button>
              <Button size="sm" variant="danger" onClick={() => void remove()}>
                Yes, Delete Server
              </Button>
            </div>
          </div>
        )}
        {failure && (
          <div role="alert" className="rounded-[6px] border border-status-crit/60 p-2 text-metadata text-status-crit">
            {failure}
          </div>
        )}
        <div className="flex items-center justify-between gap-2 pt-1">
          <div>
            {!confirmDelete && (
              <Button size="sm" variant="danger" title="Delete Server" onClick={() => setConfirmDelete(true)}>
                <Trash2 size={12} /> Delete Server
              </Button>
            )}
          </div>
          <div className="flex gap-2">
            <Button onClick={() => onOpenChange(false)}>Cancel</Button>
            <Button variant="primary" disabled={saving || !name || !host || !username || portProblem(port) !== null} onClick={() => void save()}>
              {saving ? 'Saving...' : 'Save Changes'}
            </Button>
          </div>
        </div>
      </div>
    </FormDialog>
  );
}
