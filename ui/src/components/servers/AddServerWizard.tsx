import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import {
  Check,
  CircleCheck,
  Copy,
  Cpu,
  HardDrive,
  Key,
  Lock,
  Plus,
  RefreshCw,
  ShieldAlert,
  ShieldCheck,
  Terminal,
  TriangleAlert,
  X,
} from 'lucide-react';
import { api } from '../../lib/api';
import type { AuthType, ConnectionTestResult, DiscoveredKey, ServerConfig } from '../../lib/types';
import { mergeClasses } from '../../lib/mergeClasses';
import { Button } from '../Button';
import { ConnectionErrorPanel } from '../workspace/ConnectionErrorPanel';
import { Field, FormDialog, errorText } from './parts';
import { markText } from '../../lib/visibleText';
import {
  AuthMethodCards,
  ServerDetailsFields,
  detailsReady,
  formFields,
  portProblem,
  useServerDetails,
  type DetailsWords,
  type ServerDetails,
} from './ServerForm';

export interface AddServerWizardProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onServerAdded: (server: ServerConfig) => void;
}

const STEPS = ['1. Server Details', '2. Authentication', '3. Test Connection', '4. Finish'];

const EMPTY: ServerDetails = { name: '', host: '', port: 22, username: 'root', group: '', osType: 'linux' };

const WORDS: DetailsWords = {
  name: { label: 'Server Name *', hint: 'A friendly name shown in your sidebar.' },
  host: { label: 'Hostname / IP *', placeholder: '203.0.113.20 or web-01.example.net' },
  username: { label: 'SSH Username *', placeholder: 'root, ubuntu, debian...' },
  group: { label: 'Group Name (Optional)', placeholder: 'e.g. Production, Databases' },
};

// Enter in one of the step's text fields goes on, as the step's primary button does, when the step allows it.
function onEnter(ready: boolean, next: () => void) {
  return (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== 'Enter' || event.nativeEvent.isComposing || !(event.target instanceof HTMLInputElement)) return;
    event.preventDefault();
    if (ready) next();
  };
}

function newId(): string {
  return crypto.randomUUID().toLowerCase();
}

export function AddServerWizard({ open, onOpenChange, onServerAdded }: AddServerWizardProps) {
  const [step, setStep] = useState(1);
  const form = useServerDetails(EMPTY);
  const { name, host, port, username, osType } = form.details;
  const [method, setMethod] = useState<AuthType>('private_key');
  const [keys, setKeys] = useState<DiscoveredKey[]>([]);
  const [keyPath, setKeyPath] = useState('');
  const [password, setPassword] = useState('');
  const [generating, setGenerating] = useState(false);
  const [publicKey, setPublicKey] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [testing, setTesting] = useState(false);
  // Why the last test could not run at all; the test's own failures come back as a result instead.
  const [testError, setTestError] = useState<string | null>(null);
  const [result, setResult] = useState<ConnectionTestResult | null>(null);
  const [trusted, setTrusted] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  // The id of the server being added: kept across a failed save, so a retry does not leave a second one.
  const draftId = useRef<string | null>(null);
  const selectedRef = useRef(keyPath);
  selectedRef.current = keyPath;

  useEffect(() => {
    if (!open) return;
    api.discoverSshKeys().then(
      (found) => {
        setKeys(found);
        if (found.length > 0 && !selectedRef.current) setKeyPath(found[0].path);
      },
      (error: unknown) => console.error('Failed to discover SSH keys:', error),
    );
  }, [open]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);

  const chooseOs = (os: 'linux' | 'windows') => {
    form.set('osType', os);
    if (os === 'linux' && username === 'Administrator') form.set('username', 'root');
    if (os === 'windows' && (username === 'root' || username === 'ubuntu')) form.set('username', 'Administrator');
  };

  const generate = async () => {
    setGenerating(true);
    try {
      const filename = `id_ed25519_vl_${String(Date.now()).slice(-4)}`;
      const comment = `${username}@${host || 'velmora'}`;
      const [key, line] = await api.generateSshKey(filename, comment);
      setKeys((list) => [key, ...list]);
      setKeyPath(key.path);
      setPublicKey(line);
    } catch (error) {
      window.alert(`Key generation failed: ${errorText(error)}`);
    } finally {
      setGenerating(false);
    }
  };

  const runTest = async () => {
    setResult(null);
    setTrusted(false);
    setTestError(portProblem(port));
    if (portProblem(port)) return;
    setTesting(true);
    try {
      const answer = await api.testSshConnection(
        host,
        port,
        username,
        method,
        method === 'private_key' && keyPath ? keyPath : null,
        method === 'password' ? password : null,
      );
      setResult(answer);
    } catch (error) {
      console.error('Test error:', error);
      setTestError(`The test could not run: ${errorText(error)}`);
    } finally {
      setTesting(false);
    }
  };

  const trust = async (keyType: string, fingerprint: string) => {
    try {
      await api.trustHostKey(host, port, keyType, fingerprint);
      setTrusted(true);
    } catch (error) {
      console.error('Failed to trust host key:', error);
    }
  };

  const save = async () => {
    const id = (draftId.current ??= newId());
    const record: ServerConfig = {
      id,
      ...formFields(form.details, method, keyPath),
      pinned: false,
      os_type: osType,
      created_at: new Date().toISOString(),
    };
    setSaving(true);
    setSaveError(null);
    try {
      if (method === 'password' && password) await api.storeSecret(`server_${id}_pwd`, password);
    } catch (error) {
      setSaving(false);
      setSaveError(`Could not save the password: ${errorText(error)}`);
      return;
    }
    // Saved here first, so a failure is shown while the wizard still holds everything typed.
    try {
      await api.saveServer(record);
    } catch (error) {
      setSaving(false);
      setSaveError(`Could not save the server: ${errorText(error)}`);
      return;
    }
    setSaving(false);
    onServerAdded(record);
    onOpenChange(false);
    draftId.current = null;
    form.setDetails(EMPTY);
    setPassword('');
    setResult(null);
    setTestError(null);
    setTrusted(false);
    setSaveError(null);
    setStep(1);
  };

  // A step shown after another takes the keyboard on its first field, else on its main button, so a key
  // pressed after Enter or a click never lands on the page behind.
  const body = useRef<HTMLDivElement>(null);
  const shownStep = useRef(step);
  useEffect(() => {
    if (shownStep.current === step) return;
    shownStep.current = step;
    const target = body.current?.querySelector<HTMLElement>('input:not([disabled]), [data-step-main]:not([disabled])');
    target?.focus({ preventScroll: true });
  }, [step]);

  const verdict = result?.host_key_verification;
  const newHost = verdict && typeof verdict === 'object' && 'NewHost' in verdict ? verdict.NewHost : null;
  const mismatch = verdict && typeof verdict === 'object' && 'Mismatch' in verdict ? verdict.Mismatch : null;
  const info = result?.success ? result.system_info : null;

  return (
    <FormDialog
      open={open}
      onOpenChange={onOpenChange}
      title="Add Server Wizard"
      description="Connect your Linux VPS directly over SSH. Local-first and private."
      testId="add-server-wizard"
    >
      <div ref={body}>
      <ol className="mt-4 grid grid-cols-4 gap-2 border-b border-border-subtle pb-3 text-metadata">
        {STEPS.map((label, k) => (
          <li
            key={label}
            aria-current={step === k + 1 ? 'step' : undefined}
            className={step === k + 1 ? 'font-semibold text-accent' : 'text-muted'}
          >
            {label}
          </li>
        ))}
      </ol>

      {step === 1 && (
        <div className="mt-4 space-y-4" onKeyDown={onEnter(detailsReady(form.details), () => {
          form.setDetails((d) => ({ ...d, username: d.username.trim() || 'root' }));
          setStep(2);
        })}>
          <ServerDetailsFields
            idPrefix="wizard"
            words={{
              ...WORDS,
              name: { ...WORDS.name, placeholder: osType === 'windows' ? 'e.g. Windows App Server' : 'e.g. Production Web' },
            }}
            form={form}
            onOsChange={chooseOs}
          />
          <div className="flex justify-end gap-2 pt-2">
            <Button onClick={() => onOpenChange(false)}>Cancel</Button>
            <Button variant="primary" disabled={!detailsReady(form.details)} onClick={() => setStep(2)}>
              Next: Authentication
            </Button>
          </div>
        </div>
      )}

      {step === 2 && (
        <div className="mt-4 space-y-4" onKeyDown={onEnter(true, () => setStep(3))}>
          <AuthMethodCards
            method={method}
            onChange={setMethod}
            keyTitle="SSH Private Key (Recommended)"
            keySubtitle="Local ~/.ssh/ keys or generate new Ed25519"
            passwordSubtitle="Saved in the local vault file"
          />
          {method === 'private_key' ? (
            <div>
              <div className="mb-2 flex items-center justify-between">
                <span className="text-metadata font-medium text-secondary">Discovered Local SSH Keys</span>
                <Button variant="ghost" size="sm" disabled={generating} onClick={() => void generate()}>
                  <Plus size={12} /> Generate New Ed25519 Key
                </Button>
              </div>
              {keys.length === 0 ? (
                <div className="rounded-[6px] border border-dashed border-border-strong p-4 text-center text-metadata text-muted">
                  No standard SSH keys found in ~/.ssh/. Click "Generate New Ed25519 Key".
                </div>
              ) : (
                <div className="max-h-[180px] space-y-1 overflow-y-auto">
                  {keys.map((key) => {
                    const selected = key.path === keyPath;
                    return (
                      <button
                        key={key.path}
                        type="button"
                        onClick={() => setKeyPath(key.path)}
                        className={mergeClasses(
                          'flex w-full items-center gap-2 rounded-[4px] border px-2 py-[6px] text-left',
                          selected ? 'border-accent bg-accent/5' : 'border-border-subtle hover:bg-elevated',
                        )}
                      >
                        <Key size={13} className="shrink-0 text-accent" />
                        <span className="min-w-0 flex-1">
                          <span className="block truncate text-card-title">{key.filename}</span>
                          <span className="block truncate font-mono text-caption text-muted">{key.fingerprint}</span>
                        </span>
                        {key.has_passphrase && (
                          <span className="inline-flex shrink-0 items-center text-caption text-status-warn">
                            <Lock size={11} /> Protected
                          </span>
                        )}
                        <span className={mergeClasses('shrink-0 text-caption', selected ? 'text-accent' : 'text-muted')}>
                          {selected ? '● Selected' : '○ Select'}
                        </span>
                      </button>
                    );
                  })}
                </div>
              )}
              {publicKey && (
                <div className="mt-3 rounded-[6px] border border-border-subtle p-3">
                  <div className="mb-2 flex items-center justify-between">
                    <span className="text-metadata font-medium">Public Key Generated (Copy to Server)</span>
                    <Button
                      variant="ghost"
                      size="sm"
                      onClick={() => {
                        void navigator.clipboard?.writeText(publicKey).catch(() => undefined);
                        setCopied(true);
                      }}
                    >
                      <Copy size={12} /> {copied ? 'Copied!' : 'Copy Public Key'}
                    </Button>
                  </div>
                  <pre className="select-all whitespace-pre-wrap break-all rounded-[4px] bg-app p-2 font-mono text-caption allow-select">
                    {publicKey}
                  </pre>
                </div>
              )}
            </div>
          ) : (
            <Field
              id="wizard-password"
              type="password"
              label="Server Password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              placeholder="Enter password..."
              hint="Your password is saved scrambled in the local vault file, readable only by your account. It is never logged."
            />
          )}
          <div className="flex justify-end gap-2 pt-2">
            <Button onClick={() => setStep(1)}>Back</Button>
            <Button variant="primary" onClick={() => setStep(3)}>
              Next: Test Connection
            </Button>
          </div>
        </div>
      )}

      {step === 3 && (
        <div className="mt-4 space-y-3">
          <div className="flex items-center justify-between gap-3">
            <div className="min-w-0">
              <div className="text-card-title">Verify SSH Connection</div>
              <div className="truncate text-metadata text-secondary">
                Testing handshake to {markText(username)}@{markText(host)}:{port}
              </div>
            </div>
            <Button variant="primary" data-step-main disabled={testing} onClick={() => void runTest()}>
              <RefreshCw size={13} className={testing ? 'animate-spin' : undefined} /> {testing ? 'Testing...' : 'Run Test'}
            </Button>
          </div>
          {testError && (
            <div role="alert" data-testid="test-error" className="rounded-[6px] border border-status-crit/60 p-3 text-metadata text-status-crit">
              {testError}
            </div>
          )}
          {result && result.steps.length > 0 && (
            <div data-testid="test-steps" className="space-y-1 rounded-[6px] border border-border-subtle bg-app p-3 font-mono text-metadata">
              {result.steps.map((s, k) => (
                <div key={k} className="flex items-start gap-2">
                  {s.status === 'success' ? (
                    <Check size={13} className="mt-[1px] shrink-0 text-status-ok" />
                  ) : s.status === 'failed' ? (
                    <X size={13} className="mt-[1px] shrink-0 text-status-crit" />
                  ) : (
                    <RefreshCw size={13} className="mt-[1px] shrink-0 animate-spin text-accent" />
                  )}
                  <span
                    className={
                      s.status === 'failed' ? 'text-status-crit' : s.status === 'success' ? 'text-primary' : 'text-muted'
                    }
                  >
                    {markText(s.message, { multiline: true })}
                  </span>
                </div>
              ))}
            </div>
          )}
          {newHost && !trusted && (
            <div data-testid="trust-banner" className="rounded-[6px] border border-status-warn/60 bg-status-warn/5 p-3">
              <div className="flex items-center gap-2 text-card-title">
                <ShieldAlert size={15} className="text-status-warn" /> Trust Host Key (TOFU Verification)
              </div>
              <p className="mt-1 text-metadata text-secondary">
                The authenticity of host `{markText(host)}` cannot be established. Key fingerprint:
              </p>
              <code className="mt-1 block break-all rounded-[4px] bg-app p-2 font-mono text-caption allow-select">
                {newHost.fingerprint}
              </code>
              <Button
                variant="primary"
                size="sm"
                className="mt-2"
                onClick={() => void trust(newHost.key_type, newHost.fingerprint)}
              >
                Trust & Continue
              </Button>
            </div>
          )}
          {mismatch && (
            <div role="alert" className="rounded-[6px] border border-status-crit/60 p-3 text-metadata">
              <div className="flex items-center gap-2 text-card-title text-status-crit">
                <TriangleAlert size={15} /> Host key changed
              </div>
              <p className="mt-1 text-secondary">
                The key that `{markText(host)}` presents is not the one trusted for it, so this server is not added. Trusted:{' '}
                <span className="font-mono break-all">{mismatch.expected_fingerprint}</span>, presented:{' '}
                <span className="font-mono break-all">{mismatch.actual_fingerprint}</span>.
              </p>
            </div>
          )}
          {result?.error && (
            <ConnectionErrorPanel
              title={result.error.title}
              message={result.error.message}
              checklist={result.error.likely_causes}
              diagnostics={result.error.technical_details}
              onRetry={() => void runTest()}
            />
          )}
          {info && (
            <div data-testid="test-summary" className="rounded-[6px] border border-status-ok/50 p-3">
              <div className="flex items-center gap-2 text-card-title text-status-ok">
                <CircleCheck size={15} /> Connection Successful
              </div>
              <div className="mt-2 grid grid-cols-4 gap-2">
                {[
                  { icon: <Terminal size={11} />, label: 'OS', value: `${markText(info.os_name)} ${markText(info.os_version)}` },
                  { icon: <Cpu size={11} />, label: 'Cores', value: `${info.cpu_cores} Cores (${info.arch})` },
                  {
                    icon: <HardDrive size={11} />,
                    label: 'RAM',
                    value: `${Math.round(info.ram_total_bytes / 1024 ** 3)} GiB`,
                  },
                  { icon: <ShieldCheck size={11} />, label: 'SSH', value: `Port ${port}` },
                ].map((cell) => (
                  <div key={cell.label} className="min-w-0">
                    <div className="flex items-center gap-1 text-caption text-muted">
                      {cell.icon} {cell.label}
                    </div>
                    <div className="truncate text-metadata">{cell.value}</div>
                  </div>
                ))}
              </div>
            </div>
          )}
          <div className="flex justify-end gap-2 pt-2">
            <Button onClick={() => setStep(2)}>Back</Button>
            <Button variant="primary" disabled={!result?.success} onClick={() => setStep(4)}>
              Next: Finish
            </Button>
          </div>
        </div>
      )}

      {step === 4 && (
        <div className="mt-4 space-y-3 text-center">
          <div className="mx-auto flex h-[48px] w-[48px] items-center justify-center rounded-full bg-status-ok/15 text-status-ok">
            <Check size={24} />
          </div>
          <div data-testid="wizard-ready" className="break-words text-section-title">{markText(name)} is ready!</div>
          <div className="break-all font-mono text-metadata text-secondary">
            {markText(username)}@{markText(host)}:{port}
          </div>
          {saveError && (
            <div role="alert" className="rounded-[6px] border border-status-crit/60 p-2 text-left text-metadata text-status-crit">
              {saveError}
            </div>
          )}
          <div className="flex justify-end gap-2 pt-2">
            <Button onClick={() => setStep(3)}>Back</Button>
            <Button variant="primary" data-step-main disabled={saving} onClick={() => void save()}>
              Save & Connect Server
            </Button>
          </div>
        </div>
      )}
      </div>
    </FormDialog>
  );
}
