// The test-only pages, built into dist-test by vite.harness.config.ts: one skeleton, and each page's own title,
// style (under the style nonce the static server fills in, as the shell does), script and body.
export interface TestPage {
  title: string;
  style?: string;
  script: string;
  body: string;
}

export const TEST_PAGES: Record<string, TestPage> = {
  console: {
    title: 'Console harness',
    style: 'html,body,#root{margin:0;height:100%;width:100%;background:#16181b}',
    script: './console.tsx',
    body: '<body>\n    <div id="root"></div>\n  </body>',
  },
  terminal: {
    title: 'Terminal harness',
    style: 'html,body{margin:0;height:100%;background:#0f172a}#term{width:900px;height:400px}',
    script: './terminal.ts',
    body: '<body>\n    <div id="term"></div>\n  </body>',
  },
  theme: {
    title: 'Theme probe',
    style: 'html,body{margin:0}',
    script: './theme.ts',
    body: '<body>\n    <div id="probes"></div>\n  </body>',
  },
  views: {
    title: 'Live views harness',
    script: './views.ts',
    body: '<body class="h-screen">\n    <div id="root" class="h-full p-4"></div>\n  </body>',
  },
  'workspace-views': {
    title: 'Workspace views harness',
    style: 'html,body{margin:0;height:100%;overflow:hidden}',
    script: './workspace-views.ts',
    body: '<body class="bg-app text-primary">\n    <div id="root" class="h-full overflow-auto p-[12px]"></div>\n  </body>',
  },
};

export function testPageHtml({ title, style, script, body }: TestPage): string {
  return [
    '<!doctype html>',
    '<html lang="en" class="dark">',
    '  <head>',
    '    <meta charset="UTF-8" />',
    '    <link rel="icon" href="data:," />',
    `    <title>${title}</title>`,
    ...(style === undefined ? [] : [`    <style nonce="__KC_STYLE_NONCE__">${style}</style>`]),
    `    <script type="module" src="${script}"></script>`,
    '  </head>',
    `  ${body}`,
    '</html>',
    '',
  ].join('\n');
}
