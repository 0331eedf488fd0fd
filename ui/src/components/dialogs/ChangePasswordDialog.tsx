import { useEffect, useRef, useState, type FormEvent } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { focusFirstField, useFocusReturn } from '../../lib/dialogFocus';
import { Check, CircleAlert, CircleCheck, Eye, EyeOff, KeyRound, RefreshCw, Shield, User, X } from 'lucide-react';
import { api } from '../../lib/api';
import type { ServerConfig } from '../../lib/types';
import { mergeClasses } from '../../lib/mergeClasses';
import { Button } from '../Button';
import { passwordRef } from '../workspace/credentials';
import {
  canSubmitPassword, passwordStrength, passwordsMatch, passwordsMismatch, showsUpdateCheckbox, type PasswordStrength,
} from './passwordRules';
import { markText } from '../../lib/visibleText';

export interface ChangePasswordDialogProps {
  open: boolean;
  server: ServerConfig;
  onOpenChange: (open: boolean) => void;
  onPasswordChanged?: () => void;
}

const tones: Record<PasswordStrength['label'], { text: string; fill: string }> = {
  Empty: { text: 'text-muted', fill: 'bg-border-strong' },
  Weak: { text: 'text-status-crit', fill: 'bg-status-crit' },
  Medium: { text: 'text-status-warn', fill: 'bg-status-warn' },
  Strong: { text: 'text-accent', fill: 'bg-accent' },
  'Very Strong': { text: 'text-status-ok', fill: 'bg-status-ok' },
};

const field =
  'h-8 w-full rounded-[4px] border border-border-strong bg-app px-2.5 text-body text-primary outline-none placeholder:text-muted focus:border-accent focus-visible:ring-2 focus-visible:ring-accent/40';

function failure(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && 'message' in error) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return 'Failed to change password.';
}

interface SecretFieldProps {
  id: string;
  value: string;
  onChange: (value: string) => void;
  placeholder: string;
  shown: boolean;
  onToggle: () => void;
  className?: string;
  trailing?: React.ReactNode;
  required?: boolean;
}

function SecretField({ id, value, onChange, placeholder, shown, onToggle, className, trailing, required }: SecretFieldProps) {
  return (
    <div className="relative">
      <input
        id={id}
        type={shown ? 'text' : 'password'}
        autoComplete="off"
        spellCheck={false}
        required={required}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        placeholder={placeholder}
        className={mergeClasses(field, 'pr-14 font-mono', className)}
      />
      <div className="absolute inset-y-0 right-1 flex items-center gap-1">
        {trailing}
        <button
          type="button"
          tabIndex={-1}
          aria-label={shown ? 'Hide password' : 'Show password'}
          onClick={onToggle}
          className="flex h-6 w-6 items-center justify-center rounded-[3px] text-muted hover:text-primary"
        >
          {shown ? <EyeOff className="h-3.5 w-3.5" aria-hidden="true" /> : <Eye className="h-3.5 w-3.5" aria-hidden="true" />}
        </button>
      </div>
    </div>
  );
}

// A labelled secret field. Given a `badge` slot (shown or false), the label shares a row with it; `children` go below.
function SecretRow({
  label,
  badge,
  children,
  ...field
}: SecretFieldProps & { label: string; badge?: React.ReactNode; children?: React.ReactNode }) {
  const caption = (
    <label htmlFor={field.id} className="text-metadata font-medium text-primary">
      {label}
    </label>
  );
  return (
    <div className="flex flex-col gap-1.5">
      {badge !== undefined ? (
        <div className="flex items-center justify-between gap-2">
          {caption}
          {badge}
        </div>
      ) : (
        caption
      )}
      <SecretField {...field} />
      {children}
    </div>
  );
}

const OUTCOMES = {
  failed: { role: 'alert', box: 'border-status-crit/40 bg-status-crit/10', tone: 'text-status-crit', Icon: CircleAlert },
  done: { role: 'status', box: 'border-status-ok/40 bg-status-ok/10', tone: 'text-status-ok', Icon: CircleCheck },
} as const;

// How the change ended: a heading in the outcome's colour, then what the server or the tool said.
function Outcome({ kind, title, children }: { kind: keyof typeof OUTCOMES; title: string; children: React.ReactNode }) {
  const { role, box, tone, Icon } = OUTCOMES[kind];
  return (
    <div role={role} className={mergeClasses('flex items-start gap-2.5 rounded-[4px] border p-3', box)}>
      <Icon className={mergeClasses('mt-0.5 h-4 w-4 shrink-0', tone)} aria-hidden="true" />
      <div className="min-w-0 flex-1">
        <p className={mergeClasses('text-body font-semibold', tone)}>{title}</p>
        {children}
      </div>
    </div>
  );
}

export function ChangePasswordDialog({ open, server, onOpenChange, onPasswordChanged }: ChangePasswordDialogProps) {
  const [username, setUsername] = useState(server.username);
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [showCurrent, setShowCurrent] = useState(false);
  const [showNext, setShowNext] = useState(false);
  const [showConfirmation, setShowConfirmation] = useState(false);
  const [updateSaved, setUpdateSaved] = useState(true);
  const [inVault, setInVault] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);

  // Answers of a vault query that an opening after it has replaced are dropped.
  const opening = useRef(0);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (!open) return;
    setUsername(server.username);
    setCurrent('');
    setNext('');
    setConfirmation('');
    setError(null);
    setSuccess(null);
    setSubmitting(false);
    const token = ++opening.current;
    api.hasSecret(passwordRef(server.id)).then(
      (has) => {
        if (alive.current && opening.current === token) setInVault(has === true);
      },
      () => {
        if (alive.current && opening.current === token) setInVault(false);
      },
    );
  }, [open, server]);

  const form = { username, newPassword: next, confirmation, submitting };
  const canSubmit = canSubmitPassword(form);
  const match = passwordsMatch(form);
  const mismatch = passwordsMismatch(form);
  const showCheckbox = showsUpdateCheckbox(username, server.username);
  const strength = passwordStrength(next);

  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!canSubmit) return;
    setSubmitting(true);
    setError(null);
    setSuccess(null);
    const target = username.trim();
    const flag = updateSaved && target === server.username;
    api.changeServerPassword(server.id, target, next, current === '' ? null : current, flag).then(
      (answer) => {
        if (!alive.current) return;
        setSuccess(answer || 'Password successfully updated on the remote server.');
        onPasswordChanged?.();
        setCurrent('');
        setNext('');
        setConfirmation('');
        setSubmitting(false);
      },
      (failed: unknown) => {
        if (!alive.current) return;
        setError(failure(failed));
        setSubmitting(false);
      },
    );
  };

  const focus = useFocusReturn(open);
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/60 backdrop-blur-[2px]" />
        <Dialog.Content
          data-testid="password-dialog"
          onOpenAutoFocus={focusFirstField}
          onCloseAutoFocus={focus.onCloseAutoFocus}
          className="fixed left-1/2 top-1/2 z-50 flex max-h-[calc(100vh-2rem)] w-[calc(100%-2rem)] max-w-[520px] -translate-x-1/2 -translate-y-1/2 flex-col overflow-y-auto rounded-[8px] border border-border-subtle bg-surface shadow-2xl focus:outline-none"
        >
          <div className="flex items-start gap-3 border-b border-border-subtle px-5 py-4">
            <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-[6px] bg-accent/15">
              <KeyRound className="h-4 w-4 text-accent" aria-hidden="true" />
            </div>
            <div className="min-w-0 flex-1">
              <Dialog.Title className="text-section-title text-primary">Change Server Password</Dialog.Title>
              <Dialog.Description className="break-all text-caption text-secondary">
                Update user account password on remote host <span className="font-mono">{markText(server.host)}</span>
              </Dialog.Description>
            </div>
            <Dialog.Close
              aria-label="Close dialog"
              className="flex h-7 w-7 shrink-0 items-center justify-center rounded-[4px] text-muted hover:bg-elevated hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent"
            >
              <X className="h-4 w-4" aria-hidden="true" />
            </Dialog.Close>
          </div>

          <form onSubmit={submit} className="flex flex-col gap-4 px-5 py-4" noValidate>
            <div className="flex items-center gap-2 rounded-[4px] border border-border-subtle bg-app px-3 py-2 text-caption">
              <Shield className="h-3.5 w-3.5 shrink-0 text-muted" aria-hidden="true" />
              <span className="text-secondary">Target Server:</span>
              <span className="min-w-0 truncate font-medium text-primary">{markText(server.name)}</span>
              <span className="ml-auto shrink-0 font-mono text-muted">
                {markText(server.host)}:{server.port}
              </span>
            </div>

            <div className="flex flex-col gap-1.5">
              <label htmlFor="pw-username" className="flex items-center gap-1.5 text-metadata font-medium text-primary">
                <User className="h-3.5 w-3.5 text-muted" aria-hidden="true" />
                Account Username
              </label>
              <input
                id="pw-username"
                type="text"
                required
                spellCheck={false}
                value={username}
                onChange={(event) => setUsername(event.target.value)}
                placeholder="e.g. root, ubuntu, debian"
                className={mergeClasses(field, 'font-mono')}
              />
              <p className="text-caption text-muted">The Linux or Windows user account whose password will be altered.</p>
            </div>

            <SecretRow
              label="Current Password (Optional if root / key auth)"
              badge={inVault && <span className="shrink-0 text-caption text-status-ok">✓ Available in vault</span>}
              id="pw-current"
              value={current}
              onChange={setCurrent}
              placeholder={
                inVault
                  ? 'Leave blank if not required (the saved password is not sent)'
                  : 'Enter current password (if required by sudo/passwd)'
              }
              shown={showCurrent}
              onToggle={() => setShowCurrent((v) => !v)}
            />

            <SecretRow
              label="New Password"
              id="pw-new"
              required
              value={next}
              onChange={setNext}
              placeholder="Enter new strong password"
              shown={showNext}
              onToggle={() => setShowNext((v) => !v)}
            >
              {next.length > 0 && (
                <div className="flex flex-col gap-1" data-testid="strength-meter" data-score={strength.score}>
                  <div className="flex items-center justify-between text-caption">
                    <span className="text-secondary">Password Strength:</span>
                    <span className={mergeClasses('font-semibold', tones[strength.label].text)}>{strength.label}</span>
                  </div>
                  <div className="grid grid-cols-4 gap-1" aria-hidden="true">
                    {[1, 2, 3, 4].map((segment) => (
                      <span
                        key={segment}
                        className={mergeClasses(
                          'h-1 rounded-full',
                          segment <= strength.score ? tones[strength.label].fill : 'bg-elevated',
                        )}
                      />
                    ))}
                  </div>
                </div>
              )}
            </SecretRow>

            <SecretRow
              label="Confirm New Password"
              id="pw-confirm"
              required
              value={confirmation}
              onChange={setConfirmation}
              placeholder="Re-type new password"
              shown={showConfirmation}
              onToggle={() => setShowConfirmation((v) => !v)}
              className={mergeClasses(match && 'border-status-ok', mismatch && 'border-status-crit')}
              trailing={match ? <Check className="h-3.5 w-3.5 text-status-ok" aria-label="Passwords match" /> : undefined}
            >
              {mismatch && <p className="text-caption text-status-crit">Passwords do not match</p>}
            </SecretRow>

            {showCheckbox && (
              <label className="flex items-start gap-2.5 text-body text-primary">
                <input
                  type="checkbox"
                  checked={updateSaved}
                  onChange={(event) => setUpdateSaved(event.target.checked)}
                  className="mt-0.5 h-4 w-4 accent-[var(--accent)]"
                />
                <span>
                  Automatically update saved credentials in Kestrune Console
                  <span className="block text-caption text-muted">
                    Saves the new password in the local vault file so future connections and telemetry continue
                    uninterrupted.
                  </span>
                </span>
              </label>
            )}

            {error !== null && (
              <Outcome kind="failed" title="Failed to change password">
                <p className="allow-select mt-1 break-all font-mono text-caption text-primary" data-testid="password-error">
                  {markText(error, { multiline: true })}
                </p>
                <p className="mt-1 text-caption text-secondary">
                  Tip: If you are not connected as root, ensure you provided the correct current password or have sudo
                  privileges.
                </p>
              </Outcome>
            )}

            {success !== null && (
              <Outcome kind="done" title="Password Changed Successfully">
                <p className="allow-select mt-1 break-words text-caption text-primary" data-testid="password-success">
                  {markText(success, { multiline: true })}
                </p>
              </Outcome>
            )}

            <div className="flex justify-end gap-2 pt-1">
              <Button size="sm" variant="secondary" disabled={submitting} onClick={() => onOpenChange(false)}>
                {success !== null ? 'Done' : 'Cancel'}
              </Button>
              <Button size="sm" variant="primary" type="submit" disabled={!canSubmit} className="min-w-[150px]">
                {submitting ? (
                  <>
                    <RefreshCw className="h-3.5 w-3.5 animate-spin" aria-hidden="true" />
                    Updating on Server...
                  </>
                ) : (
                  <>
                    <KeyRound className="h-3.5 w-3.5" aria-hidden="true" />
                    Change Password
                  </>
                )}
              </Button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
