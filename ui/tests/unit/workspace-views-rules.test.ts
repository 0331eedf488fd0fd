// Rules of the files, network, security, access history and simulated desktop views, as tables.
import { describe, expect, it } from 'vitest';
import {
  READ_LIMIT_BYTES,
  UPLOAD_LIMIT_BYTES,
  base64OfDataUrl,
  childPath,
  entryIcon,
  formatFileSize,
  parentPath,
  readOnlyReason,
  sortEntries,
  homeOf,
  tooLargeToUpload,
} from '../../src/components/files/paths';
import { DEFAULT_CURL_TARGET, DEFAULT_DIG_TARGET, DEFAULT_PING_TARGET, targetAfterSwitch } from '../../src/components/network/tools';
import { scoreColour } from '../../src/components/security/score';
import { formatDuration, visibleEvents } from '../../src/components/access/history';
import { PROCESS_TABLE, answerCommand, defaultGateway, nativeRdpLink } from '../../src/components/rdp/simulation';
import type { AccessRecord, FileEntryItem } from '../../src/lib/types';

describe('file browser paths', () => {
  it.each([
    ['/var/log/', '/var'],
    ['/var/log', '/var'],
    ['/tmp', '/'],
    ['a/b', '/a'],
    ['//srv//www//', '/srv'],
    ['/', null],
    ['', null],
  ])('going up from %j lists %j', (from, to) => {
    expect(parentPath(from)).toBe(to);
  });

  it.each([
    ['/srv/', 'notes.txt', '/srv/notes.txt'],
    ['/srv', 'notes.txt', '/srv/notes.txt'],
    ['/', 'a.txt', '/a.txt'],
    ['/home/alice', '-rf $HOME "x"', '/home/alice/-rf $HOME "x"'],
  ])('child of %j named %j is %j', (dir, name, path) => {
    expect(childPath(dir, name)).toBe(path);
  });

  // The home folder is what the server's $HOME says (root's is /root, others may live anywhere); an answer that
  // names no absolute folder leaves "~" for the server to resolve.
  it.each([
    [{ stdout: '/root', exit_code: 0 }, '/root'],
    [{ stdout: '/var/lib/svc home', exit_code: 0 }, '/var/lib/svc home'],
    [{ stdout: '', exit_code: 0 }, null],
    [{ stdout: 'relative', exit_code: 0 }, null],
    [{ stdout: '/a\n/b', exit_code: 0 }, null],
    [{ stdout: '/root', exit_code: 1 }, null],
    [null, null],
  ])('home of %j is %j', (answer, home) => {
    expect(homeOf(answer)).toBe(home);
  });

  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KiB'],
    [1280, '1.3 KiB'],
    [1075, '1.0 KiB'],
    [1048575, '1024.0 KiB'],
    [1048576, '1.0 MiB'],
    [3 * 1024 * 1024, '3.0 MiB'],
    [1024 ** 3 - 1, '1024.0 MiB'],
    [1024 ** 3, '1.0 GiB'],
    [5 * 1024 ** 4, '5120.0 GiB'],
  ])('formatFileSize(%d) is %j', (n, text) => {
    expect(formatFileSize(n)).toBe(text);
  });

  it('sorts directories first, then by name in the locale collation; dot files are ordinary names', () => {
    const e = (name: string, is_dir = false): FileEntryItem => ({
      name, path: `/x/${name}`, is_dir, size: 0, permissions: '', owner: '', modified: '',
    });
    const sorted = sortEntries([e('b.txt'), e('Zeta', true), e('.bashrc'), e('alpha', true), e('A.txt'), e('é.txt')], new Intl.Collator('en'));
    expect(sorted.map((x) => x.name)).toEqual(['alpha', 'Zeta', '.bashrc', 'A.txt', 'b.txt', 'é.txt']);
  });

  it.each([
    [{ name: 'site', is_dir: true }, 'folder'],
    [{ name: 'backup.tar.gz', is_dir: false }, 'archive'],
    [{ name: 'x.zip', is_dir: false }, 'archive'],
    [{ name: 'X.ZIP', is_dir: false }, 'text'],
    [{ name: 'notes -> /etc/hosts', is_dir: false }, 'text'],
  ])('icon of %j is %s', (entry, icon) => {
    expect(entryIcon(entry)).toBe(icon);
  });

  it.each([
    ['small UTF-8 file', 120, 'hello é', null],
    ['exactly at the read limit', READ_LIMIT_BYTES, 'a'.repeat(READ_LIMIT_BYTES), null],
    ['larger than the read limit', READ_LIMIT_BYTES + 1, 'a'.repeat(READ_LIMIT_BYTES), 'cut'],
    ['a link whose text fills the limit', 17, 'a'.repeat(READ_LIMIT_BYTES), 'cut'],
    ['Latin-1 bytes replaced on reading', 9, 'caf\uFFFD cr\uFFFDme', 'not-utf8'],
    ['cut and not UTF-8', 3 * 1024 * 1024, 'x\uFFFD', 'cut'],
    ['empty file', 0, '', null],
  ])('%s opens %s', (_what, size, content, reason) => {
    expect(readOnlyReason(size, content)).toBe(reason);
  });

  it('refuses uploads above 64 MiB by size alone, naming the file', () => {
    expect(tooLargeToUpload('big.iso', UPLOAD_LIMIT_BYTES)).toBeNull();
    expect(tooLargeToUpload('big.iso', UPLOAD_LIMIT_BYTES + 1)).toBe(
      'big.iso: 64.0 MiB is larger than the 64 MiB upload limit; nothing was read or sent. Copy it with scp instead.',
    );
  });

  it.each([
    ['data:text/plain;base64,aGk=', 'aGk='],
    ['data:application/octet-stream;base64,', ''],
    ['no-comma', 'no-comma'],
  ])('Base64 of %j is %j', (url, b64) => {
    expect(base64OfDataUrl(url)).toBe(b64);
  });
});

describe('network tool switch', () => {
  it.each([
    ['curl', DEFAULT_PING_TARGET, DEFAULT_CURL_TARGET],
    ['dig', DEFAULT_PING_TARGET, DEFAULT_DIG_TARGET],
    ['traceroute', DEFAULT_PING_TARGET, DEFAULT_PING_TARGET],
    ['ping', DEFAULT_PING_TARGET, DEFAULT_PING_TARGET],
    ['dig', DEFAULT_CURL_TARGET, DEFAULT_CURL_TARGET],
    ['ping', DEFAULT_DIG_TARGET, DEFAULT_DIG_TARGET],
    ['curl', ` ${DEFAULT_PING_TARGET}`, ` ${DEFAULT_PING_TARGET}`],
    ['curl', 'example.test', 'example.test'],
  ] as const)('switching to %s with target %j gives %j', (tool, before, after) => {
    expect(targetAfterSwitch(tool, before)).toBe(after);
  });
});

describe('security score colour', () => {
  it.each([
    [100, 'status-success'],
    [90, 'status-success'],
    [89, 'status-warn'],
    [88, 'status-warn'],
    [75, 'status-warn'],
    [74, 'status-error'],
    [0, 'status-error'],
  ])('%d takes %s', (score, colour) => {
    expect(scoreColour(score)).toBe(colour);
  });
});

describe('access history', () => {
  it.each([
    [null, '-'],
    [undefined, '-'],
    [0, '-'],
    [59, '59s'],
    [60, '1m 0s'],
    [720, '12m 0s'],
    [1840, '30m 40s'],
    [3600, '60m 0s'],
    [7200, '120m 0s'],
  ])('duration %j reads %j', (d, text) => {
    expect(formatDuration(d)).toBe(text);
  });

  const ev = (id: string, kind: string, user: string, ip: string, method: string): AccessRecord => ({
    id, timestamp: '2026-01-01T00:00:00Z', kind, user, ip, method, success: true, duration_seconds: null,
  });
  const events = [
    ev('1', 'login_success', 'admin', '203.0.113.42', 'publickey'),
    ev('2', 'login_failed', 'root', '198.51.100.23', 'password'),
    ev('3', 'sudo', 'ubuntu', 'local (pts/0)', '/usr/bin/apt update'),
    ev('4', 'logout', 'admin', '203.0.113.42', 'session closed'),
  ];
  it.each([
    ['all', '', ['1', '2', '3', '4']],
    ['login_failed', '', ['2']],
    ['all', 'ADMIN', ['1', '4']],
    ['all', '   ', ['1', '2', '3', '4']],
    ['sudo', '   ', ['3']],
    ['all', 'apt ', ['3']],
    ['all', 'update ', []],
    ['login_success', '198.51', []],
  ] as const)('filter %s with search %j shows %j', (kind, search, ids) => {
    expect(visibleEvents(events, kind, search).map((e) => e.id)).toEqual(ids);
  });
});

describe('simulated desktop', () => {
  const ctx = { name: 'win-01', host: '192.0.2.10', hostname: null };
  it.each([
    ['192.0.2.10', '192.0.2.1'],
    ['winbox', '.1'],
    ['10.1', '10.1'],
  ])('gateway of host %j is %j', (host, gw) => {
    expect(defaultGateway(host)).toBe(gw);
  });

  it.each([
    ['GET-PROCESS -Name sqlservr', PROCESS_TABLE],
    ['ps', PROCESS_TABLE],
    ['  ps  ', PROCESS_TABLE],
    ['ps aux', 'Simulated console: nothing was run on win-01.'],
    ['hostname', 'win-01'],
    ['Restart-Computer -Force', 'Simulated console: nothing was run on win-01.'],
  ])('%j answers with the expected canned text', (input, out) => {
    expect(answerCommand(input, ctx)).toEqual({ clear: false, out });
  });

  it('answers ipconfig from the host, clears on cls/clear, ignores blank input, prefers the real hostname', () => {
    const ip = answerCommand('ipconfig /all', ctx);
    expect(ip && !ip.clear && ip.out.split('\r\n')).toEqual([
      'Windows IP Configuration',
      '',
      'Ethernet adapter vSwitch0:',
      '   Connection-specific DNS Suffix  . : corp.kestrune.internal',
      '   IPv4 Address. . . . . . . . . . . : 192.0.2.10',
      '   Subnet Mask . . . . . . . . . . . : 255.255.255.0',
      '   Default Gateway . . . . . . . . . : 192.0.2.1',
    ]);
    expect(answerCommand('CLS', ctx)).toEqual({ clear: true });
    expect(answerCommand('clear', ctx)).toEqual({ clear: true });
    expect(answerCommand('   ', ctx)).toBeNull();
    expect(answerCommand('hostname', { ...ctx, hostname: 'WIN-SRV-22' })).toEqual({ clear: false, out: 'WIN-SRV-22' });
  });

  it('percent-encodes host and user name in the native link', () => {
    expect(nativeRdpLink('192.0.2.10', 'Administrator')).toBe(
      'rdp://full%20address=s:192.0.2.10:3389&username=s:Administrator',
    );
    expect(nativeRdpLink('evil&drivestoredirect=s:*', 'a b&c=d')).toBe(
      'rdp://full%20address=s:evil%26drivestoredirect%3Ds%3A*:3389&username=s:a%20b%26c%3Dd',
    );
  });
});
