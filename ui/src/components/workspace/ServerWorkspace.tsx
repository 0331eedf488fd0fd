import { memo, useCallback, useEffect, useRef, useState, type ComponentType, type ReactNode } from 'react';
import { ArrowLeft, Key, KeyRound, Pencil, Power, RefreshCw, RotateCw, SquareTerminal, Star } from 'lucide-react';
import { api } from '../../lib/api';
import type { ServerConfig, ServerStatus } from '../../lib/types';
import { mergeClasses } from '../../lib/mergeClasses';
import { Button } from '../Button';
import { StatusBadge } from '../StatusBadge';
import { ServerOverview } from '../details/ServerOverview';
import { ChangePasswordDialog } from '../dialogs/ChangePasswordDialog';
import type { EditServerDialogProps } from '../servers/EditServerDialog';
import { CredentialsPanel } from './CredentialsPanel';
import { OverviewTab } from './OverviewTab';
import { PowerConfirmation, type PowerAction } from './PowerConfirmation';
import { ServerTabBar } from './ServerTabBar';
import { credentialsFormFor, credentialsRecord, passwordRef, storesPassword, type CredentialsForm } from './credentials';
import { failureText } from './format';
import { fixedFrameTabs, isWindowsServer, minFrameTabs, visibleTabs } from './serverTabs';
import { tabViews } from './tabViews';
import { useServerLive } from './useServerLive';
import { markText } from '../../lib/visibleText';
import { ConsoleTab } from '../terminal/ConsoleTab';

// Memoised as the other tab views are: a render of the workspace for something else leaves the terminal alone.
const ConsoleView = memo(ConsoleTab);

const offers = (isWindows: boolean, key: string) => visibleTabs(isWindows).some((tab) => tab.key === key);

export interface ServerWorkspaceProps {
  server: ServerConfig;
  status: ServerStatus;
  onBack: () => void;
  onOpenConsole: (server: ServerConfig) => void;
  onServerUpdated: (server: ServerConfig) => void;
  onServerDeleted: (id: string) => void;
  // The server form's edit dialog, handed down by the root that owns the servers.
  EditDialog: ComponentType<EditServerDialogProps>;
}

function errorMessage(error: unknown): string {
  if (error && typeof error === 'object' && 'message' in error && typeof (error as Error).message === 'string') {
    return markText((error as Error).message, { multiline: true });
  }
  return markText(String(error), { multiline: true });
}

interface HeaderAction {
  label: string;
  title?: string;
  icon: ReactNode;
  onClick: () => void;
  variant?: 'primary' | 'secondary';
  disabled?: boolean;
}

export function ServerWorkspace({ server, status, onBack, onOpenConsole, onServerUpdated, onServerDeleted, EditDialog }: ServerWorkspaceProps) {
  const [activeTab, setActiveTab] = useState('overview');
  // The Console tab's terminal, once opened, lives on hidden while another tab is shown; its Disconnect and the
  // end of this server's workspace end it.
  const [consoleKept, setConsoleKept] = useState(false);
  if (activeTab === 'console' && !consoleKept) setConsoleKept(true);
  // Another server: a tab it does not offer falls back to the Overview before anything is drawn for it (what is
  // known of it so far is its record; the figures held are the last server's), and the last server's console
  // ends unless the Console tab stays shown, where it connects anew.
  const [tabsFor, setTabsFor] = useState(server.id);
  if (tabsFor !== server.id) {
    setTabsFor(server.id);
    const kept = offers(isWindowsServer(server, null), activeTab);
    if (!kept) setActiveTab('overview');
    if (!kept || activeTab !== 'console') setConsoleKept(false);
  }
  // A notice belongs to the server it was given for; another server's workspace never shows it.
  const [notice, setNoticeFor] = useState<{ serverId: string; text: string } | null>(null);
  const setNotice = (text: string | null) => setNoticeFor(text === null ? null : { serverId: server.id, text });
  const shownNotice = notice !== null && notice.serverId === server.id ? notice.text : null;
  const [pendingPower, setPendingPower] = useState<PowerAction | null>(null);
  const [editOpen, setEditOpen] = useState(false);
  const [passwordOpen, setPasswordOpen] = useState(false);
  const [credentialsOpen, setCredentialsOpen] = useState(false);
  const [form, setForm] = useState<CredentialsForm>(() => credentialsFormFor(server));
  const [savedInVault, setSavedInVault] = useState(false);
  const [saving, setSaving] = useState(false);

  const live = useServerLive(server.id);
  const { metrics, sysInfo, busy, fullLoad } = live;
  // The other views get no figures from before a failure: they would read as the server's present state.
  const currentMetrics = live.connected || live.errorText === null ? metrics : null;

  // Whether this workspace still shows the server an answer was asked for; an answer for another one is dropped.
  const shownId = useRef<string | null>(server.id);
  useEffect(() => {
    shownId.current = server.id;
    return () => {
      shownId.current = null;
    };
  }, [server.id]);
  const whileShown = (id: string, apply: () => void) => {
    if (shownId.current === id) apply();
  };

  // A new server refills the credentials form and asks the vault afresh.
  useEffect(() => {
    setForm(credentialsFormFor(server));
    setSavedInVault(false);
    const id = server.id;
    api.hasSecret(passwordRef(id)).then(
      (has) => whileShown(id, () => setSavedInVault(has === true)),
      () => whileShown(id, () => setSavedInVault(false)),
    );
    // Only the identity matters here: an edit of the same server keeps what the user typed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [server.id]);

  const isWindows = isWindowsServer(server, sysInfo);
  // A tab the server no longer offers (an edit made it another system) is not shown either.
  if (tabsFor === server.id && !offers(isWindows, activeTab)) setActiveTab('overview');
  // Stable, so the memoised tab views are not drawn again for a new function.
  const openEdit = useCallback(() => setEditOpen(true), []);
  const openCredentials = useCallback(() => setCredentialsOpen(true), []);
  const openPassword = useCallback(() => setPasswordOpen(true), []);

  // The root and the other views read the record too: hand them the saved one, say so, and read the server afresh.
  const recordSaved = (record: ServerConfig, text: string) => {
    onServerUpdated(record);
    setNotice(text);
    fullLoad();
  };

  const saveCredentials = async () => {
    const id = server.id;
    setSaving(true);
    try {
      if (storesPassword(form)) {
        await api.storeSecret(passwordRef(id), form.password);
        whileShown(id, () => setSavedInVault(true));
      }
      const record = credentialsRecord(server, form);
      await api.saveServer(record);
      whileShown(id, () => {
        setCredentialsOpen(false);
        setForm((f) => ({ ...f, password: '' }));
        recordSaved(record, 'SSH credentials updated and saved securely.');
      });
    } catch (error) {
      whileShown(id, () => setNotice(`Failed to save credentials: ${errorMessage(error)}`));
    } finally {
      whileShown(id, () => setSaving(false));
    }
  };

  const runPower = (action: PowerAction) => {
    setPendingPower(null);
    const id = server.id;
    const request = action === 'reboot' ? api.rebootServer(id) : api.stopServer(id);
    request.then(
      (text) => whileShown(id, () => setNotice(text)),
      (error: unknown) => whileShown(id, () => setNotice(`Failed to execute power action: ${failureText(error, String(error))}`)),
    );
  };

  const icon = 'h-3.5 w-3.5';
  const actions: HeaderAction[] = [
    {
      label: 'Refresh',
      title: 'Refresh Specifications',
      icon: <RefreshCw className={mergeClasses(icon, busy && 'animate-spin')} aria-hidden="true" />,
      onClick: fullLoad,
      disabled: busy,
    },
    { label: 'Console', icon: <SquareTerminal className={icon} aria-hidden="true" />, onClick: () => onOpenConsole(server), variant: 'primary' },
    { label: 'Edit', title: 'Edit Server Details', icon: <Pencil className={icon} aria-hidden="true" />, onClick: openEdit },
    { label: 'Credentials', title: 'Edit SSH Credentials', icon: <Key className={icon} aria-hidden="true" />, onClick: openCredentials },
    { label: 'Password', title: 'Change Remote Server Password', icon: <KeyRound className={icon} aria-hidden="true" />, onClick: openPassword },
    { label: 'Reboot', title: 'Reboot Server', icon: <RotateCw className={`${icon} text-status-warn`} aria-hidden="true" />, onClick: () => setPendingPower('reboot') },
    { label: 'Stop', title: 'Shutdown / Stop Server', icon: <Power className={`${icon} text-status-crit`} aria-hidden="true" />, onClick: () => setPendingPower('stop') },
  ];

  // Figures kept from before a failure, as the Overview and Details tabs mark them.
  const lastKnown = !live.connected && live.errorText !== null && (metrics !== null || sysInfo !== null) ? { at: metrics?.timestamp ?? null } : null;

  // The console's only way out is its Disconnect: it ends the sessions and shows the tab asked for.
  const leaveConsole = useCallback((key: string) => {
    setConsoleKept(false);
    setActiveTab(key);
  }, []);

  // What the Details tab and every tab view are handed alike.
  const shared = { server, status, sysInfo, metrics: currentMetrics, onChangePassword: openPassword };
  let content: ReactNode = null;
  if (activeTab === 'overview') {
    content = (
      <OverviewTab
        metrics={metrics}
        sysInfo={sysInfo}
        busy={busy}
        connected={live.connected}
        errorText={live.errorText}
        onUpdateCredentials={openCredentials}
      />
    );
  } else if (activeTab === 'details') {
    content = (
      <ServerOverview
        {...shared}
        isRefreshing={busy}
        lastKnown={lastKnown}
        onRefresh={fullLoad}
        onEditServer={openEdit}
        onEditCredentials={openCredentials}
      />
    );
  } else if (activeTab === 'console') {
    // Drawn below, where it stays while other tabs are shown.
  } else if (Object.hasOwn(tabViews, activeTab)) {
    const View = tabViews[activeTab];
    content = <View key={activeTab} {...shared} onSelectTab={setActiveTab} />;
    // The framed views fill the window's height (a terminal, a file list): never taller, so their own last rows,
    // prompts and error panels stay in sight without scrolling the page.
    if (fixedFrameTabs.has(activeTab)) content = <div className="h-full min-h-[300px]" data-frame={activeTab}>{content}</div>;
    else if (minFrameTabs.has(activeTab)) content = <div className="min-h-[750px]" data-frame={activeTab}>{content}</div>;
  }

  return (
    <div className="flex h-full w-full min-w-0 flex-col" data-slot="server-workspace" data-testid="server-workspace" data-server-id={server.id}>
      <header className="flex shrink-0 flex-wrap items-start justify-between gap-3 border-b border-border-subtle bg-surface px-4 py-3">
        <div className="flex min-w-0 flex-1 basis-[280px] items-start gap-2">
          <button
            type="button"
            title="Back to Dashboard"
            aria-label="Back to Dashboard"
            onClick={onBack}
            className="mt-0.5 flex h-7 w-7 shrink-0 items-center justify-center rounded-[4px] text-secondary transition-colors hover:bg-elevated hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent"
          >
            <ArrowLeft className="h-4 w-4" aria-hidden="true" />
          </button>
          <div className="min-w-0">
            <div className="flex min-w-0 items-center gap-2">
              <h1 className="truncate text-page-title text-primary" title={markText(server.name)} data-testid="workspace-title">
                {markText(server.name)}
              </h1>
              {server.pinned && <Star className="h-4 w-4 shrink-0 fill-status-warn text-status-warn" aria-label="Pinned" />}
              <StatusBadge status={status} className="shrink-0" />
            </div>
            <p className="truncate font-mono text-caption text-muted" title={`${markText(server.username)}@${markText(server.host)}:${server.port}`}>
              {markText(server.username)}@{markText(server.host)}:{server.port}
            </p>
          </div>
        </div>
        <div className="flex flex-wrap items-center gap-1.5">
          {actions.map((action) => (
            <Button
              key={action.label}
              size="sm"
              variant={action.variant ?? 'secondary'}
              title={action.title}
              onClick={action.onClick}
              disabled={action.disabled}
            >
              {action.icon}
              {action.label}
            </Button>
          ))}
        </div>
      </header>

      {shownNotice !== null && (
        <div
          role="status"
          data-testid="workspace-notice"
          className="flex shrink-0 items-center gap-3 border-b border-border-subtle bg-elevated px-4 py-2 text-body text-primary"
        >
          <span className="allow-select min-w-0 flex-1 break-words">{shownNotice}</span>
          <button
            type="button"
            aria-label="Dismiss notice"
            onClick={() => setNotice(null)}
            className="shrink-0 rounded-[3px] px-1 text-muted hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent"
          >
            ✕
          </button>
        </div>
      )}

      <ServerTabBar activeTab={activeTab} onSelectTab={setActiveTab} isWindows={isWindows} />

      <div className="min-h-0 flex-1 overflow-y-auto p-4" data-testid="tab-content" data-active-tab={activeTab}>
        {content}
        {consoleKept && (
          <div className={mergeClasses('h-full min-h-[300px]', activeTab !== 'console' && 'hidden')} data-frame="console">
            <ConsoleView {...shared} shown={activeTab === 'console'} onSelectTab={leaveConsole} />
          </div>
        )}
      </div>

      <PowerConfirmation action={pendingPower} server={server} onCancel={() => setPendingPower(null)} onConfirm={runPower} />
      <CredentialsPanel
        open={credentialsOpen}
        server={server}
        form={form}
        onChange={setForm}
        savedInVault={savedInVault}
        saving={saving}
        onCancel={() => setCredentialsOpen(false)}
        onSave={() => void saveCredentials()}
        onChangeOnServer={() => {
          setCredentialsOpen(false);
          setPasswordOpen(true);
        }}
      />
      <ChangePasswordDialog
        open={passwordOpen}
        server={server}
        onOpenChange={setPasswordOpen}
        onPasswordChanged={() => {
          setNotice('Password for server updated successfully.');
          fullLoad();
        }}
      />
      <EditDialog
        open={editOpen}
        server={server}
        onOpenChange={setEditOpen}
        onServerUpdated={(record) => recordSaved(record, 'Server details updated successfully.')}
        onServerDeleted={(id) => {
          setEditOpen(false);
          onServerDeleted(id);
          onBack();
        }}
      />
    </div>
  );
}
