// A regular-expression matcher whose work grows with the text times the pattern, never exponentially: the
// program runs all its alternatives side by side over the text once (a Pike machine), so a pattern such as
// (a*)*b on a long line costs no more than a plain one. It takes the usual syntax (classes, alternation, groups,
// quantifiers, anchors, \b) with the semantics of a case-insensitive JavaScript expression; back-references and
// look-around, which no such machine can run, are refused.

type Node =
  | { t: 'char'; c: number }
  | { t: 'any' }
  | { t: 'class'; k: number }
  | { t: 'assert'; a: Assertion }
  | { t: 'cat'; items: Node[] }
  | { t: 'alt'; items: Node[] }
  | { t: 'rep'; node: Node; min: number; max: number; lazy: boolean }
  | { t: 'empty' };

type Assertion = 'bol' | 'eol' | 'word' | 'nonword';

interface CharClass {
  ranges: number[]; // pairs lo, hi (inclusive)
  negated: boolean;
}

export class UnsupportedPattern extends Error {}

// Thrown by exec when the work allowance given to the matcher is used up.
export class WorkExhausted extends Error {}

const MAX_PROGRAM = 4_000;

// Simple one-unit case folding of UTF-16 code units.
let lowerTable: Uint16Array | null = null;
let upperTable: Uint16Array | null = null;
function tables(): [Uint16Array, Uint16Array] {
  if (!lowerTable || !upperTable) {
    lowerTable = new Uint16Array(65536);
    upperTable = new Uint16Array(65536);
    for (let c = 0; c < 65536; c++) {
      const s = String.fromCharCode(c);
      const lo = s.toLowerCase();
      const up = s.toUpperCase();
      lowerTable[c] = lo.length === 1 ? lo.charCodeAt(0) : c;
      upperTable[c] = up.length === 1 ? up.charCodeAt(0) : c;
    }
  }
  return [lowerTable, upperTable];
}

const DIGIT = [48, 57];
const WORD = [48, 57, 65, 90, 95, 95, 97, 122];
const SPACE = [9, 13, 32, 32, 160, 160, 0x1680, 0x1680, 0x2000, 0x200a, 0x2028, 0x2029, 0x202f, 0x202f, 0x205f, 0x205f, 0x3000, 0x3000, 0xfeff, 0xfeff];

function complement(ranges: number[]): number[] {
  const sorted: Array<[number, number]> = [];
  for (let i = 0; i < ranges.length; i += 2) sorted.push([ranges[i], ranges[i + 1]]);
  sorted.sort((a, b) => a[0] - b[0]);
  const out: number[] = [];
  let next = 0;
  for (const [lo, hi] of sorted) {
    if (lo > next) out.push(next, lo - 1);
    next = Math.max(next, hi + 1);
  }
  if (next <= 0xffff) out.push(next, 0xffff);
  return out;
}

class Parser {
  i = 0;
  classes: CharClass[] = [];
  constructor(private readonly src: string) {}

  parse(): Node {
    const node = this.alternation();
    if (this.i < this.src.length) throw new SyntaxError('unbalanced )');
    return node;
  }

  private peek(): string {
    return this.src[this.i];
  }

  private alternation(): Node {
    const items = [this.concat()];
    while (this.peek() === '|') {
      this.i++;
      items.push(this.concat());
    }
    return items.length === 1 ? items[0] : { t: 'alt', items };
  }

  private concat(): Node {
    const items: Node[] = [];
    while (this.i < this.src.length && this.peek() !== '|' && this.peek() !== ')') items.push(this.repeat());
    return items.length === 1 ? items[0] : items.length === 0 ? { t: 'empty' } : { t: 'cat', items };
  }

  private repeat(): Node {
    let node = this.atom();
    for (;;) {
      const c = this.peek();
      let min: number;
      let max: number;
      if (c === '*') [min, max] = [0, Infinity];
      else if (c === '+') [min, max] = [1, Infinity];
      else if (c === '?') [min, max] = [0, 1];
      else if (c === '{') {
        const m = /^\{(\d+)(,(\d*))?\}/.exec(this.src.slice(this.i));
        if (!m) return node; // a brace that is no quantifier is a literal (as JavaScript reads it)
        min = Number(m[1]);
        max = m[2] === undefined ? min : m[3] === '' ? Infinity : Number(m[3]);
        this.i += m[0].length - 1;
      } else return node;
      this.i++;
      let lazy = false;
      if (this.peek() === '?') {
        lazy = true;
        this.i++;
      }
      if (node.t === 'assert') throw new SyntaxError('nothing to repeat');
      node = { t: 'rep', node, min, max, lazy };
    }
  }

  private atom(): Node {
    const c = this.src[this.i++];
    switch (c) {
      case '(': {
        if (this.src.startsWith('?:', this.i)) this.i += 2;
        else if (this.src.startsWith('?<', this.i) && !/^\?<[=!]/.test(this.src.slice(this.i))) {
          const end = this.src.indexOf('>', this.i);
          if (end < 0) throw new SyntaxError('bad group name');
          this.i = end + 1;
        } else if (this.peek() === '?') throw new UnsupportedPattern('look-around');
        const node = this.alternation();
        if (this.src[this.i++] !== ')') throw new SyntaxError('missing )');
        return node;
      }
      case '[':
        return this.charClass();
      case '.':
        return { t: 'any' };
      case '^':
        return { t: 'assert', a: 'bol' };
      case '$':
        return { t: 'assert', a: 'eol' };
      case '\\':
        return this.escape(false) as Node;
      case '*': case '+': case '?':
        throw new SyntaxError('nothing to repeat');
      default:
        return { t: 'char', c: c.charCodeAt(0) };
    }
  }

  private addClass(ranges: number[], negated: boolean): Node {
    this.classes.push({ ranges, negated });
    return { t: 'class', k: this.classes.length - 1 };
  }

  // Inside a class a shorthand gives ranges; outside it gives a node.
  private escape(inClass: boolean): Node | number[] {
    const c = this.src[this.i++];
    if (c === undefined) throw new SyntaxError('trailing \\');
    const ranges = (r: number[], neg: boolean) => (inClass ? (neg ? complement(r) : r) : this.addClass(r, neg));
    switch (c) {
      case 'd': return ranges(DIGIT, false);
      case 'D': return ranges(DIGIT, true);
      case 'w': return ranges(WORD, false);
      case 'W': return ranges(WORD, true);
      case 's': return ranges(SPACE, false);
      case 'S': return ranges(SPACE, true);
      case 'b':
        if (inClass) return [8, 8];
        return { t: 'assert', a: 'word' };
      case 'B':
        if (inClass) throw new SyntaxError('bad escape');
        return { t: 'assert', a: 'nonword' };
      case 't': return this.lit(9, inClass);
      case 'n': return this.lit(10, inClass);
      case 'r': return this.lit(13, inClass);
      case 'f': return this.lit(12, inClass);
      case 'v': return this.lit(11, inClass);
      case '0': return this.lit(0, inClass);
      case 'x': case 'u': {
        const m = (c === 'x' ? /^[0-9a-fA-F]{2}/ : /^[0-9a-fA-F]{4}/).exec(this.src.slice(this.i));
        if (!m) return this.lit(c.charCodeAt(0), inClass);
        this.i += m[0].length;
        return this.lit(parseInt(m[0], 16), inClass);
      }
      case 'c': {
        const l = this.src[this.i];
        if (l && /[a-zA-Z]/.test(l)) {
          this.i++;
          return this.lit(l.charCodeAt(0) % 32, inClass);
        }
        return this.lit(92, inClass);
      }
      default:
        if (/[1-9]/.test(c) || c === 'k') throw new UnsupportedPattern('back-reference');
        return this.lit(c.charCodeAt(0), inClass);
    }
  }

  private lit(code: number, inClass: boolean): Node | number[] {
    return inClass ? [code, code] : { t: 'char', c: code };
  }

  private charClass(): Node {
    let negated = false;
    if (this.peek() === '^') {
      negated = true;
      this.i++;
    }
    const ranges: number[] = [];
    while (this.i < this.src.length && this.peek() !== ']') {
      const lo = this.classAtom();
      if (this.peek() === '-' && this.src[this.i + 1] !== ']' && this.i + 1 < this.src.length && lo.length === 2 && lo[0] === lo[1]) {
        this.i++;
        const hi = this.classAtom();
        if (hi.length !== 2 || hi[0] !== hi[1]) {
          ranges.push(...lo, 45, 45, ...hi);
          continue;
        }
        if (hi[0] < lo[0]) throw new SyntaxError('range out of order');
        ranges.push(lo[0], hi[0]);
      } else ranges.push(...lo);
    }
    if (this.src[this.i++] !== ']') throw new SyntaxError('missing ]');
    return this.addClass(ranges, negated);
  }

  private classAtom(): number[] {
    const c = this.src[this.i++];
    if (c === '\\') return this.escape(true) as number[];
    return [c.charCodeAt(0), c.charCodeAt(0)];
  }
}

// Program instructions, in parallel arrays.
const CHAR = 0, ANY = 1, CLASS = 2, SPLIT = 3, JMP = 4, ASSERT = 5, MATCH = 6;
const ASSERTS: Assertion[] = ['bol', 'eol', 'word', 'nonword'];

class Compiler {
  op: number[] = [];
  a: number[] = [];
  b: number[] = [];

  emit(op: number, a = 0, b = 0): number {
    if (this.op.length >= MAX_PROGRAM) throw new UnsupportedPattern('too large');
    this.op.push(op);
    this.a.push(a);
    this.b.push(b);
    return this.op.length - 1;
  }

  node(n: Node): void {
    switch (n.t) {
      case 'char': this.emit(CHAR, n.c); break;
      case 'any': this.emit(ANY); break;
      case 'class': this.emit(CLASS, n.k); break;
      case 'assert': this.emit(ASSERT, ASSERTS.indexOf(n.a)); break;
      case 'empty': break;
      case 'cat': for (const item of n.items) this.node(item); break;
      case 'alt': {
        const jumps: number[] = [];
        n.items.forEach((item, k) => {
          if (k < n.items.length - 1) {
            const split = this.emit(SPLIT);
            this.a[split] = split + 1;
            this.node(item);
            jumps.push(this.emit(JMP));
            this.b[split] = this.op.length;
          } else this.node(item);
        });
        for (const j of jumps) this.a[j] = this.op.length;
        break;
      }
      case 'rep': {
        for (let k = 0; k < n.min; k++) this.node(n.node);
        if (n.max === Infinity) {
          const split = this.emit(SPLIT);
          this.node(n.node);
          this.emit(JMP, split);
          this.branch(split, split + 1, this.op.length, n.lazy);
        } else {
          const splits: number[] = [];
          for (let k = n.min; k < n.max; k++) {
            splits.push(this.emit(SPLIT));
            this.node(n.node);
          }
          for (const s of splits) this.branch(s, s + 1, this.op.length, n.lazy);
        }
        break;
      }
    }
  }

  private branch(at: number, body: number, out: number, lazy: boolean): void {
    this.a[at] = lazy ? out : body;
    this.b[at] = lazy ? body : out;
  }
}

export interface Match {
  start: number;
  end: number;
}

export class LinearRegex {
  private readonly op: Int32Array;
  private readonly a: Int32Array;
  private readonly b: Int32Array;
  private readonly classes: CharClass[];
  private readonly lower: Uint16Array;
  private readonly upper: Uint16Array;
  // Work space, sized to the program.
  private readonly mark: Int32Array;
  private stamp = 0;
  private cur: { pc: Int32Array; st: Int32Array; n: number };
  private next: { pc: Int32Array; st: Int32Array; n: number };
  // Characters that can begin a match (null: any position may, e.g. an empty match or an anchor).
  private readonly first: Uint8Array | null;
  // Thread steps left before exec gives up; the caller sets it for a batch of work.
  allowance = Infinity;

  // Throws SyntaxError for an invalid pattern and UnsupportedPattern for one this machine cannot run.
  constructor(pattern: string) {
    new RegExp(pattern, 'i'); // the page's own verdict on the syntax
    const parser = new Parser(pattern);
    const tree = parser.parse();
    const c = new Compiler();
    c.node(tree);
    c.emit(MATCH);
    this.op = Int32Array.from(c.op);
    this.a = Int32Array.from(c.a);
    this.b = Int32Array.from(c.b);
    this.classes = parser.classes;
    [this.lower, this.upper] = tables();
    const size = this.op.length;
    this.mark = new Int32Array(size);
    const list = () => ({ pc: new Int32Array(size), st: new Int32Array(size), n: 0 });
    this.cur = list();
    this.next = list();
    this.first = this.firstSet();
  }

  private firstSet(): Uint8Array | null {
    const table = new Uint8Array(65536);
    const seen = new Set<number>();
    const stack = [0];
    while (stack.length) {
      const pc = stack.pop()!;
      if (seen.has(pc)) continue;
      seen.add(pc);
      switch (this.op[pc]) {
        case JMP: stack.push(this.a[pc]); break;
        case SPLIT: stack.push(this.a[pc], this.b[pc]); break;
        case ASSERT: case MATCH: return null;
        case CHAR: {
          const c = this.a[pc];
          for (let x = 0; x < 65536; x++) if (x === c || this.lower[x] === this.lower[c]) table[x] = 1;
          break;
        }
        case ANY: return null;
        case CLASS:
          for (let x = 0; x < 65536; x++) if (this.inClass(this.a[pc], x)) table[x] = 1;
          break;
      }
    }
    return table;
  }

  private inClass(k: number, ch: number): boolean {
    const cls = this.classes[k];
    const test = (x: number) => {
      const r = cls.ranges;
      for (let i = 0; i < r.length; i += 2) if (x >= r[i] && x <= r[i + 1]) return true;
      return false;
    };
    const hit = test(ch) || test(this.lower[ch]) || test(this.upper[ch]);
    return hit !== cls.negated;
  }

  private isWord(text: string, i: number): boolean {
    if (i < 0 || i >= text.length) return false;
    const c = text.charCodeAt(i);
    return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95;
  }

  private holds(kind: number, text: string, i: number): boolean {
    switch (kind) {
      case 0: return i === 0;
      case 1: return i === text.length;
      case 2: return this.isWord(text, i - 1) !== this.isWord(text, i);
      default: return this.isWord(text, i - 1) === this.isWord(text, i);
    }
  }

  // Adds the thread and everything reachable from it without reading a character, in priority order.
  private add(list: { pc: Int32Array; st: Int32Array; n: number }, pc: number, start: number, text: string, i: number): void {
    if (this.mark[pc] === this.stamp) return;
    this.mark[pc] = this.stamp;
    switch (this.op[pc]) {
      case JMP: this.add(list, this.a[pc], start, text, i); return;
      case SPLIT:
        this.add(list, this.a[pc], start, text, i);
        this.add(list, this.b[pc], start, text, i);
        return;
      case ASSERT:
        if (this.holds(this.a[pc], text, i)) this.add(list, pc + 1, start, text, i);
        return;
      default:
        list.pc[list.n] = pc;
        list.st[list.n] = start;
        list.n++;
    }
  }

  // The leftmost match at or after `from`, as a backtracking matcher would choose it; null when none.
  exec(text: string, from = 0): Match | null {
    const op = this.op, a = this.a, lower = this.lower;
    let cur = this.cur, next = this.next;
    cur.n = 0;
    this.stamp++;
    let found: Match | null = null;
    for (let i = from; ; i++) {
      // A new start has the lowest priority; none once a match is known (the leftmost wins).
      if (!found) this.add(cur, 0, i, text, i);
      if (cur.n === 0) {
        if (found || i >= text.length) break;
        this.stamp++; // nothing alive here (a failed anchor): try the next start afresh
        continue;
      }
      this.allowance -= cur.n;
      if (this.allowance < 0) throw new WorkExhausted();
      this.stamp++;
      next.n = 0;
      const ch = i < text.length ? text.charCodeAt(i) : -1;
      const folded = ch >= 0 ? lower[ch] : -1;
      for (let t = 0; t < cur.n; t++) {
        const pc = cur.pc[t];
        let ok = false;
        switch (op[pc]) {
          case MATCH:
            found = { start: cur.st[t], end: i };
            t = cur.n; // threads of lower priority are cut off
            continue;
          case CHAR: ok = ch >= 0 && (ch === a[pc] || folded === lower[a[pc]]); break;
          case ANY: ok = ch >= 0 && ch !== 10 && ch !== 13 && ch !== 0x2028 && ch !== 0x2029; break;
          case CLASS: ok = ch >= 0 && this.inClass(a[pc], ch); break;
        }
        if (ok) this.add(next, pc + 1, cur.st[t], text, i + 1);
      }
      [cur, next] = [next, cur];
      if (i >= text.length) break;
      // Nothing alive: jump to the next character that can begin a match.
      const first = this.first;
      if (cur.n === 0 && !found && first) {
        let j = i + 1;
        while (j < text.length && first[text.charCodeAt(j)] === 0) j++;
        this.allowance -= (j - i) >> 6;
        if (j >= text.length) break;
        if (j > i + 1) this.stamp++; // a new position: the marks of this one no longer apply
        i = j - 1;
      }
    }
    this.cur = cur;
    this.next = next;
    return found;
  }

  test(text: string): boolean {
    return this.exec(text) !== null;
  }
}
