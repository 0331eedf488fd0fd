// The fleet store: a probe answer reaches only the card, row and figures of its own server, and a server reads
// "Checking…" (neither online nor offline) until its first check answers.
import { act, cleanup, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { LiveMetrics, ServerConfig, SystemInfo } from '../../src/lib/types';

// Each badge drawn, by the status it shows: how many cards a store change redrew, and which.
const drawn: string[] = [];
vi.mock('../../src/components/StatusBadge', async (original) => {
  const real = await original<typeof import('../../src/components/StatusBadge')>();
  return {
    ...real,
    StatusBadge: (props: Parameters<typeof real.StatusBadge>[0]) => {
      drawn.push(String(props.status));
      return real.StatusBadge(props);
    },
  };
});

const { applyProbe, markChecking, useFleetCounts, useFleetStore } = await import('../../src/app/fleetStore');
const { FIRST_CARDS, FleetDashboard } = await import('../../src/components/dashboard/FleetDashboard');
const { Sidebar } = await import('../../src/components/sidebar/Sidebar');
const { useServerLive } = await import('../../src/components/workspace/useServerLive');
const { api } = await import('../../src/lib/api');

afterEach(() => {
  cleanup();
  drawn.length = 0;
  useFleetStore.setState({ statuses: {}, metrics: {}, infos: {} });
});

const servers: ServerConfig[] = Array.from({ length: 100 }, (_, k) => ({
  id: `s${k}`, name: `server-${k}`, host: `10.0.${Math.floor(k / 250)}.${k % 250}`, port: 22, username: 'root',
  auth_type: 'agent', pinned: false, created_at: '2025-01-31T09:05:00.000Z',
}));
const sample = { cpu_percent: 12.4, ram_percent: 50, disk_percent: 70 } as LiveMetrics;
const info = { os_name: 'Debian', os_version: '12', cpu_cores: 2 } as SystemInfo;
const noop = () => undefined;

function Counts() {
  const { online, checking } = useFleetCounts(servers);
  return <output data-testid="counts">{`${online} online, ${checking} checking`}</output>;
}

describe('fleet store', () => {
  it('a probe answer redraws its own card alone; the others keep theirs', async () => {
    markChecking(servers.map((s) => s.id));
    render(
      <>
        <Counts />
        <Sidebar collapsed={false} onToggleCollapse={noop} currentView="dashboard" onSelectView={noop} servers={servers}
          selectedServerId={null} onSelectServer={noop} onAddServer={noop} />
        <FleetDashboard servers={servers} onSelectServer={noop} onAddServer={noop} onOpenConsole={noop} />
      </>,
    );
    // A screenful first, the rest a batch a frame, each card drawn once and in list order.
    expect(drawn).toHaveLength(FIRST_CARDS);
    await waitFor(() => expect(document.querySelectorAll('[data-server-card]')).toHaveLength(100), { timeout: 10000 });
    expect([...document.querySelectorAll('[data-server-card]')].map((c) => c.getAttribute('data-server-card')))
      .toEqual(servers.map((s) => s.id));
    expect(drawn).toHaveLength(100);
    expect(new Set(drawn)).toEqual(new Set(['checking']));
    expect(screen.getByTestId('counts').textContent).toBe('0 online, 100 checking');
    expect(document.querySelectorAll('aside [data-status="Checking…"]')).toHaveLength(100);

    drawn.length = 0;
    act(() => applyProbe('s7', { ok: true, metrics: sample, info }));
    act(() => applyProbe('s8', { ok: false }));
    expect(drawn).toEqual(['connected', 'offline']);
    expect(screen.getByTestId('counts').textContent).toBe('1 online, 98 checking');
    const card = document.querySelector('[data-server-card="s7"]')!;
    expect([...card.querySelectorAll('[data-figure] span:last-child')].map((e) => e.textContent)).toEqual(['12%', '50%', '70%']);
    expect(card.textContent).toContain('Debian 12 · 2 vCPU');
    expect(document.querySelector('[data-server-card="s9"] [role="status"]')!.getAttribute('aria-label'))
      .toBe('Server status: Checking…');
    expect(document.querySelector('aside li button[title="server-8 (10.0.0.8)"] [data-status]')!.getAttribute('title'))
      .toBe('Offline');

    // The same answer again changes nothing anyone shows; a failure keeps the last figures stored.
    drawn.length = 0;
    const before = useFleetStore.getState();
    act(() => applyProbe('s8', { ok: false }));
    expect(useFleetStore.getState().statuses).toBe(before.statuses);
    expect(drawn).toEqual([]);
    act(() => applyProbe('s7', { ok: false }));
    expect(useFleetStore.getState().metrics.s7).toBe(sample);
    expect(document.querySelector('[data-server-card="s7"] [data-figure="CPU"] span:last-child')!.textContent).toBe('—');
  });

  it('an entry checked afresh reads Checking again, and other entries keep their identity', () => {
    applyProbe('a', { ok: true, metrics: sample, info });
    applyProbe('b', { ok: false });
    const { metrics, infos } = useFleetStore.getState();
    markChecking(['a']);
    applyProbe('c', { ok: true, metrics: sample, info });
    const after = useFleetStore.getState();
    expect(after.statuses).toEqual({ a: 'checking', b: 'offline', c: 'connected' });
    expect(after.metrics.a).toBe(metrics.a);
    expect(after.infos.a).toBe(infos.a);
  });

  it("a workspace's own load answers for its server, as a sweep's check does", async () => {
    vi.spyOn(api, 'getLiveMetrics').mockResolvedValue(sample);
    vi.spyOn(api, 'getSystemInfo').mockResolvedValue(info);
    markChecking(['w']);
    const first = renderHook(() => useServerLive('w'));
    await waitFor(() => expect(useFleetStore.getState().statuses.w).toBe('connected'));
    first.unmount();

    vi.spyOn(api, 'getLiveMetrics').mockRejectedValue('ssh: connect to host 10.0.0.9 port 22: Connection refused');
    markChecking(['w']);
    renderHook(() => useServerLive('w'));
    await waitFor(() => expect(useFleetStore.getState().statuses.w).toBe('offline'));
  });
});
