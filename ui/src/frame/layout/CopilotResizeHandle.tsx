import { useRef, type KeyboardEvent } from "react";
import { commonDictionary, useTranslator } from "../i18n";
import { COPILOT_MAX_WIDTH, COPILOT_MIN_WIDTH, clampCopilotWidth, useCopilotPanel } from "./copilotPanel";

const STEP = 16;
const BIG_STEP = 64;

/**
 * The 6 px handle on the copilot panel's left edge; dragging left widens the panel. It is a
 * focusable separator too: Left and Right arrows widen and narrow, Home and End go to the bounds.
 */
export function CopilotResizeHandle({ width }: { width: number }) {
  const t = useTranslator(commonDictionary);
  const drag = useRef<{ x: number; width: number } | null>(null);
  const upper = clampCopilotWidth(COPILOT_MAX_WIDTH, window.innerWidth);
  const setWidth = (w: number) => useCopilotPanel.getState().setWidth(clampCopilotWidth(w, window.innerWidth));

  const onKeyDown = (e: KeyboardEvent) => {
    const step = e.shiftKey ? BIG_STEP : STEP;
    const next: Record<string, number> = {
      ArrowLeft: width + step,
      ArrowRight: width - step,
      Home: COPILOT_MIN_WIDTH,
      End: upper,
    };
    if (!(e.key in next)) return;
    e.preventDefault();
    setWidth(next[e.key]);
  };

  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={t("status.copilotWidth")}
      aria-valuenow={width}
      aria-valuemin={COPILOT_MIN_WIDTH}
      aria-valuemax={upper}
      tabIndex={0}
      data-testid="copilot-resize"
      className="w-[6px] shrink-0 cursor-col-resize bg-border/40 outline-none hover:bg-accent-dim focus-visible:bg-accent-dim"
      onKeyDown={onKeyDown}
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture?.(e.pointerId);
        // The drag starts from the width on screen, which the window may hold below the stored one.
        drag.current = { x: e.clientX, width };
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d) return;
        setWidth(d.width + (d.x - e.clientX));
      }}
      onPointerUp={(e) => {
        drag.current = null;
        e.currentTarget.releasePointerCapture?.(e.pointerId);
      }}
      onPointerCancel={() => (drag.current = null)}
    />
  );
}
