import { Cpu, Download, Key, Plus, ShieldAlert } from 'lucide-react';
import { Button } from '../Button';
import { BrandMark } from '../BrandMark';

export interface WelcomeScreenProps {
  onAddServer: () => void;
  onImportConfig: () => void;
}

const notes = [
  { Icon: ShieldAlert, caption: 'No account', text: 'Zero registration, sign-up, or external cloud dependencies.' },
  { Icon: Key, caption: 'Local vault', text: 'Saved passwords stay in a vault file on this computer that only your account can read.' },
  { Icon: Cpu, caption: 'No telemetry', text: 'App connects directly over SSH. No tracking or telemetry.' },
];

export function WelcomeScreen({ onAddServer, onImportConfig }: WelcomeScreenProps) {
  return (
    <div className="flex h-full w-full overflow-y-auto">
      <div className="m-auto flex w-full max-w-[672px] flex-col items-center px-6 py-10 text-center">
        <h1 className="text-page-title text-primary">Kestrune Console</h1>
        <p className="mt-1 text-body text-secondary">Manage your servers from one place.</p>
        <p className="mt-1 text-caption text-muted">Secure • Local • Open Source</p>
        <BrandMark />
        <div className="flex w-full flex-col justify-center gap-3 sm:flex-row">
          <Button variant="primary" size="lg" onClick={onAddServer}>
            <Plus className="h-4 w-4" aria-hidden="true" />
            Add Your First Server
          </Button>
          <Button variant="secondary" size="lg" onClick={onImportConfig}>
            <Download className="h-4 w-4" aria-hidden="true" />
            Import Configuration
          </Button>
        </div>
        <div className="mt-10 grid w-full gap-4 text-left sm:grid-cols-3">
          {notes.map(({ Icon, caption, text }) => (
            <div key={caption} className="flex gap-2.5">
              <Icon className="mt-0.5 h-4 w-4 shrink-0 text-accent" aria-hidden="true" />
              <div>
                <div className="text-card-title font-semibold text-primary">{caption}</div>
                <div className="text-caption text-muted">{text}</div>
              </div>
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
