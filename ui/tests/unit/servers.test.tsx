// The terminal's text rules, and the add-server wizard and the edit dialog against the fake page bridge.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridgeControl } from '../support/fakeBridge';
import {
  closingReason,
  elapsedText,
  fontFamily,
  initialFontSize,
  OutputFeed,
  scrollbackLines,
  stepFontSize,
  welcomeBox,
} from '../../src/components/terminal/terminalText';
import type { ConnectionTestResult, ServerConfig } from '../../src/lib/types';

describe('terminal text rules', () => {
  const FALLBACK = '"JetBrains Mono", Consolas, "Cascadia Code"';
  it.each([
    ["'Fira Code'", '"Fira Code"'],
    ['  ""Iosevka\'  ', '"Iosevka"'],
    ['', '"JetBrains Mono"'],
    [null, '"JetBrains Mono"'],
  ])('font %j starts the list with %s', (setting, first) => {
    expect(fontFamily(setting)).toMatch(new RegExp(`^${first}, ${FALLBACK}`));
  });

  it.each([
    [5, '0m 05s'], [59, '0m 59s'], [60, '1m 00s'], [3599, '59m 59s'], [3600, '1h 0m 0s'], [3725, '1h 2m 5s'],
  ])('%i seconds read %s', (s, text) => expect(elapsedText(s)).toBe(text));

  it('sizes: stored 30 opens at 30 and steps into 9..24; 0 means the defaults', () => {
    expect(initialFontSize(30)).toBe(30);
    expect(stepFontSize(30, -1)).toBe(24);
    expect(stepFontSize(9, -1)).toBe(9);
    expect(initialFontSize(0)).toBe(13);
    expect(scrollbackLines(0)).toBe(10000);
    expect(scrollbackLines(500)).toBe(500);
  });

  it.each([
    ['root', 'h', 22, '│ Target: root@h:22'],
    ['ops', 'db.example.test', 65535, '│ Target: ops@db.example.test:65535'],
    ['ops', `${'a'.repeat(60)}.example.test`, 22, `│ Target: ops@${'a'.repeat(42)}…:22`],
    ['u'.repeat(60), 'h', 2222, `│ Target: ${'u'.repeat(41)}…@h…:2222`],
  ])('the welcome box for %s@%s:%i is 62 columns wide on every line, right border included', (user, host, port, target) => {
    const plain = welcomeBox(user, host, port).replace(/\x1b\[[0-9;]*m/g, '').split('\r\n');
    expect(plain[0]).toBe(`┌${'─'.repeat(60)}┐`);
    expect(plain[3]).toBe(`└${'─'.repeat(60)}┘`);
    for (const line of plain.slice(1, 3)) {
      expect([...line].length).toBe(62);
      expect(line.endsWith('│')).toBe(true);
    }
    expect(plain[2].replace(/ +│$/, '')).toBe(target);
  });

  it('the welcome box colours root red', () => {
    expect(welcomeBox('root', 'h', 22)).toContain('\x1b[1;31mroot');
    expect(welcomeBox('ops', 'h', 22)).toContain('\x1b[1;32mops');
  });

  it('recognises the back end\'s closing line only', () => {
    expect(closingReason('\r\n\x1b[90m[Session closed - exit code 0]\x1b[0m\r\n')).toBe('exit code 0');
    expect(closingReason('[Session closed - exit code 0]')).toBeNull();
  });
});

let fake: FakeBridgeControl;
beforeEach(() => {
  vi.resetModules();
  fake = installFakeBridge(window, { discover_ssh_keys: { value: [] }, has_secret: { value: true } });
});
afterEach(() => {
  cleanup();
  removeFakeBridge(window);
});

const typeIn = (id: string, value: string) => fireEvent.change(document.getElementById(id)!, { target: { value } });
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const OK: ConnectionTestResult = {
  success: true,
  steps: [{ step: 'auth', status: 'success', message: 'Credentials accepted', timestamp_ms: 1 }],
  host_key_verification: { NewHost: { key_type: 'ssh-ed25519', fingerprint: 'SHA256:abc' } },
};

describe('terminal output feed', () => {
  // An emulator that parses only when told to, as a busy page would.
  function slowEmulator() {
    const written: string[] = [];
    const unparsed: (() => void)[] = [];
    return {
      written,
      write(data: string, parsed: () => void) {
        written.push(data);
        unparsed.push(parsed);
      },
      parseOne() {
        unparsed.shift()?.();
      },
    };
  }

  it('holds a flood beyond the limit and hands it on in order as the emulator parses; nothing is lost', () => {
    const emulator = slowEmulator();
    const feed = new OutputFeed(() => emulator, 10);
    for (const piece of ['aaaaaa', 'bbbbbb', 'cc', 'dd', 'ee']) feed.push(piece);
    expect(emulator.written).toEqual(['aaaaaa', 'bbbbbb']); // 12 unparsed > 10: the rest waits
    expect(feed.waiting).toBe(3);
    emulator.parseOne(); // 6 unparsed: room again
    expect(emulator.written).toEqual(['aaaaaa', 'bbbbbb', 'cc', 'dd', 'ee']);
    expect(feed.waiting).toBe(0);
    feed.push('ff'); // 16 still unparsed: later output waits behind, never jumps ahead
    expect(feed.waiting).toBe(1);
    for (let k = 0; k < 5; k++) emulator.parseOne();
    expect(emulator.written.join('')).toBe('aaaaaabbbbbbccddeeff');
  });

  it('a new emulator starts afresh: the old one\'s unparsed output holds nothing back', () => {
    const first = slowEmulator();
    let target = first;
    const feed = new OutputFeed(() => target, 4);
    feed.push('12345');
    feed.push('held');
    target = slowEmulator();
    feed.reset();
    first.parseOne(); // a late answer of the old emulator changes nothing
    feed.push('new');
    expect(target.written).toEqual(['new']);
    expect(first.written).toEqual(['12345']);
  });
});

describe('add-server wizard', () => {
  async function wizard() {
    const { AddServerWizard } = await import('../../src/components/servers/AddServerWizard');
    const added = vi.fn();
    const openChange = vi.fn();
    render(<AddServerWizard open onOpenChange={openChange} onServerAdded={added} />);
    return { added, openChange };
  }
  async function toFinish(password = 'pw') {
    typeIn('wizard-name', ' web 1 ');
    typeIn('wizard-host', ' 10.0.0.5 ');
    fireEvent.click(button('Next: Authentication'));
    fireEvent.click(screen.getByText('Password'));
    typeIn('wizard-password', password);
    fireEvent.click(button('Next: Test Connection'));
    fireEvent.click(button('Run Test'));
    await screen.findByTestId('trust-banner');
    fireEvent.click(button('Next: Finish'));
  }

  it('gates step 1, flips the user name with the system, trims the host', async () => {
    await wizard();
    const next = button('Next: Authentication');
    expect(next.disabled).toBe(true);
    typeIn('wizard-name', 'n');
    typeIn('wizard-host', '  h  ');
    expect((document.getElementById('wizard-host') as HTMLInputElement).value).toBe('h');
    expect(next.disabled).toBe(false);
    typeIn('wizard-username', '');
    expect(next.disabled).toBe(true);
    fireEvent.blur(document.getElementById('wizard-username')!);
    expect((document.getElementById('wizard-username') as HTMLInputElement).value).toBe('root');
    typeIn('wizard-username', 'ubuntu');
    fireEvent.click(screen.getByText('Windows Server'));
    expect((document.getElementById('wizard-username') as HTMLInputElement).value).toBe('Administrator');
    fireEvent.click(screen.getByText('Linux Server'));
    expect((document.getElementById('wizard-username') as HTMLInputElement).value).toBe('root');
  });

  it('a port outside 1-65535 is named and stops the step; Enter in a field goes on once the step is valid', async () => {
    await wizard();
    // The dialog opens on its first field, not on its Close button.
    await vi.waitFor(() => expect(document.activeElement?.id).toBe('wizard-name'));
    typeIn('wizard-name', 'n');
    typeIn('wizard-host', 'h');
    const next = button('Next: Authentication');
    for (const [port, error] of [
      ['70000', true], ['-1', true], ['', true], ['22.5', true], ['65535', false], ['1', false],
    ] as const) {
      typeIn('wizard-port', port);
      expect(screen.queryByTestId('port-error')?.textContent ?? null).toBe(
        error ? 'The SSH port must be a whole number from 1 to 65535.' : null,
      );
      expect(next.disabled).toBe(error);
    }
    typeIn('wizard-port', '70000');
    fireEvent.keyDown(document.getElementById('wizard-host')!, { key: 'Enter' });
    expect(screen.queryByText('Next: Test Connection')).toBeNull();
    typeIn('wizard-port', '2222');
    typeIn('wizard-username', '  ops  ');
    fireEvent.keyDown(document.getElementById('wizard-username')!, { key: 'Enter' });
    fireEvent.click(screen.getByText('Password'));
    typeIn('wizard-password', 'pw');
    fireEvent.keyDown(document.getElementById('wizard-password')!, { key: 'Enter' });
    expect(screen.getByText('Testing handshake to ops@h:2222')).toBeTruthy();
  });

  it('a test that cannot run says why instead of showing nothing', async () => {
    fake.answer('test_ssh_connection', { error: 'invalid value: integer `70000`, expected u16' });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await wizard();
    typeIn('wizard-name', 'n');
    typeIn('wizard-host', 'h');
    fireEvent.click(button('Next: Authentication'));
    fireEvent.click(button('Next: Test Connection'));
    fireEvent.click(button('Run Test'));
    expect((await screen.findByTestId('test-error')).textContent).toBe(
      'The test could not run: invalid value: integer `70000`, expected u16',
    );
    expect(button('Next: Finish').disabled).toBe(true);
  });

  it('a save that fails is shown and keeps everything; the retry saves under the same id', async () => {
    fake.answer('test_ssh_connection', { value: OK });
    fake.answer('save_server', { error: 'database is locked' });
    const { added, openChange } = await wizard();
    await toFinish();
    fireEvent.click(button('Save & Connect Server'));
    expect((await screen.findByRole('alert')).textContent).toBe('Could not save the server: database is locked');
    expect(added).not.toHaveBeenCalled();
    expect(openChange).not.toHaveBeenCalled();
    expect(screen.getByTestId('wizard-ready').textContent).toBe(' web 1  is ready!');

    fake.answer('save_server', { value: null });
    fireEvent.click(button('Save & Connect Server'));
    await vi.waitFor(() => expect(added).toHaveBeenCalledTimes(1));
    const saves = fake.calls.filter((c) => c.cmd === 'save_server').map((c) => c.args.server as ServerConfig);
    expect(saves).toHaveLength(2);
    expect(saves[1].id).toBe(saves[0].id);
    expect(saves[1].id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(saves[1]).toMatchObject({ name: ' web 1 ', host: '10.0.0.5', port: 22, username: 'root', auth_type: 'password', pinned: false, os_type: 'linux' });
    expect(saves[1]).not.toHaveProperty('key_path');
    expect(saves[1]).not.toHaveProperty('group_name');
    expect(saves[1].created_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(added.mock.calls[0][0]).toEqual(saves[1]);
    expect(openChange).toHaveBeenCalledWith(false);
    expect(fake.calls.filter((c) => c.cmd === 'store_secret').map((c) => c.args.keyRef)).toEqual([
      `server_${saves[0].id}_pwd`,
      `server_${saves[0].id}_pwd`,
    ]);
    // Reset to step 1 with the defaults, the login method kept.
    expect(button('Next: Authentication').disabled).toBe(true);
    expect((document.getElementById('wizard-port') as HTMLInputElement).value).toBe('22');
  });

  it('a changed host key shows why and does not let the wizard go on', async () => {
    fake.answer('test_ssh_connection', {
      value: {
        success: false,
        steps: [{ step: 'banner', status: 'failed', message: 'Host key mismatch', timestamp_ms: 1 }],
        host_key_verification: { Mismatch: { expected_fingerprint: 'SHA256:old', actual_fingerprint: 'SHA256:new', key_type: 'ssh-ed25519' } },
        error: { title: 'Host key changed', message: 'The server presented another key.', likely_causes: ['Reinstalled server'], technical_details: 'd', can_retry: false },
      },
    });
    await wizard();
    typeIn('wizard-name', 'n');
    typeIn('wizard-host', 'h');
    fireEvent.click(button('Next: Authentication'));
    fireEvent.click(button('Next: Test Connection'));
    fireEvent.click(button('Run Test'));
    expect((await screen.findAllByText('Host key changed')).length).toBeGreaterThan(0);
    expect(document.body.textContent).toContain('is not the one trusted for it, so this server is not added');
    expect(screen.queryByTestId('trust-banner')).toBeNull();
    expect(document.body.textContent).toContain('SHA256:old');
    expect(document.body.textContent).toContain('SHA256:new');
    expect(button('Next: Finish').disabled).toBe(true);
    expect(fake.calls.some((c) => c.cmd === 'trust_host_key')).toBe(false);
  });
});

describe('server edit dialog', () => {
  const server: ServerConfig = {
    id: 's1', name: 'web-1', host: 'web1.example.test', port: 22, username: 'ubuntu', auth_type: 'password',
    pinned: true, color_tag: 'blue', created_at: '2025-01-31T09:05:00.000Z',
  };
  async function dialog() {
    const { EditServerDialog } = await import('../../src/components/servers/EditServerDialog');
    const updated = vi.fn();
    const deleted = vi.fn();
    const openChange = vi.fn();
    render(<EditServerDialog open server={server} onOpenChange={openChange} onServerUpdated={updated} onServerDeleted={deleted} />);
    await screen.findByText('✓ Saved in secure vault');
    return { updated, deleted, openChange };
  }

  it('a typed password is tested with the server id and is not stored by the test', async () => {
    fake.answer('test_ssh_connection', { value: { success: false, steps: [{ step: 'auth', status: 'failed', message: 'Permission denied', timestamp_ms: 1 }] } });
    await dialog();
    typeIn('edit-password', 'typo');
    fireEvent.click(button('Test SSH Connection Now'));
    expect((await screen.findByTestId('edit-test-result')).textContent).toContain('Permission denied');
    expect(fake.calls.filter((c) => c.cmd === 'store_secret')).toEqual([]);
    expect(fake.calls.find((c) => c.cmd === 'test_ssh_connection')!.args).toEqual({
      host: 'web1.example.test', port: 22, username: 'ubuntu', authType: 'password', keyPath: null, password: 'typo', serverId: 's1',
    });
  });

  it('a failed test shows the diagnosis, not the text of the step that was running', async () => {
    fake.answer('test_ssh_connection', {
      value: {
        success: false,
        steps: [
          { step: 'dns', status: 'success', message: 'Resolved `127.0.0.1` -> 127.0.0.1', timestamp_ms: 1 },
          { step: 'tcp', status: 'failed', message: 'Connecting to TCP port 1...', timestamp_ms: 2 },
        ],
        error: { title: 'Connection Refused', message: 'Connection refused on 127.0.0.1:1.', likely_causes: [], technical_details: 'd', can_retry: true },
      },
    });
    await dialog();
    fireEvent.click(button('Test SSH Connection Now'));
    const box = await screen.findByTestId('edit-test-result');
    expect(box.textContent!.trim()).toBe('Connection refused on 127.0.0.1:1.');
  });

  it('a failed save is shown and keeps the values; a save keeps id, pinned and created_at', async () => {
    fake.answer('save_server', { error: 'disk I/O error' });
    const { updated, openChange } = await dialog();
    typeIn('edit-name', 'renamed');
    fireEvent.click(screen.getByText('SSH Private Key'));
    fireEvent.click(button('Save Changes'));
    expect((await screen.findByRole('alert')).textContent).toBe('Could not save the changes: disk I/O error');
    expect(updated).not.toHaveBeenCalled();
    expect(openChange).not.toHaveBeenCalled();
    expect((document.getElementById('edit-name') as HTMLInputElement).value).toBe('renamed');

    fake.answer('save_server', { value: null });
    fireEvent.click(button('Save Changes'));
    await vi.waitFor(() => expect(updated).toHaveBeenCalledTimes(1));
    expect(updated.mock.calls[0][0]).toEqual({
      ...server, name: 'renamed', auth_type: 'private_key', key_path: '~/.ssh/id_rsa', os_type: 'linux',
    });
    expect(openChange).toHaveBeenCalledWith(false);
  });

  it('a failed delete is shown and leaves the confirmation open', async () => {
    fake.answer('delete_server', { error: 'database is locked' });
    const { deleted, openChange } = await dialog();
    fireEvent.click(button('Delete Server'));
    fireEvent.click(button('Yes, Delete Server'));
    expect((await screen.findByRole('alert')).textContent).toBe('Could not delete the server: database is locked');
    expect(screen.getByText('Are you sure you want to delete web-1?')).toBeTruthy();
    expect(deleted).not.toHaveBeenCalled();
    expect(openChange).not.toHaveBeenCalled();
  });
});
