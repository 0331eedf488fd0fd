import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { statusSweep, type ProbeResult } from '../../src/app/sweep';
import { useFleetStore } from '../../src/app/fleetStore';
import { FleetDashboard, wholePercent } from '../../src/components/dashboard/FleetDashboard';
import { Sidebar } from '../../src/components/sidebar/Sidebar';
import { ShortcutSheet } from '../../src/components/palette/ShortcutSheet';
import { shortcutGroups, shortcutList, shortcutMatches, serverMatches } from '../../src/components/palette/shortcuts';
import type { LiveMetrics, ServerConfig, SystemInfo } from '../../src/lib/types';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  useFleetStore.setState({ statuses: {}, metrics: {}, infos: {} });
});

const server = (id: string, name: string, extra: Partial<ServerConfig> = {}): ServerConfig => ({
  id, name, host: `${id}.example.test`, port: 22, username: 'ubuntu', auth_type: 'agent', pinned: false,
  created_at: '2025-01-31T09:05:00.000Z', ...extra,
});

const metrics = (cpu: number, ram: number, disk: number) =>
  ({ cpu_percent: cpu, ram_percent: ram, disk_percent: disk }) as LiveMetrics;
const info = { os_name: 'Ubuntu', os_version: '24.04 LTS', cpu_cores: 4 } as SystemInfo;

describe('status sweep', () => {
  it('probes one server at a time with both requests together, and marks a half failure offline', async () => {
    const log: string[] = [];
    const pending: Array<() => void> = [];
    const deferred = <T,>(label: string, outcome: () => T) =>
      new Promise<T>((resolve, reject) => {
        log.push(`start ${label}`);
        pending.push(() => {
          log.push(`end ${label}`);
          try {
            resolve(outcome());
          } catch (error) {
            reject(error);
          }
        });
      });
    const results: Array<[string, ProbeResult]> = [];
    const done = statusSweep(
      [server('a', 'A'), server('b', 'B')],
      {
        getLiveMetrics: (id) => deferred(`metrics ${id}`, () => metrics(1, 2, 3)),
        getSystemInfo: (id) =>
          deferred(`info ${id}`, () => {
            if (id === 'a') throw 'unreachable';
            return info;
          }),
      },
      (id, result) => results.push([id, result]),
    );
    expect(log).toEqual(['start metrics a', 'start info a']);
    // The failing request settles first; the sweep still waits for its partner before moving on.
    pending[1]();
    await Promise.resolve();
    await Promise.resolve();
    expect(log).toEqual(['start metrics a', 'start info a', 'end info a']);
    pending[0]();
    await vi.waitFor(() => expect(log).toContain('start info b'));
    expect(results).toEqual([['a', { ok: false }]]);
    pending[2]();
    pending[3]();
    await done;
    expect(results).toEqual([['a', { ok: false }], ['b', { ok: true, metrics: metrics(1, 2, 3), info }]]);
  });

  it('ends at once on an empty list', async () => {
    const probe = { getLiveMetrics: vi.fn(), getSystemInfo: vi.fn() };
    await statusSweep([], probe, () => undefined);
    expect(probe.getLiveMetrics).not.toHaveBeenCalled();
  });
});

describe('fleet cards', () => {
  const servers = [
    server('a', 'alpha', { pinned: true, username: 'root', port: 2222 }),
    server('b', 'beta'),
    server('c', 'gamma'),
    server('d', 'delta'),
  ];
  const figures = (id: string) =>
    ['CPU', 'RAM', 'Disk'].map(
      (label) => document.querySelector(`[data-server-card="${id}"] [data-figure="${label}"] span:last-child`)!.textContent,
    );

  it('shows figures only for a connected server with a sample, rounding halves upward', () => {
    useFleetStore.setState({
      statuses: { a: 'connected', b: 'connected', c: 'offline' },
      metrics: { a: metrics(99.5, 0.4, 61.4), c: metrics(10, 10, 10), d: metrics(10, 10, 10) },
      infos: { a: info },
    });
    render(
      <FleetDashboard
        servers={servers}
        onSelectServer={() => undefined}
        onAddServer={() => undefined}
        onOpenConsole={() => undefined}
      />,
    );
    expect(figures('a')).toEqual(['100%', '0%', '61%']);
    expect(figures('b')).toEqual(['—', '—', '—']); // connected, no sample yet
    expect(figures('c')).toEqual(['—', '—', '—']); // offline, last sample kept but not shown
    expect(figures('d')).toEqual(['—', '—', '—']); // no status at all counts as offline
    const card = within(document.querySelector<HTMLElement>('[data-server-card="a"]')!);
    expect(card.getByText('root@a.example.test:2222')).toBeTruthy();
    expect(card.getByText('Ubuntu 24.04 LTS · 4 vCPU')).toBeTruthy();
    expect(within(document.querySelector<HTMLElement>('[data-server-card="d"]')!).getByRole('status').getAttribute('aria-label'))
      .toBe('Server status: Offline');
    expect(screen.getByText('4 configured servers')).toBeTruthy();
    // Refresh and edit appear only when the root hands their callbacks over.
    expect(screen.queryByRole('button', { name: 'Refresh' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Edit Server Details' })).toBeNull();
  });

  it.each([
    [99.5, '100%'], [0.4, '0%'], [0.5, '1%'], [2.5, '3%'], [100, '100%'], [0, '0%'],
  ])('%d → %s', (value, text) => expect(wholePercent(value)).toBe(text));

  it('reports the card actions with their server, and names one server in the singular', () => {
    const calls: string[] = [];
    render(
      <FleetDashboard
        servers={[servers[1]]}
        onSelectServer={(s) => calls.push(`details ${s.id}`)}
        onAddServer={() => calls.push('add')}
        onOpenConsole={(s) => calls.push(`console ${s.id}`)}
        onEditServer={(s) => calls.push(`edit ${s.id}`)}
        onRefresh={() => calls.push('refresh')}
      />,
    );
    expect(screen.getByText('1 configured server')).toBeTruthy();
    for (const name of ['Console', 'Details', 'Edit Server Details', 'Refresh', 'Add Server']) {
      fireEvent.click(screen.getByRole('button', { name }));
    }
    expect(calls).toEqual(['console b', 'details b', 'edit b', 'refresh', 'add']);
  });
});

describe('sidebar', () => {
  const servers = [server('a', 'alpha', { pinned: true }), server('b', 'beta'), server('c', 'gamma')];
  const statuses = { a: 'connected', b: 'reconnecting', c: 'something-else' };
  const renderSidebar = (collapsed: boolean, list = servers) => {
    useFleetStore.setState({ statuses });
    return render(
      <Sidebar
        collapsed={collapsed}
        onToggleCollapse={() => undefined}
        currentView="dashboard"
        onSelectView={() => undefined}
        servers={list}
        selectedServerId={null}
        onSelectServer={() => undefined}
        onAddServer={() => undefined}
      />,
    );
  };

  it('keeps dots, tooltips and the add button when collapsed, but no names', () => {
    renderSidebar(true);
    expect(screen.getByTitle('alpha (a.example.test)').textContent).toBe('');
    expect([...document.querySelectorAll('[data-status]')].map((d) => d.getAttribute('title'))).toEqual([
      'Connected', 'Connecting', 'Offline',
    ]);
    expect(screen.getByRole('button', { name: 'Add Server' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Expand sidebar' })).toBeTruthy();
    expect((document.querySelector('aside') as HTMLElement).style.width).toBe('56px');
  });

  it('shows names and the empty caption only when expanded', () => {
    renderSidebar(false, []);
    expect(screen.getByText('No servers added')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Collapse sidebar' }).textContent).toBe('Collapse');
    cleanup();
    renderSidebar(true, []);
    expect(screen.queryByText('No servers added')).toBeNull();
  });
});

describe('palette and sheet matching', () => {
  it('matches servers by name or host, ignoring case', () => {
    const s = server('db', 'Postgres Primary', { host: 'DB-01.internal' });
    expect([['', true], ['postgres', true], ['db-01', true], ['PRIMARY', true], ['redis', false]].map(([q]) => serverMatches(s, q as string)))
      .toEqual([true, true, true, true, false]);
  });

  it('searching the sheet for "k" keeps the palette rows and every description with a k', () => {
    const found = shortcutList.filter((e) => shortcutMatches(e, 'k')).map((e) => e.description);
    expect(found).toEqual([
      'Open Global Command Palette (outside a terminal)',
      'Open Global Command Palette (anywhere)',
      'Show Keyboard Shortcuts Cheat Sheet',
      'Leave a Terminal for the Command Palette (all other keys go to the remote program)',
    ]);
  });

  it('names keys in their Linux form', () => {
    const texts = [...shortcutList.flatMap((e) => [...e.keys, e.description]), ...shortcutGroups.map((g) => g.label)];
    expect(texts.filter((t) => t.includes('⌘'))).toEqual([]);
  });

  it('lists the groups that match, keeps its search across openings, and says when nothing matches', () => {
    const { rerender } = render(<ShortcutSheet open onOpenChange={() => undefined} />);
    expect([...document.querySelectorAll('section[data-group] h3')].map((h) => h.textContent)).toEqual([
      'Global Navigation', 'Terminal Console',
    ]);
    const field = screen.getByPlaceholderText('Search shortcuts...');
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: 'zzz' } });
    expect(screen.getByText('No shortcuts matching "zzz"')).toBeTruthy();
    rerender(<ShortcutSheet open={false} onOpenChange={() => undefined} />);
    expect(screen.queryByRole('dialog')).toBeNull();
    rerender(<ShortcutSheet open onOpenChange={() => undefined} />);
    expect((screen.getByPlaceholderText('Search shortcuts...') as HTMLInputElement).value).toBe('zzz');
    fireEvent.change(screen.getByPlaceholderText('Search shortcuts...'), { target: { value: 'remote' } });
    expect([...document.querySelectorAll('section[data-group]')].map((s) => s.getAttribute('data-group'))).toEqual(['terminal']);
  });

  it('closes only through its button, not the dimmed layer', () => {
    const onOpenChange = vi.fn();
    render(<ShortcutSheet open onOpenChange={onOpenChange} />);
    fireEvent.mouseDown(screen.getByRole('dialog'));
    fireEvent.click(screen.getByRole('dialog'));
    expect(onOpenChange).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Close dialog' }));
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });
});

beforeEach(() => localStorage.clear());

