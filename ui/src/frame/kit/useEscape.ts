import { useEffect, useRef } from "react";
import { pushEscape } from "./escapeStack";

/** Calls the handler on Esc while mounted, when this is the topmost layer. */
export function useEscape(handler: () => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => pushEscape(() => ref.current()), []);
}
