import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import {
  click, invoke, openApp, screenshot, sleep, testServer, testSettings, waitFor, waitForBridge,
} from './harness.js';

// The workspace's views in the smallest window (1024x640) and at 1280x800, dark and light, against the private
// test sshd: what has to stay reachable and legible there is measured; screenshots go to build/screenshots/ for
// a person to look at.
const env = process.env;
const SETTLE = 500; // ms for the window to paint the last change before a screenshot

const SETTINGS = testSettings();

const server = testServer('e2e-layout', 'e2e-layout server');

const js = (driver, body, ...args) => driver.executeScript(body, ...args);

const openTab = (driver, key) => click(driver, `nav[aria-label="Server Tabs"] button[data-tab="${key}"]`);

async function resize(driver, width, height) {
  await driver.manage().window().setRect({ width, height });
  await waitFor(() => js(driver, 'return window.innerWidth === arguments[0] || null', width), 10000, `${width} px`);
  await sleep(700); // the window repaints after the resize
}

// Rectangles of the elements a selector finds, in the page's pixels.
const rects = (driver, selector) => js(driver, `
  return [...document.querySelectorAll(arguments[0])].map((e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
  });`, selector);

describe('the workspace views at 1024x640 and 1280x800', { skip: !env.KC_TEST_SSH_PORT && 'no test sshd (run through make test)' }, () => {
  let app;
  let d;
  let sleeper;
  before(async () => {
    // A process of the test user with a name nothing else has, for the filter of the process table.
    const ids = (flag) => Number(execFileSync('id', [flag, env.KC_TEST_SSH_USER], { encoding: 'utf8' }).trim());
    const owner = process.getuid() === 0 ? { uid: ids('-u'), gid: ids('-g') } : {};
    sleeper = spawn('sleep', ['27182'], { stdio: 'ignore', ...owner });
    app = await openApp();
    d = app.driver;
    for (const [cmd, args] of [['save_server', { server }], ['update_app_settings', { settings: SETTINGS }]]) {
      assert.deepEqual(await invoke(d, cmd, args), { ok: true, value: null });
    }
    await js(d, 'localStorage.clear(); location.reload()');
    await waitFor(() => waitForBridge(d, 2000).then(() => true, () => false), 20000, 'the reloaded page');
    await resize(d, 1024, 640);
    await click(d, `aside button[title="${server.name} (${server.host})"]`);
    await waitFor(() => js(d, "return document.querySelector('[data-testid=\"workspace-title\"]')?.textContent || null"), 15000, 'the workspace');
  });
  after(async () => {
    if (sleeper && sleeper.exitCode === null && sleeper.signalCode === null) sleeper.kill();
    await app?.stop();
  });

  it('Console: the terminal fits the window; tab titles keep their number; a vertical split keeps both pane headers apart', async () => {
    await openTab(d, 'console');
    await waitFor(() => js(d, "return document.querySelector('[data-testid=\"terminal-pane\"]:not(.hidden)')?.dataset.status === 'connected' || null"),
      30000, 'the session');
    const content = (await rects(d, '[data-testid="tab-content"]'))[0];
    const workspace = (await rects(d, '[data-testid="terminal-workspace"]'))[0];
    assert.ok(workspace.bottom <= content.bottom + 1 && workspace.bottom <= 640, `terminal ends at ${workspace.bottom}, the view at ${content.bottom}`);
    assert.equal(await js(d, "const c = document.querySelector('[data-testid=\"tab-content\"]'); return c.scrollHeight <= c.clientHeight + 1"), true,
      'the Console tab scrolls');
    await screenshot(d, 'edges-console-1024x640-dark', SETTLE);

    for (let k = 0; k < 3; k++) await click(d, 'button[aria-label="New tab"]');
    const tabs = await js(d, `return [...document.querySelectorAll('[data-testid="terminal-chrome"] [role="tab"]')].map((t) => {
      const n = t.querySelector('[data-tab-number]');
      const box = t.getBoundingClientRect();
      const num = n && n.getBoundingClientRect();
      return { title: t.getAttribute('title'), number: n && n.textContent, inside: !!num && num.right <= box.right && num.width > 0 };
    })`);
    assert.equal(tabs.length, 4);
    const full = `${server.username}@${server.name}`;
    assert.deepEqual(tabs.map((t) => t.title), [full, `${full} (2)`, `${full} (3)`, `${full} (4)`]);
    assert.deepEqual(tabs.slice(1).map((t) => [t.number, t.inside]), [['(2)', true], ['(3)', true], ['(4)', true]]);

    await click(d, 'button[title="Split vertically"]');
    await waitFor(() => js(d, `return [...document.querySelectorAll('[data-testid="terminal-pane"]:not(.hidden)')]
      .filter((p) => p.dataset.status === 'connected').length === 2 || null`), 30000, 'two sessions side by side');
    await sleep(300);
    // In each pane header the left part (who and the state) and the buttons never lie over each other, and every
    // button is inside its pane.
    const headers = await js(d, `return [...document.querySelectorAll('[data-testid="terminal-pane"]:not(.hidden)')].map((p) => {
      const head = p.firstElementChild;
      const [left, right] = head.children;
      const a = left.getBoundingClientRect();
      const b = right.getBoundingClientRect();
      const pane = p.getBoundingClientRect();
      const buttons = [...right.querySelectorAll('button')].map((x) => x.getBoundingClientRect());
      return {
        apart: a.right <= b.left + 0.5 || a.bottom <= b.top + 0.5,
        inside: buttons.every((x) => x.left >= pane.left - 0.5 && x.right <= pane.right + 0.5),
      };
    })`);
    assert.deepEqual(headers, [{ apart: true, inside: true }, { apart: true, inside: true }]);
    await screenshot(d, 'edges-console-split-1024x640-dark', SETTLE);
    await click(d, 'button[title="Split vertically"]');
  });

  it('Processes: Stop and Kill stand within the table without sideways scrolling; a filter after scrolling shows its match', async () => {
    await openTab(d, 'processes');
    await waitFor(() => js(d, "return document.querySelectorAll('[data-view=\"processes\"] tr[data-pid]').length > 5 || null"), 20000, 'the process rows');
    const fit = await js(d, `
      const scroller = document.querySelector('[data-view="processes"] table').parentElement;
      const box = scroller.getBoundingClientRect();
      const kills = [...scroller.querySelectorAll('button[title="Force Kill (SIGKILL 9)"]')].map((b) => b.getBoundingClientRect())
        .filter((r) => r.bottom > box.top && r.top < box.bottom);
      return { sideways: scroller.scrollWidth > scroller.clientWidth + 1, kills: kills.length,
               within: kills.every((r) => r.right <= box.right && r.left >= box.left) };`);
    assert.deepEqual(fit, { sideways: false, kills: fit.kills, within: true });
    assert.ok(fit.kills > 0);
    await screenshot(d, 'edges-processes-1024x640-dark', SETTLE);

    await js(d, "const s = document.querySelector('[data-view=\"processes\"] table').parentElement; s.scrollTop = s.scrollHeight;");
    await sleep(200);
    const search = await d.findElement(By.css('input[placeholder="Search PID, command, or user..."]'));
    await search.sendKeys('27182');
    const shown = await waitFor(() => js(d, `
      const row = document.querySelector('tr[data-pid="${sleeper.pid}"]');
      if (!row) return null;
      const box = row.closest('table').parentElement.getBoundingClientRect();
      const r = row.getBoundingClientRect();
      return r.top >= box.top && r.bottom <= box.bottom || null;`), 1500, 'the matching row in view, before the next poll');
    assert.equal(shown, true);
    await js(d, "const i = document.querySelector('input[placeholder=\"Search PID, command, or user...\"]'); i.select();");
    await search.sendKeys('no-such-process-anywhere');
    await waitFor(() => js(d, "return document.querySelector('[data-view=\"processes\"] tbody')?.textContent === 'No matching processes found.' || null"),
      1500, 'the empty state');
    await js(d, "const i = document.querySelector('input[placeholder=\"Search PID, command, or user...\"]'); i.select();");
    await search.sendKeys('\uE003');
  });

  it('Access History: no column is cut', async () => {
    await openTab(d, 'access-history');
    await waitFor(() => js(d, "return document.querySelector('[data-view=\"access-history\"] tr[data-event]') ? true : null"), 15000, 'the events');
    const cut = await js(d, `
      const table = document.querySelector('[data-view="access-history"] table');
      const box = table.parentElement.getBoundingClientRect();
      return [...table.querySelectorAll('th, td')].filter((c) => {
        const r = c.getBoundingClientRect();
        return r.right > box.right + 0.5 || r.left < box.left - 0.5;
      }).map((c) => c.textContent);`);
    assert.deepEqual(cut, []);
    await screenshot(d, 'edges-access-history-1024x640-dark', SETTLE);
  });

  it('Monitoring: axis labels draw at 10 px or more from the first frame, the Network figure on one line', async () => {
    // Before each frame is painted: any chart whose drawing is scaled from another width than its own is a frame
    // with squeezed labels.
    await js(d, `window.kcSqueezed = [];
      const look = () => {
        for (const s of document.querySelectorAll('[data-view="monitoring"] [data-chart] svg')) {
          const shown = s.getBoundingClientRect().width;
          if (Math.abs(s.viewBox.baseVal.width - shown) > 1) window.kcSqueezed.push([s.viewBox.baseVal.width, shown]);
        }
        window.kcLook = requestAnimationFrame(look);
      };
      window.kcLook = requestAnimationFrame(look);`);
    await openTab(d, 'monitoring');
    // Four charts, each drawn at its width on screen (one chart unit a pixel), so the labels are measured settled.
    await waitFor(() => js(d, `const charts = [...document.querySelectorAll('[data-view="monitoring"] [data-chart] svg')];
      return charts.length === 4 && charts.every((s) => Math.abs(s.viewBox.baseVal.width - s.getBoundingClientRect().width) <= 1) || null`),
    15000, 'the charts at their width');
    // The label's font size in the chart's units, times the chart's scale on screen.
    const sizes = await js(d, `return [...document.querySelectorAll('[data-grid-label]')]
      .map((t) => Number(t.getAttribute('font-size')) * t.getScreenCTM().d)`);
    assert.equal(sizes.length, 12);
    assert.ok(sizes.every((px) => px >= 10), `label sizes ${sizes.join(', ')}`);
    const squeezed = await js(d, 'cancelAnimationFrame(window.kcLook); return window.kcSqueezed');
    assert.deepEqual(squeezed, [], 'frames drawn at another width than the chart\'s own');
    const network = await js(d, `
      const value = document.querySelector('[data-card="Network"] > span');
      return { height: value.getBoundingClientRect().height, line: parseFloat(getComputedStyle(value).lineHeight) };`);
    assert.ok(network.height < network.line * 1.5, `the Network figure is ${network.height} px high`);
    await screenshot(d, 'edges-monitoring-1024x640-dark', SETTLE);
  });

  it('Security: the sample report claims no firewall state, no date and offers no fix to copy', async () => {
    await openTab(d, 'security');
    await waitFor(() => js(d, "return document.querySelector('[data-view=\"security\"] [data-check]') ? true : null"), 15000, 'the report');
    const shown = await js(d, "return document.querySelector('[data-view=\"security\"]').innerText");
    for (const untrue of ['ACTIVE', 'DENY', 'Copy Fix', 'Sample dated', 'Re-run Audit', 'Last evaluated']) {
      assert.equal(shown.includes(untrue), false, `"${untrue}" on the Security tab`);
    }
    await screenshot(d, 'edges-security-1024x640-dark', SETTLE);
  });

  it('Files: the error panel of a folder that cannot be listed stands in view', async () => {
    await openTab(d, 'files');
    // The start folder is the account's real home, which lists: ask for one that does not exist.
    await waitFor(() => js(d, "return document.querySelector('[data-view=\"files\"] tr[data-entry], [data-testid=\"files-empty\"]') ? true : null"),
      20000, 'the home listing');
    const field = await d.findElement(By.css('input[aria-label="Current path"]'));
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'));
    await field.sendKeys('/nonexistent-kc-layout', Key.ENTER);
    const panel = await waitFor(() => js(d, `
      const e = document.querySelector('[data-testid="files-error"]');
      return e ? e.getBoundingClientRect().toJSON() : null;`), 20000, 'the error panel');
    assert.ok(panel.bottom <= 640 && panel.top >= 0, `the panel stands at ${panel.top}..${panel.bottom}`);
    await screenshot(d, 'edges-files-error-1024x640-dark', SETTLE);
  });

  it('the same views in the light theme, and at 1280x800', async () => {
    await click(d, 'header button[title="Light theme"]');
    for (const key of ['console', 'processes', 'access-history', 'monitoring', 'security']) {
      await openTab(d, key);
      await waitFor(() => js(d, 'return document.querySelector(`[data-view="${arguments[0]}"], [data-frame="${arguments[0]}"]`) ? true : null', key), 10000, key);
      await sleep(key === 'monitoring' ? 4500 : 1000);
      assert.equal(await js(d, 'return document.documentElement.scrollWidth <= window.innerWidth'), true, `${key} fits the width`);
      await screenshot(d, `edges-${key}-1024x640-light`, SETTLE);
    }
    await click(d, 'header button[title="Dark theme"]');
    await resize(d, 1280, 800);
    for (const key of ['console', 'processes', 'access-history']) {
      await openTab(d, key);
      await sleep(1000);
      assert.equal(await js(d, 'return document.documentElement.scrollWidth <= window.innerWidth'), true, `${key} fits the width`);
      await screenshot(d, `edges-${key}-1280x800-dark`, SETTLE);
    }
  });
});
