import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Plus, SquareTerminal } from 'lucide-react';
import { api } from '../lib/api';
import { DEFAULT_SETTINGS } from '../lib/preview/data';
import type { AppSettings, ServerConfig } from '../lib/types';
import { Button } from '../components/Button';
import { LaunchScreen } from '../components/LaunchScreen';
import { HeaderBar, type HeaderBarProps } from '../components/header/HeaderBar';
import { Sidebar } from '../components/sidebar/Sidebar';
import { WelcomeScreen } from '../components/dashboard/WelcomeScreen';
import { FleetDashboard } from '../components/dashboard/FleetDashboard';
import { CommandPalette } from '../components/palette/CommandPalette';
import { ShortcutSheet } from '../components/palette/ShortcutSheet';
import { isTheme, useThemeStore } from './themeStore';
import { inTerminal } from '../lib/terminalKeys';
import { statusSweep } from './sweep';
import { applyProbe, markChecking, useFleetCounts, useServerStatus } from './fleetStore';
import { buildConfigBundle, BUNDLE_FILE_NAME, importConfigBundle, pickTextFile } from './configBundle';
import {
  AddServerWizardSlot,
  EditServerDialogSlot,
  ServerWorkspaceSlot,
  type ServerWorkspaceSlotProps,
  SettingsSlot,
  TerminalSlot,
} from './slots';

export type AppView = 'dashboard' | 'server-detail' | 'terminal' | 'settings';

export const LAST_SELECTED_KEY = 'vl_last_selected_server';
export const SWEEP_INTERVAL_MS = 8000;

// The settings record's defaults, as the back end answers them while nothing is stored.
export const DEFAULT_APP_SETTINGS: AppSettings = DEFAULT_SETTINGS;

// The selection key lives in the web view's own storage, not in the preview store; a storage that throws is
// treated as empty.
function readLastSelected(): string | null {
  try {
    return window.localStorage.getItem(LAST_SELECTED_KEY);
  } catch {
    return null;
  }
}

function writeLastSelected(id: string) {
  try {
    window.localStorage.setItem(LAST_SELECTED_KEY, id);
  } catch {
    // nothing to keep it in
  }
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);

function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return !NON_TEXT_INPUTS.has(target.type);
  return false;
}

export function AppRoot() {
  const [settings, setSettings] = useState<AppSettings>(DEFAULT_APP_SETTINGS);
  const [launching, setLaunching] = useState(true);
  const [currentView, setCurrentView] = useState<AppView>('dashboard');
  const [selectedServerId, setSelectedServerId] = useState<string | null>(null);
  const [sidebarCollapsed, setSidebarCollapsed] = useState(false);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [wizardOpen, setWizardOpen] = useState(false);
  const [sheetOpen, setSheetOpen] = useState(false);
  const [editingServer, setEditingServer] = useState<ServerConfig | null>(null);
  const [servers, setServers] = useState<ServerConfig[]>([]);
  const setTheme = useThemeStore((s) => s.setTheme);

  const activeServer = selectedServerId === null ? undefined : servers.find((s) => s.id === selectedServerId);

  // The fleet's statuses live in their own store: the root never redraws for a probe answer.
  const runSweep = useCallback((list: readonly ServerConfig[]) => {
    void statusSweep(list, api, applyProbe);
  }, []);

  // Start-up: settings and servers load side by side; neither waits for the other.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    api.getAppSettings().then(
      (loaded) => {
        setSettings(loaded);
        if (isTheme(loaded?.theme)) setTheme(loaded.theme);
      },
      (error: unknown) => console.error('Failed to load settings:', error),
    );
    api.getServers().then(
      (loaded) => {
        const list = Array.isArray(loaded) ? loaded : [];
        setServers(list);
        markChecking(list.map((s) => s.id));
        runSweep(list);
        const stored = readLastSelected();
        if (stored !== null && list.some((s) => s.id === stored)) {
          // Start where the user left off: the remembered server's workspace.
          setSelectedServerId(stored);
          setCurrentView((view) => (view === 'dashboard' ? 'server-detail' : view));
        } else {
          const pinned = list.find((s) => s.pinned);
          if (pinned) setSelectedServerId(pinned.id);
        }
      },
      (error: unknown) => console.error('Failed to load servers:', error),
    );
  }, [runSweep, setTheme]);

  // The density tightens the whole page, dialogs in portals included, through the document's own element.
  const compact = settings.density === 'compact';
  useEffect(() => {
    document.documentElement.dataset.density = compact ? 'compact' : 'comfortable';
  }, [compact]);

  // Periodic sweeps, set up afresh on every change of the list or the view; none while the terminal is shown. A
  // tick whose previous periodic sweep is still running is skipped, so slow servers never pile up requests.
  const periodicSweep = useRef<Promise<void> | null>(null);
  useEffect(() => {
    if (servers.length === 0 || currentView === 'terminal') return;
    const timer = setInterval(() => {
      if (periodicSweep.current) return;
      const sweep = statusSweep(servers, api, applyProbe).finally(() => {
        if (periodicSweep.current === sweep) periodicSweep.current = null;
      });
      periodicSweep.current = sweep;
    }, SWEEP_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [servers, currentView]);

  // Dialog flags as the key handler sees them at the moment of the key press.
  const flags = useRef({ sheetOpen, paletteOpen, wizardOpen });
  // The list and selection as they stand, for handlers that must not run side effects inside state updates.
  const latest = useRef({ servers, selectedServerId, currentView });
  useLayoutEffect(() => {
    flags.current = { sheetOpen, paletteOpen, wizardOpen };
    latest.current = { servers, selectedServerId, currentView };
  });

  const openView = useCallback((view: AppView) => {
    setSelectedServerId(null);
    setCurrentView(view);
  }, []);

  // The sidebar's views; its Terminal opens on the server whose workspace or terminal is open, and on the first
  // server only when none is.
  const openSidebarView = useCallback(
    (view: AppView) => {
      const { currentView: shown, selectedServerId: selected } = latest.current;
      if (view === 'terminal' && selected !== null && (shown === 'server-detail' || shown === 'terminal')) setCurrentView('terminal');
      else openView(view);
    },
    [openView],
  );

  // A workspace whose server has left the list (cleared, deleted elsewhere) falls back to the dashboard.
  const staleWorkspace = currentView === 'server-detail' && activeServer === undefined;
  useEffect(() => {
    if (staleWorkspace) openView('dashboard');
  }, [staleWorkspace, openView]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const command = event.metaKey || event.ctrlKey;
      // A terminal's keys are its remote program's, also those the emulator sends nothing for.
      if (inTerminal(event.target) && event.key !== 'Escape') return;
      if (event.key === '?' && !command && !isTextEntry(event.target)) {
        event.preventDefault();
        setSheetOpen((open) => !open);
      } else if (command && event.key === ',') {
        event.preventDefault();
        openView('settings');
      } else if (command && (event.key === 'n' || event.key === 'N')) {
        event.preventDefault();
        setWizardOpen(true);
      } else if (event.key === 'Escape') {
        const { sheetOpen: sheet, paletteOpen: palette, wizardOpen: wizard } = flags.current;
        if (sheet) setSheetOpen(false);
        else if (palette) setPaletteOpen(false);
        else if (wizard) setWizardOpen(false);
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [openView]);

  const selectServer = useCallback((server: ServerConfig) => {
    writeLastSelected(server.id);
    setSelectedServerId(server.id);
    setCurrentView('server-detail');
  }, []);

  const openConsoleFor = useCallback((server: ServerConfig) => {
    setSelectedServerId(server.id);
    setCurrentView('terminal');
  }, []);

  const serverAdded = useCallback(
    async (server: ServerConfig) => {
      try {
        await api.saveServer(server);
      } catch (error) {
        // The wizard has closed already, so the user would otherwise take the server for added.
        window.alert(`Failed to add server: ${errorText(error)}`);
        return;
      }
      writeLastSelected(server.id);
      const next = [...latest.current.servers, server];
      latest.current = { ...latest.current, servers: next };
      setServers(next);
      markChecking([server.id]);
      runSweep(next);
      setSelectedServerId(server.id);
      setCurrentView('server-detail');
    },
    [runSweep],
  );

  const serverUpdated = useCallback(
    (server: ServerConfig) => {
      setServers((list) => list.map((s) => (s.id === server.id ? server : s)));
      markChecking([server.id]);
      runSweep([server]);
    },
    [runSweep],
  );

  const serverDeletedFromWorkspace = useCallback((id: string) => {
    setServers((list) => list.filter((s) => s.id !== id));
    setSelectedServerId(null);
    setCurrentView('dashboard');
  }, []);

  const serverDeletedFromDialog = useCallback((id: string) => {
    setServers((list) => list.filter((s) => s.id !== id));
    if (latest.current.selectedServerId === id) {
      setSelectedServerId(null);
      setCurrentView('dashboard');
    }
    setEditingServer(null);
  }, []);

  const saveSettings = useCallback((next: AppSettings) => {
    setSettings(next);
    // Not awaited here; the settings view may await the outcome to tell a failed save from a saved one.
    const saving = api.updateAppSettings(next);
    saving.catch(() => undefined);
    return saving;
  }, []);

  // Imported servers replace the listed ones with the same id and join the list otherwise; the imported settings
  // act at once, theme included.
  const applyImport = useCallback(
    (imported: ServerConfig[], importedSettings: AppSettings | null) => {
      if (imported.length > 0) {
        const byId = new Map(imported.map((s) => [s.id, s]));
        const kept = latest.current.servers.map((s) => byId.get(s.id) ?? s);
        const added = imported.filter((s) => !latest.current.servers.some((k) => k.id === s.id));
        const next = [...kept, ...added];
        latest.current = { ...latest.current, servers: next };
        setServers(next);
        markChecking(imported.map((s) => s.id));
        runSweep(imported);
      }
      if (importedSettings) {
        setSettings(importedSettings);
        if (isTheme(importedSettings.theme)) setTheme(importedSettings.theme);
      }
    },
    [runSweep, setTheme],
  );

  // The stored servers and settings as one file; the settings view saves it and says where it went.
  const exportData = useCallback(async () => {
    const [stored, storedSettings] = await Promise.all([api.getServers(), api.getAppSettings()]);
    return { name: BUNDLE_FILE_NAME, text: buildConfigBundle(Array.isArray(stored) ? stored : [], storedSettings) };
  }, []);

  const importData = useCallback(async () => {
    let picked: { name: string; text: string } | null;
    try {
      picked = await pickTextFile();
    } catch (error) {
      window.alert(`Import failed: the file could not be read: ${errorText(error)}`);
      return;
    }
    if (!picked) return;
    const outcome = await importConfigBundle(picked.text, api);
    applyImport(outcome.ok ? outcome.servers : outcome.saved, outcome.ok ? outcome.settings : null);
    window.alert(outcome.message);
  }, [applyImport]);

  const clearData = useCallback(() => {
    if (!window.confirm('Are you sure you want to clear local cache?')) return;
    setServers([]);
    setSelectedServerId(null);
    setCurrentView('dashboard');
  }, []);

  const terminalServer = activeServer ?? servers[0];
  const openWizard = useCallback(() => setWizardOpen(true), []);
  const editServer = useCallback((server: ServerConfig) => setEditingServer(server), []);
  const refreshFleet = useCallback(() => runSweep(latest.current.servers), [runSweep]);
  const openPalette = useCallback(() => setPaletteOpen(true), []);
  const openSettings = useCallback(() => openView('settings'), [openView]);
  const toggleSidebar = useCallback(() => setSidebarCollapsed((c) => !c), []);

  let main: React.ReactNode = null;
  if (currentView === 'dashboard') {
    if (servers.length === 0) {
      main = <WelcomeScreen onAddServer={() => setWizardOpen(true)} onImportConfig={() => void importData()} />;
    } else {
      // The fleet stays in view whatever is selected: a dashboard is never an empty area.
      main = (
        <FleetDashboard
          servers={servers}
          onSelectServer={selectServer}
          onAddServer={openWizard}
          onOpenConsole={openConsoleFor}
          onEditServer={editServer}
          onRefresh={refreshFleet}
        />
      );
    }
  } else if (currentView === 'server-detail') {
    if (activeServer) {
      main = (
        <ActiveWorkspace
          server={activeServer}
          onBack={() => openView('dashboard')}
          onOpenConsole={() => setCurrentView('terminal')}
          onServerUpdated={serverUpdated}
          onServerDeleted={serverDeletedFromWorkspace}
        />
      );
    }
  } else if (currentView === 'terminal') {
    main = terminalServer ? (
      <TerminalSlot server={terminalServer} settings={settings} onDisconnect={() => openView('dashboard')} />
    ) : (
      <EmptyTerminalState onAddServer={() => setWizardOpen(true)} />
    );
  } else if (currentView === 'settings') {
    main = (
      <SettingsSlot
        settings={settings}
        onSaveSettings={saveSettings}
        onExportData={exportData}
        onImportData={() => void importData()}
        onClearData={clearData}
      />
    );
  }

  return (
    <div
      className="flex h-full w-full flex-col overflow-hidden bg-app text-primary"
      data-testid="app-root"
      data-view={currentView}
      style={{ fontSize: compact ? '11px' : '13px' }}
    >
      <FleetHeader
        activeServer={activeServer}
        servers={servers}
        onOpenCommandPalette={openPalette}
        onOpenSettings={openSettings}
      />
      <div className="flex min-h-0 flex-1">
        <Sidebar
          collapsed={sidebarCollapsed}
          onToggleCollapse={toggleSidebar}
          currentView={currentView}
          onSelectView={openSidebarView}
          servers={servers}
          selectedServerId={selectedServerId}
          onSelectServer={selectServer}
          onAddServer={openWizard}
        />
        <main className="relative min-w-0 flex-1 overflow-hidden">{main}</main>
      </div>

      <CommandPalette
        open={paletteOpen}
        onOpenChange={setPaletteOpen}
        servers={servers}
        onSelectServer={selectServer}
        onOpenTerminal={() => setCurrentView('terminal')}
        onOpenDashboard={() => openView('dashboard')}
        onOpenSettings={() => openView('settings')}
      />
      <AddServerWizardSlot open={wizardOpen} onOpenChange={setWizardOpen} onServerAdded={(s) => void serverAdded(s)} />
      <ShortcutSheet open={sheetOpen} onOpenChange={setSheetOpen} />
      {editingServer && (
        <EditServerDialogSlot
          open
          server={editingServer}
          onOpenChange={(open) => {
            if (!open) setEditingServer(null);
          }}
          onServerUpdated={(server) => {
            serverUpdated(server);
            setEditingServer(null);
          }}
          onServerDeleted={serverDeletedFromDialog}
        />
      )}
      {launching && (
        <LaunchScreen
          onComplete={() => setLaunching(false)}
          reduceMotion={settings.reduce_motion === true}
          skipAnimation={settings.skip_launch_animation === true}
        />
      )}
    </div>
  );
}

// The header's counts follow the fleet store; only a change of a count redraws it.
const FleetHeader = memo(function FleetHeader({
  servers, ...props
}: { servers: readonly ServerConfig[] } & Omit<HeaderBarProps, 'onlineCount' | 'totalCount' | 'checkingCount'>) {
  const { online, checking } = useFleetCounts(servers);
  return <HeaderBar {...props} onlineCount={online} totalCount={servers.length} checkingCount={checking} />;
});

// The workspace learns its server's status from the fleet store; other servers' answers do not reach it.
function ActiveWorkspace(props: Omit<ServerWorkspaceSlotProps, 'status'>) {
  const status = useServerStatus(props.server.id) ?? 'offline';
  return <ServerWorkspaceSlot {...props} status={status} />;
}

function EmptyTerminalState({ onAddServer }: { onAddServer: () => void }) {
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-3 p-8 text-center">
      <div className="flex h-14 w-14 items-center justify-center rounded-full border border-border-subtle bg-surface">
        <SquareTerminal className="h-6 w-6 text-muted" aria-hidden="true" />
      </div>
      <h2 className="text-section-title text-primary">Interactive Terminal Console</h2>
      <p className="max-w-sm text-body text-secondary">
        No servers configured yet. Add your first server to launch a real SSH terminal.
      </p>
      <Button variant="primary" onClick={onAddServer}>
        <Plus className="h-4 w-4" aria-hidden="true" />
        Add Server
      </Button>
    </div>
  );
}
