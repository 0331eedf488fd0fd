import { TriangleAlert } from 'lucide-react';
import type { ServerConfig } from '../../lib/types';
import { mergeClasses } from '../../lib/mergeClasses';
import { Button } from '../Button';
import { ModalPanel, ModalTitle } from './ModalPanel';
import { markText } from '../../lib/visibleText';

export type PowerAction = 'reboot' | 'stop';

export interface PowerConfirmationProps {
  action: PowerAction | null;
  server: ServerConfig;
  onCancel: () => void;
  onConfirm: (action: PowerAction) => void;
}

export function powerTexts(action: PowerAction, server: ServerConfig) {
  return action === 'reboot'
    ? {
        title: 'Reboot Server?',
        text: `Are you sure you want to reboot ${markText(server.name)} (${markText(server.host)})? All active SSH connections, web apps, and background processes will restart.`,
        confirm: 'Confirm Reboot',
      }
    : {
        title: 'Power Off Server?',
        text: `Are you sure you want to power off ${markText(server.name)} (${markText(server.host)})? The operating system will shut down completely. To turn it back on, use your cloud VPS hosting panel.`,
        confirm: 'Confirm Power Off',
      };
}

export function PowerConfirmation({ action, server, onCancel, onConfirm }: PowerConfirmationProps) {
  const shown = action ?? 'reboot';
  const texts = powerTexts(shown, server);
  return (
    <ModalPanel open={action !== null} testId="power-confirmation">
      <div className="flex items-start gap-4">
        <div
          className={mergeClasses(
            'flex h-10 w-10 shrink-0 items-center justify-center rounded-full',
            shown === 'reboot' ? 'bg-status-warn/15 text-status-warn' : 'bg-status-crit/15 text-status-crit',
          )}
        >
          <TriangleAlert className="h-5 w-5" aria-hidden="true" />
        </div>
        <div className="min-w-0 flex-1">
          <ModalTitle className="text-section-title text-primary">{texts.title}</ModalTitle>
          <p className="mt-1 break-words text-body text-secondary">{texts.text}</p>
        </div>
      </div>
      <div className="mt-5 flex justify-end gap-2">
        <Button variant="secondary" onClick={onCancel}>
          Cancel
        </Button>
        <Button variant={shown === 'reboot' ? 'primary' : 'danger'} onClick={() => onConfirm(shown)}>
          {texts.confirm}
        </Button>
      </div>
    </ModalPanel>
  );
}
