// Numeric parameters of control sequences are capped before the emulator sees them, as other terminals do: the
// emulator takes a count such as `ESC[2147483647b` (repeat the last character) at its word and runs out of memory
// or loops for minutes. Only CSI parameters carry counts; every parameter up to MAX_PARAM passes unchanged.

export const MAX_PARAM = 9999;
const MAX_TEXT = String(MAX_PARAM);
const MAX_DIGITS = MAX_TEXT.length;

// A CSI (ESC [ or the 8-bit 0x9B) with a run of more than MAX_DIGITS significant digits in one parameter. C0
// controls other than CAN, SUB and ESC (and DEL) interrupt neither ESC [ nor a number: the emulator acts on them
// and goes on collecting the same number.
const SUSPECT =
  /(?:\x1b[\x00-\x17\x19\x1c-\x1f\x7f]*\[|\x9b)[\x00-\x17\x19\x1c-\x3f\x7f]*?[1-9](?:[\x00-\x17\x19\x1c-\x1f\x7f]*[0-9]){4}/;
// The end of a chunk inside an unfinished CSI, or after an ESC that may still start one.
const OPEN_TAIL = /(?:\x1b[\x00-\x17\x19\x1c-\x1f\x7f]*\[|\x9b)[\x00-\x17\x19\x1c-\x3f\x7f]*$|\x1b[\x00-\x17\x19\x1c-\x1f\x7f]*$/y;
const INTRODUCER = /[\x1b\x9b]/g;

const enum State {
  Ground,
  Escape,
  Csi,
}

// Streaming: a sequence may be split across chunks, so the state (and at most MAX_DIGITS held digits) carries
// over. Chunks without a long number in a sequence pass through untouched.
export class ParamClamp {
  private state = State.Ground;
  // Significant digits of the current parameter not yet passed on (leading zeros pass at once).
  private held = '';
  // The current parameter went past MAX_PARAM: MAX_PARAM was passed on and its further digits are dropped.
  // (MAX_PARAM is all nines, so a number goes past it exactly when it has more significant digits.)
  private over = false;

  reset(): void {
    this.state = State.Ground;
    this.held = '';
    this.over = false;
  }

  filter(chunk: string): string {
    if (this.state === State.Ground) {
      if (!SUSPECT.test(chunk)) {
        const tail = openTailStart(chunk);
        if (tail < 0) return chunk;
        return chunk.slice(0, tail) + this.slow(chunk.slice(tail));
      }
    }
    return this.slow(chunk);
  }

  private slow(chunk: string): string {
    let out = '';
    // Start of the text not yet copied to `out`.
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
        else if (c === 0x1b || isExecutable(c) || c === 0x7f) continue;
        else this.state = State.Ground;
        continue;
      }
      // In a CSI.
      if (c >= 0x30 && c <= 0x39) {
        if (this.over) {
          out += chunk.slice(from, i);
          from = i + 1;
        } else if (this.held === '' && c === 0x30) {
          // a leading zero changes nothing
        } else {
          out += chunk.slice(from, i);
          from = i + 1;
          if (this.held.length < MAX_DIGITS) this.held += chunk[i];
          else {
            out += MAX_TEXT;
            this.held = '';
            this.over = true;
          }
        }
        continue;
      }
      if (isExecutable(c) || c === 0x7f) continue; // acted on in place; the number goes on
      // Anything else ends the current number: hand on the digits held back, in front of this character.
      if (this.held !== '') {
        out += chunk.slice(from, i) + this.held;
        from = i;
        this.held = '';
      }
      this.over = false;
      if (c === 0x1b) this.state = State.Escape;
      else if (c === 0x9b) this.enterCsi();
      else if (c < 0x20 || c > 0x3f) this.state = State.Ground; // final byte, CAN, SUB, C1 or non-ASCII
      // ';', ':', '<'..'?' and intermediates stay in the sequence
    }
    out += chunk.slice(from);
    return out;
  }

  private enterCsi(): void {
    this.state = State.Csi;
    this.held = '';
    this.over = false;
  }
}

// C0 controls the emulator executes without leaving a sequence.
function isExecutable(c: number): boolean {
  return c <= 0x17 || c === 0x19 || (c >= 0x1c && c <= 0x1f);
}

function openTailStart(chunk: string): number {
  const start = Math.max(chunk.lastIndexOf('\x1b'), chunk.lastIndexOf('\x9b'));
  if (start < 0) return -1;
  OPEN_TAIL.lastIndex = start;
  return OPEN_TAIL.test(chunk) ? start : -1;
}
