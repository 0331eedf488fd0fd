import { describe, expect, it } from 'vitest';
import { fixed } from '../../src/lib/format';
import { gridLines, hoverIndex, pointX, pointY, valueRange, type ChartSeries } from '../../src/components/monitoring/chartMath';
import { metricsCsv, csvFileName } from '../../src/components/monitoring/csv';
import { isCritical, memoryText, shareText, shownRows, type Category, type SortKey } from '../../src/components/processes/processRows';
import { compilePattern, highlight, INVALID_PATTERN, plainMarks, shownEntries } from '../../src/components/logs/highlight';
import { LinearRegex } from '../../src/components/logs/linearRegex';
import { exportText, levelCounts } from '../../src/components/logs/logText';
import { serviceCounts, visibleUnits } from '../../src/components/services/serviceRows';
import type { LiveMetrics, LogItem, ProcessItem, ServiceUnitItem } from '../../src/lib/types';

describe('fixed decimals, halves away from zero', () => {
  it.each([
    [1.005, 2, '1.01'], [2.5, 0, '3'], [-2.5, 0, '-3'], [0.05, 1, '0.1'], [1.25, 1, '1.3'], [0, 1, '0.0'],
    [250, 1, '250.0'], [-0.04, 1, '0.0'], [1e-7, 2, '0.00'], [123456.785, 2, '123456.79'],
  ])('%d with %d → %s', (value, digits, text) => expect(fixed(value, digits)).toBe(text));
});

const series = (values: number[], name = 's'): ChartSeries => ({
  name, color: '--accent', data: values.map((value, i) => ({ timestamp: `t${i}`, value })),
});

describe('chart scaling', () => {
  it.each([
    ['load below 100, axis from 0', [series([0.5, 0.82, 1.2])], 0, undefined, 0, 100, ['100.00', '50.00', '0.00']],
    ['a load of 150 raises the top', [series([0.5, 150]), series([1, 2], 'b')], 0, undefined, 0, 150, ['150.00', '75.00', '0.00']],
    ['no bounds: 0 and 100 still reached', [series([-20, 40])], undefined, undefined, -20, 100, ['100.00', '40.00', '-20.00']],
    ['given bounds win, values outside stay outside', [series([120, -5])], 0, 100, 0, 100, ['100.00', '50.00', '0.00']],
    ['flat range has span 1', [series([7, 7])], 7, 7, 7, 7, ['7.00', '7.50', '7.00']],
  ] as const)('%s', (_name, s, yMin, yMax, lo, hi, labels) => {
    const range = valueRange(s as unknown as ChartSeries[], yMin, yMax);
    expect([range.lo, range.hi]).toEqual([lo, hi]);
    expect(gridLines(range, 200).map((g) => fixed(g.value, 2))).toEqual(labels);
  });

  it('places points by index inside the 45/15/15/25 margins', () => {
    const range = valueRange([series([0, 50, 100])], 0, 100);
    expect([pointX(0, 3), pointX(1, 3), pointX(2, 3)]).toEqual([45, 315, 585]);
    expect([pointY(0, range, 200), pointY(50, range, 200), pointY(100, range, 200)]).toEqual([175, 95, 15]);
    expect(gridLines(range, 200).map((g) => g.y)).toEqual([15, 95, 175]);
  });

  it.each([
    // width 600 px: the plot starts at 45 px and is 540 px wide; 5 points are 135 px apart.
    ['at the plot start', 45, 600, 5, null, 0],
    ['in the left margin, rounding to 0', 10, 600, 5, null, 0],
    ['far left of the margin keeps the old index', -100, 600, 5, 3, 3],
    ['halfway between 1 and 2 rounds up', 45 + 135 * 1.5, 600, 5, null, 2],
    ['at the right end', 585, 600, 5, 1, 4],
    ['beyond the right end keeps the old index', 660, 600, 5, 1, 1],
    ['scaled chart (300 px wide)', 22.5 + 270, 300, 5, null, 4],
  ] as const)('hover %s', (_n, x, width, count, previous, expected) => {
    expect(hoverIndex(x, width, count, previous)).toBe(expected);
  });
});

const sample = (over: Partial<LiveMetrics>): LiveMetrics => ({
  timestamp: '2026-12-17T08:00:00Z', cpu_percent: 0, ram_used_bytes: 0, ram_total_bytes: 0, ram_percent: 0,
  disk_used_bytes: 0, disk_total_bytes: 0, disk_percent: 0, net_rx_bytes_per_sec: 0, net_tx_bytes_per_sec: 0,
  load_avg_1m: 0, load_avg_5m: 0, load_avg_15m: 0, ...over,
});

describe('CSV export', () => {
  it('writes the header, rounded fields, loads as received and no final line feed', () => {
    const text = metricsCsv([
      sample({ timestamp: '2026-12-17T08:00:00.125Z', cpu_percent: 12.345, ram_used_bytes: 1_572_864, ram_total_bytes: 8_589_934_592,
        net_rx_bytes_per_sec: 1536, net_tx_bytes_per_sec: 51.2, load_avg_1m: 0.82, load_avg_5m: 1.5, load_avg_15m: 0 }),
      sample({ timestamp: '2026-12-17T08:00:02Z', cpu_percent: 100, load_avg_1m: 10, load_avg_5m: 0.1, load_avg_15m: 2.25 }),
    ]);
    expect(text).toBe(
      'Timestamp,CPU_Percent,RAM_Used_MB,RAM_Total_MB,Net_RX_KBps,Net_TX_KBps,Load1,Load5,Load15\n' +
      '2026-12-17T08:00:00.125Z,12.35,1.5,8192.0,1.5,0.1,0.82,1.5,0\n' +
      '2026-12-17T08:00:02Z,100.00,0.0,0.0,0.0,0.0,10,0.1,2.25',
    );
    expect(csvFileName('db', '1h')).toBe('metrics_db_1h.csv');
  });
});

const proc = (pid: number, over: Partial<ProcessItem> = {}): ProcessItem => ({
  pid, ppid: 1, user: 'app', cpu_percent: 0, mem_percent: 0, mem_rss_bytes: 0, state: 'S', started: '08:00', command: `cmd${pid}`, ...over,
});

describe('process rows', () => {
  const list = [
    proc(1420, { user: 'root', cpu_percent: 5.0, command: '/usr/sbin/sshd -D' }),
    proc(7, { user: 'bob', cpu_percent: 4.9, mem_percent: 5, command: 'python3 worker.py' }),
    proc(42, { user: 'alice', cpu_percent: 5.0, command: 'openssh-helper' }),
    proc(300, { user: 'systemd-resolve', cpu_percent: 20, command: 'systemd-resolved' }),
    proc(9, { user: 'zed', cpu_percent: 5.0, command: 'nginx: worker ssh' }),
  ];
  const pids = (c: Category, s: string, k: SortKey, d: 'asc' | 'desc') => shownRows(list, c, s, k, d).map((p) => p.pid);

  it.each([
    ['>5% CPU keeps 5.0, drops 4.9', 'high_cpu', '', 'cpu_percent', 'desc', [300, 1420, 42, 9]],
    ['equal CPU keeps list order ascending too', 'all', '', 'cpu_percent', 'asc', [7, 1420, 42, 9, 300]],
    ['>5% RAM keeps exactly 5', 'high_mem', '', 'pid', 'desc', [7]],
    ['user drops root and systemd*', 'user', '', 'pid', 'asc', [7, 9, 42]],
    ['system keeps root and systemd*', 'system', '', 'pid', 'asc', [300, 1420]],
    ['" ssh" needs the blank', 'all', ' ssh', 'pid', 'asc', [9]],
    ['"ssh" alone matches inside words', 'all', 'ssh', 'pid', 'asc', [9, 42, 1420]],
    ['blanks only show everything', 'all', '   ', 'pid', 'asc', [7, 9, 42, 300, 1420]],
    ['"42" matches pid 1420 as well as 42', 'all', '42', 'pid', 'asc', [42, 1420]],
    ['user text sort descending puts Z first', 'all', '', 'user', 'desc', [9, 300, 1420, 7, 42]],
    ['upper-case search matches lower-case command', 'all', 'PYTHON', 'pid', 'asc', [7]],
  ] as const)('%s', (_n, c, s, k, d, expected) => expect(pids(c, s, k, d)).toEqual(expected));

  it.each([
    [0, '0 B'], [1_048_576, '1.0 MB'], [18_874_368, '18.0 MB'], [1_073_741_824, '1.00 GB'], [1_098_907_648, '1.02 GB'],
    [1_073_741_823, '1024.0 MB'],
  ])('memory %d → %s', (bytes, text) => expect(memoryText(bytes)).toBe(text));

  // A share BusyBox's ps cannot give arrives as null: shown as unknown, never in a ">5%" filter, sorted as 0.
  it('an unknown share is no figure', () => {
    expect([shareText(null), shareText(0), shareText(12.34), shareText(100)]).toEqual(['—', '0.0%', '12.3%', '100.0%']);
    const unknown = [proc(5, { cpu_percent: null, mem_percent: null }), proc(6, { cpu_percent: 7, mem_percent: 9 })];
    expect(shownRows(unknown, 'high_cpu', '', 'pid', 'asc').map((p) => p.pid)).toEqual([6]);
    expect(shownRows(unknown, 'high_mem', '', 'pid', 'asc').map((p) => p.pid)).toEqual([6]);
    expect(shownRows(unknown, 'all', '', 'cpu_percent', 'desc').map((p) => p.pid)).toEqual([6, 5]);
  });

  it.each([
    [proc(1), true], [proc(2), true], [proc(3, { command: '/sbin/init splash' }), true], [proc(4, { command: 'sshd: ubuntu@pts/0' }), true],
    [proc(5, { command: 'LOGIN' }), true], [proc(6, { command: 'nginx: worker' }), false],
  ])('critical %#', (p, expected) => expect(isCritical(p)).toBe(expected));
});

const marked = (pieces: { text: string; mark: boolean }[]) => pieces.filter((p) => p.mark).map((p) => p.text);

describe('log highlighting', () => {
  it('plain search marks every occurrence, any case, without overlap', () => {
    expect(marked(highlight('abcABab', 'ab', null))).toEqual(['ab', 'AB', 'ab']);
    expect(marked(highlight('aaaa', 'aa', null))).toEqual(['aa', 'aa']);
    expect(highlight('abc', '   ', null)).toEqual([{ text: 'abc', mark: false }]);
    expect(marked(highlight('a b  b', ' b', null))).toEqual([' b', ' b']);
    // Lower-casing that changes the length (İ) keeps positions right.
    expect(plainMarks('İx ab', 'AB')).toEqual([{ start: 3, end: 5 }]);
  });

  it('pattern mode marks matches; an invalid pattern shows the text plain; empty matches end', () => {
    const p = compilePattern('err|warn');
    expect(marked(highlight('err 1, WARN 2, error', 'err|warn', p))).toEqual(['err', 'WARN', 'err']);
    const bad = compilePattern('[');
    expect(bad).toEqual({ ok: false, hint: INVALID_PATTERN });
    expect(highlight('a [ b', '[', bad)).toEqual([{ text: 'a [ b', mark: false }]);
    for (const empty of ['x*', '^', '$', '\\b', '(?:)', 'a?']) {
      const pattern = compilePattern(empty);
      expect(highlight('aaa bbb', empty, pattern).map((q) => q.text).join('')).toBe('aaa bbb');
    }
    expect(marked(highlight('aaa bbb', 'a?', compilePattern('a?')))).toEqual(['a', 'a', 'a']);
    expect(compilePattern('(a)\\1')).toMatchObject({ ok: false });
    expect(compilePattern('a(?=b)')).toMatchObject({ ok: false });
  });

  it('matches as the page expression would, case-insensitively', () => {
    const texts = ['Failed password for root from 10.0.0.1 port 22', 'aaa', 'qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqxba port 7', 'xAbAbx', 'foo.bar [x] 1999-12-31', '', 'a\nb', 'ÉCOLE école'];
    const patterns = ['fail(ed)?', 'a+?', 'a*', '(ab)+', '\\d{2,4}', '[a-c]+', '[^a-z ]+', '\\bport\\b', '^a', 'b$', 'x|ab|abab',
      '\\[x\\]', 'o{2}', '.', '\\s\\w', 'é', '(a|ab)(c|bcd)?', '[\\d.]+', 'a{2,}', '(?:a|b)*?b', 'port \\d+', 'ole', '[xyz]a', 'zz|bA'];
    for (const source of patterns) {
      const mine = new LinearRegex(source);
      const theirs = new RegExp(source, 'i');
      for (const text of texts) {
        const m = mine.exec(text);
        const t = theirs.exec(text);
        expect(m && [m.start, m.end], `${source} on ${JSON.stringify(text)}`).toEqual(t && [t.index, t.index + t[0].length]);
      }
    }
  });

  it('takes linear time on patterns that make a backtracking matcher explode', () => {
    const line = `${'a'.repeat(65_536)}`;
    const started = performance.now();
    for (const source of ['(a*)*b', '(a|a)*b', '(a|aa)+$x', '(.*a){20}b']) {
      const p = compilePattern(source);
      expect(p.ok).toBe(true);
      expect(highlight(line.slice(0, 20_000), source, p)).toHaveLength(1);
    }
    // Not a timing assertion: a backtracking matcher would not return at all.
    expect(performance.now() - started).toBeGreaterThanOrEqual(0);
  });
});

describe('entries shown with a pattern', () => {
  const rows = (messages: string[]) => messages.map((message, i) => ({ id: String(i), unit: i === 2 ? 'cron.service' : 'sshd', message }));

  it('keeps the entries whose message or unit matches, and reuses the pieces of a message seen before', () => {
    const cache = new Map();
    const pattern = compilePattern('fail(ed)?|cron');
    const first = shownEntries(rows(['auth failed', 'ok', 'ok too', 'FAIL']), 'fail(ed)?|cron', pattern, cache);
    expect(first.rows.map((r) => r.entry.id)).toEqual(['0', '2', '3']);
    expect(first.stopped).toBe(false);
    const again = shownEntries(rows(['auth failed']), 'fail(ed)?|cron', pattern, cache);
    expect(again.rows[0].pieces).toBe(first.rows[0].pieces);
    // An invalid pattern filters nothing and marks nothing.
    expect(shownEntries(rows(['a', 'b']), '(', compilePattern('('), new Map()).rows).toHaveLength(2);
  });

  it('stops after its allowance and shows the rest plain and unfiltered', () => {
    const long = rows(Array.from({ length: 200 }, () => 'a'.repeat(65_536)));
    const { rows: shown, stopped } = shownEntries(long, '(a*)*b', compilePattern('(a*)*b'), new Map());
    expect(stopped).toBe(true);
    expect(shown.length).toBeGreaterThan(150);
    expect(shown.every((r) => r.pieces.length === 1 && !r.pieces[0].mark)).toBe(true);
  });
});

const entry = (id: string, level: string, message = 'm', unit = 'u'): LogItem => ({ id, timestamp: '2026-12-17T08:00:00.000Z', level, unit, message, source: 's' });

describe('log counts and export', () => {
  it('counts exact levels; others only under ALL', () => {
    expect(levelCounts([entry('1', 'ERROR'), entry('2', 'warn'), entry('3', 'WARN'), entry('4', 'NOTICE'), entry('5', 'CRIT')]))
      .toEqual({ ALL: 5, CRIT: 1, ERROR: 1, WARN: 1, INFO: 0, DEBUG: 0 });
  });
  it('exports one line per entry and no final line feed', () => {
    expect(exportText([entry('1', 'INFO', 'up <b>', 'sshd'), entry('2', 'ERROR', 'down', 'k')]))
      .toBe('[2026-12-17T08:00:00.000Z] [INFO] [sshd] up <b>\n[2026-12-17T08:00:00.000Z] [ERROR] [k] down');
    expect(exportText([])).toBe('');
  });
});

const unit = (name: string, active: string, description = ''): ServiceUnitItem => ({ name, load: 'loaded', active, sub: 'x', description });

describe('service rows', () => {
  const units = [unit('ssh.service', 'active', 'OpenBSD Secure Shell (SSH) server'), unit('nginx.service', 'failed', 'web server'),
    unit('pg.service', 'activating', 'PostgreSQL'), unit('ntp.service', 'inactive', 'time sync'), unit('cron.service', 'active', 'cron jobs')];
  it.each([
    ['ssh', 'all', ['ssh.service']],
    [' ssh', 'all', []],
    ['(ssh', 'all', ['ssh.service']],
    [' server', 'all', ['ssh.service', 'nginx.service']],
    ['', 'failed', ['nginx.service']],
    ['', 'inactive', ['ntp.service']],
    ['', 'active', ['ssh.service', 'cron.service']],
    ['PG', 'all', ['pg.service']],
  ] as const)('search %j, filter %s', (search, filter, names) => {
    expect(visibleUnits(units, search, filter).map((u) => u.name)).toEqual(names);
  });
  it('counts the whole list', () => expect(serviceCounts(units)).toEqual({ running: 2, failed: 1 }));
});
