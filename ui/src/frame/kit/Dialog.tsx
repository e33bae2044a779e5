import { useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";
import { commonDictionary, useTranslator } from "../i18n";
import { IconButton } from "./IconButton";
import { useEscape } from "./useEscape";
import { trapTab } from "./focus";

export interface DialogProps {
  title: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  width?: number;
  testId?: string;
}

export function Dialog({ title, onClose, children, footer, width = 640, testId }: DialogProps) {
  const t = useTranslator(commonDictionary);
  const titleId = useId();
  const panelRef = useRef<HTMLDivElement>(null);
  // Where the focus went on opening: the panel, or a child that took it itself (autoFocus).
  const firstFocus = useRef<HTMLElement | null>(null);
  // Read while rendering: a child with autoFocus takes the focus before any effect runs.
  const [opener] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  useEscape(onClose);

  useLayoutEffect(() => {
    const panel = panelRef.current!;
    const active = document.activeElement;
    firstFocus.current ??= active instanceof HTMLElement && panel.contains(active) ? active : panel;
    if (!panel.contains(active)) firstFocus.current.focus({ preventScroll: true });
    const release = trapTab(panel);
    return () => {
      release();
      const active = document.activeElement;
      const focusInside = !active || active === document.body || panel.contains(active);
      if (focusInside && opener?.isConnected) opener.focus({ preventScroll: true });
    };
  }, [opener]);

  // Rendered at the top of the page, so that no ancestor's type or colour reaches the dialog.
  return createPortal(
    <div
      className="fixed inset-0 z-[65] flex items-center justify-center bg-black/60 p-6"
      onMouseDown={(e) => {
        if (e.button === 0 && e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        data-testid={testId}
        className="flex max-h-full w-full flex-col rounded-lg border border-border bg-panel text-[13px] text-text shadow-2xl outline-none"
        style={{ maxWidth: width }}
      >
        <div className="flex items-center justify-between border-b border-border px-4 py-3">
          <h2 id={titleId} className="m-0 min-w-0 text-[14px] font-semibold [overflow-wrap:anywhere]">
            {title}
          </h2>
          <IconButton title={t("common.close")} onClick={onClose}>
            <X size={16} />
          </IconButton>
        </div>
        <div className="min-h-0 flex-1 overflow-auto p-4">{children}</div>
        {footer && <div className="flex justify-end gap-2 border-t border-border px-4 py-3">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}
