// The simulated desktop's timers and window handling, with the clock faked.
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

describe('simulated desktop', () => {
  it('claims no measured latency, frame rate, connected port or service state, and runs no timer while idle', () => {
    const { container, unmount } = render(<WindowsDesktopView server={{ ...server, port: 2222 }} sysInfo={null} metrics={null} />);
    expect(container.textContent).not.toMatch(/\d+\s*ms\b|FPS|Port 22|Connected\)/);
    // The card of the one service this application could check claims no state it never read.
    expect(container.textContent).toContain('OpenSSH ServerStatus unknownNot checked (simulated)');
    expect(container.textContent).toContain('File & Storage Services—NTFS File System');
    expect(vi.getTimerCount()).toBe(0);
    unmount();
  });

  it('reconnects for 1200 ms, then says no connection was made; the notice goes after 2500 ms', () => {
    render(<WindowsDesktopView server={server} sysInfo={null} metrics={null} />);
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
    const { container } = render(<WindowsDesktopView server={server} sysInfo={null} metrics={null} />);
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
