/** A text, or how to word it: a function is read at render time, in the language current then. */
export type LiveText = string | (() => string);

export function liveText(v: LiveText): string {
  return typeof v === "function" ? v() : v;
}
