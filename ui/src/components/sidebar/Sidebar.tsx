import { memo, type ReactNode } from 'react';
import { useServerStatus } from '../../app/fleetStore';
import { ChevronLeft, ChevronRight, LayoutDashboard, Plus, Settings, Star, SquareTerminal } from 'lucide-react';
import type { ServerConfig, ServerStatus } from '../../lib/types';
import { mergeClasses } from '../../lib/mergeClasses';
import { markText } from '../../lib/visibleText';

export type SidebarView = 'dashboard' | 'server-detail' | 'terminal' | 'settings';

export interface SidebarProps {
  collapsed: boolean;
  onToggleCollapse: () => void;
  currentView: string;
  onSelectView: (view: SidebarView) => void;
  servers: ServerConfig[];
  selectedServerId: string | null;
  onSelectServer: (server: ServerConfig) => void;
  onAddServer: () => void;
}

interface DotLook {
  classes: string;
  tooltip: string;
}

const dots: Record<string, DotLook> = {
  checking: { classes: 'bg-status-idle/50', tooltip: 'Checking…' },
  connected: { classes: 'bg-status-ok', tooltip: 'Connected' },
  connecting: { classes: 'bg-status-warn animate-pulse', tooltip: 'Connecting' },
  reconnecting: { classes: 'bg-status-warn animate-pulse', tooltip: 'Connecting' },
  warning: { classes: 'bg-status-warn', tooltip: 'Warning' },
  error: { classes: 'bg-status-crit', tooltip: 'Error' },
};
const offlineDot: DotLook = { classes: 'bg-status-idle', tooltip: 'Offline' };

export function dotLook(status: ServerStatus | undefined): DotLook {
  return (typeof status === 'string' && Object.prototype.hasOwnProperty.call(dots, status) && dots[status]) || offlineDot;
}

export function StatusDot({ status }: { status: ServerStatus | undefined }) {
  const look = dotLook(status);
  return <span title={look.tooltip} data-status={look.tooltip} className={mergeClasses('h-2 w-2 shrink-0 rounded-full', look.classes)} />;
}

function NavEntry({
  label, icon, active, collapsed, onClick,
}: { label: string; icon: ReactNode; active: boolean; collapsed: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      title={label}
      aria-current={active ? 'page' : undefined}
      onClick={onClick}
      className={mergeClasses(
        'flex h-8 w-full items-center gap-2.5 rounded-[4px] px-2.5 text-body text-secondary transition-colors hover:bg-elevated hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-accent',
        collapsed && 'justify-center px-0',
        active && 'bg-elevated font-medium text-primary',
      )}
    >
      {icon}
      {!collapsed && <span className="truncate">{label}</span>}
    </button>
  );
}

// One server's row; it reads its own status from the fleet store, so a probe answer redraws this row alone.
const ServerEntry = memo(function ServerEntry({
  server, selected, collapsed, onSelectServer,
}: { server: ServerConfig; selected: boolean; collapsed: boolean; onSelectServer: (server: ServerConfig) => void }) {
  const status = useServerStatus(server.id);
  return (
    <li>
      <button
        type="button"
        title={`${markText(server.name)} (${markText(server.host)})`}
        aria-current={selected ? 'true' : undefined}
        onClick={() => onSelectServer(server)}
        className={mergeClasses(
          'flex h-8 w-full items-center gap-2.5 rounded-[4px] px-2.5 text-body text-secondary transition-colors hover:bg-elevated hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-accent',
          collapsed && 'justify-center px-0',
          selected && 'bg-elevated font-medium text-primary',
        )}
      >
        <StatusDot status={status} />
        {!collapsed && <span className="min-w-0 flex-1 truncate text-left">{markText(server.name)}</span>}
        {!collapsed && server.pinned && <Star className="h-3 w-3 shrink-0 fill-status-warn text-status-warn" aria-hidden="true" />}
      </button>
    </li>
  );
});

export const Sidebar = memo(function Sidebar({
  collapsed, onToggleCollapse, currentView, onSelectView, servers, selectedServerId, onSelectServer, onAddServer,
}: SidebarProps) {
  const icon = 'h-4 w-4 shrink-0';
  return (
    <aside
      className="flex h-full shrink-0 flex-col overflow-hidden border-r border-border-subtle bg-sidebar transition-[width] duration-150"
      style={{ width: collapsed ? 56 : 224 }}
      data-collapsed={collapsed ? 'true' : 'false'}
    >
      <nav aria-label="Main Navigation" className="flex flex-col gap-0.5 p-2">
        <NavEntry
          label="Dashboard"
          icon={<LayoutDashboard className={icon} aria-hidden="true" />}
          active={currentView === 'dashboard' && selectedServerId === null}
          collapsed={collapsed}
          onClick={() => onSelectView('dashboard')}
        />
        <NavEntry
          label="Terminal"
          icon={<SquareTerminal className={icon} aria-hidden="true" />}
          active={currentView === 'terminal'}
          collapsed={collapsed}
          onClick={() => onSelectView('terminal')}
        />
      </nav>

      <div className={mergeClasses('flex items-center px-3 pb-1 pt-3', collapsed ? 'justify-center px-0' : 'justify-between')}>
        {!collapsed && <span className="text-[10px] font-semibold uppercase tracking-wider text-muted">Servers</span>}
        <button
          type="button"
          title="Add Server"
          aria-label="Add Server"
          onClick={onAddServer}
          className="flex h-5 w-5 items-center justify-center rounded-[3px] text-muted transition-colors hover:bg-elevated hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-accent"
        >
          <Plus className="h-3.5 w-3.5" aria-hidden="true" />
        </button>
      </div>

      <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-2" data-server-list>
        <ul className="flex flex-col gap-0.5">
          {servers.map((server) => (
            <ServerEntry
              key={server.id}
              server={server}
              selected={server.id === selectedServerId}
              collapsed={collapsed}
              onSelectServer={onSelectServer}
            />
          ))}
        </ul>
        {servers.length === 0 && !collapsed && <p className="px-2.5 py-2 text-caption text-muted">No servers added</p>}
      </div>

      <div className="flex flex-col gap-0.5 border-t border-border-subtle p-2">
        <NavEntry
          label="Settings"
          icon={<Settings className={icon} aria-hidden="true" />}
          active={currentView === 'settings'}
          collapsed={collapsed}
          onClick={() => onSelectView('settings')}
        />
        <button
          type="button"
          title={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
          aria-label={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
          onClick={onToggleCollapse}
          className={mergeClasses(
            'flex h-8 w-full items-center gap-2.5 rounded-[4px] px-2.5 text-caption text-muted transition-colors hover:bg-elevated hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-accent',
            collapsed && 'justify-center px-0',
          )}
        >
          {collapsed ? (
            <ChevronRight className={icon} aria-hidden="true" />
          ) : (
            <>
              <ChevronLeft className={icon} aria-hidden="true" />
              <span>Collapse</span>
            </>
          )}
        </button>
      </div>
    </aside>
  );
});
