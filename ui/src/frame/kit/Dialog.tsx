import type { ReactNode } from "react";
import { X } from "lucide-react";
import { commonDictionary, useTranslator } from "../i18n";
import { IconButton } from "./IconButton";
import { useEscape } from "./useEscape";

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
  useEscape(onClose);
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-6"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        data-testid={testId}
        className="flex max-h-full w-full flex-col rounded-lg border border-border bg-panel shadow-2xl"
        style={{ maxWidth: width }}
      >
        <div className="flex items-center justify-between border-b border-border px-4 py-3">
          <h2 className="m-0 text-[14px] font-semibold">{title}</h2>
          <IconButton title={t("common.close")} onClick={onClose}>
            <X size={16} />
          </IconButton>
        </div>
        <div className="min-h-0 flex-1 overflow-auto p-4">{children}</div>
        {footer && <div className="flex justify-end gap-2 border-t border-border px-4 py-3">{footer}</div>}
      </div>
    </div>
  );
}
