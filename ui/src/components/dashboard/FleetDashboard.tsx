import { Pencil, Plus, RefreshCw, Star, SquareTerminal } from 'lucide-react';
import { memo, useEffect, useState } from 'react';
import type { ServerConfig } from '../../lib/types';
import { useServerInfo, useServerMetrics, useServerStatus } from '../../app/fleetStore';
import { Button } from '../Button';
import { StatusBadge } from '../StatusBadge';
import { markText } from '../../lib/visibleText';
import { mergeClasses } from '../../lib/mergeClasses';
import { liveFigure } from '../workspace/liveFigure';

export interface FleetDashboardProps {
  servers: ServerConfig[];
  onSelectServer: (server: ServerConfig) => void;
  onAddServer: () => void;
  onOpenConsole: (server: ServerConfig) => void;
  onEditServer?: (server: ServerConfig) => void;
  onRefresh?: () => void;
}

// Whole percent, halves upward.
export function wholePercent(value: number): string {
  return `${Math.floor(value + 0.5)}%`;
}

export function fleetSubtitle(count: number): string {
  return count === 1 ? '1 configured server' : `${count} configured servers`;
}

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex flex-col gap-0.5" data-figure={label}>
      <span className="text-[10px] uppercase tracking-wider text-muted">{label}</span>
      <span className={mergeClasses('text-body font-medium tabular-nums text-primary', liveFigure)}>{value}</span>
    </div>
  );
}

interface FleetCardProps {
  server: ServerConfig;
  onSelectServer: (server: ServerConfig) => void;
  onOpenConsole: (server: ServerConfig) => void;
  onEditServer?: (server: ServerConfig) => void;
}

// One card reads its own server's entries from the fleet store, so a probe answer redraws this card alone. A card
// off screen is neither laid out nor painted (the grid keeps its last size), and its height does not move when its
// system line first arrives, so an answer never pushes the cards below it about.
const FleetCard = memo(function FleetCard({ server, onSelectServer, onOpenConsole, onEditServer }: FleetCardProps) {
  const status = useServerStatus(server.id) ?? 'offline';
  const info = useServerInfo(server.id);
  const latest = useServerMetrics(server.id);
  const sample = status === 'connected' ? latest : undefined;
  const figure = (value: number | undefined) =>
    sample && typeof value === 'number' && Number.isFinite(value) ? wholePercent(value) : '—';
  const identity = `${markText(server.username)}@${markText(server.host)}:${server.port}`;
  const platform = info ? `${markText(info.os_name)} ${markText(info.os_version)} · ${info.cpu_cores} vCPU` : null;
  return (
    <article
      data-server-card={server.id}
      data-status={status}
      className="flex flex-col gap-3 rounded-[6px] border border-border-subtle bg-surface p-4 [content-visibility:auto] [contain-intrinsic-size:auto_200px]"
    >
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          <div className="flex min-w-0 items-center gap-1.5">
            <h2 className="truncate text-card-title text-primary" title={markText(server.name)}>
              {markText(server.name)}
            </h2>
            {server.pinned && <Star className="h-3 w-3 shrink-0 fill-status-warn text-status-warn" aria-hidden="true" />}
          </div>
          {/* Cut when it does not fit, so the whole line is its tooltip. */}
          <div className="truncate font-mono text-caption text-secondary" title={identity} data-identity>
            {identity}
          </div>
          <div className="h-4 truncate text-[11px] leading-4 text-muted" title={platform ?? undefined} data-platform>
            {platform}
          </div>
        </div>
        <StatusBadge status={status} className="shrink-0" />
      </div>

      <div className="grid grid-cols-3 gap-2 rounded-[4px] bg-app/60 px-3 py-2">
        <Figure label="CPU" value={figure(sample?.cpu_percent)} />
        <Figure label="RAM" value={figure(sample?.ram_percent)} />
        <Figure label="Disk" value={figure(sample?.disk_percent)} />
      </div>

      <div className="flex items-center gap-2 border-t border-border-subtle pt-3">
        <Button size="sm" variant="primary" className="flex-1" onClick={() => onOpenConsole(server)}>
          <SquareTerminal className="h-3.5 w-3.5" aria-hidden="true" />
          Console
        </Button>
        <Button size="sm" variant="secondary" onClick={() => onSelectServer(server)}>
          Details
        </Button>
        {onEditServer && (
          <Button
            size="sm"
            variant="secondary"
            className="w-[28px] px-0"
            title="Edit Server Details"
            aria-label="Edit Server Details"
            onClick={() => onEditServer(server)}
          >
            <Pencil className="h-3.5 w-3.5" aria-hidden="true" />
          </Button>
        )}
      </div>
    </article>
  );
});

// A screenful of cards is drawn at once and the rest a batch a frame after it: drawing a few hundred cards in one
// go holds the page for a second or more, while a batch takes a frame's worth of work.
export const FIRST_CARDS = 12;
export const CARDS_PER_FRAME = 12;

function useCardsDrawn(total: number): number {
  const [drawn, setDrawn] = useState(() => Math.min(total, FIRST_CARDS));
  useEffect(() => {
    if (drawn >= total) return;
    const frame = requestAnimationFrame(() => setDrawn((n) => Math.min(total, n + CARDS_PER_FRAME)));
    return () => cancelAnimationFrame(frame);
  }, [drawn, total]);
  return Math.min(drawn, total);
}

export const FleetDashboard = memo(function FleetDashboard({
  servers, onSelectServer, onAddServer, onOpenConsole, onEditServer, onRefresh,
}: FleetDashboardProps) {
  const drawn = useCardsDrawn(servers.length);
  return (
    <div className="h-full w-full overflow-y-auto">
      <div className="mx-auto w-full max-w-[1152px] p-6">
        <div className="mb-5 flex items-start justify-between gap-4">
          <div>
            <h1 className="text-page-title text-primary">Server Fleet</h1>
            <p className="text-metadata text-muted">{fleetSubtitle(servers.length)}</p>
          </div>
          <div className="flex items-center gap-2">
            {onRefresh && (
              <Button size="sm" variant="secondary" onClick={onRefresh}>
                <RefreshCw className="h-3.5 w-3.5" aria-hidden="true" />
                Refresh
              </Button>
            )}
            <Button size="sm" variant="primary" onClick={onAddServer}>
              <Plus className="h-3.5 w-3.5" aria-hidden="true" />
              Add Server
            </Button>
          </div>
        </div>

        <div className="grid grid-cols-1 gap-4 md:grid-cols-2 lg:grid-cols-3">
          {servers.slice(0, drawn).map((server) => (
            <FleetCard
              key={server.id}
              server={server}
              onSelectServer={onSelectServer}
              onOpenConsole={onOpenConsole}
              onEditServer={onEditServer}
            />
          ))}
        </div>
      </div>
    </div>
  );
});
