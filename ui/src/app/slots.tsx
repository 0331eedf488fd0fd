// The places where the views of other parts of the front end mount. Each slot states what the root hands over
// and what it expects back; a slot whose view has not been built yet draws an empty, labelled area (or nothing,
// for a dialog), so the root's navigation works on its own.
import { AddServerWizard } from '../components/servers/AddServerWizard';
import { EditServerDialog } from '../components/servers/EditServerDialog';
import { TerminalWorkspace } from '../components/terminal/TerminalWorkspace';
import type { AppSettings, ServerConfig, ServerStatus } from '../lib/types';
import { ServerWorkspace } from '../components/workspace/ServerWorkspace';
import { SettingsView } from '../components/settings/SettingsView';

export interface ServerWorkspaceSlotProps {
  server: ServerConfig;
  status: ServerStatus;
  onBack: () => void;
  onOpenConsole: () => void;
  onServerUpdated: (server: ServerConfig) => void;
  onServerDeleted: (id: string) => void;
}

export interface TerminalSlotProps {
  server: ServerConfig;
  settings: AppSettings;
  onDisconnect: () => void;
}

export interface SettingsSlotProps {
  settings: AppSettings;
  // Applies the settings at once; the promise settles with the store's answer.
  onSaveSettings: (settings: AppSettings) => Promise<unknown>;
  onExportData: () => void;
  onImportData: () => void;
  onClearData: () => void;
}

export interface AddServerWizardSlotProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onServerAdded: (server: ServerConfig) => void;
}

export interface EditServerDialogSlotProps {
  open: boolean;
  server: ServerConfig;
  onOpenChange: (open: boolean) => void;
  onServerUpdated: (server: ServerConfig) => void;
  onServerDeleted: (id: string) => void;
}

export function ServerWorkspaceSlot({ onOpenConsole, ...props }: ServerWorkspaceSlotProps) {
  return <ServerWorkspace {...props} onOpenConsole={() => onOpenConsole()} />;
}

export function TerminalSlot({ server, settings, onDisconnect }: TerminalSlotProps) {
  return (
    <section data-slot="terminal" data-server-id={server.id} className="h-full w-full">
      <TerminalWorkspace key={server.id} server={server} settings={settings} onDisconnect={onDisconnect} />
    </section>
  );
}

export function SettingsSlot(props: SettingsSlotProps) {
  return <SettingsView {...props} />;
}

export function AddServerWizardSlot(props: AddServerWizardSlotProps) {
  return <AddServerWizard {...props} />;
}

export function EditServerDialogSlot(props: EditServerDialogSlotProps) {
  return <EditServerDialog {...props} />;
}
