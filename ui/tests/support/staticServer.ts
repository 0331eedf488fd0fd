// Serves a built page on 127.0.0.1 the way the desktop shell does: path lookup with the page as fallback,
// a fresh style nonce per page response and the page's security policy with both script hashes.
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { extname, join, normalize } from 'node:path';
import type { AddressInfo } from 'node:net';

export const STYLE_NONCE_PLACEHOLDER = '__KC_STYLE_NONCE__';

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

export interface StaticServer {
  url: string;
  nonces: string[];
  requests: string[];
  close(): Promise<void>;
}

function scriptHashes(root: string): string[] {
  const assets = join(root, 'assets');
  if (!existsSync(assets)) return [];
  return readdirSync(assets)
    .filter((f) => f.endsWith('.js'))
    .map((f) => `'sha256-${createHash('sha256').update(readFileSync(join(assets, f))).digest('base64')}'`);
}

export function pagePolicy(nonces: string[], hashes: string[]): string {
  return [
    "default-src 'self'",
    ["script-src 'self'", ...hashes].join(' '),
    ["style-src 'self' 'unsafe-inline'", ...nonces.map((n) => `'nonce-${n}'`)].join(' '),
    "font-src 'self' data:",
    "img-src 'self' data:",
    "connect-src 'self' ipc:",
  ].join('; ');
}

export async function startStaticServer(root: string): Promise<StaticServer> {
  const hashes = scriptHashes(root);
  const nonces: string[] = [];
  const requests: string[] = [];
  const find = (path: string): string => {
    const candidates = path === '' || path === '/' ? ['/index.html'] : [path, `${path}.html`, `${path}/index.html`];
    for (const c of candidates) {
      const file = join(root, normalize(c));
      if (file.startsWith(root) && existsSync(file) && statSync(file).isFile()) return file;
    }
    return join(root, 'index.html');
  };

  const server: Server = createServer((req, res) => {
    const raw = (req.url ?? '/').split(/[?#]/)[0];
    requests.push(raw);
    let path: string;
    try {
      path = decodeURIComponent(raw);
    } catch {
      path = raw;
    }
    const file = find(path);
    if (!existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    let body: Buffer | string = readFileSync(file);
    const headers: Record<string, string> = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (file.endsWith('.html')) {
      const made: string[] = [];
      body = body.toString('utf8').replaceAll(STYLE_NONCE_PLACEHOLDER, () => {
        const nonce = randomBytes(16).toString('base64');
        made.push(nonce);
        return nonce;
      });
      nonces.push(...made);
      headers['Content-Security-Policy'] = pagePolicy(made, hashes);
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    nonces,
    requests,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
