import { useRef } from "react";
import { clampCopilotWidth, useCopilotPanel } from "./copilotPanel";

/** The 6 px handle on the copilot panel's left edge; dragging left widens the panel. */
export function CopilotResizeHandle() {
  const drag = useRef<{ x: number; width: number } | null>(null);
  return (
    <div
      data-testid="copilot-resize"
      className="w-[6px] shrink-0 cursor-col-resize bg-border/40 hover:bg-accent-dim"
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture?.(e.pointerId);
        drag.current = { x: e.clientX, width: useCopilotPanel.getState().width };
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d) return;
        const w = clampCopilotWidth(d.width + (d.x - e.clientX), window.innerWidth);
        useCopilotPanel.getState().setWidth(w);
      }}
      onPointerUp={(e) => {
        drag.current = null;
        e.currentTarget.releasePointerCapture?.(e.pointerId);
      }}
      onPointerCancel={() => (drag.current = null)}
    />
  );
}
