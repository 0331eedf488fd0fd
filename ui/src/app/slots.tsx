// The places where the views of the rest of the front end mount under the root, with what the root hands over.
// The root mounts them only through this module, so its own tests can stand a small double in for each.
import { AddServerWizard, type AddServerWizardProps } from '../components/servers/AddServerWizard';
import { EditServerDialog, type EditServerDialogProps } from '../components/servers/EditServerDialog';
import { TerminalWorkspace, type TerminalWorkspaceProps } from '../components/terminal/TerminalWorkspace';
import { ServerWorkspace, type ServerWorkspaceProps } from '../components/workspace/ServerWorkspace';
import { SettingsView, type SettingsViewProps } from '../components/settings/SettingsView';

export interface ServerWorkspaceSlotProps extends Omit<ServerWorkspaceProps, 'onOpenConsole' | 'EditDialog'> {
  onOpenConsole: () => void;
}
export type TerminalSlotProps = TerminalWorkspaceProps;
export type SettingsSlotProps = SettingsViewProps;
export type AddServerWizardSlotProps = AddServerWizardProps;
export type EditServerDialogSlotProps = EditServerDialogProps;

export function ServerWorkspaceSlot({ onOpenConsole, ...props }: ServerWorkspaceSlotProps) {
  return <ServerWorkspace {...props} onOpenConsole={() => onOpenConsole()} EditDialog={EditServerDialogSlot} />;
}

export function TerminalSlot({ server, settings, onDisconnect }: TerminalSlotProps) {
  return (
    <section data-slot="terminal" data-server-id={server.id} className="h-full w-full">
      <TerminalWorkspace key={server.id} server={server} settings={settings} onDisconnect={onDisconnect} />
    </section>
  );
}

export const SettingsSlot = SettingsView;
export const AddServerWizardSlot = AddServerWizard;
export const EditServerDialogSlot = EditServerDialog;
