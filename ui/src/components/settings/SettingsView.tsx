import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Check, CircleAlert, Database, Monitor, Moon, Shield, SquareTerminal, Sun } from 'lucide-react';
import type { AppSettings } from '../../lib/types';
import { mergeClasses } from '../../lib/mergeClasses';
import { useThemeStore, type Theme } from '../../app/themeStore';
import { Button } from '../Button';
import { ExportNotice, useExport } from '../ExportNotice';
import { errorText } from '../../lib/format';
import { MAX_FONT_SIZE, MIN_FONT_SIZE } from '../terminal/terminalText';

export interface SettingsViewProps {
  settings: AppSettings;
  // The root applies the record at once; the promise settles with the store's answer.
  onSaveSettings: (settings: AppSettings) => Promise<unknown> | void;
  // Answers the file to save; the view saves it and says where it went, as the other exports do.
  onExportData: () => Promise<{ name: string; text: string }> | void;
  onImportData: () => void;
  onClearData: () => void;
}

export const SAVED_INDICATOR_MS = 1500;

export const SCROLLBACK_MAX = 100000;

export interface NumberRule {
  min: number;
  max: number;
  // The refusal, naming the allowed range.
  message: string;
}

export const FONT_SIZE_RULE: NumberRule = {
  min: MIN_FONT_SIZE,
  max: MAX_FONT_SIZE,
  message: `Font size must be a whole number from ${MIN_FONT_SIZE} to ${MAX_FONT_SIZE} px.`,
};
export const SCROLLBACK_RULE: NumberRule = {
  min: 0,
  max: SCROLLBACK_MAX,
  message: `Scrollback must be a whole number from 0 to ${SCROLLBACK_MAX} lines (0 keeps the default of 10000).`,
};

// The number a field's text stands for when the rule allows it; otherwise the text that says why not. A field
// the browser could not read as a number (letters typed into it) counts as refused, whatever its value says.
export function checkNumber(text: string, rule: NumberRule, unreadable = false): { value: number } | { error: string } {
  const trimmed = text.trim();
  if (unreadable || !/^-?\d+$/.test(trimmed)) return { error: rule.message };
  const value = Number(trimmed);
  return value >= rule.min && value <= rule.max ? { value } : { error: rule.message };
}

function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && 'message' in error && typeof (error as Error).message === 'string') {
    return (error as Error).message;
  }
  return String(error);
}

type Indicator = { kind: 'saved' } | { kind: 'failed'; text: string } | null;

function Section({ title, icon, children }: { title: string; icon: ReactNode; children: ReactNode }) {
  return (
    <section className="rounded-[6px] border border-border-subtle bg-surface p-5" data-section={title}>
      <h2 className="mb-4 flex items-center gap-2 text-section-title text-primary">
        {icon}
        {title}
      </h2>
      {children}
    </section>
  );
}

function Checkbox({
  label, checked, onChange, children,
}: { label: string; checked: boolean; onChange: (value: boolean) => void; children?: ReactNode }) {
  return (
    <label className="flex items-start gap-2.5 text-body text-primary">
      <input
        type="checkbox"
        checked={checked}
        onChange={(event) => onChange(event.target.checked)}
        className="mt-0.5 h-4 w-4 shrink-0 accent-[var(--accent)]"
      />
      <span>
        {label}
        {children}
      </span>
    </label>
  );
}

function NumberField({
  id, label, value, rule, onValue,
}: { id: string; label: string; value: number; rule: NumberRule; onValue: (value: number) => void }) {
  // The text as typed, checked at every keystroke. A number is stored when the field is left (or Enter is
  // pressed), never while typing: typing 99 would otherwise store its first 9 before the second is refused.
  const [text, setText] = useState(String(value));
  const [error, setError] = useState<string | null>(null);
  const pending = useRef<number | null>(null);
  const commit = () => {
    if (pending.current === null) return;
    const next = pending.current;
    pending.current = null;
    onValue(next);
  };
  const commitRef = useRef(commit);
  commitRef.current = commit;
  // Leaving the view by a key (no blur) still keeps what was typed.
  useEffect(() => () => commitRef.current(), []);
  const errorId = `${id}-error`;
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={id} className="text-metadata font-medium text-primary">
        {label}
      </label>
      <input
        id={id}
        type="number"
        inputMode="numeric"
        min={rule.min}
        max={rule.max}
        step={1}
        value={text}
        aria-invalid={error !== null}
        aria-describedby={error !== null ? errorId : undefined}
        onChange={(event) => {
          setText(event.target.value);
          const checked = checkNumber(event.target.value, rule, event.target.validity?.badInput === true);
          if ('error' in checked) {
            pending.current = null;
            setError(checked.error);
            return;
          }
          setError(null);
          pending.current = checked.value === value ? null : checked.value;
        }}
        onBlur={commit}
        onKeyDown={(event) => {
          if (event.key === 'Enter') commit();
        }}
        className={mergeClasses(
          'h-8 w-full max-w-[200px] rounded-[4px] border bg-app px-2.5 text-body tabular-nums text-primary outline-none focus:border-accent focus-visible:ring-2 focus-visible:ring-accent/40',
          error !== null ? 'border-status-crit' : 'border-border-strong',
        )}
      />
      {error !== null && (
        <span id={errorId} role="alert" className="text-caption text-status-crit" data-testid={errorId}>
          {error} Not saved.
        </span>
      )}
    </div>
  );
}

export function SettingsView({ settings, onSaveSettings, onExportData, onImportData, onClearData }: SettingsViewProps) {
  const [working, setWorking] = useState<AppSettings>(settings);
  const [indicator, setIndicator] = useState<Indicator>(null);
  const theme = useThemeStore((s) => s.theme);
  const exported = useExport();
  const exportConfig = () => {
    onExportData()?.then(
      ({ name, text }) => exported.run(text, name, 'application/json'),
      (error: unknown) => window.alert(`Export failed: ${errorText(error)}`),
    );
  };
  const setTheme = useThemeStore((s) => s.setTheme);

  const alive = useRef(true);
  const latestChange = useRef(0);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => {
    alive.current = true;
    const pending = timers.current;
    return () => {
      alive.current = false;
      pending.forEach(clearTimeout);
    };
  }, []);

  // The working copy is read through a ref so that quick changes in one frame build on each other.
  const current = useRef(working);
  current.current = working;

  const change = <K extends keyof AppSettings>(field: K, value: AppSettings[K]) => {
    const next: AppSettings = { ...current.current, [field]: value };
    current.current = next;
    setWorking(next);
    const token = ++latestChange.current;
    setIndicator({ kind: 'saved' });
    // Each change has its own timer; none is cancelled. A shown failure stays until the next change.
    timers.current.push(
      setTimeout(() => {
        if (alive.current) setIndicator((shown) => (shown?.kind === 'saved' ? null : shown));
      }, SAVED_INDICATOR_MS),
    );
    const saving = onSaveSettings(next);
    if (saving && typeof saving.then === 'function') {
      saving.then(undefined, (error: unknown) => {
        if (alive.current && latestChange.current === token) {
          setIndicator({ kind: 'failed', text: `Preferences not saved: ${failureText(error)}` });
        }
      });
    }
  };

  const chooseTheme = (value: Theme) => {
    setTheme(value);
    change('theme', value);
  };

  const themeButtons: Array<{ value: Theme; label: string; Icon: typeof Sun }> = [
    { value: 'light', label: 'Light', Icon: Sun },
    { value: 'dark', label: 'Dark', Icon: Moon },
    { value: 'system', label: 'System', Icon: Monitor },
  ];

  return (
    <div className="h-full w-full overflow-y-auto" data-slot="settings" data-testid="settings-view">
      <div className="mx-auto flex w-full max-w-[768px] flex-col gap-5 p-6">
        <div className="flex items-start justify-between gap-4">
          <div className="min-w-0">
            <h1 className="text-page-title text-primary">Settings</h1>
            <p className="text-metadata text-muted">Configure application preferences, terminal defaults, and local data.</p>
          </div>
          {indicator?.kind === 'saved' && (
            <span className="flex shrink-0 items-center gap-1.5 text-body text-status-ok" role="status" data-testid="settings-indicator">
              <Check className="h-4 w-4" aria-hidden="true" />
              Preferences Saved
            </span>
          )}
          {indicator?.kind === 'failed' && (
            <span
              className="flex min-w-0 max-w-[60%] items-start gap-1.5 text-body text-status-crit"
              role="alert"
              data-testid="settings-indicator"
            >
              <CircleAlert className="mt-0.5 h-4 w-4 shrink-0" aria-hidden="true" />
              <span className="allow-select break-words">{indicator.text}</span>
            </span>
          )}
        </div>

        <Section title="Appearance & Layout" icon={<Sun className="h-4 w-4 text-accent" aria-hidden="true" />}>
          <div className="flex flex-col gap-4">
            <div className="flex flex-col gap-2">
              <span className="text-metadata font-medium text-primary">Color Theme</span>
              <div className="flex flex-wrap gap-2">
                {themeButtons.map(({ value, label, Icon }) => (
                  <Button
                    key={value}
                    size="sm"
                    variant={theme === value ? 'primary' : 'secondary'}
                    aria-pressed={theme === value}
                    onClick={() => chooseTheme(value)}
                  >
                    <Icon className="h-3.5 w-3.5" aria-hidden="true" />
                    {label}
                  </Button>
                ))}
              </div>
            </div>
            <div className="flex flex-col gap-2">
              <span className="text-metadata font-medium text-primary">Interface Density</span>
              <div className="flex flex-wrap gap-2">
                {(['comfortable', 'compact'] as const).map((value) => (
                  <Button
                    key={value}
                    size="sm"
                    variant={working.density === value ? 'primary' : 'secondary'}
                    aria-pressed={working.density === value}
                    onClick={() => change('density', value)}
                  >
                    {value === 'comfortable' ? 'Comfortable' : 'Compact'}
                  </Button>
                ))}
              </div>
            </div>
            <div className="flex flex-col gap-3 border-t border-border-subtle pt-4">
              <Checkbox
                label="Skip startup initialization animation"
                checked={working.skip_launch_animation === true}
                onChange={(value) => change('skip_launch_animation', value)}
              />
              <Checkbox
                label="Reduce motion (instant transitions)"
                checked={working.reduce_motion === true}
                onChange={(value) => change('reduce_motion', value)}
              />
            </div>
          </div>
        </Section>

        <Section title="Terminal Preferences" icon={<SquareTerminal className="h-4 w-4 text-accent" aria-hidden="true" />}>
          <div className="flex flex-col gap-4">
            <Checkbox
              label="Terminal Safety Guardrails"
              checked={working.terminal_safety_mode === true}
              onChange={(value) => change('terminal_safety_mode', value)}
            >
              <span data-testid="safety-explanation" className="block text-caption text-muted">
                Warn before executing potentially destructive commands (e.g. `rm -rf /`, `mkfs`, `reboot`).
                <span className="mt-1 block">
                  The warning reads the command line as the terminal shows it when a line is run, and asks for any
                  line built from the shell&apos;s history (`!!`, `!x`, `fc`). It cannot see inside an editor&apos;s
                  buffer (such as Ctrl+X Ctrl+E), scripts, aliases or functions: commands that run from those are
                  not checked.
                </span>
              </span>
            </Checkbox>
            <div className="grid grid-cols-1 gap-4 sm:grid-cols-2">
              <NumberField
                id="settings-scrollback"
                label="Scrollback Lines"
                value={working.terminal_scrollback}
                rule={SCROLLBACK_RULE}
                onValue={(value) => change('terminal_scrollback', value)}
              />
              <NumberField
                id="settings-font-size"
                label="Font Size (px)"
                value={working.terminal_font_size}
                rule={FONT_SIZE_RULE}
                onValue={(value) => change('terminal_font_size', value)}
              />
            </div>
          </div>
        </Section>

        <Section title="Privacy & Telemetry" icon={<Shield className="h-4 w-4 text-status-ok" aria-hidden="true" />}>
          <p className="text-body text-secondary">
            Velmora is strictly local-first. We do not operate any tracking servers, analytics, or user accounts.
          </p>
          <div className="mt-3 flex items-center gap-2 rounded-[4px] border border-border-subtle bg-app px-3 py-2 text-body text-secondary">
            <span className="h-2 w-2 shrink-0 rounded-full bg-status-ok" aria-hidden="true" />
            <span>
              <strong className="font-semibold text-primary">Telemetry:</strong> Disabled by design (Not collected).
            </span>
          </div>
        </Section>

        <Section title="Local Data Management" icon={<Database className="h-4 w-4 text-accent" aria-hidden="true" />}>
          <div className="flex flex-wrap items-center gap-2">
            <Button variant="secondary" onClick={exportConfig}>
              Export Configuration
            </Button>
            <Button variant="secondary" onClick={onImportData}>
              Import Configuration
            </Button>
            <Button variant="danger" onClick={onClearData}>
              Clear Local Data
            </Button>
          </div>
          {exported.state && (
            <div className="mt-2 flex min-w-0">
              <ExportNotice state={exported.state} />
            </div>
          )}
        </Section>
      </div>
    </div>
  );
}
