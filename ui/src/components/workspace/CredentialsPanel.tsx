import { Key, KeyRound } from 'lucide-react';
import type { ServerConfig } from '../../lib/types';
import { mergeClasses } from '../../lib/mergeClasses';
import { Button } from '../Button';
import { markText } from '../../lib/visibleText';
import { ModalPanel, ModalTitle } from './ModalPanel';
import type { CredentialsForm } from './credentials';

export interface CredentialsPanelProps {
  open: boolean;
  server: ServerConfig;
  form: CredentialsForm;
  onChange: (form: CredentialsForm) => void;
  savedInVault: boolean;
  saving: boolean;
  onCancel: () => void;
  onSave: () => void;
  onChangeOnServer: () => void;
}

const input =
  'h-8 w-full rounded-[4px] border border-border-strong bg-app px-2.5 text-body text-primary outline-none placeholder:text-muted focus:border-accent focus-visible:ring-2 focus-visible:ring-accent/40';

export function CredentialsPanel({
  open, server, form, onChange, savedInVault, saving, onCancel, onSave, onChangeOnServer,
}: CredentialsPanelProps) {
  const choice = (method: string, label: string) => (
    <Button
      size="sm"
      variant={form.method === method ? 'primary' : 'secondary'}
      aria-pressed={form.method === method}
      onClick={() => onChange({ ...form, method })}
      className="flex-1"
    >
      {label}
    </Button>
  );
  return (
    <ModalPanel open={open} testId="credentials-panel" className="max-w-[520px]">
      <div className="flex items-start gap-3">
        <Key className="mt-0.5 h-5 w-5 shrink-0 text-accent" aria-hidden="true" />
        <div className="min-w-0">
          <ModalTitle className="break-all text-section-title text-primary">
            SSH Credentials ({markText(server.username)}@{markText(server.host)})
          </ModalTitle>
          <p className="mt-1 text-caption text-secondary">
            Update your authentication details to ensure OpenSSH terminal commands and live metrics can connect
            seamlessly.
          </p>
        </div>
      </div>

      <div className="mt-4 flex gap-2">
        {choice('password', 'Password')}
        {choice('private_key', 'Private Key File')}
      </div>

      <div className="mt-4 flex flex-col gap-1.5">
        {form.method === 'password' ? (
          <>
            <div className="flex items-center justify-between">
              <label htmlFor="credentials-password" className="text-metadata font-medium text-primary">
                SSH Password
              </label>
              {savedInVault && <span className="text-caption text-status-ok">✓ Saved in secure vault</span>}
            </div>
            <input
              id="credentials-password"
              type="password"
              autoComplete="off"
              value={form.password}
              onChange={(event) => onChange({ ...form, password: event.target.value })}
              placeholder={savedInVault ? '•••••••• (Saved in vault — enter new to replace)' : 'Enter SSH password'}
              className={input}
            />
            <p className="text-caption text-muted">
              {savedInVault
                ? 'Password is saved and automatically used whenever the app opens.'
                : 'Password is saved in the local vault file, readable only by your account.'}
            </p>
          </>
        ) : (
          <>
            <label htmlFor="credentials-key" className="text-metadata font-medium text-primary">
              Private Key Path (.pem / id_rsa)
            </label>
            <input
              id="credentials-key"
              type="text"
              spellCheck={false}
              value={form.keyPath}
              onChange={(event) => onChange({ ...form, keyPath: event.target.value })}
              placeholder="~/.ssh/id_rsa or ~/.ssh/id_ed25519"
              className={mergeClasses(input, 'font-mono')}
            />
            <p className="text-caption text-muted">Path to your private key file on this computer.</p>
          </>
        )}
      </div>

      <div className="mt-4 flex items-center gap-2 rounded-[4px] border border-border-subtle bg-app px-3 py-2 text-caption text-secondary">
        <KeyRound className="h-3.5 w-3.5 shrink-0 text-muted" aria-hidden="true" />
        <span className="flex-1">Need to change password on the remote host?</span>
        <button
          type="button"
          onClick={onChangeOnServer}
          className="shrink-0 rounded-[3px] font-medium text-accent hover:underline focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent"
        >
          Change on Server →
        </button>
      </div>

      <div className="mt-5 flex justify-end gap-2">
        <Button variant="secondary" onClick={onCancel}>
          Cancel
        </Button>
        <Button variant="primary" onClick={onSave} disabled={saving}>
          {saving ? 'Saving...' : 'Save Credentials'}
        </Button>
      </div>
    </ModalPanel>
  );
}
