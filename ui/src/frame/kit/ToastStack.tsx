import { CircleCheck, CircleX, Info, X } from "lucide-react";
import { commonDictionary, liveText, useTranslator } from "../i18n";
import { useAppStore, type ToastKind } from "../store/appStore";
import { IconButton } from "./IconButton";

const icons: Record<ToastKind, JSX.Element> = {
  success: <CircleCheck size={16} className="shrink-0 text-accent" />,
  error: <CircleX size={16} className="shrink-0 text-danger" />,
  info: <Info size={16} className="shrink-0 text-info" />,
};

/** Renders the store's toasts; mounted once by the frame. */
export function ToastStack() {
  const toasts = useAppStore((s) => s.toasts);
  const dismiss = useAppStore((s) => s.dismissToast);
  // The translator hook re-renders the stack when the language changes; messages are worded here.
  const t = useTranslator(commonDictionary);
  return (
    <div className="pointer-events-none fixed bottom-8 right-4 z-[60] flex w-[380px] flex-col gap-2" data-testid="toast-stack">
      {toasts.map((toast) => (
        <div
          key={toast.id}
          role={toast.kind === "error" ? "alert" : "status"}
          data-kind={toast.kind}
          className="pointer-events-auto flex items-start gap-2 rounded-md border border-border bg-panel2 p-3 shadow-lg"
        >
          {icons[toast.kind]}
          <div className="selectable min-w-0 flex-1 break-words text-[12.5px]">{liveText(toast.message)}</div>
          <IconButton title={t("common.close")} onClick={() => dismiss(toast.id)}>
            <X size={14} />
          </IconButton>
        </div>
      ))}
    </div>
  );
}
