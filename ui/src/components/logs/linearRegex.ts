// The log view's pattern search: the syntax and answers of a case-insensitive page expression, run by RE2's
// linear-time engine, so a pattern such as (a*)*b on a long line costs no more than a plain one. The page's own
// parser judges the syntax; what only a backtracking engine can run (back-references, look-around) is refused.
import { RE2JS } from 're2js';

export class UnsupportedPattern extends Error {}

// Thrown by exec and test when the work allowance given to the matcher would be overrun.
export class WorkExhausted extends Error {}

export interface Match {
  start: number;
  end: number;
}

const hex = (code: number) => `\\x{${code.toString(16)}}`;
const ANY_CODE = '\\x{0}-\\x{10ffff}';
// What \s means to the page: RE2's own \s is ASCII only.
const SPACE = '\\t\\n\\v\\f\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}';
const NON_SPACE = '\\x{0}-\\x{8}\\x{e}-\\x{1f}\\x{21}-\\x{9f}\\x{a1}-\\x{167f}\\x{1681}-\\x{1fff}\\x{200b}-\\x{2027}' +
  '\\x{202a}-\\x{202e}\\x{2030}-\\x{205e}\\x{2060}-\\x{2fff}\\x{3001}-\\x{fefe}\\x{ff00}-\\x{10ffff}';
const CONTROL: Record<string, number> = { t: 9, n: 10, v: 11, f: 12, r: 13 };

// The same pattern in RE2's syntax, for a source the page already accepts: every literal becomes a code point
// escape, and what the two syntaxes read differently (., \s, \u, \c, braces, brackets, octal) is spelled out.
export function re2Syntax(source: string): string {
  let i = 0;
  let out = '';

  // One escape after the backslash: a class shorthand (as RE2 text) or a single code unit.
  const escape = (inClass: boolean): string | number => {
    const c = source[i++];
    if ('dDwW'.includes(c)) return `\\${c}`;
    if (c === 's') return inClass ? SPACE : `[${SPACE}]`;
    if (c === 'S') return inClass ? NON_SPACE : `[^${SPACE}]`;
    if (c in CONTROL) return CONTROL[c];
    if (c === 'b' && inClass) return 8;
    if (c === 'x' || c === 'u') {
      const digits = source.slice(i, i + (c === 'x' ? 2 : 4));
      if (!/^[0-9a-fA-F]+$/.test(digits) || digits.length < (c === 'x' ? 2 : 4)) return c.charCodeAt(0);
      i += digits.length;
      return parseInt(digits, 16);
    }
    if (c === 'c') {
      const letter = source[i];
      if (letter && (/[a-zA-Z]/.test(letter) || (inClass && /[0-9_]/.test(letter)))) {
        i++;
        return letter.charCodeAt(0) % 32;
      }
      i--; // a lone \c is a backslash, and the c reads on as itself
      return 92;
    }
    if (c === '0' || (inClass && /[1-7]/.test(c))) {
      const octal = /^[0-7]{0,2}/.exec(source.slice(i))![0];
      const value = parseInt(c + octal, 8);
      const digits = value > 0o377 ? octal.slice(0, 1) : octal;
      i += digits.length;
      return parseInt(c + digits, 8);
    }
    if (!inClass && (/[1-9]/.test(c) || c === 'k')) throw new UnsupportedPattern('back-reference');
    return c.charCodeAt(0);
  };

  // A character class, its opening bracket read.
  const charClass = (): string => {
    let negated = false;
    if (source[i] === '^') {
      negated = true;
      i++;
    }
    const items: string[] = [];
    const atom = (): string | number => {
      const c = source[i++];
      return c === '\\' ? escape(true) : c.charCodeAt(0);
    };
    while (source[i] !== ']') {
      const lo = atom();
      if (source[i] === '-' && source[i + 1] !== ']' && typeof lo === 'number') {
        i++;
        const hi = atom();
        if (typeof hi === 'number') items.push(`${hex(lo)}-${hex(hi)}`);
        else items.push(hex(lo), hex(45), hi); // a range to a shorthand is a literal hyphen
      } else items.push(typeof lo === 'number' ? hex(lo) : lo);
    }
    i++;
    if (items.length === 0) return negated ? `[${ANY_CODE}]` : `[^${ANY_CODE}]`;
    return `[${negated ? '^' : ''}${items.join('')}]`;
  };

  // A literal; a surrogate pair, written raw or as two \u escapes, is the one character the text holds there.
  const literal = (unit: number): string => {
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const escaped = /^\\u(d[c-f][0-9a-f]{2})/i.exec(source.slice(i));
      const low = escaped ? parseInt(escaped[1], 16) : source.charCodeAt(i);
      if (low >= 0xdc00 && low <= 0xdfff) {
        i += escaped ? escaped[0].length : 1;
        return hex(0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
      }
    }
    return hex(unit);
  };

  while (i < source.length) {
    const c = source[i++];
    switch (c) {
      case '\\': {
        if (source[i] === 'b' || source[i] === 'B') {
          out += `\\${source[i++]}`;
          break;
        }
        const e = escape(false);
        out += typeof e === 'number' ? literal(e) : e;
        break;
      }
      case '(':
        if (source.startsWith('?:', i)) i += 2;
        else if (/^\?<[^=!]/.test(source.slice(i))) i = source.indexOf('>', i) + 1;
        else if (source[i] === '?') throw new UnsupportedPattern('look-around');
        out += '(?:';
        break;
      case '[':
        out += charClass();
        break;
      case '.':
        out += '[^\\n\\r\\x{2028}\\x{2029}]';
        break;
      case '{': {
        const quantifier = /^\{\d+(,\d*)?\}/.exec(source.slice(i - 1));
        if (quantifier) {
          out += quantifier[0];
          i += quantifier[0].length - 1;
        } else out += hex(123); // a brace that is no quantifier is a literal
        break;
      }
      case ')': case '|': case '^': case '$': case '*': case '+': case '?':
        out += c;
        break;
      default:
        out += literal(c.charCodeAt(0));
    }
  }
  return out;
}

export class LinearRegex {
  private readonly re: RE2JS;
  // Instructions of the compiled program: a linear-time engine takes at most this many steps a character.
  private readonly size: number;
  private tested: { text: string; hit: boolean } | null = null;
  // Steps left; a call whose worst case does not fit is refused before it runs. The caller sets it for a batch.
  allowance = Infinity;

  // Throws SyntaxError for an invalid pattern and UnsupportedPattern for one this engine cannot run.
  constructor(pattern: string) {
    new RegExp(pattern, 'i'); // the page's own verdict on the syntax
    const translated = re2Syntax(pattern);
    try {
      this.re = RE2JS.compile(translated, RE2JS.CASE_INSENSITIVE);
    } catch (error) {
      // The page accepts it, so what RE2 refuses is beyond it (a repeat count over 1000).
      throw new UnsupportedPattern(error instanceof Error ? error.message : String(error));
    }
    this.size = Math.max(1, this.re.matcher('').programSize());
  }

  private spend(chars: number): void {
    const cost = Math.max(1, chars) * this.size;
    if (cost > this.allowance) throw new WorkExhausted();
    this.allowance -= cost;
  }

  // The leftmost match at or after `from`, as a backtracking matcher would choose it; null when none.
  exec(text: string, from = 0): Match | null {
    // A whole text without a match is told by the engine's fast path.
    if (from === 0 && !this.test(text)) return null;
    this.spend(text.length - from);
    const m = this.re.matcher(text);
    return m.find(from) ? { start: m.start(), end: m.end() } : null;
  }

  test(text: string): boolean {
    if (this.tested?.text === text) return this.tested.hit;
    this.spend(text.length);
    const hit = this.re.test(text);
    this.tested = { text, hit };
    return hit;
  }
}
