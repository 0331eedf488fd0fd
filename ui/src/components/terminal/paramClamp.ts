// Numeric parameters of control sequences are capped before the emulator sees them, as other terminals do: the
// emulator takes a count such as `ESC[2147483647b` (repeat the last character) at its word and runs out of memory
// or loops for minutes. Only CSI parameters carry counts; every parameter up to MAX_PARAM passes unchanged.

export const MAX_PARAM = 9999;
const MAX_TEXT = String(MAX_PARAM);
const MAX_DIGITS = MAX_TEXT.length;

const INTRODUCER = /[\x1b\x9b]/g;
// A number held back with more controls inside it than this is passed on as it stands.
const HOLD_LIMIT = 64;

const enum State {
  Ground,
  Escape,
  Csi,
}

// Streaming: a sequence may be split across chunks, so the state and the start of a number not yet passed on
// carry over. Chunks without a long number in a sequence pass through untouched, and so does every number up to
// the cap, byte for byte.
export class ParamClamp {
  private state = State.Ground;
  // The current number from its first significant digit on (with any controls inside it), not yet passed on.
  private held = '';
  // Significant digits of the current number so far.
  private digits = 0;
  // The number went past MAX_PARAM: MAX_PARAM was passed on and its further digits are dropped. (MAX_PARAM is
  // all nines, so a number goes past it exactly when it has more significant digits.)
  private over = false;
  // A number interrupted by very many controls was passed on as it stood; further digits that would take it past
  // the cap are dropped.
  private passed = false;

  reset(): void {
    this.state = State.Ground;
    this.endNumber();
  }

  filter(chunk: string): string {
    if (this.state !== State.Ground) return this.slow(chunk);
    const from = suspectFrom(chunk);
    return from < 0 ? chunk : chunk.slice(0, from) + this.slow(chunk.slice(from));
  }

  private slow(chunk: string): string {
    let out = '';
    // Start of the text not yet copied to `out` nor held.
    let from = 0;
    for (let i = 0; i < chunk.length; i++) {
      const c = chunk.charCodeAt(i);
      if (this.state === State.Ground) {
        INTRODUCER.lastIndex = i;
        if (!INTRODUCER.test(chunk)) break;
        i = INTRODUCER.lastIndex - 1;
        if (chunk.charCodeAt(i) === 0x1b) this.state = State.Escape;
        else this.enterCsi();
        continue;
      }
      if (this.state === State.Escape) {
        if (c === 0x5b || c === 0x9b) this.enterCsi();
        else if (c !== 0x1b && !isIgnoredInside(c)) this.state = State.Ground;
        continue;
      }
      // In a CSI.
      const digit = c >= 0x30 && c <= 0x39;
      if (digit || isIgnoredInside(c)) {
        // A control inside a number is acted on in place and the number goes on.
        if (digit && this.digits === 0 && c === 0x30) continue; // a leading zero changes nothing
        if (digit && ++this.digits > MAX_DIGITS) {
          out += chunk.slice(from, i);
          from = i + 1;
          if (!this.over && !this.passed) out += MAX_TEXT + this.held.replace(/[0-9]/g, '');
          this.held = '';
          this.over = true;
          continue;
        }
        if (this.held === '' && (this.digits === 0 || this.passed || this.over)) continue;
        out += chunk.slice(from, i);
        this.held += chunk[i];
        from = i + 1;
        if (this.held.length > HOLD_LIMIT) {
          out += this.held;
          this.held = '';
          this.passed = true;
        }
        continue;
      }
      // Anything else ends the number: what was held goes on in front of this character.
      out += chunk.slice(from, i) + this.held;
      from = i;
      this.endNumber();
      if (c === 0x1b) this.state = State.Escape;
      else if (c === 0x9b) this.enterCsi();
      else if (c < 0x20 || c > 0x3f) this.state = State.Ground; // final byte, CAN, SUB, C1 or non-ASCII
      // ';', ':', '<'..'?' and intermediates stay in the sequence
    }
    return out + chunk.slice(from);
  }

  private endNumber(): void {
    this.held = '';
    this.digits = 0;
    this.over = false;
    this.passed = false;
  }

  private enterCsi(): void {
    this.state = State.Csi;
    this.endNumber();
  }
}

// C0 controls the emulator executes without leaving a sequence.
function isExecutable(c: number): boolean {
  return c <= 0x17 || c === 0x19 || (c >= 0x1c && c <= 0x1f);
}

// Where a chunk that starts outside any sequence needs a closer look: the first CSI (ESC [ or the 8-bit 0x9B)
// holding a number of more than MAX_DIGITS significant digits, or one still open at the end of the chunk (or an
// ESC that may still start one); -1 when there is neither. C0 controls other than CAN, SUB and ESC (and DEL)
// interrupt neither ESC [ nor a number: the emulator acts on them and goes on collecting the same number.
function suspectFrom(chunk: string): number {
  const end = chunk.length;
  let esc = chunk.indexOf('\x1b');
  let csi8 = chunk.indexOf('\x9b');
  while (esc >= 0 || csi8 >= 0) {
    const at = esc < 0 ? csi8 : csi8 < 0 ? esc : Math.min(esc, csi8);
    let j = at + 1;
    if (at === esc) {
      while (j < end && isIgnoredInside(chunk.charCodeAt(j))) j++;
      if (j === end) return at;
      if (chunk.charCodeAt(j) !== 0x5b) {
        esc = chunk.indexOf('\x1b', at + 1);
        continue;
      }
      j++;
    }
    let significant = 0;
    for (; j < end; j++) {
      const c = chunk.charCodeAt(j);
      if (c >= 0x30 && c <= 0x39) {
        if ((significant > 0 || c !== 0x30) && ++significant > MAX_DIGITS) return at;
      } else if (c >= 0x20 && c <= 0x3f) significant = 0;
      else if (!isIgnoredInside(c)) break;
    }
    if (j === end) return at;
    // The sequence ended at j; the next introducer is there or after it.
    if (esc >= 0 && esc < j) esc = chunk.indexOf('\x1b', j);
    if (csi8 >= 0 && csi8 < j) csi8 = chunk.indexOf('\x9b', j);
  }
  return -1;
}

// What the emulator acts on without leaving ESC [ or a number: C0 controls but CAN, SUB and ESC, and DEL.
function isIgnoredInside(c: number): boolean {
  return isExecutable(c) || c === 0x7f;
}
