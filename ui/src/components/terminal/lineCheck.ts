// Which line a shell will take when a line-taking key comes, read from what the terminal shows and from the keys
// typed. The screen shows what the shell built (a completion, a recalled or searched line, a fix-up at the
// start), the keys show what the screen may not have drawn yet; each reading is checked, and the first that is
// dangerous is the one the question shows.

// The row of the line editor's incremental search: "(reverse-i-search)`word': the found line".
const SEARCH_ROW = /^\((?:failed )?(?:reverse-)?i-search\)`.*?': ?/;

// A prompt as most shells end it: up to the first "$ ", "# ", "% " or "> " (the last one also a continuation).
const PROMPT_END = /^.*?[$#%>] /;

// An editor's command that hands the rest of its line to a shell: ":!cmd", ":r !cmd", ":.,$!cmd".
const EDITOR_SHELL = /^:[^!]*!(.*)$/;

// A row without the prompt before its line: the prompt that stood there when the line was begun, else up to the
// first prompt sign.
export function afterPrompt(row: string, prompt: string | null): string {
  return prompt && row.startsWith(prompt) ? row.slice(prompt.length) : row.replace(PROMPT_END, '');
}

// The readings of the line at the cursor, most likely first: the search row's found line; else the row after
// the prompt that stood there when the line was begun; else the row after the first prompt sign and the whole
// row (a program that prompts with no sign). Then the keys typed since the last line end. For an editor's ":!",
// the command it hands to a shell. Trimmed, each once.
export function lineReadings(row: string, prompt: string | null, typed: string): string[] {
  const found: string[] = [];
  const search = SEARCH_ROW.exec(row);
  if (search) found.push(row.slice(search[0].length));
  else if (prompt && row.startsWith(prompt)) found.push(row.slice(prompt.length));
  else found.push(row.replace(PROMPT_END, ''), row);
  found.push(typed);
  const out: string[] = [];
  for (const reading of found) {
    // An editor's command line is checked as the shell command it hands over (its "!" is no history word).
    const line = reading.trim();
    const shell = EDITOR_SHELL.exec(line);
    const l = shell ? shell[1].trim() : line;
    if (l && !out.includes(l)) out.push(l);
  }
  return out;
}

// A taken line that ends with an unescaped backslash goes on in the next one: the shell drops the backslash and
// the line end and reads both as one line. What is still open after `taken`, or '' when the line is complete.
export function openContinuation(open: string, taken: string): string {
  const line = open + taken;
  const backslashes = /\\*$/.exec(line)![0].length;
  return backslashes % 2 === 1 ? line.slice(0, -1) : '';
}

// Each reading as the shell takes it: joined to the open start of a continued line, and also alone, in case the
// start was read wrong (a wrong join must never hide a dangerous line).
export function withContinuation(open: string, readings: string[]): string[] {
  if (open === '') return readings;
  const out: string[] = [];
  for (const r of readings) for (const l of [(open + r).trim(), r]) if (l && !out.includes(l)) out.push(l);
  return out;
}
