// The simulated desktop's timers and window handling, with its randomness injected and the clock faked.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NOTICE_RECONNECT, WindowsDesktopView } from '../../src/components/rdp/WindowsDesktopView';
import type { ServerConfig } from '../../src/lib/types';

const server: ServerConfig = {
  id: 'w1', name: 'win-01', host: '192.0.2.10', port: 22, username: 'Administrator', auth_type: 'password',
  pinned: false, created_at: '2026-01-01T00:00:00Z',
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const figures = () => screen.getByText(/ms • \d+ FPS/).textContent;

describe('simulated desktop', () => {
  it('jitters every 3000 ms with the injected randomness and stops when closed', () => {
    const seq = [0.9, 0.1, 0.1, 0.5];
    const random = vi.fn(() => seq.shift() ?? 0.5);
    const { unmount } = render(<WindowsDesktopView server={server} sysInfo={null} metrics={null} random={random} />);
    expect(figures()).toBe('14ms • 60 FPS');
    act(() => vi.advanceTimersByTime(2999));
    expect(figures()).toBe('14ms • 60 FPS');
    act(() => vi.advanceTimersByTime(1));
    expect(figures()).toBe('15ms • 59 FPS'); // up one; 0.1 < 0.2 flips the rate
    act(() => vi.advanceTimersByTime(3000));
    expect(figures()).toBe('14ms • 59 FPS');
    unmount();
    const calls = random.mock.calls.length;
    act(() => vi.advanceTimersByTime(30000));
    expect(random.mock.calls.length).toBe(calls);
  });

  it('reconnects for 1200 ms, then says no connection was made; the notice goes after 2500 ms', () => {
    render(<WindowsDesktopView server={server} sysInfo={null} metrics={null} random={() => 0.5} />);
    fireEvent.click(screen.getByLabelText('Restart the simulation'));
    expect(screen.getByText('Connecting...')).toBeTruthy();
    expect((screen.getByLabelText('Restart the simulation') as HTMLButtonElement).disabled).toBe(true);
    act(() => vi.advanceTimersByTime(1200));
    expect(screen.getByText('RDP Active (simulated)')).toBeTruthy();
    expect(screen.getByTestId('rdp-notice').textContent).toBe(NOTICE_RECONNECT);
    act(() => vi.advanceTimersByTime(2500));
    expect(screen.queryByTestId('rdp-notice')).toBeNull();
  });

  it('starts with Server Manager open; Explorer opens no window but dims the others; cls clears the seeded history', () => {
    const { container } = render(<WindowsDesktopView server={server} sysInfo={null} metrics={null} random={() => 0.5} />);
    const win = (k: string) => container.querySelector(`[data-window="${k}"]`);
    expect(win('server-manager')?.className).toContain('ring-1');
    fireEvent.click(screen.getByLabelText('File Explorer'));
    expect(screen.getByLabelText('File Explorer').getAttribute('aria-pressed')).toBe('true');
    expect(win('explorer')).toBeNull();
    expect(win('server-manager')?.className).toContain('opacity-90');
    fireEvent.click(screen.getByLabelText('Windows PowerShell'));
    expect(win('powershell')?.textContent).toContain('WindowsProductName: Windows Server 2022 Datacenter');
    const input = screen.getByLabelText('PowerShell input');
    fireEvent.change(input, { target: { value: 'hostname' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(win('powershell')?.textContent).toContain('PS C:\\Users\\Administrator> hostnamewin-01');
    fireEvent.change(input, { target: { value: 'cls' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(win('powershell')?.textContent).not.toContain('WindowsProductName');
    expect(win('powershell')?.textContent).not.toContain('hostname');
    // Clicking an open application's taskbar button closes it.
    fireEvent.click(screen.getByLabelText('Windows PowerShell'));
    expect(win('powershell')).toBeNull();
  });
});
