import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { embeddedDist, invoke, openApp, sleep } from './harness.js';

describe('the served page', () => {
  let app;
  before(async () => { app = await openApp(); });
  after(async () => { await app?.stop(); });

  it('blocks an inline script; its style nonce and script hashes are those of the policy header', async () => {
    const r = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      let violation = null;
      const finish = () => done({ ran: window.__inlineRan === true, violation,
                                  nonces: [...document.querySelectorAll('style[nonce]')].map((e) => e.nonce) });
      const timer = setTimeout(finish, 5000);
      document.addEventListener('securitypolicyviolation', (e) => {
        violation = { directive: e.violatedDirective, policy: e.originalPolicy };
        clearTimeout(timer);
        setTimeout(finish, 50);
      }, { once: true });
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(s);
    `);
    assert.equal(r.ran, false, 'the inline script ran');
    assert.ok(r.violation, 'no policy violation was reported');
    assert.match(r.violation.directive, /^script-src/);
    const policy = r.violation.policy;
    const directives = policy.split('; ').map((d) => d.split(' ')[0]);
    assert.deepEqual(directives, ['default-src', 'script-src', 'style-src', 'font-src', 'img-src', 'connect-src']);

    assert.equal(r.nonces.length, 1);
    assert.match(r.nonces[0], /^\d+$/);
    const styleSrc = policy.split('; ').find((d) => d.startsWith('style-src'));
    assert.equal(styleSrc, `style-src 'self' 'unsafe-inline' 'nonce-${r.nonces[0]}'`);

    // every script file of the build, fetched as the page gets it, hashes to a source in the header
    const scripts = fs.readdirSync(path.join(embeddedDist(), 'assets')).filter((f) => f.endsWith('.js'));
    assert.ok(scripts.some((f) => f.startsWith('index-')) && scripts.some((f) => f.startsWith('event-')));
    const served = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      Promise.all(arguments[0].map(async (name) => {
        const res = await fetch('/assets/' + name);
        const digest = await crypto.subtle.digest('SHA-256', await res.arrayBuffer());
        return { name, status: res.status, policy: res.headers.get('content-security-policy'),
                 origin: res.headers.get('access-control-allow-origin'),
                 hash: "'sha256-" + btoa(String.fromCharCode(...new Uint8Array(digest))) + "'" };
      })).then(done, (e) => done(String(e)));
    `, scripts);
    const scriptSrc = policy.split('; ').find((d) => d.startsWith('script-src')).split(' ');
    assert.equal(scriptSrc[1], "'self'");
    assert.deepEqual(scriptSrc.slice(2).sort(), served.map((s) => s.hash).sort());
    for (const s of served) {
      assert.equal(s.status, 200);
      assert.equal(s.policy, null, `${s.name} carries a policy`);
      assert.equal(s.origin, 'kestrune://localhost');
    }
  });

  it('serves a fresh nonce on every load of the page', async () => {
    const nonces = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      Promise.all(['/', '/index.html', '/assets/no-such-file.js?x=1'].map(async (p) => {
        const res = await fetch(p);
        const text = await res.text();
        const inPage = text.match(/<style nonce="(\\d+)"/)[1];
        const inHeader = res.headers.get('content-security-policy').match(/'nonce-(\\d+)'/)[1];
        return { inPage, inHeader, type: res.headers.get('content-type') };
      })).then(done, (e) => done(String(e)));
    `);
    assert.equal(nonces.length, 3, String(nonces));
    for (const n of nonces) {
      assert.equal(n.inPage, n.inHeader);
      assert.match(n.type, /^text\/html/);
    }
    assert.equal(new Set(nonces.map((n) => n.inPage)).size, 3);
  });

  it('never loads another origin, neither as the page nor in a frame', async () => {
    // a loopback server that counts what reaches it
    let hits = 0;
    const server = http.createServer((req, res) => { hits++; res.end('<p>elsewhere</p>'); });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const url = `http://127.0.0.1:${server.address().port}/elsewhere`;
    try {
      const before = await app.driver.getCurrentUrl();
      await app.driver.executeScript(`
        const f = document.createElement('iframe');
        f.src = arguments[0];
        document.body.appendChild(f);
        window.open(arguments[0] + '?popup');
      `, url);
      await sleep(800);
      await app.driver.executeScript('window.location.href = arguments[0];', url);
      await sleep(800);
      assert.equal(hits, 0);
      assert.equal(await app.driver.getCurrentUrl(), before);
      assert.equal((await app.driver.getAllWindowHandles()).length, 1);
      assert.deepEqual(await invoke(app.driver, 'ping', {}), { ok: true, value: 'pong' });
    } finally {
      server.close();
    }
  });
});
